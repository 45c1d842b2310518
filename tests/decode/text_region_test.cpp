// Text regions over symbols of dictionaries coded with our own encoders,
// loaded through the host: placement by strips and reference corners,
// transposition, the operators, clipping, tolerance, and the failures.
#include "SymbolSupport.h"

namespace {

// P is 3 wide and 2 high, Q 2 wide and 3 high.
const Pixels kP = PixelsFromText({"###", "#.."});
const Pixels kQ = PixelsFromText({"##", ".#", ".#"});
const Pixels kBlock = PixelsFromText({"###", "###", "###"});

class TextRegionTest : public KernelCheckedTest {
  protected:
    // A 10x6 page (default pixel 0, regions ORed), a dictionary of the
    // symbols, one text region covering the page, end of page.
    Bytes PageWithText(const std::vector<Pixels>& symbols, const TextFlags& flags,
                       uint32_t instances, const std::function<void(TextWriter&)>& body,
                       uint32_t regionWidth = 10, uint32_t regionHeight = 6, uint32_t x = 0,
                       uint32_t y = 0) {
        return FileBuilder()
            .PageInfo(10, 6)
            .Segment(0, 1, SimpleDictionary(symbols))
            .Referring(6, 1, {1},
                       TextRegionData(regionWidth, regionHeight, x, y, 0, flags, instances,
                                      (uint32_t)symbols.size(), body))
            .EndOfPage()
            .bytes();
    }
    TempDir dir_;
};

TextFlags Flags(uint8_t corner, bool transposed = false, int32_t dsOffset = 0) {
    TextFlags flags;
    flags.refCorner = corner;
    flags.transposed = transposed;
    flags.dsOffset = dsOffset;
    return flags;
}

struct Instance {
    int32_t firstOrNextS; // IAFS for the first of a strip, else IADS
    uint32_t id;
};

// One strip at STRIPT = t holding the instances (SBSTRIPS 1).
std::function<void(TextWriter&)> Strip(int32_t t, std::vector<Instance> instances,
                                       bool endStrip = false) {
    return [=](TextWriter& w) {
        w.StripDelta(0);
        w.StripDelta(t);
        for (size_t i = 0; i < instances.size(); ++i) {
            if (i == 0) {
                w.FirstS(instances[i].firstOrNextS);
            } else {
                w.NextS(instances[i].firstOrNextS);
            }
            w.Id(instances[i].id);
        }
        if (endStrip) w.EndStrip();
    };
}

TEST_F(TextRegionTest, PlacesSymbols) {
    TextFlags twoStrips;
    twoStrips.logStrips = 1;
    TextFlags defaultBlackAnd;
    defaultBlackAnd.defaultPixel = 1;
    defaultBlackAnd.combinationOperator = 1;
    TextFlags xorFlags;
    xorFlags.combinationOperator = 2;
    const struct {
        const char* name;
        std::vector<Pixels> symbols;
        TextFlags flags;
        uint32_t instances;
        std::function<void(TextWriter&)> body;
        std::initializer_list<const char*> page;
        uint32_t regionWidth = 10, regionHeight = 6, x = 0, y = 0;
    } cases[] = {
        {"one symbol, one bit per number",
         {kP},
         Flags(1),
         1,
         Strip(1, {{2, 0}}),
         {"..........", "..###.....", "..#.......", "..........", "..........", ".........."}},
        {"next instance after the symbol's width",
         {kP, kQ},
         Flags(1),
         2,
         Strip(1, {{0, 0}, {1, 1}}),
         {"..........", "#####.....", "#...#.....", "....#.....", "..........", ".........."}},
        {"SBDSOFFSET -1: one pixel closer",
         {kP, kQ},
         Flags(1, false, -1),
         2,
         Strip(1, {{0, 0}, {1, 1}}),
         {"..........", "####......", "#..#......", "...#......", "..........", ".........."}},
        {"BOTTOMLEFT: T is the bottom row",
         {kP},
         Flags(0),
         1,
         Strip(4, {{1, 0}}),
         {"..........", "..........", "..........", ".###......", ".#........", ".........."}},
        {"TOPRIGHT: the first S is the left column, then S steps from the right",
         {kP, kQ},
         Flags(3),
         2,
         Strip(0, {{2, 0}, {2, 1}}),
         {"..###.##..", "..#....#..", ".......#..", "..........", "..........", ".........."}},
        {"TRANSPOSED TOPLEFT: S runs down, upright symbols",
         {kP, kQ},
         Flags(1, true),
         2,
         Strip(6, {{0, 0}, {1, 1}}),
         {"......###.", "......#...", "......##..", ".......#..", ".......#..", ".........."}},
        {"two strips with T inside the strip",
         {kP},
         twoStrips,
         1,
         [](TextWriter& w) { w.StripDelta(0), w.StripDelta(1), w.FirstS(4), w.CurT(1), w.Id(0); },
         {"..........", "..........", "..........", "....###...", "....#.....", ".........."}},
        {"strips end with OOB",
         {kP, kQ},
         Flags(1),
         2,
         [](TextWriter& w) {
             w.StripDelta(0), w.StripDelta(0), w.FirstS(0), w.Id(0), w.EndStrip();
             w.StripDelta(3), w.FirstS(5), w.Id(1);
         },
         {"###.......", "#.........", "..........", ".....##...", "......#...", "......#..."}},
        {"clipped at every edge, negative S and T wrapping",
         {kBlock},
         Flags(1),
         3,
         [](TextWriter& w) {
             w.StripDelta(0), w.StripDelta(-1), w.FirstS(-1), w.Id(0), w.NextS(7), w.Id(0);
             w.EndStrip(), w.StripDelta(6), w.FirstS(3), w.Id(0);
         },
         {"##......##", "##......##", "..........", "..........", "..........", "..###....."}},
        {"wholly outside the region",
         {kP},
         Flags(1),
         1,
         Strip(20, {{0, 0}}),
         {"..........", "..........", "..........", "..........", "..........", ".........."}},
        {"SBDEFPIXEL 1 with AND",
         {kP},
         defaultBlackAnd,
         1,
         Strip(0, {{1, 0}}),
         {"#####", "##..#", "#####"},
         5,
         3},
        {"XOR of overlapping symbols",
         {kP},
         xorFlags,
         2,
         Strip(0, {{0, 0}, {-4, 0}}),
         {".##.......", "#.........", "..........", "..........", "..........", ".........."}},
        {"region placed on the page",
         {kP},
         Flags(1),
         1,
         Strip(0, {{0, 0}}),
         {"..........", "..........", ".....###..", ".....#....", "..........", ".........."},
         4,
         3,
         5,
         2},
        {"no instances",
         {kP},
         defaultBlackAnd,
         0,
         [](TextWriter& w) { w.StripDelta(0); },
         {"####......", "####......", "..........", "..........", "..........", ".........."},
         4,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostImage image;
        ASSERT_EQ(LoadBytes(dir_,
                            PageWithText(c.symbols, c.flags, c.instances, c.body, c.regionWidth,
                                         c.regionHeight, c.x, c.y),
                            &image),
                  FR_SUCCESS);
        Pixels expected = PixelsFromText(c.page);
        if (expected.width != 10) {
            // A smaller region at the page's top-left corner.
            Pixels page(10, 6);
            for (uint32_t y = 0; y < expected.height; ++y)
                for (uint32_t x = 0; x < expected.width; ++x) page.At(x, y) = expected.At(x, y);
            expected = page;
        }
        EXPECT_TRUE(PixelsOf(image) == expected) << PixelsText(PixelsOf(image));
    }
}

TEST_F(TextRegionTest, OnlyThePartOnThePageIsHeld) {
    // A region of 60000 x 60000 declared on a 10x6 page: only the part on the
    // page is allocated, and the symbols on it are drawn.
    KernelResetPeak();
    HostImage image;
    ASSERT_EQ(
        LoadBytes(dir_, PageWithText({kP}, Flags(1), 1, Strip(1, {{2, 0}}), 60000, 60000), &image),
        FR_SUCCESS);
    EXPECT_TRUE(PixelsOf(image) == PixelsFromText({"..........", "..###.....", "..#.......",
                                                   "..........", "..........", ".........."}));
    EXPECT_LT(KernelPeakBytes(), 1u << 20);
}

TEST_F(TextRegionTest, SymbolNumbersSpanTheReferredDictionaries) {
    // Two dictionaries export 3 and 4 symbols. A region that refers to both
    // numbers 0 to 6 over them, the first one first; one that refers to the
    // second only numbers its 4 symbols 0 to 3; one that refers to none
    // numbers over every dictionary read so far.
    std::vector<Pixels> first, second;
    for (uint32_t i = 0; i < 3; ++i) first.push_back(RandomPixels(40 + i, 2, 2, 60));
    for (uint32_t i = 0; i < 4; ++i) second.push_back(RandomPixels(50 + i, 2, 3, 60));
    auto text = [](uint32_t count) {
        return TextRegionData(28, 3, 0, 0, 0, Flags(1), count, count, [count](TextWriter& w) {
            w.StripDelta(0), w.StripDelta(0), w.FirstS(0), w.Id(0);
            for (uint32_t id = 1; id < count; ++id) w.NextS(3), w.Id(id);
        });
    };
    auto file = [&](const std::vector<uint8_t>& referred, uint32_t count) {
        FileBuilder b;
        b.PageInfo(28, 3)
            .Segment(0, 1, SimpleDictionary(first))
            .Segment(0, 1, SimpleDictionary(second));
        if (referred.empty())
            b.Segment(6, 1, text(count));
        else
            b.Referring(6, 1, referred, text(count));
        return b.EndOfPage().bytes();
    };
    const struct {
        const char* name;
        std::vector<uint8_t> referred;
        uint32_t count, firstId;
    } cases[] = {
        {"both", {1, 2}, 7, 0},
        {"none: all read so far", {}, 7, 0},
        {"the second only", {2}, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostImage image;
        ASSERT_EQ(LoadBytes(dir_, file(c.referred, c.count), &image), FR_SUCCESS);
        Pixels expected(28, 3);
        for (uint32_t i = 0; i < c.count; ++i) {
            uint32_t id = c.firstId + i;
            const Pixels& symbol = id < 3 ? first[id] : second[id - 3];
            for (uint32_t y = 0; y < symbol.height; ++y)
                for (uint32_t x = 0; x < symbol.width; ++x)
                    expected.At(4 * i + x, y) = symbol.At(x, y);
        }
        EXPECT_TRUE(PixelsOf(image) == expected);
    }
}

TEST_F(TextRegionTest, OutOfRangeSymbolNumbersAndTolerance) {
    // Symbol number 3 with three symbols in the store: refused, unless the
    // load settings tolerate it; then the instance is skipped and S stays put.
    // (Over one symbol a number takes no bits and cannot leave the range.)
    Bytes file = PageWithText({kP, kQ, kBlock}, Flags(1), 2, Strip(0, {{1, 3}, {3, 0}}));
    HostImage image;
    EXPECT_EQ(LoadBytes(dir_, file, &image), FR_INVALID_FORMAT);
    ASSERT_EQ(LoadBytes(dir_, file, &image, true), FR_SUCCESS);
    EXPECT_TRUE(PixelsOf(image) == PixelsFromText({"....###...", "....#.....", "..........",
                                                   "..........", "..........", ".........."}));
    // A null settings pointer means no tolerance.
    WriteFileBytes(dir_.File("t.jb2"), file);
    EXPECT_EQ(LoadCaptured(dir_.File("t.jb2"), 0, -1, FR_NO_MEMORY, -1).result, FR_INVALID_FORMAT);
    // No store at all: every number is out of range.
    Bytes noStore =
        FileBuilder()
            .PageInfo(10, 6)
            .Segment(6, 1, TextRegionData(10, 6, 0, 0, 0, Flags(1), 1, 0, Strip(0, {{0, 0}})))
            .EndOfPage()
            .bytes();
    EXPECT_EQ(LoadBytes(dir_, noStore, &image), FR_INVALID_FORMAT);
    EXPECT_EQ(LoadBytes(dir_, noStore, &image, true), FR_SUCCESS);
}

TEST_F(TextRegionTest, PassesOverAndRefuses) {
    auto region = [](const TextFlags& flags, uint8_t op = 0, uint32_t width = 10) {
        return TextRegionData(width, width == 10 ? 6 : width, 0, 0, op, flags, 1, 1,
                              Strip(0, {{0, 0}}));
    };
    TextFlags huffman = Flags(1);
    huffman.extra = 0x0001;
    Bytes badOperator = region(Flags(1));
    badOperator[16] = 5;
    auto file = [](const Bytes& text, uint32_t page = 1, uint32_t length = 0xFFFFFFFE) {
        return FileBuilder()
            .PageInfo(10, 6)
            .Segment(0, 1, SimpleDictionary({kP}))
            .SegmentWithLength(7, page, length == 0xFFFFFFFE ? (uint32_t)text.size() : length, text)
            .Generic(kP, 7, 4)
            .EndOfPage()
            .bytes();
    };
    const struct {
        const char* name;
        Bytes bytes;
        int32_t result;
    } cases[] = {
        {"Huffman flag over arithmetic-coded data", file(region(huffman)), FR_INVALID_FORMAT},
        {"data length 0", file({}), FR_SUCCESS},
        {"unknown data length", file(region(Flags(1)), 1, 0xFFFFFFFF), FR_INVALID_FORMAT},
        {"another page: kept for that page", file(region(Flags(1)), 2), FR_SUCCESS},
        {"operator 5", file(badOperator), FR_INVALID_FORMAT},
        {"region of 2^32 bytes", file(region(Flags(1), 0, 0x10000)), FR_NO_MEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostImage image;
        ASSERT_EQ(LoadBytes(dir_, c.bytes, &image), c.result);
        if (c.result == FR_SUCCESS) {
            // Only the generic region after the text region shows.
            EXPECT_TRUE(PixelsOf(image) ==
                        PixelsFromText({"..........", "..........", "..........", "..........",
                                        ".......###", ".......#.."}));
        }
    }
}

// A page of two dictionaries and a text region.
Bytes TextFile() {
    return FileBuilder()
        .PageInfo(12, 8)
        .Segment(0, 1, SimpleDictionary({kP}))
        .Segment(0, 1, SimpleDictionary({kQ, RandomPixels(9, 4, 3, 50)}))
        .Segment(7, 1,
                 TextRegionData(12, 8, 0, 0, 0, Flags(0), 3, 3,
                                [](TextWriter& w) {
                                    w.StripDelta(0), w.StripDelta(4), w.FirstS(1), w.Id(2);
                                    w.NextS(1), w.Id(0), w.NextS(0), w.Id(1);
                                }))
        .EndOfPage()
        .bytes();
}

TEST_F(TextRegionTest, EveryAllocationFailureIsReportedAndReleased) {
    WriteFileBytes(dir_.File("t.jb2"), TextFile());
    KernelTestReset();
    ASSERT_EQ(LoadCaptured(dir_.File("t.jb2"), 0).result, FR_SUCCESS);
    uint64_t calls = KernelTestAllocationCalls();
    ASSERT_GT(calls, 10u);
    for (uint64_t n = 1; n <= calls; ++n) {
        KernelTestReset();
        KernelTestFailAllocation(n);
        CapturedLoad load = LoadCaptured(dir_.File("t.jb2"), 0);
        EXPECT_EQ(load.result, FR_NO_MEMORY) << "allocation " << n;
        EXPECT_TRUE(load.rows.empty());
        EXPECT_EQ(KernelLiveBlocks(), 0u) << "allocation " << n;
        EXPECT_EQ(KernelOpenFiles(), 0u) << "allocation " << n;
    }
}

TEST_F(TextRegionTest, EveryTruncationFailsCleanly) {
    // Inside coded integers the failure is the integer decoding's 0; inside
    // headers and bitmaps it is FR_FILE_READ. A cut after a whole segment
    // of the page reads as a page without its end of page.
    Bytes full = TextFile();
    const std::vector<size_t> pageEnds = SegmentEnds(full);
    for (size_t size = 0; size + 11 < full.size(); ++size) {
        WriteFileBytes(dir_.File("cut.jb2"), Bytes(full.begin(), full.begin() + (long)size));
        CapturedLoad load = LoadCaptured(dir_.File("cut.jb2"), 0);
        if (std::find(pageEnds.begin(), pageEnds.end(), size) != pageEnds.end()) {
            EXPECT_EQ(load.result, FR_SUCCESS) << "cut at " << size;
            continue;
        }
        EXPECT_TRUE(load.result == FR_FILE_READ || load.result == FR_DECODE_ABORTED)
            << "cut at " << size << ": " << load.result;
        EXPECT_TRUE(load.rows.empty());
    }
}

} // namespace
