// MMR-coded generic regions loaded through the module: coded by libtiff's
// Group 4 encoder, drawn with each operator, clipped by the page, ended
// early by an end of facsimile block, of unknown data length (ended by the
// end of facsimile block and a row count), refused when the data is damaged,
// released on every allocation failure; checked against jbig2dec where it
// is installed.
#include "MmrSupport.h"
#include "PbmFile.h"
#include "SaveSupport.h"
#include "TextSupport.h"

#include "jbg2/Format.h"

#include <unistd.h>

namespace {

constexpr uint32_t kWidth = 60, kHeight = 40;
constexpr uint8_t kOverride = 0x40; // page flags: each region's own operator applies
constexpr uint8_t kBlackDefault = 0x04;
constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;

// The coded rows with their end of facsimile block taken out: its two
// 1-bits (the last set bit and the one 12 bits before it) cleared.
Bytes WithoutEndOfBlock(Bytes coded) {
    size_t bit = coded.size() * 8;
    while (bit > 0 && !(coded[(bit - 1) / 8] & (0x80 >> ((bit - 1) % 8)))) --bit;
    EXPECT_GE(bit, 24u);
    for (size_t b : {bit - 1, bit - 13}) coded[b / 8] &= (uint8_t) ~(0x80 >> (b % 8));
    return coded;
}

// MMR region data of unknown length: the coded rows, the end marker 0x00
// 0x00, the row count.
Bytes UnknownLengthData(uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint8_t op,
                        const Bytes& coded, uint32_t rowCount) {
    Bytes data = MmrRegionData(width, height, x, y, op, coded);
    data.insert(data.end(), {0x00, 0x00});
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back((uint8_t)(rowCount >> shift));
    return data;
}

class MmrRegionTest : public KernelCheckedTest {
  protected:
    int32_t Load(const Bytes& bytes, HostImage* image) { return LoadBytes(dir_, bytes, image); }
    // Loads the file and compares with the page; and through jbig2dec, when
    // asked and installed.
    void ExpectPage(const Bytes& file, const Pixels& page, bool peer) {
        ExpectDecodesTo(dir_, file, page, peer);
    }
    TempDir dir_;
};

TEST_F(MmrRegionTest, DrawsWithEachOperatorAndReadsOnAfterIt) {
    Pixels background = RandomPixels(1, kWidth, kHeight, 40);
    Pixels region = RandomPixels(2, 37, 23, 30, true);
    Pixels after = RandomPixels(3, 11, 9, 50);
    for (uint8_t op = 0; op <= 4; ++op) {
        SCOPED_TRACE("operator " + std::to_string(op));
        Pixels page(kWidth, kHeight);
        ComposeModel(&page, background, 0, 0, 0);
        ComposeModel(&page, region, 9, 5, op);
        ComposeModel(&page, after, 40, 30, 0);
        Bytes file =
            FileBuilder()
                .PageInfo(kWidth, kHeight, kOverride)
                .Generic(background, 0, 0)
                .Segment(SEGMENT_IMMEDIATE_LOSSLESS_GENERIC, 1, MmrRegionData(region, 9, 5, op))
                .Generic(after, 40, 30)
                .EndOfPage()
                .bytes();
        ExpectPage(file, page, false);
    }
    // A page that is one MMR region, also for jbig2dec.
    Pixels whole = RandomPixels(4, kWidth, kHeight, 20, true);
    ExpectPage(FileBuilder()
                   .PageInfo(kWidth, kHeight)
                   .Segment(SEGMENT_IMMEDIATE_GENERIC, 1, MmrRegionData(whole, 0, 0, 0))
                   .EndOfPage()
                   .bytes(),
               whole, true);
}

TEST_F(MmrRegionTest, ClippedByThePage) {
    Pixels region = RandomPixels(5, 80, 50, 35, true);
    Pixels after = RandomPixels(6, 5, 5, 50);
    const struct {
        const char* name;
        uint32_t x, y;
    } cases[] = {{"over the right and bottom edges", 30, 25},
                 {"below the page", 0, 45},
                 {"right of the page", 70, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pixels page(kWidth, kHeight);
        ComposeModel(&page, region, c.x, c.y, 0);
        ComposeModel(&page, after, 2, 2, 2);
        Bytes file = FileBuilder()
                         .PageInfo(kWidth, kHeight)
                         .Segment(SEGMENT_IMMEDIATE_GENERIC, 1, MmrRegionData(region, c.x, c.y, 0))
                         .Generic(after, 2, 2, 2)
                         .EndOfPage()
                         .bytes();
        ExpectPage(file, page, false);
    }
}

TEST_F(MmrRegionTest, RowsAfterAnEarlyEndOfBlockAreWhite) {
    // The coded rows are those of the region's top 4 rows; with REPLACE on a
    // black page the 6 rows below come out white.
    Pixels region = RandomPixels(7, 30, 10, 40);
    Pixels top(30, 4);
    std::copy(region.data.begin(), region.data.begin() + 4 * 30, top.data.begin());
    Pixels page(kWidth, kHeight, 1);
    Pixels drawn(30, 10);
    std::copy(top.data.begin(), top.data.end(), drawn.data.begin());
    ComposeModel(&page, drawn, 5, 5, 4);
    Bytes coded = Group4CodedBytes(30, 4, top.data);
    Bytes file = FileBuilder()
                     .PageInfo(kWidth, kHeight, kBlackDefault | kOverride)
                     .Segment(SEGMENT_IMMEDIATE_GENERIC, 1, MmrRegionData(30, 10, 5, 5, 4, coded))
                     .EndOfPage()
                     .bytes();
    ExpectPage(file, page, false);
}

TEST_F(MmrRegionTest, DamagedDataFails) {
    Pixels region = RandomPixels(8, 40, 30, 40);
    Bytes coded = Group4CodedBytes(40, 30, region.data);
    ASSERT_GT(coded.size(), 20u);
    const struct {
        const char* name;
        Bytes coded;
    } cases[] = {
        {"cut in half", Bytes(coded.begin(), coded.begin() + coded.size() / 2)},
        {"no coded bytes", {}},
        {"zeros", Bytes(16, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostImage image;
        EXPECT_EQ(
            Load(FileBuilder()
                     .PageInfo(kWidth, kHeight)
                     .Segment(SEGMENT_IMMEDIATE_GENERIC, 1, MmrRegionData(40, 30, 0, 0, 0, c.coded))
                     .EndOfPage()
                     .bytes(),
                 &image),
            FR_INVALID_FORMAT);
        EXPECT_TRUE(image.bits.empty());
    }
}

TEST_F(MmrRegionTest, UnknownLengthEndsAtTheEndOfBlockAndItsRowCount) {
    // A black page, the region drawn with REPLACE: its rows show where they
    // were drawn, white or black, and rows it does not cover stay black. A
    // region follows, so the end of the MMR data must be found exactly.
    Pixels region = RandomPixels(10, 37, 23, 30, true);
    Pixels after = RandomPixels(11, 11, 9, 50);
    Bytes coded = Group4CodedBytes(37, 23, region.data);
    Pixels top(37, 6);
    std::copy(region.data.begin(), region.data.begin() + 6 * 37, top.data.begin());
    Bytes codedTop = Group4CodedBytes(37, 6, top.data);
    // Large enough that the coded bytes are read in more than one piece.
    Pixels big = RandomPixels(12, 600, 500, 50);
    Bytes codedBig = Group4CodedBytes(600, 500, big.data);
    ASSERT_GT(codedBig.size(), 70000u);
    auto firstRows = [](const Pixels& image, uint32_t rows) {
        Pixels cut(image.width, rows);
        std::copy(image.data.begin(), image.data.begin() + (size_t)rows * image.width,
                  cut.data.begin());
        return cut;
    };
    const struct {
        const char* name;
        uint32_t width, height, rowCount;
        const Bytes* coded;
        Pixels drawn; // the region's rows as drawn
        bool peer;
    } cases[] = {
        {"row count equal to the height", 37, 23, 23, &coded, region, true},
        {"row count smaller: rows past it not drawn", 37, 23, 10, &coded, firstRows(region, 10),
         false},
        {"row count larger than the height: the height holds", 37, 23, 5000, &coded, region, false},
        // 6 rows coded, then the end of facsimile block.
        {"row count past the rows coded: the rows between white", 37, 23, 9, &codedTop,
         [&] {
             Pixels p(37, 9);
             std::copy(top.data.begin(), top.data.end(), p.data.begin());
             return p;
         }(),
         false},
        {"coded bytes past one piece", 600, 500, 500, &codedBig, big, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t width = std::max(kWidth, c.width + 9), height = std::max(kHeight, c.height + 5);
        Pixels page(width, height, 1);
        ComposeModel(&page, c.drawn, 9, 5, 4);
        ComposeModel(&page, after, 40, 30, 2);
        Bytes file = FileBuilder()
                         .PageInfo(width, height, kBlackDefault | kOverride)
                         .SegmentWithLength(
                             SEGMENT_IMMEDIATE_GENERIC, 1, kUnknownLength,
                             UnknownLengthData(c.width, c.height, 9, 5, 4, *c.coded, c.rowCount))
                         .Generic(after, 40, 30, 2)
                         .EndOfPage()
                         .bytes();
        ExpectPage(file, page, c.peer);
    }
}

TEST_F(MmrRegionTest, UnknownLengthWithoutItsEndFails) {
    Pixels region = RandomPixels(13, 40, 30, 40);
    Bytes coded = Group4CodedBytes(40, 30, region.data);
    ASSERT_GT(coded.size(), 20u);
    Bytes whole = UnknownLengthData(40, 30, 0, 0, 0, coded, 30);
    size_t codedEnd = whole.size() - 6; // before the end marker and the row count
    Bytes unmarked = whole;
    unmarked[codedEnd] = 0x12;
    const struct {
        const char* name;
        Bytes data;
        bool more; // segments follow
    } cases[] = {
        {"no end of facsimile block, segments after",
         UnknownLengthData(40, 30, 0, 0, 0, WithoutEndOfBlock(coded), 30), true},
        {"no end of facsimile block, taller region",
         UnknownLengthData(40, 31, 0, 0, 0, WithoutEndOfBlock(coded), 30), true},
        {"no end marker after the end of facsimile block", unmarked, true},
        {"file cut inside the coded rows", Bytes(whole.begin(), whole.begin() + codedEnd / 2),
         false},
        {"file cut inside the end of facsimile block",
         Bytes(whole.begin(), whole.begin() + codedEnd - 1), false},
        {"file cut inside the end marker", Bytes(whole.begin(), whole.begin() + codedEnd + 1),
         false},
        {"file cut inside the row count", Bytes(whole.begin(), whole.begin() + codedEnd + 4),
         false},
        {"file ends after the flags", MmrRegionData(40, 30, 0, 0, 0, {}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileBuilder b;
        b.PageInfo(kWidth, kHeight)
            .SegmentWithLength(SEGMENT_IMMEDIATE_GENERIC, 1, kUnknownLength, c.data);
        if (c.more) b.Generic(region, 0, 0).EndOfPage();
        HostImage image;
        EXPECT_EQ(Load(b.bytes(), &image), FR_INVALID_FORMAT);
        EXPECT_TRUE(image.bits.empty());
    }
}

TEST_F(MmrRegionTest, EveryAllocationFailureIsReportedAndReleased) {
    Pixels region = RandomPixels(9, 40, 30, 40);
    Bytes coded = Group4CodedBytes(40, 30, region.data);
    const struct {
        const char* name;
        uint32_t dataLength;
        Bytes data;
    } cases[] = {
        {"known length", 0, MmrRegionData(40, 30, 3, 4, 0, coded)},
        {"unknown length", kUnknownLength, UnknownLengthData(40, 30, 3, 4, 0, coded, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileBuilder b;
        b.PageInfo(kWidth, kHeight);
        if (c.dataLength == 0)
            b.Segment(SEGMENT_IMMEDIATE_GENERIC, 1, c.data);
        else
            b.SegmentWithLength(SEGMENT_IMMEDIATE_GENERIC, 1, c.dataLength, c.data);
        WriteFileBytes(dir_.File("f.jb2"), b.EndOfPage().bytes());
        KernelTestReset();
        ASSERT_EQ(LoadCaptured(dir_.File("f.jb2"), 0).result, FR_SUCCESS);
        uint64_t calls = KernelTestAllocationCalls();
        for (uint64_t n = 1; n <= calls; ++n) {
            KernelTestReset();
            KernelTestFailAllocation(n);
            CapturedLoad load = LoadCaptured(dir_.File("f.jb2"), 0);
            EXPECT_EQ(load.result, FR_NO_MEMORY) << "allocation " << n;
            EXPECT_TRUE(load.rows.empty());
            EXPECT_EQ(KernelLiveBlocks(), 0u) << "allocation " << n;
        }
    }
}

// The eight CCITT pages as MMR data (libtiff's Group 4 encoder): libtiff's
// Group 4 decoder and the module, through a JBIG2 file, both give each page
// back.
TEST_F(MmrRegionTest, CcittPagesAgreeWithLibtiffsDecoder) {
    if (access("/usr/share/jbigkit-testdata/ccitt1.jbg", R_OK) != 0) {
        printf("jbigkit-testdata is not installed: the CCITT pages are skipped\n");
        return;
    }
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("ccitt" + std::to_string(n));
        HostImage source;
        std::string error;
        ASSERT_TRUE(ReadJbigKit("/usr/share/jbigkit-testdata/ccitt" + std::to_string(n) + ".jbg",
                                &source, &error))
            << error;
        Pixels page = PixelsOf(source);
        Bytes coded = Group4CodedBytes(page.width, page.height, page.data);
        ASSERT_FALSE(coded.empty());
        EXPECT_TRUE(Group4DecodedPixels(page.width, page.height, coded) == page.data)
            << "through libtiff";
        HostImage image;
        ASSERT_EQ(LoadBytes(dir_,
                            FileBuilder()
                                .PageInfo(page.width, page.height)
                                .Segment(SEGMENT_IMMEDIATE_LOSSLESS_GENERIC, 1,
                                         MmrRegionData(page.width, page.height, 0, 0, 0, coded))
                                .EndOfPage()
                                .bytes(),
                            &image),
                  FR_SUCCESS);
        EXPECT_TRUE(PixelsOf(image) == page) << "through the module";
    }
}

} // namespace
