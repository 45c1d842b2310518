// fltLoadPage and fltDescribeFile over hand-built documents coded with our
// own encoders: every organisation and page count, embedded streams with
// their globals, pages with shared and own dictionaries, repeated segment
// numbers, references that name nothing, pages of unknown height, the
// coding the module refuses with its diagnosis, symbol IDs over one symbol
// in 0 and in 1 bit, and faults injected into multi-page and random-access
// loads.
#include "KernelTesting.h"
#include "SymbolSupport.h"

#include "decode/DocumentDescription.h"
#include "decode/LoadDriver.h"

#include <cstring>

namespace {

const Pixels kG = PixelsFromText({"##", "#.", "##"});
const Pixels kH = PixelsFromText({".#", "##", ".#"});
const Pixels kP1 = PixelsFromText({"#.", "#.", "##"});
const Pixels kP2 = PixelsFromText({"##", ".#", ".#"});

// What a page load delivered.
struct PageResult {
    int32_t result = 0;
    PageDescription page{};
    LoadDiagnosis diagnosis{};
    Pixels pixels;
    uint32_t rows = 0;
    bool described = true; // the description was there before the first row
};

// One load through fltLoadPage's work.
class PageLoad {
  public:
    PageResult Run(const std::string& path, uint32_t pageNumber, uint32_t flags = 0,
                   const char* globals = nullptr) {
        result_ = PageResult{};
        bitmap_ = ToolkitBitmap{};
        bitmap_.owner = this;
        LoadRequest load{};
        load.fileName = path.c_str();
        load.bitmap = &bitmap_;
        load.rowCallback = Row;
        request_ = PageLoadRequest{};
        request_.load = &load;
        request_.globalsName = globals;
        request_.flags = flags;
        request_.pageNumber = pageNumber;
        result_.result = LoadPage(&request_);
        result_.page = request_.page;
        result_.diagnosis = request_.diagnosis;
        return result_;
    }

  private:
    static int32_t Row(uint32_t, ToolkitBitmap* bitmap, const uint8_t* row, uint32_t,
                       uint32_t index, uint32_t, uint32_t) {
        auto* self = static_cast<PageLoad*>(bitmap->owner);
        PageResult& r = self->result_;
        const PageDescription& page = self->request_.page;
        if (index == 0) {
            r.described = page.width != 0 && page.height != 0;
            r.pixels = Pixels(page.width, page.height);
        }
        if (index < r.pixels.height)
            for (uint32_t x = 0; x < page.width; ++x)
                r.pixels.At(x, index) = (row[x / 8] >> (7 - x % 8)) & 1;
        r.rows++;
        return FR_SUCCESS;
    }
    ToolkitBitmap bitmap_{};
    PageLoadRequest request_{};
    PageResult result_;
};

// Symbols drawn side by side from x = 0, four pixels apart.
Pixels Row12(std::initializer_list<const Pixels*> symbols) {
    Pixels page(12, 3);
    uint32_t x = 0;
    for (const Pixels* s : symbols) {
        for (uint32_t y = 0; y < s->height; ++y)
            for (uint32_t c = 0; c < s->width; ++c) page.At(x + c, y) = s->At(c, y);
        x += 4;
    }
    return page;
}

// A text region over the whole 12 x 3 page placing symbols 0 and 2.
Bytes TwoInstances(uint32_t symbols) {
    return TextRegionData(12, 3, 0, 0, 0, TextFlags{}, 2, symbols, [](TextWriter& w) {
        w.StripDelta(0), w.StripDelta(0), w.FirstS(0), w.Id(0), w.NextS(3), w.Id(2);
    });
}

// Two pages over a global dictionary (segment 0: kG, kH) and one
// dictionary of their own each, both numbered 2: each text region refers to
// 0 and 2 and so meets its own page's dictionary. Without end segments,
// neither page has its end of page nor the file its end of file.
Bytes TwoPages(bool withHeader = true, uint8_t headerFlags = 0x01, uint32_t pages = 2,
               bool endSegments = true) {
    FileBuilder b(false);
    if (withHeader) {
        Bytes header = FileHeaderBytes(headerFlags, pages);
        if (headerFlags & 0x02) header.resize(9);
        b.w.Raw(header);
    }
    b.Segment(0, 0, SimpleDictionary({kG, kH}));
    b.PageInfo(12, 3, 0, 1);
    b.Segment(0, 1, SimpleDictionary({kP1}));
    b.Referring(6, 1, {0, 2}, TwoInstances(3));
    if (endSegments) b.EndOfPage(1);
    b.PageInfo(12, 3, 0, 2);
    b.Number(2).Segment(0, 2, SimpleDictionary({kP2}));
    b.Referring(6, 2, {0, 2}, TwoInstances(3));
    if (endSegments) b.EndOfPage(2);
    if (withHeader && endSegments) b.EndOfFile();
    return b.bytes();
}

// The same segments in random-access order: every header, then every data.
Bytes RandomAccess(const Bytes& sequential) {
    JbigFile file = ParseJbigFile(sequential);
    Bytes out(sequential.begin(), sequential.begin() + (long)file.headerSize);
    out[8] = (uint8_t)(out[8] & ~0x01);
    for (const SegmentLocation& s : file.segments)
        out.insert(out.end(), sequential.begin() + (long)s.start,
                   sequential.begin() + (long)s.dataOffset);
    for (const SegmentLocation& s : file.segments)
        out.insert(out.end(), sequential.begin() + (long)s.dataOffset,
                   sequential.begin() + (long)(s.dataOffset + s.dataSize));
    return out;
}

class DocumentLoadTest : public KernelCheckedTest {
  protected:
    std::string Write(const Bytes& bytes, const char* name = "d.jb2") {
        WriteFileBytes(dir_.File(name), bytes);
        return dir_.File(name);
    }
    TempDir dir_;
    PageLoad load_;
};

TEST_F(DocumentLoadTest, PagesOfEveryOrganisation) {
    const struct {
        const char* name;
        Bytes bytes;
        uint32_t organisation, declared;
    } cases[] = {
        {"sequential", TwoPages(), JBG2_ORGANISATION_SEQUENTIAL, 2},
        {"page count unknown", TwoPages(true, 0x03), JBG2_ORGANISATION_SEQUENTIAL, 0xFFFFFFFFu},
        {"page count 0", TwoPages(true, 0x01, 0), JBG2_ORGANISATION_SEQUENTIAL, 0},
        {"random access", RandomAccess(TwoPages(true, 0x01)), JBG2_ORGANISATION_RANDOM_ACCESS, 2},
        {"random access, page count unknown", RandomAccess(TwoPages(true, 0x03)),
         JBG2_ORGANISATION_RANDOM_ACCESS, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write(c.bytes);
        for (uint32_t page : {0u, 1u, 2u}) {
            SCOPED_TRACE(page);
            PageResult r = load_.Run(path, page);
            ASSERT_EQ(r.result, FR_SUCCESS) << r.diagnosis.text;
            EXPECT_TRUE(r.described);
            EXPECT_EQ(r.rows, 3u);
            EXPECT_EQ(r.page.pageNumber, page == 0 ? 1u : page);
            EXPECT_EQ(r.page.features,
                      (uint32_t)(JBG2_FEATURE_SYMBOL_DICTIONARY | JBG2_FEATURE_TEXT_REGION));
            EXPECT_TRUE(r.pixels == Row12({&kG, page == 2 ? &kP2 : &kP1})) << PixelsText(r.pixels);
            EXPECT_EQ(r.diagnosis.segmentNumber, JBG2_NO_SEGMENT);
        }
        EXPECT_EQ(load_.Run(path, 3).result, FR_INVALID_PARAMETER);
        PageDescription pages[1];
        FileDescriptionRequest describe{};
        describe.fileName = path.c_str();
        describe.pages = pages;
        describe.pageCapacity = 1;
        ASSERT_EQ(DescribeFile(&describe), FR_SUCCESS);
        EXPECT_EQ(describe.organisation, c.organisation);
        EXPECT_EQ(describe.declaredPageCount, c.declared);
        EXPECT_EQ(describe.pageCount, 2u);
        EXPECT_EQ(pages[0].pageNumber, 1u);
        EXPECT_EQ(pages[0].width, 12u);
        EXPECT_EQ(pages[0].height, 3u);
        EXPECT_EQ(pages[0].xResolution, 300u);
    }
}

TEST_F(DocumentLoadTest, PagesWithoutEndSegments) {
    // A page that no end of page closes ends where the next page begins or,
    // for the last one, where the data ends after a whole segment; the
    // description says so. A header that promises more pages than the data
    // holds means the file was cut.
    Bytes cut = TwoPages(true, 0x01, 2, false);
    cut.resize(cut.size() - 1);
    const struct {
        const char* name;
        Bytes bytes;
        int32_t page1, page2;
        uint32_t flags;
    } cases[] = {
        {"no end segments", TwoPages(true, 0x01, 2, false), FR_SUCCESS, FR_SUCCESS,
         JBG2_PAGE_NO_END_OF_PAGE},
        {"page count unknown", TwoPages(true, 0x03, 2, false), FR_SUCCESS, FR_SUCCESS,
         JBG2_PAGE_NO_END_OF_PAGE},
        {"more pages declared", TwoPages(true, 0x01, 3, false), FR_SUCCESS, FR_FILE_READ,
         JBG2_PAGE_NO_END_OF_PAGE},
        {"cut inside the last segment", cut, FR_SUCCESS, FR_FILE_READ, JBG2_PAGE_NO_END_OF_PAGE},
        {"no end of file",
         [] {
             Bytes b = TwoPages();
             b.resize(b.size() - 11);
             return b;
         }(),
         FR_SUCCESS, FR_SUCCESS, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write(c.bytes);
        for (uint32_t page : {1u, 2u}) {
            SCOPED_TRACE(page);
            PageResult r = load_.Run(path, page);
            ASSERT_EQ(r.result, page == 1 ? c.page1 : c.page2) << r.diagnosis.text;
            if (r.result != FR_SUCCESS) {
                EXPECT_EQ(r.rows, 0u);
                continue;
            }
            EXPECT_EQ(r.page.flags, c.flags);
            EXPECT_TRUE(r.pixels == Row12({&kG, page == 2 ? &kP2 : &kP1})) << PixelsText(r.pixels);
        }
    }
}

TEST_F(DocumentLoadTest, EmbeddedStreamWithGlobals) {
    // The globals stream holds the shared dictionary, numbered 0; the page
    // stream numbers its own segments from 0 too, and its text region
    // refers to the global 0 through a number its own dictionary reuses
    // only after it.
    FileBuilder globals(false);
    globals.Segment(0, 0, SimpleDictionary({kG, kH}));
    FileBuilder page(false);
    page.Number(1).PageInfo(12, 3);
    page.Number(2).Segment(0, 1, SimpleDictionary({kP1}));
    page.Number(3).Referring(6, 1, {0, 2}, TwoInstances(3));
    page.Number(4).EndOfPage();
    std::string globalsPath = Write(globals.bytes(), "g.jb2");
    std::string pagePath = Write(page.bytes(), "p.jb2");
    PageResult r = load_.Run(pagePath, 0, JBG2_EMBEDDED_STREAM, globalsPath.c_str());
    ASSERT_EQ(r.result, FR_SUCCESS) << r.diagnosis.text;
    EXPECT_TRUE(r.pixels == Row12({&kG, &kP1})) << PixelsText(r.pixels);
    // Without the globals the reference to 0 names nothing.
    r = load_.Run(pagePath, 0, JBG2_EMBEDDED_STREAM);
    EXPECT_EQ(r.result, FR_INVALID_FORMAT);
    EXPECT_EQ(r.diagnosis.segmentNumber, 3u);
    // The same stream is no file without the flag.
    EXPECT_EQ(load_.Run(pagePath, 0).result, FR_INVALID_FORMAT);
    FileDescriptionRequest describe{};
    describe.fileName = pagePath.c_str();
    describe.globalsName = globalsPath.c_str();
    describe.flags = JBG2_EMBEDDED_STREAM;
    ASSERT_EQ(DescribeFile(&describe), FR_SUCCESS);
    EXPECT_EQ(describe.organisation, JBG2_ORGANISATION_EMBEDDED);
    EXPECT_EQ(describe.pageCount, 1u);
}

TEST_F(DocumentLoadTest, ReferencesMustNameADictionarySeenBefore) {
    const struct {
        const char* name;
        std::vector<uint8_t> referred;
    } cases[] = {{"a number not seen", {9}},
                 {"the page information", {1}},
                 {"a dictionary that follows", {4}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileBuilder b;
        b.Segment(0, 0, SimpleDictionary({kG, kH, kP1}));
        b.PageInfo(12, 3);
        b.Number(3).Referring(6, 1, c.referred, TwoInstances(3));
        b.Number(4).Segment(0, 1, SimpleDictionary({kP1}));
        b.EndOfPage();
        PageResult r = load_.Run(Write(b.bytes()), 0);
        EXPECT_EQ(r.result, FR_INVALID_FORMAT);
        EXPECT_EQ(r.diagnosis.segmentNumber, 3u);
        EXPECT_EQ(r.diagnosis.feature, 0u);
    }
}

TEST_F(DocumentLoadTest, UnsupportedCodingIsNamed) {
    Bytes region = RegionInfoBytes(4, 3, 0, 0, 0);
    auto with = [&](std::initializer_list<uint8_t> after) {
        Bytes data = region;
        data.insert(data.end(), after);
        data.resize(data.size() + 8, 0);
        return data;
    };
    const struct {
        uint8_t type;
        Bytes data;
        uint32_t feature;
        const char* text;
    } cases[] = {
        {38, with({0x10}), JBG2_FEATURE_OTHER_SEGMENT,
         "generic region with twelve adaptive template pixels"},
        {54, Bytes(4, 0), JBG2_FEATURE_OTHER_SEGMENT, "colour palette segment"},
        {62, {0x80, 0, 0, 1}, JBG2_FEATURE_OTHER_SEGMENT, "necessary extension segment"},
        {33, {}, JBG2_FEATURE_OTHER_SEGMENT, "segment of type 33"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FileBuilder b;
        b.PageInfo(12, 3).Number(7).Segment(c.type, 1, c.data).EndOfPage();
        std::string path = Write(b.bytes());
        PageResult r = load_.Run(path, 1);
        EXPECT_EQ(r.result, FR_UNSUPPORTED);
        EXPECT_EQ(r.rows, 0u);
        EXPECT_EQ(r.diagnosis.segmentNumber, 7u);
        EXPECT_EQ(r.diagnosis.feature, c.feature);
        EXPECT_STREQ(r.diagnosis.text, c.text);
        PageDescription page{};
        FileDescriptionRequest describe{};
        describe.fileName = path.c_str();
        describe.pages = &page;
        describe.pageCapacity = 1;
        ASSERT_EQ(DescribeFile(&describe), FR_SUCCESS);
        EXPECT_NE(page.features & c.feature, 0u);
        // fltLoad gives the same result.
        LoadRequest request{};
        ToolkitBitmap bitmap{};
        request.fileName = path.c_str();
        request.bitmap = &bitmap;
        request.rowCallback = [](uint32_t, ToolkitBitmap*, const uint8_t*, uint32_t, uint32_t,
                                 uint32_t, uint32_t) -> int32_t { return FR_SUCCESS; };
        EXPECT_EQ(LoadFile(&request), FR_UNSUPPORTED);
    }
}

TEST_F(DocumentLoadTest, HuffmanCodingIsListedAndDecoded) {
    // Huffman dictionaries, Huffman text regions and code tables are listed
    // with their features and decoded: these, too short to be whole, are
    // malformed, not refused.
    Bytes region = RegionInfoBytes(4, 3, 0, 0, 0);
    region.insert(region.end(), {0x00, 0x01, 0, 0});
    const struct {
        uint8_t type;
        Bytes data;
        uint32_t feature;
    } cases[] = {
        {0, {0x00, 0x01, 0, 0}, JBG2_FEATURE_HUFFMAN},
        {6, region, JBG2_FEATURE_HUFFMAN},
        {53, Bytes(12, 0), JBG2_FEATURE_CODE_TABLES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((int)c.type);
        FileBuilder b;
        b.PageInfo(12, 3).Number(7).Segment(c.type, 1, c.data).EndOfPage();
        std::string path = Write(b.bytes());
        PageResult r = load_.Run(path, 1);
        EXPECT_EQ(r.result, FR_INVALID_FORMAT);
        EXPECT_EQ(r.diagnosis.segmentNumber, 7u);
        PageDescription page{};
        FileDescriptionRequest describe{};
        describe.fileName = path.c_str();
        describe.pages = &page;
        describe.pageCapacity = 1;
        ASSERT_EQ(DescribeFile(&describe), FR_SUCCESS);
        EXPECT_NE(page.features & c.feature, 0u);
    }
}

TEST_F(DocumentLoadTest, MmrOfUnknownLengthIsDescribedAndLoads) {
    // MMR data of unknown length ends at its end of facsimile block (here
    // at once: no rows coded, so the 3 rows the count gives are white); the
    // end marker and the row count follow, then the end of page.
    // REPLACE onto a black page shows the white rows.
    Bytes data = RegionInfoBytes(4, 3, 0, 0, 4);
    data.insert(data.end(), {0x01, 0x00, 0x10, 0x01, 0x00, 0x00, 0, 0, 0, 3});
    FileBuilder b;
    b.PageInfo(12, 3, 0x44).Number(7).SegmentWithLength(38, 1, 0xFFFFFFFF, data).EndOfPage();
    PageResult r = load_.Run(Write(b.bytes()), 1);
    ASSERT_EQ(r.result, FR_SUCCESS) << r.diagnosis.text;
    EXPECT_EQ(r.rows, 3u);
    EXPECT_EQ(r.page.features, (uint32_t)JBG2_FEATURE_MMR);
    EXPECT_EQ(r.diagnosis.segmentNumber, JBG2_NO_SEGMENT);
    Pixels page(12, 3, 1);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) page.At(x, y) = 0;
    EXPECT_TRUE(r.pixels == page) << PixelsText(r.pixels);
}

TEST_F(DocumentLoadTest, UnknownHeightGrowsWithItsStripes) {
    // Stripes of at most 4 rows: a region of 4 rows, the end of the stripe
    // at row 3, a region of 2 rows below, its stripe ending at row 5.
    Pixels top = RandomPixels(7, 12, 4, 40), bottom = RandomPixels(8, 12, 2, 40);
    FileBuilder b;
    b.Segment(48, 1, PageInfoData(12, 0xFFFFFFFFu, 300, 300, 0, 0x8004));
    b.Generic(top, 0, 0);
    b.Segment(50, 1, {0, 0, 0, 3});
    b.Generic(bottom, 0, 4);
    b.Segment(50, 1, {0, 0, 0, 5});
    b.EndOfPage();
    PageResult r = load_.Run(Write(b.bytes()), 0);
    ASSERT_EQ(r.result, FR_SUCCESS);
    EXPECT_EQ(r.page.height, 6u);
    EXPECT_EQ(r.rows, 6u);
    EXPECT_TRUE(r.described);
    EXPECT_NE(r.page.features & JBG2_FEATURE_UNKNOWN_HEIGHT, 0u);
    EXPECT_NE(r.page.flags & JBG2_PAGE_STRIPED, 0u);
    Pixels expected(12, 6);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 12; ++x) expected.At(x, y) = top.At(x, y);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 12; ++x) expected.At(x, y + 4) = bottom.At(x, y);
    EXPECT_TRUE(r.pixels == expected) << PixelsText(r.pixels);
}

TEST_F(DocumentLoadTest, OneSymbolIdsInZeroOrOneBit) {
    // Over a dictionary of one symbol, IDs take no bits; files that code
    // them in one bit read the same. Instance counts and gaps vary, so that
    // a wrong reading would place the symbols elsewhere.
    const struct {
        const char* name;
        std::vector<int32_t> gaps; // IADS between the instances
    } cases[] = {{"two", {1}}, {"four", {1, 2, 0}}, {"eight", {0, 1, 0, 2, 0, 1, 0}}};
    for (const auto& c : cases) {
        for (int bits : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (bits ? ", one bit" : ", no bits"));
            uint32_t count = (uint32_t)c.gaps.size() + 1;
            Bytes text = TextRegionData(
                40, 3, 0, 0, 0, TextFlags{}, count, 1,
                [&](TextWriter& w) {
                    w.StripDelta(0), w.StripDelta(0), w.FirstS(1), w.Id(0);
                    for (int32_t gap : c.gaps) w.NextS(gap), w.Id(0);
                    w.EndStrip(); // as encoders end their last strip
                },
                bits);
            FileBuilder b;
            b.PageInfo(40, 3).Segment(0, 1, SimpleDictionary({kG})).Referring(6, 1, {1}, text);
            b.EndOfPage();
            PageResult r = load_.Run(Write(b.bytes()), 0);
            ASSERT_EQ(r.result, FR_SUCCESS);
            Pixels expected(40, 3);
            uint32_t x = 1;
            for (uint32_t i = 0; i < count; ++i) {
                // Each S is the previous symbol's right column plus the gap.
                if (i > 0) x += 1 + (uint32_t)c.gaps[i - 1];
                for (uint32_t y = 0; y < 3; ++y)
                    for (uint32_t dx = 0; dx < 2; ++dx) expected.At(x + dx, y) |= kG.At(dx, y);
            }
            EXPECT_TRUE(r.pixels == expected) << PixelsText(r.pixels);
        }
    }
}

// Faults in a load of page 2 of the sequential file and of page 1 of the
// random-access one.
class DocumentFaultTest : public DocumentLoadTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        DocumentLoadTest::SetUp();
        path_ = Write(GetParam() ? RandomAccess(TwoPages()) : TwoPages());
        page_ = GetParam() ? 1 : 2;
    }
    std::string path_;
    uint32_t page_ = 0;
};

TEST_P(DocumentFaultTest, EveryAllocationFailsInTurn) {
    KernelTestReset();
    ASSERT_EQ(load_.Run(path_, page_).result, FR_SUCCESS);
    uint64_t calls = KernelTestAllocationCalls();
    ASSERT_GT(calls, 10u);
    for (uint64_t n = 1; n <= calls; ++n) {
        KernelTestReset();
        KernelTestFailAllocation(n);
        PageResult r = load_.Run(path_, page_);
        KernelTestReset();
        EXPECT_EQ(r.result, FR_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(r.rows, 0u) << "allocation " << n;
        EXPECT_EQ(KernelLiveBlocks(), 0u) << "allocation " << n;
        EXPECT_EQ(KernelOpenFiles(), 0u) << "allocation " << n;
    }
}

TEST_P(DocumentFaultTest, EveryReadIsCutShortInTurn) {
    int64_t size = (int64_t)ReadFileBytes(path_).size();
    PageResult clean = load_.Run(path_, page_);
    ASSERT_EQ(clean.result, FR_SUCCESS);
    int64_t n = 0;
    PageResult r;
    for (; n < 4 * size + 64; ++n) {
        KernelTestReset();
        KernelTestShortReadAfter(n);
        r = load_.Run(path_, page_);
        KernelTestReset();
        ASSERT_EQ(KernelLiveBlocks(), 0u) << "after " << n << " bytes";
        ASSERT_EQ(KernelOpenFiles(), 0u) << "after " << n << " bytes";
        if (r.result == FR_SUCCESS) break;
        ASSERT_TRUE(r.result == FR_FILE_READ || r.result == FR_DECODE_ABORTED)
            << "after " << n << " bytes: " << r.result;
        ASSERT_EQ(r.rows, 0u);
    }
    ASSERT_EQ(r.result, FR_SUCCESS);
    EXPECT_TRUE(r.pixels == clean.pixels) << "after " << n << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Organisations, DocumentFaultTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "RandomAccess" : "Sequential";
                         });

} // namespace
