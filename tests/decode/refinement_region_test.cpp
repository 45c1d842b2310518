// Refinement region segments, coded with the module's own refinement
// encoder, loaded through the host's page operations: over the page, half
// off it, over kept intermediate generic (MQ and MMR coded), text and
// refinement regions, in both templates with and without typical
// prediction and custom AT pixels.
// Files whose reference is the page at its origin are also decoded by
// jbig2dec (the installed version refuses intermediate regions).
// Then the references that must fail, the lifetime of kept regions, huge
// declared sizes and allocation failures.
#include "HostPages.h"
#include "MmrSupport.h"
#include "PbmFile.h"
#include "SymbolSupport.h"

#include "coding/RefinementEncoder.h"
#include "decode/RegionBuffers.h"
#include "jbg2/FilterResults.h"

#include <unistd.h>

#include <random>

namespace {

constexpr uint8_t kOverride = 0x40; // page flags: each region's own operator applies

// Random 4 x 4 blocks: uniform areas, as refinement and its typical
// prediction meet them in scanned pages.
Pixels BlockyPixels(uint32_t seed, uint32_t width, uint32_t height) {
    std::mt19937 random(seed);
    Pixels image(width, height);
    std::vector<uint8_t> blocks((size_t)(width / 4 + 1) * (height / 4 + 1));
    for (uint8_t& block : blocks) block = random() % 100 < 40;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.At(x, y) = blocks[(size_t)(y / 4) * (width / 4 + 1) + x / 4];
    return image;
}

// The reference with a few pixels flipped in a few rows, the other rows
// left as they are (typical rows for TPGRON).
Pixels NearCopy(const Pixels& reference, uint32_t seed) {
    std::mt19937 random(seed);
    Pixels out = reference;
    for (uint32_t y = 0; y < out.height; ++y) {
        if (random() % 3 != 0) continue;
        for (int k = 0; k < 3; ++k) {
            uint32_t x = (uint32_t)(random() % out.width);
            out.At(x, y) ^= 1;
        }
    }
    return out;
}

// The page's pixels under a rectangle, 0 off the page.
Pixels Under(const Pixels& page, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    Pixels out(width, height);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
            if (x + c < page.width && y + r < page.height) out.At(c, r) = page.At(x + c, y + r);
    return out;
}

// Refinement region data: region information, flags, AT bytes, the target
// coded over the reference.
Bytes RefinementData(const Pixels& target, uint32_t x, uint32_t y, uint8_t op,
                     const RefinementParams& params, const Pixels& reference) {
    ByteWriter w;
    w.Raw(RegionInfoBytes(target.width, target.height, x, y, op));
    w.U8((uint32_t)(params.grTemplate | (params.tpgron ? 0x02 : 0)));
    if (params.grTemplate == 0)
        for (int8_t at : params.at) w.U8((uint8_t)at);
    w.Raw(EncodeToBytes(kRefinementContexts, [&](MqEncoder* encoder, OutputStream* stream) {
        RefinementCodingState state;
        ASSERT_EQ(RefinementStateSetup(&state, params, target.width), FR_SUCCESS);
        RefinementReference ref{
            reference.data.data(), reference.width, reference.height, reference.width, 0, 0};
        EXPECT_EQ(RefinementEncodeBitmap(&state, encoder, 0, stream, ref, target.width,
                                         target.height, target.data.data(), target.width),
                  FR_SUCCESS);
        RefinementStateRelease(&state);
    }));
    return w.bytes;
}

struct Coding {
    const char* name;
    RefinementParams params;
};

const Coding kCodings[] = {
    {"template 0", {0, {-1, -1, -1, -1}, 0}},
    {"template 0, TPGRON", {0, {-1, -1, -1, -1}, 1}},
    {"template 0, custom AT", {0, {-3, -1, 2, 1}, 0}},
    {"template 0, custom AT, TPGRON", {0, {2, -2, -1, 2}, 1}},
    {"template 1", {1, {0, 0, 0, 0}, 0}},
    {"template 1, TPGRON", {1, {0, 0, 0, 0}, 1}},
};

// A file and the page it must decode to.
struct Built {
    Bytes file;
    Pixels page;
    bool peerDecodes; // jbig2dec handles every segment of it
};

constexpr uint32_t kWidth = 64, kHeight = 40;

// A generic region over the whole page, then a refinement of the page
// under the rectangle.
Built OverThePage(const RefinementParams& params, uint32_t x, uint32_t y, uint32_t width,
                  uint32_t height, uint8_t op) {
    Pixels page(kWidth, kHeight);
    Pixels background = BlockyPixels(1, kWidth, kHeight);
    ComposeModel(&page, background, 0, 0, 0);
    Pixels reference = Under(page, x, y, width, height);
    Pixels target = NearCopy(BlockyPixels(2, width, height), 3);
    // Mostly the reference: refinement codes what differs.
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width / 2; ++c) target.At(c, r) = reference.At(c, r);
    FileBuilder b;
    b.PageInfo(kWidth, kHeight, kOverride).Generic(background, 0, 0);
    b.Segment(SEGMENT_IMMEDIATE_REFINEMENT, 1, RefinementData(target, x, y, op, params, reference));
    ComposeModel(&page, target, x, y, op);
    // jbig2dec reads a reference from the page at the page's origin, not
    // the region's (as on the wild file whose source image says otherwise),
    // and codes template 1's typical-row flag in another context than the
    // wild files of template 1 with TPGRON do, whose source image holds.
    bool peer = x == 0 && y == 0 && !(params.grTemplate == 1 && params.tpgron);
    return {b.EndOfPage().bytes(), page, peer};
}

// An intermediate generic region (placed off the page: it is never drawn),
// refined onto the page.
Built OverAKeptGenericRegion(const RefinementParams& params) {
    Pixels page(kWidth, kHeight);
    Pixels kept = BlockyPixels(4, 33, 21);
    Pixels target = NearCopy(kept, 5);
    FileBuilder b;
    b.PageInfo(kWidth, kHeight, kOverride);
    b.Segment(SEGMENT_INTERMEDIATE_GENERIC, 1, GenericRegionData(kept, 500, 500, 0, {}));
    b.Referring(SEGMENT_IMMEDIATE_LOSSLESS_REFINEMENT, 1, {1},
                RefinementData(target, 12, 7, 4, params, kept));
    ComposeModel(&page, target, 12, 7, 4);
    return {b.EndOfPage().bytes(), page, false};
}

// An MMR-coded intermediate generic region (off the page), refined onto it.
Built OverAKeptMmrRegion(const RefinementParams& params) {
    Pixels page(kWidth, kHeight);
    Pixels kept = BlockyPixels(11, 35, 19);
    Pixels target = NearCopy(kept, 12);
    FileBuilder b;
    b.PageInfo(kWidth, kHeight, kOverride);
    b.Segment(SEGMENT_INTERMEDIATE_GENERIC, 1, MmrRegionData(kept, 500, 500, 0));
    b.Referring(SEGMENT_IMMEDIATE_LOSSLESS_REFINEMENT, 1, {1},
                RefinementData(target, 10, 9, 4, params, kept));
    ComposeModel(&page, target, 10, 9, 4);
    return {b.EndOfPage().bytes(), page, false};
}

// An intermediate refinement of an intermediate generic region, refined
// in turn onto the page.
Built RefinementOfARefinement(const RefinementParams& params) {
    Pixels page(kWidth, kHeight);
    Pixels kept = BlockyPixels(6, 40, 25);
    Pixels middle = NearCopy(kept, 7);
    Pixels target = NearCopy(middle, 8);
    FileBuilder b;
    b.PageInfo(kWidth, kHeight, kOverride);
    b.Segment(SEGMENT_INTERMEDIATE_GENERIC, 1, GenericRegionData(kept, 0, 0, 0, {}));
    b.Referring(SEGMENT_INTERMEDIATE_REFINEMENT, 1, {1},
                RefinementData(middle, 3, 4, 0, params, kept));
    b.Referring(SEGMENT_IMMEDIATE_REFINEMENT, 1, {2},
                RefinementData(target, 30, 20, 2, params, middle));
    ComposeModel(&page, target, 30, 20, 2);
    return {b.EndOfPage().bytes(), page, false};
}

// A dictionary, an intermediate text region of three of its symbols, and a
// refinement of that region.
Built OverAKeptTextRegion(const RefinementParams& params) {
    std::vector<Pixels> symbols = {BlockyPixels(9, 5, 6), BlockyPixels(10, 5, 6)};
    Pixels text(20, 6);
    const uint32_t ids[3] = {0, 1, 0};
    for (uint32_t i = 0; i < 3; ++i) ComposeModel(&text, symbols[ids[i]], 7 * i, 0, 0);
    Pixels target = NearCopy(text, 11);
    Pixels page(kWidth, kHeight);
    FileBuilder b;
    b.PageInfo(kWidth, kHeight, kOverride)
        .Segment(SEGMENT_SYMBOL_DICTIONARY, 1, SimpleDictionary(symbols));
    TextFlags flags;
    b.Referring(SEGMENT_INTERMEDIATE_TEXT, 1, {1},
                TextRegionData(20, 6, 0, 0, 0, flags, 3, 2, [&](TextWriter& w) {
                    w.StripDelta(0), w.StripDelta(0), w.FirstS(0), w.Id(ids[0]);
                    // Each next symbol 7 columns on: width 5 - 1, then 3.
                    w.NextS(3), w.Id(ids[1]), w.NextS(3), w.Id(ids[2]), w.EndStrip();
                }));
    b.Referring(SEGMENT_IMMEDIATE_REFINEMENT, 1, {2},
                RefinementData(target, 40, 30, 4, params, text));
    ComposeModel(&page, target, 40, 30, 4);
    return {b.EndOfPage().bytes(), page, false};
}

class RefinementRegionTest : public KernelCheckedTest {
  protected:
    std::string Write(const Bytes& bytes) {
        std::string path = dir_.File("file" + std::to_string(files_++) + ".jb2");
        WriteFileBytes(path, bytes);
        return path;
    }
    static int32_t LoadPath(const std::string& path, HostImage* image, uint32_t page = 1,
                            LoadDiagnosis* diagnosis = nullptr) {
        LoadDiagnosis own;
        return HostLoadPage(Module(), HostPageSource{path, "", 0}, page, HostLoadOptions{}, image,
                            diagnosis != nullptr ? diagnosis : &own);
    }
    int32_t Load(const Bytes& bytes, HostImage* image, uint32_t page = 1,
                 LoadDiagnosis* diagnosis = nullptr) {
        return LoadPath(Write(bytes), image, page, diagnosis);
    }
    void ExpectDecoded(const Built& built) {
        HostImage image;
        ASSERT_EQ(Load(built.file, &image), FR_SUCCESS);
        Pixels got = PixelsOf(image);
        EXPECT_TRUE(got == built.page) << "through the module:\n"
                                       << PixelsText(got) << "expected:\n"
                                       << PixelsText(built.page);
        if (!built.peerDecodes) return;
        if (!PeerPresent()) {
            printf("jbig2dec is not installed: the independent decoding is skipped\n");
            return;
        }
        std::string in = Write(built.file), out = dir_.File("peer.pbm");
        CommandResult peer = RunProgram({"jbig2dec", "-q", "-t", "pbm", "-o", out, in});
        ASSERT_EQ(peer.status, 0) << peer.err;
        HostImage peerImage;
        std::string error;
        ASSERT_TRUE(ReadPbm(out, &peerImage, &error)) << error;
        EXPECT_TRUE(PixelsOf(peerImage) == built.page) << "through jbig2dec";
    }
    static bool PeerPresent() {
        return access("/usr/bin/jbig2dec", X_OK) == 0 ||
               access("/usr/local/bin/jbig2dec", X_OK) == 0;
    }
    TempDir dir_;
    int files_ = 0;
};

TEST_F(RefinementRegionTest, DecodesExactlyInEveryCoding) {
    for (const Coding& c : kCodings) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("over the whole page");
            ExpectDecoded(OverThePage(c.params, 0, 0, kWidth, kHeight, 4));
        }
        {
            SCOPED_TRACE("over a part of the page");
            ExpectDecoded(OverThePage(c.params, 9, 5, 30, 20, 4));
        }
        {
            SCOPED_TRACE("half off the page");
            ExpectDecoded(OverThePage(c.params, 40, 26, 48, 30, 2));
        }
        {
            SCOPED_TRACE("past the page's right and bottom edges");
            ExpectDecoded(OverThePage(c.params, 0, 0, kWidth + 30, kHeight + 17, 4));
        }
        {
            SCOPED_TRACE("over a kept generic region");
            ExpectDecoded(OverAKeptGenericRegion(c.params));
        }
        {
            SCOPED_TRACE("over a kept MMR-coded generic region");
            ExpectDecoded(OverAKeptMmrRegion(c.params));
        }
        {
            SCOPED_TRACE("over a refinement of a kept region");
            ExpectDecoded(RefinementOfARefinement(c.params));
        }
        {
            SCOPED_TRACE("over a kept text region");
            ExpectDecoded(OverAKeptTextRegion(c.params));
        }
    }
}

// Every reference that is not one kept region of the page fails the load,
// an intermediate halftone region that could not be decoded among them.
TEST_F(RefinementRegionTest, RefusesWhatIsNotAKeptRegion) {
    const RefinementParams params = kCodings[0].params;
    Pixels kept = BlockyPixels(12, 16, 8);
    Bytes refine = RefinementData(NearCopy(kept, 13), 0, 0, 4, params, kept);
    Bytes generic = GenericRegionData(kept, 0, 0, 0, {});
    auto page = [&](FileBuilder& b) -> FileBuilder& { return b.PageInfo(kWidth, kHeight); };
    const struct {
        const char* name;
        std::function<void(FileBuilder&)> segments;
        int32_t result;
    } cases[] = {
        {"a dictionary",
         [&](FileBuilder& b) {
             page(b).Segment(SEGMENT_SYMBOL_DICTIONARY, 1, SimpleDictionary({kept}));
             b.Referring(SEGMENT_IMMEDIATE_REFINEMENT, 1, {1}, refine);
         },
         FR_INVALID_FORMAT},
        {"an immediate region, drawn and gone",
         [&](FileBuilder& b) {
             page(b).Segment(SEGMENT_IMMEDIATE_LOSSLESS_GENERIC, 1, generic);
             b.Referring(SEGMENT_IMMEDIATE_REFINEMENT, 1, {1}, refine);
         },
         FR_INVALID_FORMAT},
        {"a number of no segment",
         [&](FileBuilder& b) {
             page(b).Segment(SEGMENT_INTERMEDIATE_GENERIC, 1, generic);
             b.Referring(SEGMENT_IMMEDIATE_REFINEMENT, 1, {9}, refine);
         },
         FR_INVALID_FORMAT},
        {"two kept regions",
         [&](FileBuilder& b) {
             page(b).Segment(SEGMENT_INTERMEDIATE_GENERIC, 1, generic);
             b.Segment(SEGMENT_INTERMEDIATE_GENERIC, 1, generic);
             b.Referring(SEGMENT_IMMEDIATE_REFINEMENT, 1, {1, 2}, refine);
         },
         FR_INVALID_FORMAT},
        {"a later segment",
         [&](FileBuilder& b) {
             page(b).Referring(SEGMENT_IMMEDIATE_REFINEMENT, 1, {2}, refine);
             b.Segment(SEGMENT_INTERMEDIATE_GENERIC, 1, generic);
         },
         FR_INVALID_FORMAT},
        {"a halftone region of no pattern dictionary",
         [&](FileBuilder& b) {
             page(b).Segment(SEGMENT_INTERMEDIATE_HALFTONE, 1, Bytes(40, 0));
             b.Referring(SEGMENT_IMMEDIATE_REFINEMENT, 1, {1}, refine);
         },
         FR_INVALID_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileBuilder b;
        c.segments(b);
        HostImage image;
        LoadDiagnosis diagnosis;
        EXPECT_EQ(Load(b.EndOfPage().bytes(), &image, 1, &diagnosis), c.result);
    }
}

// Data the region's own fields cannot be read from, or an AT pixel at the
// coded pixel, fails the load.
TEST_F(RefinementRegionTest, RefusesMalformedData) {
    Pixels kept = BlockyPixels(14, 16, 8);
    Bytes good = RefinementData(NearCopy(kept, 15), 0, 0, 4, kCodings[0].params, kept);
    Bytes atOnPixel = good;
    atOnPixel[18] = 0, atOnPixel[19] = 0; // A1 at (0, 0)
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"region information only", Bytes(good.begin(), good.begin() + 17)},
        {"template 0 without its AT bytes", Bytes(good.begin(), good.begin() + 20)},
        {"A1 on the coded pixel", atOnPixel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileBuilder b;
        b.PageInfo(kWidth, kHeight).Segment(SEGMENT_IMMEDIATE_REFINEMENT, 1, c.data);
        HostImage image;
        EXPECT_EQ(Load(b.EndOfPage().bytes(), &image), FR_INVALID_FORMAT);
    }
}

// A region of page 1 serves page 1's refinement and is gone with its page:
// page 2 cannot refer to it.
TEST_F(RefinementRegionTest, AKeptRegionBelongsToItsPage) {
    Pixels kept = BlockyPixels(16, 20, 12);
    Pixels target = NearCopy(kept, 17);
    FileBuilder b(false);
    b.w.Raw(FileHeaderBytes(0x01, 2));
    b.PageInfo(kWidth, kHeight, kOverride, 1)
        .Segment(SEGMENT_INTERMEDIATE_GENERIC, 1, GenericRegionData(kept, 0, 0, 0, {}))
        .Referring(SEGMENT_IMMEDIATE_REFINEMENT, 1, {1},
                   RefinementData(target, 2, 3, 4, kCodings[0].params, kept))
        .EndOfPage(1)
        .PageInfo(kWidth, kHeight, kOverride, 2)
        .Referring(SEGMENT_IMMEDIATE_REFINEMENT, 2, {1},
                   RefinementData(target, 2, 3, 4, kCodings[0].params, kept))
        .EndOfPage(2);
    Pixels expected(kWidth, kHeight);
    ComposeModel(&expected, target, 2, 3, 4);
    HostImage image;
    ASSERT_EQ(Load(b.bytes(), &image, 1), FR_SUCCESS);
    EXPECT_TRUE(PixelsOf(image) == expected);
    EXPECT_EQ(Load(b.bytes(), &image, 2), FR_INVALID_FORMAT);
}

// A referred-to number names the latest segment with it: once a second
// region takes the number, the first one's last referrer has passed and
// the next refinement refines the second.
TEST_F(RefinementRegionTest, AReusedNumberNamesTheNewerRegion) {
    Pixels first = BlockyPixels(18, 20, 12), second = BlockyPixels(19, 20, 12);
    Pixels firstTarget = NearCopy(first, 20), secondTarget = NearCopy(second, 21);
    const RefinementParams params = kCodings[1].params;
    FileBuilder b;
    b.PageInfo(kWidth, kHeight, kOverride)
        .Segment(SEGMENT_INTERMEDIATE_GENERIC, 1, GenericRegionData(first, 0, 0, 0, {}))
        .Referring(SEGMENT_IMMEDIATE_REFINEMENT, 1, {1},
                   RefinementData(firstTarget, 0, 0, 4, params, first))
        .Number(1)
        .Segment(SEGMENT_INTERMEDIATE_GENERIC, 1, GenericRegionData(second, 0, 0, 0, {}))
        .Number(3)
        .Referring(SEGMENT_IMMEDIATE_REFINEMENT, 1, {1},
                   RefinementData(secondTarget, 30, 20, 4, params, second));
    Pixels expected(kWidth, kHeight);
    ComposeModel(&expected, firstTarget, 0, 0, 4);
    ComposeModel(&expected, secondTarget, 30, 20, 4);
    HostImage image;
    ASSERT_EQ(Load(b.EndOfPage().bytes(), &image), FR_SUCCESS);
    EXPECT_TRUE(PixelsOf(image) == expected);
}

// An intermediate region nobody refers to is neither decoded nor drawn:
// even one the module cannot decode leaves the page as it is.
TEST_F(RefinementRegionTest, PassesOverAnIntermediateRegionNobodyRefersTo) {
    Pixels drawn = BlockyPixels(22, kWidth, kHeight);
    Bytes mmr = RegionInfoBytes(16, 8, 0, 0, 0);
    mmr.push_back(0x01); // MMR coding
    mmr.resize(mmr.size() + 8, 0);
    FileBuilder b;
    b.PageInfo(kWidth, kHeight)
        .Generic(drawn, 0, 0)
        .Segment(SEGMENT_INTERMEDIATE_GENERIC, 1, mmr)
        .Segment(SEGMENT_INTERMEDIATE_GENERIC, 1,
                 GenericRegionData(BlockyPixels(23, 16, 8), 0, 0, 0, {}));
    HostImage image;
    ASSERT_EQ(Load(b.EndOfPage().bytes(), &image), FR_SUCCESS);
    EXPECT_TRUE(PixelsOf(image) == drawn);
}

// Each kept region is released once its last referrer is decoded, so a page
// of many regions refined one after another holds one at a time.
TEST_F(RefinementRegionTest, ReleasesEachRegionAfterItsLastReferrer) {
    auto peakFor = [&](uint32_t regions) {
        FileBuilder b;
        b.PageInfo(kWidth, kHeight, kOverride);
        for (uint32_t i = 0; i < regions; ++i) {
            Pixels kept = BlockyPixels(30 + i, 300, 200);
            uint32_t number = b.next;
            b.Segment(SEGMENT_INTERMEDIATE_GENERIC, 1, GenericRegionData(kept, 0, 0, 0, {}));
            b.Referring(SEGMENT_IMMEDIATE_REFINEMENT, 1, {(uint8_t)number},
                        RefinementData(NearCopy(kept, 60 + i), 0, 0, 2, kCodings[4].params, kept));
        }
        std::string path = Write(b.EndOfPage().bytes());
        KernelResetPeak();
        HostImage image;
        EXPECT_EQ(LoadPath(path, &image), FR_SUCCESS);
        return KernelPeakBytes();
    };
    uint64_t two = peakFor(2), many = peakFor(12);
    EXPECT_LT(many, two + 300 * 200)
        << "kept regions pile up: " << two << " bytes for 2, " << many << " for 12";
}

// A declared size far beyond the page fails at once, before any of it is
// allocated: past 32 bits of bytes, or past the load's work.
TEST_F(RefinementRegionTest, HugeDeclaredSizesFailFast) {
    Pixels small = BlockyPixels(24, 8, 8);
    auto withSize = [&](uint32_t width, uint32_t height) {
        Bytes data = RefinementData(small, 0, 0, 0, kCodings[4].params, small);
        Bytes info = RegionInfoBytes(width, height, 0, 0, 0);
        std::copy(info.begin(), info.end(), data.begin());
        return data;
    };
    const struct {
        const char* name;
        uint8_t type;
        uint32_t width, height;
        int32_t result;
    } cases[] = {
        {"past 32 bits of bytes", SEGMENT_IMMEDIATE_REFINEMENT, 0x10000, 0x10000, FR_NO_MEMORY},
        {"one row of 2^30 pixels", SEGMENT_IMMEDIATE_REFINEMENT, 1u << 30, 1, FR_INVALID_FORMAT},
        {"kept, 2^31 pixels", SEGMENT_INTERMEDIATE_REFINEMENT, 1u << 20, 1u << 11,
         FR_INVALID_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileBuilder b;
        b.PageInfo(kWidth, kHeight).Segment(c.type, 1, withSize(c.width, c.height));
        if (c.type == SEGMENT_INTERMEDIATE_REFINEMENT)
            b.Referring(SEGMENT_IMMEDIATE_REFINEMENT, 1, {1}, withSize(8, 8));
        std::string path = Write(b.EndOfPage().bytes());
        KernelResetPeak();
        HostImage image;
        EXPECT_EQ(LoadPath(path, &image), c.result);
        EXPECT_LT(KernelPeakBytes(), (uint64_t)1 << 20);
    }
}

// Every allocation of a load with kept text, generic and refinement regions
// failed in turn: the load fails with FR_NO_MEMORY and releases everything.
TEST_F(RefinementRegionTest, EveryFailedAllocationReleasesEverything) {
    const Built files[] = {RefinementOfARefinement(kCodings[3].params),
                           OverAKeptTextRegion(kCodings[5].params),
                           OverThePage(kCodings[1].params, 9, 5, 30, 20, 4)};
    for (const Built& built : files) {
        std::string path = Write(built.file);
        uint64_t n = ExpectEachAllocationFailureReleased(
            [&](HostImage* image) { return LoadPath(path, image); }, built.page);
        // The regions, their decoders and the page each take allocations.
        EXPECT_GT(n, 10u);
    }
}

} // namespace
