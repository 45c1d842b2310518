// fltLoad over hand-built files: the segment loop, the page-level segments,
// row delivery, composition and generic regions coded with our own encoder,
// and every way a file or the kernel can fail.
#include "LoadSupport.h"

namespace {

class LoadTest : public KernelCheckedTest {
  protected:
    int32_t Load(const Bytes& bytes, HostImage* image) { return LoadBytes(dir_, bytes, image); }
    int32_t Load(const Bytes& bytes) {
        HostImage image;
        return Load(bytes, &image);
    }
    CapturedLoad Capture(const Bytes& bytes, uint32_t rowBytes, int failAt = -1) {
        WriteFileBytes(dir_.File("c.jb2"), bytes);
        return LoadCaptured(dir_.File("c.jb2"), rowBytes, failAt);
    }
    TempDir dir_;
};

const Pixels kSmall = PixelsFromText({"#..#.##", ".##..#.", "#######", "...#..."});

TEST_F(LoadTest, SegmentNumbersNeedNotIncrease) {
    // A number names the latest segment with that number; the order of the
    // numbers is not checked (globals and page streams number apart).
    const struct {
        const char* name;
        std::vector<uint32_t> numbers; // page information, generic region, end of page
        int32_t result;
    } cases[] = {
        {"0 1 2", {0, 1, 2}, FR_SUCCESS},
        {"gaps", {3, 90, 100000}, FR_SUCCESS},
        {"0 2 1", {0, 2, 1}, FR_SUCCESS},
        {"repeated", {0, 1, 1}, FR_SUCCESS},
        {"first 0x80000000", {0x80000000u, 0x80000001u, 0x80000002u}, FR_SUCCESS},
        {"jump to negative", {0, 0xFFFFFFF0u, 0xFFFFFFF1u}, FR_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileBuilder b;
        b.Number(c.numbers[0]).PageInfo(8, 4);
        b.Number(c.numbers[1]).Generic(kSmall, 0, 0);
        b.Number(c.numbers[2]).EndOfPage();
        EXPECT_EQ(Load(b.bytes()), c.result);
    }
}

TEST_F(LoadTest, FileHeaderFaults) {
    Bytes good = FileBuilder().PageInfo(8, 4).EndOfPage().bytes();
    auto with = [&](size_t offset, uint8_t value) {
        Bytes bytes = good;
        bytes[offset] = value;
        return bytes;
    };
    const struct {
        const char* name;
        Bytes bytes;
        int32_t result;
    } cases[] = {
        {"empty", {}, FR_FILE_READ},
        {"12 bytes", Bytes(good.begin(), good.begin() + 12), FR_FILE_READ},
        {"foreign ID", with(0, 'P'), FR_INVALID_FORMAT},
        // Every organisation and page count is read now: flags that do not
        // match the bytes that follow make the segments unreadable.
        {"page count unknown, yet a count follows", with(8, 0x03), FR_FILE_READ},
        {"random access, yet sequential", with(8, 0x00), FR_FILE_READ},
        {"reserved header flag", with(8, 0x11), FR_INVALID_FORMAT},
        {"two pages", with(12, 2), FR_SUCCESS},
        {"no pages", with(12, 0), FR_SUCCESS},
        {"header only", FileHeaderBytes(), FR_FILE_READ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(c.bytes), c.result);
    }
}

TEST_F(LoadTest, RequestFaults) {
    ToolkitBitmap bitmap{};
    LoadRequest request{};
    request.bitmap = &bitmap;
    EXPECT_EQ(Module().load(&request), FR_NO_FILE);
    EXPECT_EQ(bitmap.paletteEntries, 2u) << "the palette comes first";
    request.fileName = "/nonexistent/dir/x.jb2";
    request.rowCallback = [](uint32_t, ToolkitBitmap*, const uint8_t*, uint32_t, uint32_t, uint32_t,
                             uint32_t) -> int32_t { return FR_SUCCESS; };
    EXPECT_EQ(Module().load(&request), FR_FILE_OPEN);
    WriteFileBytes(dir_.File("a.jb2"), FileBuilder().PageInfo(8, 4).EndOfPage().bytes());
    request.fileName = "a";
    std::string path = dir_.File("a.jb2");
    request.fileName = path.c_str();
    request.rowCallback = nullptr;
    EXPECT_EQ(Module().load(&request), FR_INVALID_PARAMETER) << "no row receiver";
    EXPECT_EQ(Module().load(nullptr), FR_INVALID_PARAMETER);
}

TEST_F(LoadTest, WhereTheLoopEnds) {
    // End of file alone: success, no rows. Whatever follows it is never read.
    Bytes onlyEnd = FileBuilder().EndOfFile().bytes();
    onlyEnd.insert(onlyEnd.end(), {0xDE, 0xAD});
    CapturedLoad empty = Capture(onlyEnd, 0);
    EXPECT_EQ(empty.result, FR_SUCCESS);
    EXPECT_TRUE(empty.rows.empty());
    // A file that ends after its last region, without end of page or end of
    // file, delivers the page as its segments give it; cut inside the
    // region, nothing.
    Bytes noEnd = FileBuilder().PageInfo(8, 4).Generic(kSmall, 0, 0).bytes();
    CapturedLoad whole = Capture(noEnd, 1);
    EXPECT_EQ(whole.result, FR_SUCCESS);
    EXPECT_EQ(whole.rows.size(), 4u);
    noEnd.pop_back();
    CapturedLoad cut = Capture(noEnd, 1);
    EXPECT_EQ(cut.result, FR_FILE_READ);
    EXPECT_TRUE(cut.rows.empty());
    // Only the first page is read: the loop ends at its end of page.
    Bytes twoPages = FileBuilder().PageInfo(8, 4).EndOfPage().Segment(48, 2, {1, 2, 3}).bytes();
    EXPECT_EQ(Load(twoPages), FR_SUCCESS);
}

TEST_F(LoadTest, PageAssociationsAndEndSegments) {
    const struct {
        const char* name;
        Bytes bytes;
        int32_t result;
    } cases[] = {
        // A region of another page is kept for that page.
        {"region of another page",
         FileBuilder().PageInfo(8, 4).Generic(kSmall, 0, 0, 0, {}, 2).EndOfPage().bytes(),
         FR_SUCCESS},
        // An end of page naming a page without page information ends the
        // latest page begun; with no page begun it is malformed.
        {"end of another page", FileBuilder().PageInfo(8, 4).EndOfPage(2).bytes(), FR_SUCCESS},
        {"end of page before any page", FileBuilder().EndOfPage(2).PageInfo(8, 4).bytes(),
         FR_INVALID_FORMAT},
        // Global segments may come anywhere; an extension too short for its
        // type is not marked necessary.
        {"global segment after the page information",
         FileBuilder().PageInfo(8, 4).Segment(62, 0, {1, 2}).EndOfPage().bytes(), FR_SUCCESS},
        {"global segment before the page",
         FileBuilder().Segment(62, 0, {1, 2}).PageInfo(8, 4).EndOfPage().bytes(), FR_SUCCESS},
        {"end of file of any page", FileBuilder().Segment(51, 7, {}).bytes(), FR_SUCCESS},
        {"end of page with data", FileBuilder().PageInfo(8, 4).Segment(49, 1, {0}).bytes(),
         FR_INVALID_FORMAT},
        {"end of file with data", FileBuilder().Segment(51, 1, {0}).bytes(), FR_INVALID_FORMAT},
        {"skipped segment of unknown length",
         FileBuilder().PageInfo(8, 4).SegmentWithLength(62, 1, 0xFFFFFFFF, {1, 2}).bytes(),
         FR_UNSUPPORTED},
        {"second page information", FileBuilder().PageInfo(8, 4).PageInfo(8, 4).EndOfPage().bytes(),
         FR_INVALID_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(c.bytes), c.result);
    }
}

TEST_F(LoadTest, PageRowsAndTheirDelivery) {
    // Default pixel 1: every byte of every row, the spare bytes included, is
    // 0xFF; a row is width / 8 + 8 bytes.
    for (uint32_t width : {10u, 16u}) {
        uint32_t rowBytes = width / 8 + 8;
        CapturedLoad load =
            Capture(FileBuilder().PageInfo(width, 3, 0x04).EndOfPage().bytes(), rowBytes);
        ASSERT_EQ(load.result, FR_SUCCESS);
        ASSERT_EQ(load.rows.size(), 3u);
        for (const Bytes& row : load.rows) EXPECT_EQ(row, Bytes(rowBytes, 0xFF)) << width;
        EXPECT_EQ(load.rowIndexes, (std::vector<uint32_t>{0, 1, 2}));
        EXPECT_EQ(load.rowFlags, (std::vector<uint32_t>{7, 3, 11}));
        EXPECT_EQ(load.rowCounts, (std::vector<uint32_t>{1, 1, 1}));
        EXPECT_EQ(load.firstValues, (std::vector<uint32_t>(3, 0x11223344)));
        EXPECT_EQ(load.lastValues, (std::vector<uint32_t>(3, 0x55667788)));
        EXPECT_EQ(load.allocationCalls.front(), load.allocationCalls.back())
            << "rows go out as the page holds them, with no allocation per row";
        const uint8_t palette[8] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
        EXPECT_EQ(load.bitmap.paletteEntries, 2u);
        EXPECT_EQ(memcmp(load.bitmap.palette, palette, 8), 0);
    }
    CapturedLoad one = Capture(FileBuilder().PageInfo(5, 1).EndOfPage().bytes(), 8);
    EXPECT_EQ(one.rowFlags, (std::vector<uint32_t>{15}));
    EXPECT_EQ(one.rows[0], Bytes(8, 0x00));
    CapturedLoad two = Capture(FileBuilder().PageInfo(5, 2).EndOfPage().bytes(), 8);
    EXPECT_EQ(two.rowFlags, (std::vector<uint32_t>{7, 11}));
    // A page 0 pixels wide still has its rows, of spare bytes only.
    HostImage narrow;
    ASSERT_EQ(Load(FileBuilder().PageInfo(0, 3).Generic(kSmall, 0, 0).EndOfPage().bytes(), &narrow),
              FR_SUCCESS);
    EXPECT_EQ(narrow.width, 0u);
    EXPECT_EQ(narrow.height, 3u);
    // Page information without data: the load succeeds, the page has no rows
    // and regions find nothing to draw on.
    Bytes noData = FileBuilder().Segment(48, 1, {}).Generic(kSmall, 0, 0).EndOfPage().bytes();
    CapturedLoad none = Capture(noData, 0);
    EXPECT_EQ(none.result, FR_SUCCESS);
    EXPECT_TRUE(none.rows.empty());
}

TEST_F(LoadTest, CallbackFailureStopsTheDelivery) {
    CapturedLoad load = Capture(FileBuilder().PageInfo(8, 9).EndOfPage().bytes(), 9, 5);
    EXPECT_EQ(load.result, FR_NO_MEMORY);
    EXPECT_EQ(load.rows.size(), 6u) << "rows 0 to 4, then row 5 fails";
}

TEST_F(LoadTest, CombinationOperatorTruthTable) {
    // Page pixels P = 0 0 1 1 drawn with REPLACE, then region pixels
    // R = 0 1 0 1 with the operator under test.
    const Pixels p = PixelsFromText({"..##"}), r = PixelsFromText({".#.#"});
    const struct {
        uint8_t op;
        const char* result;
    } cases[] = {{0, ".###"}, {1, "...#"}, {2, ".##."}, {3, "#..#"}, {4, ".#.#"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        HostImage image;
        ASSERT_EQ(Load(FileBuilder()
                           .PageInfo(4, 1, 0x40)
                           .Generic(p, 0, 0, 4)
                           .Generic(r, 0, 0, c.op)
                           .EndOfPage()
                           .bytes(),
                       &image),
                  FR_SUCCESS);
        EXPECT_EQ(PixelsOf(image).data, PixelsFromText({c.result}).data);
    }
    // Without the override flag the page's default operator applies: OR here,
    // although the region asks for REPLACE; XOR from the default bits.
    HostImage image;
    Pixels ones = PixelsFromText({"####"});
    ASSERT_EQ(
        Load(FileBuilder().PageInfo(4, 1, 0x04).Generic(r, 0, 0, 4).EndOfPage().bytes(), &image),
        FR_SUCCESS);
    EXPECT_EQ(PixelsOf(image).data, ones.data);
    ASSERT_EQ(
        Load(FileBuilder().PageInfo(4, 1, 0x04 | 2 << 3).Generic(r, 0, 0, 0).EndOfPage().bytes(),
             &image),
        FR_SUCCESS);
    EXPECT_EQ(PixelsOf(image).data, PixelsFromText({"#.#."}).data);
}

TEST_F(LoadTest, RegionsAreClippedAtThePageEdges) {
    const Pixels block = PixelsFromText({"###", "###"});
    const struct {
        const char* name;
        uint32_t x, y;
        std::initializer_list<const char*> page;
    } cases[] = {
        {"inside", 1, 1, {".....", ".###.", ".###.", "....."}},
        {"one column at the right edge", 4, 0, {"....#", "....#", ".....", "....."}},
        {"one row at the bottom edge", 0, 3, {".....", ".....", ".....", "###.."}},
        {"right of the page", 5, 0, {".....", ".....", ".....", "....."}},
        {"below the page", 0, 4, {".....", ".....", ".....", "....."}},
        {"x near 2^32 does not wrap", 0xFFFFFFFEu, 0, {".....", ".....", ".....", "....."}},
        {"y near 2^32 does not wrap", 0, 0xFFFFFFFFu, {".....", ".....", ".....", "....."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostImage image;
        ASSERT_EQ(
            Load(FileBuilder().PageInfo(5, 4).Generic(block, c.x, c.y).EndOfPage().bytes(), &image),
            FR_SUCCESS);
        EXPECT_EQ(PixelsOf(image).data, PixelsFromText(c.page).data);
    }
}

TEST_F(LoadTest, GenericRegionsDecodeWhatOurEncoderWrote) {
    const struct {
        const char* name;
        GenericParams params;
    } cases[] = {
        {"GB0", NominalGeneric(0)},
        {"GB1", NominalGeneric(1)},
        {"GB2", NominalGeneric(2)},
        {"GB3", NominalGeneric(3)},
        {"GB0 TPGDON", NominalGeneric(0, 1)},
        {"GB3 TPGDON", NominalGeneric(3, 1)},
        {"GB0 AT two rows up and far left", {0, {-1, 0, -128, -1, 127, -2, 0, -2}, 0}},
        {"GB1 AT two rows up", {1, {5, -2}, 1}},
        {"GB2 AT in the current row", {2, {-2, 0}, 0}},
        {"GB3 AT 128 rows up", {3, {0, -128}, 1}},
    };
    uint32_t seed = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Blank first rows make the first SLTP decisions copy zero rows.
        Pixels region = RandomPixels(seed++, 45, 30, 35, true);
        for (uint32_t x = 0; x < region.width; ++x) region.At(x, 0) = region.At(x, 1) = 0;
        HostImage image;
        ASSERT_EQ(Load(FileBuilder()
                           .PageInfo(60, 40)
                           .Generic(region, 9, 5, 0, c.params)
                           .EndOfPage()
                           .bytes(),
                       &image),
                  FR_SUCCESS);
        Pixels expected(60, 40);
        for (uint32_t y = 0; y < region.height; ++y)
            for (uint32_t x = 0; x < region.width; ++x) expected.At(x + 9, y + 5) = region.At(x, y);
        EXPECT_EQ(PixelsOf(image).data, expected.data);
    }
}

TEST_F(LoadTest, GenericRegionOfUnknownLength) {
    Bytes data = GenericRegionData(kSmall, 0, 0, 0, {});
    ASSERT_EQ(data[data.size() - 2], 0xFF);
    ASSERT_EQ(data.back(), 0xAC);
    ByteWriter rowCount;
    rowCount.Be32(4);
    data.insert(data.end(), rowCount.bytes.begin(), rowCount.bytes.end());
    // After the segment end the file stands after the row count: the end of
    // page that follows is read.
    HostImage image;
    ASSERT_EQ(Load(FileBuilder()
                       .PageInfo(7, 4)
                       .SegmentWithLength(38, 1, 0xFFFFFFFF, data)
                       .EndOfPage()
                       .bytes(),
                   &image),
              FR_SUCCESS);
    EXPECT_EQ(PixelsOf(image).data, kSmall.data);

    // A height field larger than the row count: the rows past the count are
    // filler decoded after the end marker and are not drawn.
    Bytes taller = data;
    taller[7] = 9; // region height 9 instead of 4
    ASSERT_EQ(Load(FileBuilder()
                       .PageInfo(7, 12, 0x04)
                       .SegmentWithLength(38, 1, 0xFFFFFFFF, taller)
                       .EndOfPage()
                       .bytes(),
                   &image),
              FR_SUCCESS);
    Pixels expected(7, 12, 1);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 7; ++x) expected.At(x, y) = 1 | kSmall.At(x, y);
    EXPECT_EQ(PixelsOf(image).data, expected.data);

    // No end marker before the end of the file.
    Bytes unended = GenericRegionData(kSmall, 0, 0, 0, {}, false);
    EXPECT_EQ(
        Load(FileBuilder().PageInfo(7, 4).SegmentWithLength(38, 1, 0xFFFFFFFF, unended).bytes()),
        FR_FILE_READ);
}

TEST_F(LoadTest, OnlyRowsThatReachThePageAreDecoded) {
    // A region declared 500 million rows high on a page of 4 rows: the rows
    // below the page are neither decoded nor held. The coded data holds the
    // 4 rows that show.
    Bytes data = GenericRegionData(kSmall, 0, 0, 0, {});
    StoreBe32(data.data() + 4, 500000000);
    KernelResetPeak();
    HostImage image;
    ASSERT_EQ(Load(FileBuilder().PageInfo(7, 4).Segment(39, 1, data).EndOfPage().bytes(), &image),
              FR_SUCCESS);
    EXPECT_EQ(PixelsOf(image).data, kSmall.data);
    EXPECT_LT(KernelPeakBytes(), 1u << 20);
    // Placed below the page, nothing of it is decoded; the next segment is
    // still read from its place.
    Bytes below = GenericRegionData(kSmall, 0, 4, 0, {});
    ASSERT_EQ(Load(FileBuilder()
                       .PageInfo(7, 4)
                       .Segment(39, 1, below)
                       .Generic(kSmall, 0, 0, 2)
                       .EndOfPage()
                       .bytes(),
                   &image),
              FR_SUCCESS);
    EXPECT_EQ(PixelsOf(image).data, kSmall.data);
}

TEST_F(LoadTest, PassesOverOnlyWhatNeedNotBeDecoded) {
    // A page information with more than its 19 bytes, profiles, an
    // extension not marked necessary and an intermediate region nothing
    // refers to: the page shows only the generic region. Necessary
    // extensions are refused; a code table segment of no data is malformed.
    Bytes longInfo = PageInfoData(7, 4);
    longInfo.insert(longInfo.end(), {0xEE, 0xEE});
    HostImage image;
    ASSERT_EQ(Load(FileBuilder()
                       .Segment(48, 1, longInfo)
                       .Segment(52, 1, {0, 0, 0, 1, 0, 0, 0, 7})
                       .Segment(62, 1, {0x00, 0x00, 0x00, 0x02, 0xAB})
                       .Segment(36, 1, GenericRegionData(kSmall, 0, 0, 3, {}))
                       .Generic(kSmall, 0, 0)
                       .EndOfPage()
                       .bytes(),
                   &image),
              FR_SUCCESS);
    EXPECT_EQ(PixelsOf(image).data, kSmall.data);
    const struct {
        uint8_t type;
        Bytes data;
        int32_t result;
    } refused[] = {{53, {}, FR_INVALID_FORMAT}, {62, {0x80, 0x00, 0x00, 0x02}, FR_UNSUPPORTED}};
    for (const auto& c : refused) {
        SCOPED_TRACE((int)c.type);
        EXPECT_EQ(Load(FileBuilder()
                           .Segment(48, 1, longInfo)
                           .Segment(c.type, 1, c.data)
                           .Generic(kSmall, 0, 0)
                           .EndOfPage()
                           .bytes()),
                  c.result);
    }
}

// A region coded with the template's standard AT pixels whose AT bytes are
// then replaced: our encoder refuses to code with such positions.
Bytes WithAt(uint8_t gbTemplate, std::vector<int8_t> at) {
    Bytes data = GenericRegionData(kSmall, 0, 0, 0, NominalGeneric(gbTemplate));
    for (size_t i = 0; i < at.size(); ++i) data[18 + i] = (uint8_t)at[i];
    return data;
}

TEST_F(LoadTest, RefusesMalformedRegions) {
    Bytes badOperator = GenericRegionData(kSmall, 0, 0, 0, {});
    badOperator[16] = 5;
    Bytes extraBit = GenericRegionData(kSmall, 0, 0, 0, {});
    extraBit[16] = 0x12;
    const struct {
        const char* name;
        Bytes data;
        int32_t result;
    } cases[] = {
        {"operator 5", badOperator, FR_INVALID_FORMAT},
        {"operator byte with high bits", extraBit, FR_INVALID_FORMAT},
        {"AT pixel on the coded pixel", WithAt(1, {0, 0}), FR_INVALID_FORMAT},
        {"AT pixel below", WithAt(0, {3, -1, -3, -1, 2, -2, -2, 1}), FR_INVALID_FORMAT},
        {"AT pixel ahead in the current row", WithAt(3, {1, 0}), FR_INVALID_FORMAT},
        {"region of 2^32 bytes",
         [] {
             ByteWriter w;
             w.Raw(RegionInfoBytes(0x10000, 0x10000, 0, 0, 0)).U8(0x06).Raw({2, 0xFF});
             return w.bytes;
         }(),
         FR_NO_MEMORY},
        {"data header cut short", Bytes(badOperator.begin(), badOperator.begin() + 10),
         FR_FILE_READ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(FileBuilder().PageInfo(7, 4).Segment(39, 1, c.data).EndOfPage().bytes()),
                  c.result);
    }
}

TEST_F(LoadTest, PagesTooLargeAreRefusedBeforeTheirRows) {
    const struct {
        const char* name;
        uint32_t width, height;
        uint64_t cap;
    } cases[] = {
        {"unknown height", 399, 0xFFFFFFFFu, 0},
        {"2^32 bytes of rows", 0xFFFFFFF8u, 8, 0},
        {"past the kernel's cap", 8000, 100000, 64u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir_.File("big.jb2"),
                       FileBuilder().PageInfo(c.width, c.height).EndOfPage().bytes());
        KernelTestReset();
        KernelSetByteCap(c.cap);
        CapturedLoad load = LoadCaptured(dir_.File("big.jb2"), 0);
        EXPECT_EQ(load.result, FR_NO_MEMORY);
        EXPECT_LT(KernelTestAllocationCalls(), 10u) << "refused before allocating rows";
        KernelSetByteCap(0);
    }
}

// A small page with a generic region; the allocations of its load are
// failed one after the other.
Bytes SmallFile() {
    return FileBuilder()
        .PageInfo(20, 9)
        .Generic(RandomPixels(3, 13, 6, 40), 3, 2, 2, NominalGeneric(1, 1))
        .EndOfPage()
        .EndOfFile()
        .bytes();
}

TEST_F(LoadTest, EveryAllocationFailureIsReportedAndReleased) {
    WriteFileBytes(dir_.File("f.jb2"), SmallFile());
    KernelTestReset();
    ASSERT_EQ(LoadCaptured(dir_.File("f.jb2"), 0).result, FR_SUCCESS);
    uint64_t calls = KernelTestAllocationCalls();
    ASSERT_GT(calls, 5u);
    for (uint64_t n = 1; n <= calls; ++n) {
        KernelTestReset();
        KernelTestFailAllocation(n);
        CapturedLoad load = LoadCaptured(dir_.File("f.jb2"), 0);
        EXPECT_EQ(load.result, FR_NO_MEMORY) << "allocation " << n;
        EXPECT_TRUE(load.rows.empty());
        EXPECT_EQ(KernelLiveBlocks(), 0u) << "allocation " << n;
        EXPECT_EQ(KernelOpenFiles(), 0u) << "allocation " << n;
    }
}

TEST_F(LoadTest, EveryTruncationFailsCleanly) {
    Bytes unknownLength = GenericRegionData(kSmall, 0, 0, 0, NominalGeneric(2));
    unknownLength.insert(unknownLength.end(), {0, 0, 0, 4});
    const Bytes files[] = {
        SmallFile(),
        FileBuilder()
            .PageInfo(7, 4)
            .SegmentWithLength(38, 1, 0xFFFFFFFF, unknownLength)
            .EndOfPage()
            .bytes(),
    };
    for (const Bytes& full : files) {
        // The end of page is the last segment the load reads. A cut after a
        // whole segment of the page reads as a file written without its end
        // of page: the page as far as it goes.
        size_t needed = full.size() - (full == files[0] ? 11 : 0);
        const std::vector<size_t> pageEnds = SegmentEnds(full);
        for (size_t size = 0; size < needed; ++size) {
            WriteFileBytes(dir_.File("cut.jb2"), Bytes(full.begin(), full.begin() + (long)size));
            CapturedLoad load = LoadCaptured(dir_.File("cut.jb2"), 0);
            bool atSegmentEnd = std::find(pageEnds.begin(), pageEnds.end(), size) != pageEnds.end();
            EXPECT_EQ(load.result, atSegmentEnd ? FR_SUCCESS : FR_FILE_READ) << "cut at " << size;
            EXPECT_EQ(load.rows.empty(), !atSegmentEnd) << "cut at " << size;
        }
    }
}

} // namespace
