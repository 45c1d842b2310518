// Generic-mode saves through the real exported fltSave (by way of the host):
// every file is read back by jbig2dec, an independent decoder, and must give
// back exactly the saved pixels.
#include "PbmFile.h"
#include "SaveSupport.h"

#include "base/Types.h"

#include <cstdio>
#include <filesystem>

namespace {

// Adds nothing to KernelCheckedTest; the empty class gives TEST_F a suite name of its own.
class SaveTest : public KernelCheckedTest {};

// The name only feeds SCOPED_TRACE, so a failure tells which image was being saved.
struct Fixture {
    const char* name;
    HostImage image;
};

// The widths are chosen for the last byte of a row: 1, 5, 20, 33, 37, 53 and 101 leave it partly
// used, and only the 16 pixel frame fills whole bytes. A new fixture is picked up by the round
// trip test without further changes.
std::vector<Fixture> SmallFixtures() {
    std::vector<Fixture> fixtures;
    fixtures.push_back({"blank", MakeImage(5, 3, [](uint32_t, uint32_t) { return false; })});
    fixtures.push_back({"one pixel", MakeImage(1, 1, [](uint32_t, uint32_t) { return true; })});
    // Column 7 is the last pixel of the first group of eight, so an inked box cut to this pixel
    // starts in the middle of a row and at the end of a byte.
    fixtures.push_back({"pixel inside", MakeImage(20, 10, [](uint32_t x, uint32_t y) {
                            return x == 7 && y == 4;
                        })});
    fixtures.push_back({"one column", RandomImage(1, 1, 40, 50)});
    fixtures.push_back({"one row", RandomImage(2, 53, 1, 50)});
    fixtures.push_back({"odd width", RandomImage(3, 37, 23, 30)});
    fixtures.push_back({"checkerboard", MakeImage(33, 17, [](uint32_t x, uint32_t y) {
                            return (x + y) % 2 == 0;
                        })});
    fixtures.push_back({"noise", RandomImage(4, 101, 57, 50)});
    // Ink on all four edges makes the inked box as large as the page, and puts coded pixels where
    // part of the template lies outside the image.
    fixtures.push_back({"frame", MakeImage(16, 16, [](uint32_t x, uint32_t y) {
                            return x == 0 || y == 0 || x == 15 || y == 15;
                        })});
    return fixtures;
}

// AT pixels away from the standard ones, at the extremes a byte allows.
const int8_t kMovedAt[4][8] = {
    {-1, 0, -128, -1, 127, -2, 0, -5},
    {-2, 0},
    {5, -3},
    {-128, -128},
};

// Nine fixtures, four templates, TPGDON on and off, and two AT settings give 144 saves. Each one
// must decode to the pixels of its fixture.
TEST_F(SaveTest, RoundTripsEveryTemplateAndFixture) {
    for (const Fixture& fixture : SmallFixtures()) {
        for (uint8_t t = 0; t < 4; ++t) {
            for (bool tpgdon : {true, false}) {
                for (bool moved : {false, true}) {
                    SCOPED_TRACE(std::string(fixture.name) + ", template " + std::to_string(t) +
                                 (tpgdon ? ", TPGDON" : "") + (moved ? ", moved AT" : ""));
                    HostSaveOptions options;
                    options.gbTemplate = t;
                    options.tpgdon = tpgdon;
                    if (moved) {
                        // All eight bytes are copied for every template. Only template 0 has four
                        // AT pixels; the others use the first pair, and the rest of their rows in
                        // kMovedAt is zero from the short initializers.
                        memcpy(options.at, kMovedAt[t], 8);
                    } else {
                        // The AT bytes must be set along with the template, because the standard
                        // position of A1 is not the same for all templates.
                        HostDefaultAt(t, options.at);
                    }
                    SaveAndCheck(fixture.image, options);
                }
            }
        }
    }
}

// The same picture is handed over in six memory forms, two row orders by three palettes.
// SaveAndCheck compares with the one image each time, so neither the row order nor the palette may
// show in the decoded pixels.
TEST_F(SaveTest, EveryRowOrderAndPalette) {
    HostImage image = RandomImage(5, 37, 23, 40);
    for (HostRowOrder order : {HostRowOrder::TopDown, HostRowOrder::BottomUp}) {
        for (HostPalette palette :
             {HostPalette::None, HostPalette::WhiteFirst, HostPalette::BlackFirst}) {
            SCOPED_TRACE("order " + std::to_string((int)order) + " palette " +
                         std::to_string((int)palette));
            HostSaveOptions options;
            options.rowOrder = order;
            options.palette = palette;
            SaveAndCheck(image, options);
        }
    }
}

// The segments of a file as (number, type) pairs.
std::vector<std::pair<uint32_t, int>> Layout(const std::vector<SegmentInfo>& segments) {
    // Leaves out lengths and offsets, which depend on the coded data, so that a whole file
    // structure can be compared with one ==.
    std::vector<std::pair<uint32_t, int>> layout;
    for (const SegmentInfo& s : segments) layout.push_back({s.number, s.type});
    return layout;
}

// Types are those of the JBIG2 standard: 48 page information, 39 immediate lossless generic
// region, 49 end of page, 51 end of file. In the table 0x4 drops the 49 and 0x8 drops the 51,
// while 0x1 and 0x2 change no segment. Numbers close up over a dropped segment: with 0x4 the end
// of file is number 3 instead of 4.
TEST_F(SaveTest, WriterFlagsAndSegmentNumbers) {
    // Large enough that the coded data passes through the stream buffer
    // several times before its length is patched.
    HostImage image = RandomImage(6, 200, 200, 50);
    // A page without ink gets no region segment, so its end of page takes number 2.
    HostImage blank = MakeImage(9, 9, [](uint32_t, uint32_t) { return false; });
    using L = std::vector<std::pair<uint32_t, int>>;
    const struct {
        uint32_t flags;
        bool blankPage;
        L layout;
    } cases[] = {
        {0x0, false, L{{1, 48}, {2, 39}, {3, 49}, {4, 51}}},
        {0x1, false, L{{1, 48}, {2, 39}, {3, 49}, {4, 51}}},
        {0x2, false, L{{1, 48}, {2, 39}, {3, 49}, {4, 51}}},
        {0x4, false, L{{1, 48}, {2, 39}, {3, 51}}},
        {0x8, false, L{{1, 48}, {2, 39}, {3, 49}}},
        {0xE, false, L{{1, 48}, {2, 39}}},
        {0xF, false, L{{1, 48}, {2, 39}}},
        {0x0, true, L{{1, 48}, {2, 49}, {3, 51}}},
        {0x6, true, L{{1, 48}, {2, 51}}},
    };
    // Filled by the cases with flags 0 and 0x1, which differ only in the marker bit, and compared
    // after the loop.
    Bytes withMarker, withoutMarker;
    for (const auto& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + (c.blankPage ? " blank" : ""));
        HostSaveOptions options;
        options.flagWord = c.flags;
        Bytes file = SaveAndCheck(c.blankPage ? blank : image, options);
        bool header = !(c.flags & SAVE_NO_FILE_HEADER);
        // The size check comes first so that memcmp cannot read past a short file. 13 bytes are
        // the full header: 8 of signature, 1 of flags and 4 of page count. The result is compared
        // with header, so the signature must also be absent when the flag asks for no header.
        ASSERT_EQ(file.size() >= 13 && memcmp(file.data(), "\x97JB2\r\n\x1A\n", 8) == 0, header);
        std::vector<SegmentInfo> segments = WalkSegments(file, header);
        EXPECT_EQ(Layout(segments), c.layout);
        ASSERT_GE(segments.size(), 1u);
        // 19 bytes: width, height and two resolutions of 4 bytes each, 1 byte of page flags and 2
        // of striping information.
        EXPECT_EQ(segments[0].dataLength, 19u);
        if (c.blankPage || segments.size() < 2) continue;
        const SegmentInfo& region = segments[1];
        // 26 bytes come before the coded data: 17 of region information (four 4-byte fields and
        // the operator byte), 1 of generic region flags, and 8 of AT positions for template 0.
        EXPECT_GT(region.dataLength, 26u + 1024u);
        Bytes data(file.begin() + (ptrdiff_t)region.dataOffset + 26,
                   file.begin() + (ptrdiff_t)(region.dataOffset + region.dataLength));
        if (c.flags == 0) withMarker = data;
        if (c.flags == 0x1) withoutMarker = data;
    }
    // The marker follows the two FLUSH bytes: 0xFF 0xAC, or only 0xAC when
    // the last of them is 0xFF.
    ASSERT_GE(withMarker.size(), 2u);
    EXPECT_EQ(withMarker[withMarker.size() - 1], 0xAC);
    EXPECT_EQ(withMarker[withMarker.size() - 2], 0xFF);
    // If the data without the marker ends in 0x3C, two bytes are added, 0xFF 0xAC; if it ends in
    // 0xFF, that byte serves as the first half of the marker and only 0xAC is added.
    size_t added = withMarker.size() - withoutMarker.size();
    EXPECT_TRUE(added == 2 || (added == 1 && withoutMarker.back() == 0xFF)) << added;
    // The marker may only be appended: everything before it has to be the same bytes as in the
    // save without it.
    EXPECT_TRUE(std::equal(withoutMarker.begin(), withoutMarker.end(), withMarker.begin()));
}

TEST_F(SaveTest, PageInformationAndRegionPlacement) {
    // The two pixels are opposite corners of the inked box: 31 - 5 + 1 = 27 wide and 20 - 7 + 1 =
    // 14 high, placed at (5, 7). These are the numbers expected in the region segment below.
    HostImage image = MakeImage(
        40, 30, [](uint32_t x, uint32_t y) { return (x == 5 && y == 7) || (x == 31 && y == 20); });
    HostSaveOptions options;
    options.xResolution = 200;
    options.yResolution = 100;
    Bytes file = SaveAndCheck(image, options);
    std::vector<SegmentInfo> segments = WalkSegments(file, true);
    ASSERT_EQ(segments.size(), 4u);
    const uint8_t* info = file.data() + segments[0].dataOffset;
    EXPECT_EQ(LoadBe32(info), 40u);
    EXPECT_EQ(LoadBe32(info + 4), 30u);
    EXPECT_EQ(LoadBe32(info + 8), 200u);
    EXPECT_EQ(LoadBe32(info + 12), 100u);
    // 0x59 is 0x40 (operator may be overridden) + 0x18 (operator 3, XNOR) + 0x01 (lossless). The
    // override bit is needed because the region below uses XOR, not the page's default operator.
    EXPECT_EQ(info[16], 0x59) << "XNOR default operator, overridden, default pixel 0, lossless";
    const uint8_t* region = file.data() + segments[1].dataOffset;
    EXPECT_EQ(LoadBe32(region), 27u) << "width of the inked box";
    EXPECT_EQ(LoadBe32(region + 4), 14u);
    EXPECT_EQ(LoadBe32(region + 8), 5u);
    EXPECT_EQ(LoadBe32(region + 12), 7u);
    // XOR onto a page whose default pixel is 0 leaves the region's pixels as they were coded.
    EXPECT_EQ(region[16], 2) << "XOR";
    EXPECT_EQ(region[17], 0x08) << "template 0, TPGDON";

    options.noiseSize = 1; // at 300 dpi: both single pixels go, and the page is lossy
    options.xResolution = options.yResolution = 300;
    options.gbTemplate = 2;
    HostDefaultAt(2, options.at);
    options.tpgdon = false;
    HostImage kept = MakeImage(40, 30, [](uint32_t, uint32_t) { return false; });
    // The info and region pointers refer to the previous contents of file and must not be used
    // after this assignment; the checks below index file afresh.
    file = SaveAndCheck(image, options, &kept);
    segments = WalkSegments(file, true);
    ASSERT_EQ(segments.size(), 3u) << "both pixels erased: no region";
    // The same page flags as before with bit 0 cleared, since erasing pixels makes the page lossy.
    EXPECT_EQ(file[segments[0].dataOffset + 16], 0x58);
}

// Objects of 1, 2, 4 and 5 pixels, far apart; the 2-pixel one touches only
// at a corner.
HostImage Specks() {
    return MakeImage(40, 10, [](uint32_t x, uint32_t y) {
        if (x == 2 && y == 2) return true;                           // 1 pixel
        // Counts as one object only if corners connect. Taken as two single pixels, it would
        // vanish in the cases that erase up to size 1, and the comparison would fail.
        if ((x == 10 && y == 2) || (x == 11 && y == 3)) return true; // 2, diagonal
        if (x >= 20 && x < 22 && y >= 2 && y < 4) return true;       // 4
        if (x >= 30 && x < 35 && y == 5) return true;                // 5
        return false;
    });
}

// The size that counts is noise * dpi * dpi / (reference * reference), rounded down. Noise 7 at
// 150 dpi against 300 gives 7 * 0.25 = 1.75, so 1, and the diagonal pair stays; noise 8 gives 2
// and erases it. 46341 is the smallest whole number whose square exceeds 2^31.
TEST_F(SaveTest, NoiseSizeScalesWithResolution) {
    HostImage specks = Specks();
    const struct {
        uint32_t dpi, referenceDpi, noise;
        uint32_t largestErased; // objects up to this size disappear
    } cases[] = {
        {300, 300, 4, 4},                                       // ratio 1
        {300, 300, 1, 1},   {150, 300, 4, 1},                   // ratio 0.25
        {150, 300, 7, 1},   {150, 300, 8, 2}, {300, 150, 1, 4}, // ratio 4
        {300, 0, 4, 0},                                         // reference 0: nothing erased
        {150, 300, 1, 1},   {200, 300, 1, 1},                   // below 1 after scaling: kept at 1
        {46341, 300, 1, 5}, // the product passes 2^31: 23860 pixels
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpi) + " dpi, reference " + std::to_string(c.referenceDpi) +
                     ", noise " + std::to_string(c.noise));
        HostSaveOptions options;
        options.noiseSize = c.noise;
        options.xResolution = options.yResolution = c.dpi;
        options.referenceX = options.referenceY = c.referenceDpi;
        HostImage expected = specks;
        // sizes and firstX describe the objects drawn by Specks, in the same order, and must be
        // changed together with it.
        const uint32_t sizes[] = {1, 2, 4, 5};
        const uint32_t firstX[] = {2, 10, 20, 30};
        for (int k = 0; k < 4; ++k) {
            if (sizes[k] > c.largestErased) continue;
            // A strip five columns wide covers even the longest object, x 30 to 34, and reaches no
            // neighbour, as the objects start at least eight columns apart.
            for (uint32_t y = 0; y < 10; ++y)
                for (uint32_t x = firstX[k]; x < firstX[k] + 5; ++x) expected.Set(x, y, false);
        }
        SaveAndCheck(specks, options, &expected);
    }
    // An object above the scaled size stays however large the resolution
    // product (it once read negative and wrapped to an erase-all size).
    HostImage block = MakeImage(220, 220, [](uint32_t x, uint32_t y) {
        // The block has 200 * 200 = 40000 pixels, more than the 23860 of the last case above, so
        // it must stay while the single pixel at (1, 1) goes.
        return (x >= 10 && x < 210 && y >= 10 && y < 210) || (x == 1 && y == 1);
    });
    HostImage expected = block;
    expected.Set(1, 1, false);
    HostSaveOptions options;
    options.noiseSize = 1;
    options.xResolution = options.yResolution = 46341;
    SaveAndCheck(block, options, &expected);
}

// Real scanned pages as a complement to the synthetic images. Every page is saved with the default
// options; only the first goes through templates 1 to 3 as well.
TEST_F(SaveTest, CcittPages) {
    TempDir dir;
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("ccitt" + std::to_string(n));
        std::string source = "/usr/share/jbigkit-testdata/ccitt" + std::to_string(n) + ".jbg";
        std::string pbm = dir.File("page" + std::to_string(n) + ".pbm");
        // A missing tool or test page fails the test instead of skipping it.
        ASSERT_EQ(RunProgram({"jbgtopbm", source, pbm}).status, 0)
            << "jbgtopbm (jbigkit-bin) and jbigkit-testdata are needed";
        HostImage page;
        std::string error;
        ASSERT_TRUE(ReadPbm(pbm, &page, &error)) << error;
        SaveAndCheck(page, HostSaveOptions{});
        if (n == 1) {
            for (uint8_t t = 1; t < 4; ++t) {
                HostSaveOptions options;
                options.gbTemplate = t;
                // TPGDON is on for template 2 and off for 1 and 3.
                options.tpgdon = t % 2 == 0;
                HostDefaultAt(t, options.at);
                SaveAndCheck(page, options);
            }
        }
    }
}

// Row sources that fail or count, for the checks on how fltSave uses them.
struct SourceLog {
    // The log is global so that the plain callback functions below can reach it. It is reset for
    // each case.
    int begins = 0, reads = 0, ends = 0;
    int32_t beginResult = FR_SUCCESS;
    // Index of the read that fails, counted from 0; -1 never matches, so no read fails.
    int failReadAt = -1;
    int32_t readResult = FR_SUCCESS;
    // The host's own functions, to which the logging versions pass their calls on.
    RowSourceBeginFn begin = nullptr;
    RowSourceReadFn read = nullptr;
} gLog;

int32_t LoggedBegin(ToolkitBitmap* b, BitmapDescription* d, uint32_t bpp, uint32_t* s, uint8_t** r,
                    uint32_t one, uint32_t p1, uint32_t p2, void** h) {
    // Counted before the result is decided, so a begin that fails still shows as one begin. In
    // that case the outputs are left untouched and the host's source is not started.
    gLog.begins++;
    if (gLog.beginResult != FR_SUCCESS) return gLog.beginResult;
    return gLog.begin(b, d, bpp, s, r, one, p1, p2, h);
}
int32_t LoggedRead(ToolkitBitmap* b, BitmapDescription* d, uint8_t* r, uint32_t index,
                   uint32_t count, uint32_t s, uint32_t p1, uint32_t p2, void* h) {
    // The old count is compared, then raised: failReadAt 0 hits the first call and 19 the
    // twentieth. A failed call is counted too.
    if (gLog.reads++ == gLog.failReadAt) return gLog.readResult;
    return gLog.read(b, d, r, index, count, s, p1, p2, h);
}
int32_t LoggedEnd(ToolkitBitmap*, BitmapDescription*, uint32_t*, uint8_t**, void**) {
    gLog.ends++;
    return FR_SUCCESS;
}

// The table fixes when things happen in a save. A bad depth is refused before the source is
// opened; end is called once after a begin that succeeded and not after one that failed; a failure
// in the first pass over the rows leaves no file, while one found later leaves the file behind.
// The toolkit's own codes, -1234 and -4321, must come back unchanged.
TEST_F(SaveTest, RefusalsAndToolkitFailures) {
    HostImage image = RandomImage(7, 30, 20, 30);
    TempDir dir;
    std::string path = dir.File("out.jb2");
    const struct {
        const char* name;
        uint32_t bitsPerPixel;
        int32_t beginResult;
        // The image has 20 rows and is read row by row, so reads 0 to 19 are the first pass. Read
        // 25 is the sixth row of the second pass, when the file already exists.
        int failReadAt;
        uint8_t gbTemplate;
        int8_t a1y;
        int32_t expected;
        int begins, ends;
        bool fileLeft;
    } cases[] = {
        {"depth 8", 8, FR_SUCCESS, -1, 0, -1, FR_INVALID_BPP, 0, 0, false},
        {"begin fails", 1, -1234, -1, 0, -1, -1234, 1, 0, false},
        {"first read fails", 1, FR_SUCCESS, 0, 0, -1, -4321, 1, 1, false},
        {"last read fails", 1, FR_SUCCESS, 19, 0, -1, -4321, 1, 1, false},
        // Generic mode reads the rows a second time while it writes them.
        {"a read while coding fails", 1, FR_SUCCESS, 25, 0, -1, -4321, 1, 1, true},
        {"template 4", 1, FR_SUCCESS, -1, 4, -1, FR_INVALID_PARAMETER, 1, 1, true},
        {"A1 on the coded pixel", 1, FR_SUCCESS, -1, 1, 0, FR_INVALID_PARAMETER, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a file left by one case would be taken for the output of the next.
        // Removing a path that does not exist is not an error.
        std::filesystem::remove(path);
        HostSaveOptions options;
        options.gbTemplate = c.gbTemplate;
        options.at[1] = c.a1y;
        // With both coordinates 0, A1 is the very pixel being coded, which the decoder does not
        // know yet.
        if (c.a1y == 0) options.at[0] = 0;
        HostSaveCall call;
        HostPrepareSave(&call, image, path, options);
        call.request.bitsPerPixel = c.bitsPerPixel;
        gLog = SourceLog{};
        gLog.beginResult = c.beginResult;
        gLog.failReadAt = c.failReadAt;
        gLog.readResult = -4321;
        // The host's functions have to be stored before the request is given the logging ones; the
        // other way round, LoggedBegin and LoggedRead would call themselves without end.
        gLog.begin = call.request.rowSourceBegin;
        gLog.read = call.request.rowSourceRead;
        call.request.rowSourceBegin = LoggedBegin;
        call.request.rowSourceRead = LoggedRead;
        call.request.rowSourceEnd = LoggedEnd;
        EXPECT_EQ(Module().save(&call.request), c.expected);
        EXPECT_EQ(gLog.begins, c.begins);
        EXPECT_EQ(gLog.ends, c.ends);
        EXPECT_EQ(FileExists(path), c.fileLeft) << "the file is created only to be written";
        // Whatever the point of failure, all kernel memory must have been released when save
        // returns.
        EXPECT_EQ(KernelLiveBlocks(), 0u);
    }
    HostSaveCall call;
    // The directory "missing" is never created, so the output file cannot be.
    HostPrepareSave(&call, image, dir.File("missing/out.jb2"), HostSaveOptions{});
    EXPECT_EQ(Module().save(&call.request), FR_FILE_CREATE);
    call.request.bitmap = nullptr;
    EXPECT_EQ(Module().save(&call.request), FR_INVALID_PARAMETER);
    EXPECT_EQ(Module().save(nullptr), FR_INVALID_PARAMETER);
}

TEST_F(SaveTest, HostReplacesTheTargetOnlyOnSuccess) {
    TempDir dir;
    std::string path = dir.File("page.jb2");
    // 5000 bytes is far more than a 64 by 64 page needs, which is 512 bytes even uncoded. The size
    // check after the good save therefore shows that no tail of the old contents remains.
    WriteFileBytes(path, Bytes(5000, 0x5A));
    // 0640 is unlike the mode a new file usually gets, so a replacement that did not carry the
    // permissions over would be noticed.
    std::filesystem::permissions(path, std::filesystem::perms(0640));
    HostImage image = RandomImage(8, 64, 64, 20);
    HostSaveOptions bad;
    bad.gbTemplate = 1;
    bad.at[0] = 4;
    bad.at[1] = 0; // ahead of the coded pixel
    std::string error;
    EXPECT_EQ(HostSave(Module(), image, path, bad, &error), FR_INVALID_PARAMETER);
    EXPECT_EQ(ReadFileBytes(path), Bytes(5000, 0x5A));
    // One entry, the target itself; directory_iterator does not report the dot entries.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file left behind";
    EXPECT_EQ(HostSave(Module(), image, path, HostSaveOptions{}, &error), FR_SUCCESS) << error;
    EXPECT_LT(ReadFileBytes(path).size(), 5000u);
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640))
        << "a replaced file keeps its permissions";
    EXPECT_EQ(HostSave(Module(), image, dir.File("no/such/dir.jb2"), HostSaveOptions{}, &error),
              FR_FILE_CREATE);
    // The message has to name the path, so that the user can see which file could not be created.
    EXPECT_NE(error.find("no/such"), std::string::npos) << error;
}

} // namespace
