// Hostile files, built here byte by byte and with our own encoders for the
// coded parts, loaded through the host and the built module under the
// memory cap jbg2 uses. Each gives its documented result quickly, delivers
// no image when it fails, and leaves nothing live or open.
#include "HuffmanSupport.h"
#include "RefinementSupport.h"
#include "SaveSupport.h"

#include "HostPages.h"
#include "KernelControl.h"
#include "jbg2/Format.h"

namespace {

const Pixels kP = PixelsFromText({"###", "#.."});
const Pixels kQ = PixelsFromText({"##", "##", "#."});
const Pixels kSmall = RandomPixels(5, 12, 7, 40);

struct HostileCase {
    const char* name;
    Bytes bytes;
    int32_t result;
    bool tolerant = false;
};

class HostileTest : public KernelCheckedTest {
  protected:
    void SetUp() override {
        KernelCheckedTest::SetUp();
        KernelSetByteCap((uint64_t)2 << 30); // jbg2's default
    }
    void Run(const std::vector<HostileCase>& cases) {
        for (const HostileCase& c : cases) {
            SCOPED_TRACE(c.name);
            HostImage image;
            int32_t result = LoadBytes(dir_, c.bytes, &image, c.tolerant);
            EXPECT_EQ(result, c.result);
            if (result != FR_SUCCESS) {
                EXPECT_TRUE(image.bits.empty());
            }
            EXPECT_EQ(KernelLiveBlocks(), 0u);
            EXPECT_EQ(KernelOpenFiles(), 0u);
        }
    }
    TempDir dir_;
};

// A segment header with the long referred-to form: count, then its
// retention bytes and one-byte numbers are left to the reader to skip.
Bytes LongFormHeader(uint32_t number, uint8_t type, uint32_t count) {
    ByteWriter w;
    w.Be32(number).U8(type).Be32(0xE0000000u | count);
    return w.bytes;
}

// Generic region data whose coded bytes stop after `keep` bytes.
Bytes CutGeneric(const Pixels& image, size_t keep) {
    Bytes data = GenericRegionData(image, 0, 0, 0, NominalGeneric(0));
    data.resize(17 + 1 + 8 + keep);
    return data;
}

// A dictionary of kP, then a text region over the page with the body.
Bytes TextPage(uint32_t pageWidth, uint32_t pageHeight, uint32_t instances,
               const std::function<void(TextWriter&)>& body, uint32_t symbols = 1) {
    std::vector<Pixels> store(symbols, kP);
    TextFlags flags;
    return FileBuilder()
        .PageInfo(pageWidth, pageHeight)
        .Segment(0, 1, SimpleDictionary(store))
        .Segment(6, 1,
                 TextRegionData(pageWidth, pageHeight, 0, 0, 0, flags, instances, symbols, body))
        .EndOfPage()
        .bytes();
}

TEST_F(HostileTest, SizesPastWhatCanBeHeld) {
    Bytes hugeRegion = [] {
        ByteWriter w;
        w.Raw(RegionInfoBytes(0x80000000u, 0x80000000u, 0, 0, 0)).U8(0).Raw({3, 0xFF});
        w.Raw({0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE, 0x00, 0xFF, 0xAC});
        return w.bytes;
    }();
    TextFlags flags;
    auto dictionary = [](uint32_t exported, uint32_t newSymbols) {
        DictionaryHeader header;
        header.exported = exported;
        header.newSymbols = newSymbols;
        return DictionaryData(header, [](DictionaryWriter& d) { d.HeightDelta(2); });
    };
    auto onPage = [](uint8_t type, const Bytes& data) {
        return FileBuilder().PageInfo(64, 64).Segment(type, 1, data).EndOfPage().bytes();
    };
    Run({
        {"page of 0xFFFFFFFF rows", FileBuilder().PageInfo(1, 0xFFFFFFFFu).EndOfPage().bytes(),
         FR_NO_MEMORY},
        {"page of 2^31 x 2^31", FileBuilder().PageInfo(1u << 31, 1u << 31).EndOfPage().bytes(),
         FR_NO_MEMORY},
        {"page of 3 GB", FileBuilder().PageInfo(100000, 240000).EndOfPage().bytes(), FR_NO_MEMORY},
        {"generic region of 2^31 x 2^31", onPage(38, hugeRegion), FR_NO_MEMORY},
        {"text region of 2^31 x 2^31",
         onPage(6, TextRegionData(0x80000000u, 0x80000000u, 0, 0, 0, flags, 1, 0,
                                  [](TextWriter& w) { w.StripDelta(0); })),
         FR_NO_MEMORY},
        {"SDNUMNEWSYMS near 2^32", onPage(0, dictionary(1, 0xFFFFFFFEu)), FR_NO_MEMORY},
        {"SDNUMEXSYMS near 2^32", onPage(0, dictionary(0xFFFFFFFEu, 1)), FR_NO_MEMORY},
        {"a symbol of 2^16 x 2^16",
         onPage(0,
                [] {
                    DictionaryHeader header;
                    header.exported = header.newSymbols = 1;
                    return DictionaryData(header, [](DictionaryWriter& d) {
                        d.HeightDelta(0x10000);
                        d.WidthDelta(0x10000);
                    });
                }()),
         FR_NO_MEMORY},
    });
}

TEST_F(HostileTest, CountsAndPositionsPastTheirRange) {
    // Ten million new symbols pass no byte limit (200 MB of records) but
    // would take ten million integer decodings: past the work limit.
    DictionaryHeader many;
    many.exported = 0;
    many.newSymbols = 10000000;
    Bytes manySymbols = DictionaryData(many, [](DictionaryWriter& d) { d.HeightDelta(1); });
    auto farAway = [](TextWriter& w) {
        w.StripDelta(0);
        w.StripDelta(-0x40000000);
        w.FirstS(0x7FFFFFFF);
        w.Id(0);
        w.NextS(-0x7FFFFFFF);
        w.Id(0);
    };
    auto outOfRange = [](TextWriter& w) {
        w.StripDelta(0);
        w.StripDelta(0);
        w.FirstS(0);
        w.Id(3); // three symbols: 0 to 2
        w.NextS(1);
        w.Id(1);
    };
    Bytes exportPastEnd = DictionaryData(
        [] {
            DictionaryHeader header;
            header.exported = header.newSymbols = 1;
            return header;
        }(),
        [](DictionaryWriter& d) {
            d.HeightDelta(2);
            d.Symbol(3, kP);
            d.EndClass();
            d.Export(0);
            d.Export(2);
        });
    Run({
        {"ten million new symbols",
         FileBuilder().PageInfo(64, 64).Segment(0, 1, manySymbols).EndOfPage().bytes(),
         FR_INVALID_FORMAT},
        {"export runs past the end",
         FileBuilder().PageInfo(64, 64).Segment(0, 1, exportPastEnd).EndOfPage().bytes(),
         FR_DECODE_ABORTED},
        // Placed at S = 2^31 - 1, then at 0 minus a little, both on rows
        // 2^30 above the page: nothing is drawn.
        {"instances far outside the region", TextPage(10, 6, 2, farAway), FR_SUCCESS},
        {"symbol numbers beyond the store", TextPage(10, 6, 2, outOfRange, 3), FR_INVALID_FORMAT},
        {"symbol numbers beyond the store, tolerated", TextPage(10, 6, 2, outOfRange, 3),
         FR_SUCCESS, true},
        // Numbers need not increase.
        {"segment numbers going backwards",
         FileBuilder().Number(5).PageInfo(8, 8).Number(4).EndOfPage().bytes(), FR_SUCCESS},
        {"segment numbers wrapping to negative",
         FileBuilder().Number(0x7FFFFFFF).PageInfo(8, 8).Number(0x80000000u).EndOfPage().bytes(),
         FR_SUCCESS},
    });
}

TEST_F(HostileTest, LengthsThatDoNotMatchTheFile) {
    Bytes file = FileBuilder().PageInfo(16, 8).bytes();
    ByteWriter longForm;
    longForm.Raw(file).Raw(LongFormHeader(1, 62, 0x1FFFFFFF)).U8(1).Be32(0);
    ByteWriter longFormRegion;
    longFormRegion.Raw(file).Raw(LongFormHeader(1, 38, 0x1FFFFFFF)).U8(1).Be32(40);
    Bytes generic = GenericRegionData(kSmall, 0, 0, 0, NominalGeneric(0));
    const uint32_t kPastTheEnd = 0x7FFFFF00u;
    auto withLength = [&](uint8_t type, const Bytes& data) {
        return FileBuilder()
            .PageInfo(16, 8)
            .SegmentWithLength(type, 1, kPastTheEnd, data)
            .EndOfPage()
            .bytes();
    };
    Run({
        {"long-form referred-to count of 2^29 - 1 on an extension", longForm.bytes, FR_FILE_READ},
        {"long-form referred-to count of 2^29 - 1 on a region", longFormRegion.bytes, FR_FILE_READ},
        {"extension whose data passes the end of the file", withLength(62, Bytes(10, 0)),
         FR_FILE_READ},
        {"generic region whose data passes the end of the file", withLength(38, generic),
         FR_FILE_READ},
        {"dictionary whose data passes the end of the file", withLength(0, SimpleDictionary({kP})),
         FR_FILE_READ},
        {"text region whose data passes the end of the file",
         FileBuilder()
             .PageInfo(10, 6)
             .Segment(0, 1, SimpleDictionary({kP}))
             .SegmentWithLength(6, 1, kPastTheEnd,
                                TextRegionData(10, 6, 0, 0, 0, TextFlags{}, 1, 1,
                                               [](TextWriter& w) {
                                                   w.StripDelta(0), w.StripDelta(0);
                                                   w.FirstS(0), w.Id(0);
                                               }))
             .EndOfPage()
             .bytes(),
         FR_FILE_READ},
    });
}

TEST_F(HostileTest, UnknownLengthOnEverySegmentType) {
    // Data of unknown length: a generic region with its end marker and row
    // count, so that the types that scan for the marker find it.
    Bytes data = GenericRegionData(kSmall, 0, 0, 0, NominalGeneric(0));
    data.insert(data.end(), {0, 0, 0, 7});
    for (uint32_t type = 0; type < 64; ++type) {
        SCOPED_TRACE("segment type " + std::to_string(type));
        FileBuilder file;
        if (type == 48) {
            file.SegmentWithLength(48, 1, 0xFFFFFFFFu, PageInfoData(16, 8)).EndOfPage();
        } else {
            file.PageInfo(16, 8).SegmentWithLength((uint8_t)type, 1, 0xFFFFFFFFu, data).EndOfPage();
        }
        int32_t expected = FR_UNSUPPORTED; // passed over by a length it does not have
        switch (type) {
        case 0: // dictionary
        case 4: // text regions
        case 6:
        case 7:
        case 49: // end of page and end of file carry no data
        case 51:
            expected = FR_INVALID_FORMAT;
            break;
        case 36: // generic regions end at the marker
        case 38:
        case 39:
        case 48: // page information reads its 19 bytes
            expected = FR_SUCCESS;
            break;
        }
        HostImage image;
        EXPECT_EQ(LoadBytes(dir_, file.bytes(), &image), expected);
        EXPECT_EQ(KernelLiveBlocks(), 0u);
        EXPECT_EQ(KernelOpenFiles(), 0u);
    }
}

TEST_F(HostileTest, CodedDataThatEndsEarly) {
    // Coded data cut short within its segment decodes on as if 1-bits
    // followed, as it must for encoders that strip trailing bytes; coded
    // data cut short by the end of the file cannot go on.
    Pixels page = RandomPixels(8, 64, 48, 30);
    Bytes cut = CutGeneric(page, 5);
    Bytes cutFile = FileBuilder().PageInfo(64, 48).Segment(38, 1, cut).EndOfPage().bytes();
    Bytes truncated = FileBuilder().PageInfo(64, 48).Generic(page, 0, 0).bytes();
    truncated.resize(truncated.size() - 20);
    // Four billion instances over a few bytes: refused before any decoding.
    Bytes billions = TextPage(10, 6, 0xFFFFFFFFu, [](TextWriter& w) {
        w.StripDelta(0), w.StripDelta(0), w.FirstS(0), w.Id(0);
    });
    // A million declared, fewer coded: the rest decodes from 1-bits until
    // the placed pixels pass the work limit.
    Bytes million = TextPage(10, 6, 1000000, [](TextWriter& w) {
        w.StripDelta(0), w.StripDelta(0), w.FirstS(0), w.Id(0);
    });
    Run({
        {"generic region whose coded data stops early", cutFile, FR_SUCCESS},
        {"generic region cut by the end of the file", truncated, FR_FILE_READ},
        {"text region of 2^32 - 1 instances", billions, FR_INVALID_FORMAT},
        {"text region of a million instances over four", million, FR_INVALID_FORMAT, true},
    });
}

TEST_F(HostileTest, OrderAndOverdraw) {
    // A dictionary before the page information belongs to page 0, as real
    // encoders write their shared dictionaries; one claiming page 1 does not.
    auto dictionaryFirst = [](uint32_t page) {
        return FileBuilder()
            .Segment(0, page, SimpleDictionary({kP}))
            .PageInfo(10, 6)
            .Segment(6, 1,
                     TextRegionData(10, 6, 0, 0, 0, TextFlags{}, 1, 1,
                                    [](TextWriter& w) {
                                        w.StripDelta(0), w.StripDelta(1), w.FirstS(2), w.Id(0);
                                    }))
            .EndOfPage()
            .bytes();
    };
    // Six hundred regions of a 256 x 256 page drawn over each other: each
    // is a small file's worth of bytes, together far past the work limit.
    FileBuilder overdraw;
    overdraw.PageInfo(256, 256);
    Bytes blank = GenericRegionData(Pixels(256, 256), 0, 0, 2, NominalGeneric(0, 1));
    for (int i = 0; i < 600; ++i) overdraw.Segment(38, 1, blank);
    overdraw.EndOfPage();
    FileBuilder fewer;
    fewer.PageInfo(256, 256);
    for (int i = 0; i < 300; ++i) fewer.Segment(38, 1, blank);
    fewer.EndOfPage();
    Run({
        {"dictionary of page 0 before the page information", dictionaryFirst(0), FR_SUCCESS},
        // Kept for the page and decoded after its page information.
        {"dictionary of page 1 before the page information", dictionaryFirst(1), FR_SUCCESS},
        {"600 regions drawn over one page", overdraw.bytes(), FR_INVALID_FORMAT},
        {"300 regions drawn over one page", fewer.bytes(), FR_SUCCESS},
    });
}

TEST_F(HostileTest, HostWalkAndModuleAgreeOnThePage) {
    // The first 0xFF 0xAC of a generic region of unknown length lies in its
    // AT bytes, and a page information of 4000 x 1 follows it there; the
    // module decodes the region and finds the real page, 8 x 1, after the
    // marker in its coded data. The host must not take rows of 8 pixels for
    // rows of 4000.
    ByteWriter region;
    region.Raw(RegionInfoBytes(16, 1, 0, 0, 0)).U8(0);
    region.Raw({0xFF, 0xAC, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE});
    region.Raw({0x00, 0x00, 0x30, 0x00, 0x00}).Be32(19).Raw(PageInfoData(4000, 1));
    region.Raw({0xFF, 0xAC, 0, 0, 0, 1});
    Bytes file = FileBuilder()
                     .SegmentWithLength(38, 0, 0xFFFFFFFFu, region.bytes)
                     .PageInfo(8, 1)
                     .EndOfPage()
                     .bytes();
    Run({{"a page information hidden in a region of unknown length", file, FR_INVALID_FORMAT}});
}

// A refinement region refines an intermediate region of its own page (or
// the page itself when it refers to nothing); anything else it refers to is
// a malformed file. The region's coded bytes are the end marker alone, which
// the MQ decoder reads as 1-bits: any bitmap does for these cases.
TEST_F(HostileTest, RefinementOfWhatCannotBeRefined) {
    const Bytes kCoded = {0xFF, 0xAC};
    Bytes refinement = RefinementRegionData(12, 7, 0, 0, 0, kCoded);
    Bytes intermediate = GenericRegionData(kSmall, 0, 0, 0, NominalGeneric(0));
    auto referring = [&](uint8_t type, const Bytes& data) {
        return FileBuilder()
            .PageInfo(12, 7)
            .Segment(type, 1, data)
            .Referring(SEGMENT_IMMEDIATE_REFINEMENT, 1, {1}, refinement)
            .EndOfPage()
            .bytes();
    };
    // The huge region is checked against what the same region gives as a
    // generic region: both are refused before any pixel is decoded.
    auto huge = [](uint8_t type) {
        const uint32_t kSide = 0x40000000u;
        Bytes data;
        if (type == SEGMENT_IMMEDIATE_GENERIC) {
            ByteWriter w;
            w.Raw(RegionInfoBytes(kSide, kSide, 0, 0, 0)).U8(0);
            w.Raw({3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE, 0x00, 0xFF, 0xAC});
            data = w.bytes;
        } else {
            data = RefinementRegionData(kSide, kSide, 0, 0, 0, {0x00, 0xFF, 0xAC});
        }
        return FileBuilder().PageInfo(64, 64).Segment(type, 1, data).EndOfPage().bytes();
    };
    HostImage image;
    int32_t hugeGeneric = LoadBytes(dir_, huge(SEGMENT_IMMEDIATE_GENERIC), &image);
    EXPECT_TRUE(hugeGeneric == FR_NO_MEMORY || hugeGeneric == FR_INVALID_FORMAT) << hugeGeneric;
    Run({
        {"refinement of an intermediate generic region",
         referring(SEGMENT_INTERMEDIATE_GENERIC, intermediate), FR_SUCCESS},
        {"refinement of the page",
         FileBuilder()
             .PageInfo(12, 7)
             .Generic(kSmall, 0, 0)
             .Segment(SEGMENT_IMMEDIATE_REFINEMENT, 1, refinement)
             .EndOfPage()
             .bytes(),
         FR_SUCCESS},
        {"refinement of a symbol dictionary",
         referring(SEGMENT_SYMBOL_DICTIONARY, SimpleDictionary({kP})), FR_INVALID_FORMAT},
        {"refinement of an immediate generic region",
         referring(SEGMENT_IMMEDIATE_GENERIC, intermediate), FR_INVALID_FORMAT},
        {"refinement of an immediate lossless generic region",
         referring(SEGMENT_IMMEDIATE_LOSSLESS_GENERIC, intermediate), FR_INVALID_FORMAT},
        {"refinement region of 2^30 x 2^30 over a page of 64 x 64",
         huge(SEGMENT_IMMEDIATE_REFINEMENT), hugeGeneric},
    });
}

// Page 2 refers to the intermediate region of page 1, which ended with its
// page: loading page 2 finds nothing of its own to refine.
TEST_F(HostileTest, RefinementOfARegionOfAnEarlierPage) {
    SKIP_WITHOUT_PAGE_LOADING();
    ByteWriter file;
    file.Raw(FileHeaderBytes(FILE_SEQUENTIAL, 2));
    FileBuilder segments(false);
    segments.PageInfo(12, 7, 0, 1)
        .Segment(SEGMENT_INTERMEDIATE_GENERIC, 1,
                 GenericRegionData(kSmall, 0, 0, 0, NominalGeneric(0)))
        .EndOfPage(1)
        .PageInfo(12, 7, 0, 2)
        .Referring(SEGMENT_IMMEDIATE_REFINEMENT, 2, {1},
                   RefinementRegionData(12, 7, 0, 0, 0, {0xFF, 0xAC}))
        .EndOfPage(2);
    file.Raw(segments.bytes());
    std::string path = dir_.File("two-pages.jb2");
    WriteFileBytes(path, file.bytes);
    for (uint32_t page : {1u, 2u}) {
        SCOPED_TRACE("page " + std::to_string(page));
        HostImage image;
        LoadDiagnosis diagnosis;
        int32_t result = HostLoadPage(Module(), HostPageSource{path, "", 0}, page,
                                      HostLoadOptions{}, &image, &diagnosis);
        // Page 1 holds its intermediate region only: a blank page.
        EXPECT_EQ(result, page == 1 ? FR_SUCCESS : FR_INVALID_FORMAT)
            << HostDiagnosisMessage(result, diagnosis);
        if (result == FR_SUCCESS) {
            EXPECT_TRUE(PixelsOf(image) == Pixels(12, 7));
        } else {
            EXPECT_TRUE(image.bits.empty());
        }
        EXPECT_EQ(KernelLiveBlocks(), 0u);
        EXPECT_EQ(KernelOpenFiles(), 0u);
    }
}

// A text region with refinement whose one instance (kP, 3 x 2) is refined
// to a size that is negative or past 32 bits. (Two symbols in the store, so
// that IDs take one bit in every reading of the code length.)
TEST_F(HostileTest, RefinedInstanceSizesPastTheirRange) {
    auto page = [](const std::function<void(RefinedTextWriter&)>& refinement) {
        return FileBuilder()
            .PageInfo(10, 6)
            .Segment(SEGMENT_SYMBOL_DICTIONARY, 1, SimpleDictionary({kP, kQ}))
            .Referring(SEGMENT_IMMEDIATE_TEXT, 1, {1},
                       RefinedTextRegionData(10, 6, 0, 0, 0, TextFlags{}, 0, 1, 2,
                                             [&](RefinedTextWriter& w) {
                                                 w.StripDelta(0), w.StripDelta(0), w.FirstS(0);
                                                 w.Id(0);
                                                 refinement(w);
                                                 w.EndStrip();
                                             }))
            .EndOfPage()
            .bytes();
    };
    auto refined = [&](int32_t dw, int32_t dh) {
        return page([=](RefinedTextWriter& w) { w.Refined(dw, dh, 0, 0); });
    };
    Run({
        {"instance not refined", page([](RefinedTextWriter& w) { w.Unrefined(); }), FR_SUCCESS},
        {"refined width 3 - 10", refined(-10, 0), FR_INVALID_FORMAT},
        {"refined width 3 + 0x7FFFFFFF", refined(0x7FFFFFFF, 0), FR_INVALID_FORMAT},
        {"refined height 2 - 10", refined(0, -10), FR_INVALID_FORMAT},
        {"refined height 2 + 0x7FFFFFFF", refined(0, 0x7FFFFFFF), FR_INVALID_FORMAT},
    });
    // The instance not refined is kP at the corner, in jbig2dec too.
    Bytes unrefined = page([](RefinedTextWriter& w) { w.Unrefined(); });
    Pixels expected = PixelsFromText(
        {"###.......", "#.........", "..........", "..........", "..........", ".........."});
    std::string path = dir_.File("unrefined.jb2");
    WriteFileBytes(path, unrefined);
    HostImage reference;
    std::string error;
    ASSERT_TRUE(DecodeWithJbig2dec(path, false, &reference, &error)) << error;
    EXPECT_TRUE(PixelsOf(reference) == expected) << PixelsText(PixelsOf(reference));
    HostImage image;
    ASSERT_EQ(LoadBytes(dir_, unrefined, &image), FR_SUCCESS);
    EXPECT_TRUE(PixelsOf(image) == expected) << PixelsText(PixelsOf(image));
}

// A dictionary with aggregation over five input symbols (kP) defines one
// symbol. Its IDs take 3 bits (five input symbols and one new one); 5 is the
// symbol being defined, which does not exist yet, and 7 is past the end.
Bytes AggregatePage(const std::function<void(AggregateDictionaryWriter&)>& symbol) {
    DictionaryHeader header;
    header.exported = header.newSymbols = 1;
    Bytes aggregate = AggregateDictionaryData(header, 3, [&](AggregateDictionaryWriter& d) {
        d.HeightDelta(2), d.WidthDelta(6);
        symbol(d);
        // The export runs cover the input symbols too.
        d.EndClass(), d.Export(5), d.Export(1);
    });
    return FileBuilder()
        .PageInfo(10, 6)
        .Segment(SEGMENT_SYMBOL_DICTIONARY, 1, SimpleDictionary(std::vector<Pixels>(5, kP)))
        .Referring(SEGMENT_SYMBOL_DICTIONARY, 1, {1}, aggregate)
        .Referring(SEGMENT_IMMEDIATE_TEXT, 1, {2},
                   TextRegionData(10, 6, 0, 0, 0, TextFlags{}, 1, 1,
                                  [](TextWriter& w) {
                                      w.StripDelta(0), w.StripDelta(0), w.FirstS(1), w.Id(0);
                                      w.EndStrip();
                                  }))
        .EndOfPage()
        .bytes();
}

TEST_F(HostileTest, AggregateSymbolsOfSymbolsThatDoNotExist) {
    // Symbol `id` at S 0 and symbol 0 at S 3 (next S: 3 - 1 + 1), then the
    // end of the strip, which every strip has, also the last.
    auto twoOf = [](uint32_t id) {
        return AggregatePage([=](AggregateDictionaryWriter& d) {
            d.Instances(2);
            d.text.StripDelta(0), d.text.StripDelta(0), d.text.FirstS(0), d.text.Id(id);
            d.text.Unrefined();
            d.text.NextS(1), d.text.Id(0), d.text.Unrefined(), d.text.EndStrip();
        });
    };
    auto refinedFrom = [](uint32_t id) {
        return AggregatePage([=](AggregateDictionaryWriter& d) {
            d.Instances(1), d.text.Id(id), d.text.Offsets(0, 0);
        });
    };
    Run({
        {"aggregate of two input symbols", twoOf(4), FR_SUCCESS},
        {"aggregate of the symbol being defined", twoOf(5), FR_INVALID_FORMAT},
        {"aggregate of a symbol past the end", twoOf(7), FR_INVALID_FORMAT},
        {"refinement of the symbol being defined", refinedFrom(5), FR_INVALID_FORMAT},
        {"refinement of a symbol past the end", refinedFrom(7), FR_INVALID_FORMAT},
    });
    // jbig2dec reads the well-formed one as two P side by side.
    std::string path = dir_.File("aggregate.jb2");
    WriteFileBytes(path, twoOf(4));
    HostImage reference;
    std::string error;
    ASSERT_TRUE(DecodeWithJbig2dec(path, false, &reference, &error)) << error;
    Pixels expected = PixelsFromText(
        {".######...", ".#..#.....", "..........", "..........", "..........", ".........."});
    EXPECT_TRUE(PixelsOf(reference) == expected) << PixelsText(PixelsOf(reference));
    HostImage image;
    ASSERT_EQ(LoadBytes(dir_, twoOf(4), &image), FR_SUCCESS);
    EXPECT_TRUE(PixelsOf(image) == expected) << PixelsText(PixelsOf(image));
}

// Huffman-coded claims past what can be held or decoded: each is charged
// before it is decoded or allocated, and fails at once.
TEST_F(HostileTest, HuffmanClaimsPastTheirRange) {
    auto onPage = [](uint8_t type, const Bytes& data) {
        return FileBuilder().PageInfo(64, 64).Segment(type, 1, data).EndOfPage().bytes();
    };
    // A Huffman dictionary: flags, counts, then the given coded bits.
    auto dictionary = [](uint32_t newSymbols, const std::function<void(BitWriter&)>& body) {
        ByteWriter w;
        w.Be16(0x0001).Be32(newSymbols).Be32(newSymbols);
        BitWriter bits;
        body(bits);
        bits.Raw(Bytes(8, 0));
        w.Raw(bits.bytes);
        return w.bytes;
    };
    const TestTable& heights = TestStandardTable(4);
    const TestTable& widths = TestStandardTable(2);
    const TestTable& sizes = TestStandardTable(1);
    // A text region of 2^32 - 1 instances over a one-symbol dictionary.
    Bytes manyInstances = [&] {
        ByteWriter w;
        TextFlags flags;
        flags.extra = 0x0001;
        w.Raw(RegionInfoBytes(64, 64, 0, 0, 0)).Be16(flags.Bits()).Be16(0).Be32(0xFFFFFFFFu);
        BitWriter bits;
        WriteSymbolIdTable(&bits, {1});
        bits.Raw(Bytes(64, 0));
        w.Raw(bits.bytes);
        return w.bytes;
    }();
    Bytes oneSymbol = dictionary(1, [&](BitWriter& b) {
        heights.Value(&b, 2), widths.Value(&b, 3), widths.Oob(&b), sizes.Value(&b, 0);
        b.Align(), b.Bits(0xE8, 8), b.Bits(0x80, 8); // ### / #..
        sizes.Value(&b, 0), sizes.Value(&b, 1);
    });
    // Code table lines of no range from -2^31 up: the data ends long
    // before 2^32 of them.
    Bytes endlessTable = [] {
        ByteWriter w;
        w.U8(0x00).Be32(0x80000000u).Be32(0x7FFFFFFFu).Raw(Bytes(1 << 16, 0));
        return w.bytes;
    }();
    Run({
        {"ten million Huffman symbols",
         onPage(0, dictionary(10000000, [&](BitWriter& b) { heights.Value(&b, 1); })),
         FR_INVALID_FORMAT},
        {"a collective bitmap of 2^16 x 2^16",
         onPage(0, dictionary(1,
                              [&](BitWriter& b) {
                                  heights.Value(&b, 0x10000), widths.Value(&b, 0x10000);
                                  widths.Oob(&b), sizes.Value(&b, 0);
                              })),
         FR_NO_MEMORY},
        {"a height past 2^31",
         onPage(0, dictionary(1, [&](BitWriter& b) { heights.Value(&b, 0xFFFFFFF0u); })),
         FR_INVALID_FORMAT},
        {"a stored collective bitmap past the data",
         onPage(0, dictionary(1,
                              [&](BitWriter& b) {
                                  heights.Value(&b, 200), widths.Value(&b, 200), widths.Oob(&b);
                                  sizes.Value(&b, 0);
                              })),
         FR_INVALID_FORMAT},
        {"2^32 - 1 Huffman instances",
         FileBuilder()
             .PageInfo(64, 64)
             .Segment(0, 1, oneSymbol)
             .Referring(6, 1, {1}, manyInstances)
             .EndOfPage()
             .bytes(),
         FR_INVALID_FORMAT},
        {"a code table of endless lines", onPage(53, endlessTable), FR_INVALID_FORMAT},
    });
}

// The page operations through the host (HostDescribeFile, HostLoadPage). A
// page number the file does not have fails with no image (jbg2 checks the
// listing first and says "no page N (the file has pages ...)"); an embedded
// stream whose globals file cannot be opened is FR_FILE_OPEN.
TEST_F(HostileTest, PageOperationsThroughTheHost) {
    SKIP_WITHOUT_PAGE_LOADING();
    Bytes page = FileBuilder(false).PageInfo(12, 7).Generic(kSmall, 0, 0).EndOfPage().bytes();
    ByteWriter manyDeclared;
    manyDeclared.Raw(FileHeaderBytes(0x01, 0xFFFFFFFEu)).Raw(page);
    // Random access: every header first, then the data, which stops long
    // before the 100000 bytes the region's header promises.
    ByteWriter beyondEnd;
    beyondEnd.Raw(FileHeaderBytes(0x00, 1))
        .Raw(SegmentHeaderBytes(0, 0x30, 1, 19))
        .Raw(SegmentHeaderBytes(1, 38, 1, 100000))
        .Raw(SegmentHeaderBytes(2, 0x31, 1, 0))
        .Raw(PageInfoData(12, 7))
        .Raw(Bytes(40, 0x5A));
    ByteWriter onePage;
    onePage.Raw(FileHeaderBytes()).Raw(page);
    const struct {
        const char* name;
        Bytes bytes;
        uint32_t flags;
        std::string globals;
        uint32_t pageNumber;
        int32_t described; // 0: any failure
        int32_t loaded;    // 0: any failure
        uint32_t pages;    // pages listed when described
    } cases[] = {
        {"a page count of 0xFFFFFFFE declared for one page", manyDeclared.bytes, 0, "", 0,
         FR_SUCCESS, FR_SUCCESS, 1},
        {"random access with data promised past the end", beyondEnd.bytes, 0, "", 0, 0, 0, 0},
        {"an embedded stream whose globals file is missing", page, JBG2_EMBEDDED_STREAM,
         dir_.File("missing-globals.jb2"), 0, FR_FILE_OPEN, FR_FILE_OPEN, 0},
        {"an embedded stream without globals", page, JBG2_EMBEDDED_STREAM, "", 0, FR_SUCCESS,
         FR_SUCCESS, 1},
        {"a page the file does not have", onePage.bytes, 0, "", 7, FR_SUCCESS, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.File("page.jb2");
        WriteFileBytes(path, c.bytes);
        HostPageSource source{path, c.globals, c.flags};
        HostFileDescription description;
        LoadDiagnosis diagnosis;
        int32_t described = HostDescribeFile(Module(), source, &description, &diagnosis);
        if (c.described == 0) {
            EXPECT_NE(described, FR_SUCCESS);
        } else {
            EXPECT_EQ(described, c.described) << HostDiagnosisMessage(described, diagnosis);
        }
        if (described == FR_SUCCESS && c.pages) {
            EXPECT_EQ(description.pages.size(), c.pages);
        }
        HostImage image;
        int32_t loaded =
            HostLoadPage(Module(), source, c.pageNumber, HostLoadOptions{}, &image, &diagnosis);
        if (c.loaded == 0) {
            EXPECT_NE(loaded, FR_SUCCESS);
        } else {
            EXPECT_EQ(loaded, c.loaded) << HostDiagnosisMessage(loaded, diagnosis);
        }
        if (loaded != FR_SUCCESS) {
            EXPECT_TRUE(image.bits.empty());
        } else {
            EXPECT_TRUE(PixelsOf(image) == kSmall);
        }
        EXPECT_EQ(KernelLiveBlocks(), 0u);
        EXPECT_EQ(KernelOpenFiles(), 0u);
    }
}

} // namespace
