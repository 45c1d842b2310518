// Generic regions whose AT pixels and typical prediction the save chooses
// (JBG2_SAVE_CHOOSE_AT, `jbg2 encode --at auto`): every file decodes exactly
// through the module and jbig2dec, never takes more bytes than the standard
// pixels, and takes fewer where the picture repeats with a period.
#include "PbmFile.h"
#include "SaveSupport.h"
#include "TestPages.h"

#include "base/ByteImage.h"
#include "coding/MqEncoder.h"
#include "encode/GenericCodingChoice.h"
#include "jbg2/DocumentRecords.h"

#include <cstring>

namespace {

class AdaptiveAtTest : public KernelCheckedTest {};

// A file of the project itself: the shared folder lies next to it.
std::string ProjectFile(const std::string& relative) {
    std::string shared = JBG2_SHARED_DATA;
    const std::string suffix = "/../shared";
    return shared.substr(0, shared.size() - suffix.size()) + "/" + relative;
}

HostImage FromPage(const TestPage& page) {
    return MakeImage(page.width, page.height,
                     [&page](uint32_t x, uint32_t y) { return page.Black(x, y); });
}

// A smooth picture under an 8 x 8 ordered (Bayer) dither: the pattern
// repeats every 8 pixels across and down.
HostImage OrderedDither(uint32_t width, uint32_t height) {
    static const int kBayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
        {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
        {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
    };
    return MakeImage(width, height, [=](uint32_t x, uint32_t y) {
        // Tone 0-63, rising across and changing slowly down.
        uint32_t tone = (64 * x / width + 16 * (y / 40 % 3)) % 64;
        return kBayer[y % 8][x % 8] < (int)tone;
    });
}

// A text-like page (blobs) with a halftoned picture set into its lower half.
HostImage PageWithHalftone() {
    const uint32_t width = 640, height = 480;
    TestPage blobs = RandomBlobs(width, height, 7);
    TestPage photo = HalftonePhoto(320, 200);
    return MakeImage(width, height, [&](uint32_t x, uint32_t y) {
        if (x >= 200 && x < 520 && y >= 250 && y < 450) return photo.Black(x - 200, y - 250);
        return y < 220 && blobs.Black(x, y);
    });
}

// The image as a working image (1 black), for the region input; false when
// it cannot be allocated.
bool ByteImageOf(const HostImage& from, ByteImage* image) {
    if (ByteImageAllocate(image, from.width, from.height, 0) != FR_SUCCESS) return false;
    for (uint32_t y = 0; y < from.height; ++y)
        for (uint32_t x = 0; x < from.width; ++x)
            image->pixels[(size_t)y * image->width + x] = from.Get(x, y);
    return true;
}

HostSaveOptions Options(uint8_t gbTemplate, bool choose) {
    HostSaveOptions options;
    options.gbTemplate = gbTemplate;
    HostDefaultAt(gbTemplate, options.at);
    if (choose) options.flagWord |= JBG2_SAVE_CHOOSE_AT;
    return options;
}

struct Picture {
    const char* name;
    HostImage image;
};

std::vector<Picture> Pictures() {
    std::vector<Picture> pictures;
    HostImage page;
    std::string error;
    if (ReadPbm(ProjectFile("samples/page.pbm"), &page, &error))
        pictures.push_back({"samples/page.pbm", page});
    else
        ADD_FAILURE() << "samples/page.pbm: " << error;
    pictures.push_back({"ordered dither", OrderedDither(480, 360)});
    pictures.push_back({"small ordered dither", OrderedDither(96, 64)}); // tried whole
    pictures.push_back({"halftone area", PageWithHalftone()});
    pictures.push_back({"error diffusion", FromPage(DitheredRamp(300, 240))});
    pictures.push_back({"all white", MakeImage(120, 90, [](uint32_t, uint32_t) { return false; })});
    pictures.push_back({"1x1", MakeImage(1, 1, [](uint32_t, uint32_t) { return true; })});
    pictures.push_back({"one row", RandomImage(3, 700, 1, 40)});
    return pictures;
}

TEST_F(AdaptiveAtTest, RoundTripsAndNeverCostsMoreThanTheStandardPixels) {
    for (const Picture& picture : Pictures()) {
        for (uint8_t t = 0; t < 4; ++t) {
            SCOPED_TRACE(std::string(picture.name) + ", template " + std::to_string(t));
            // SaveAndCheck decodes through the module and jbig2dec.
            Bytes nominal = SaveAndCheck(picture.image, Options(t, false));
            Bytes chosen = SaveAndCheck(picture.image, Options(t, true));
            EXPECT_LE(chosen.size(), nominal.size());
        }
    }
}

// The region's generic flags byte and AT bytes as the file gives them.
std::vector<int> RegionCoding(const Bytes& file) {
    std::vector<SegmentInfo> segments = WalkSegments(file, true);
    for (const SegmentInfo& s : segments) {
        if (s.type != 38 && s.type != 39) continue;
        const uint8_t* flags = file.data() + s.dataOffset + 17;
        return {flags[0], (int8_t)flags[1], (int8_t)flags[2]};
    }
    return {};
}

TEST_F(AdaptiveAtTest, APeriodicPictureGetsAMovedPixelAndFewerBytes) {
    const struct {
        const char* name;
        HostImage image;
        double most; // the chosen size at most this share of the nominal one
    } cases[] = {
        {"ordered dither", OrderedDither(480, 360), 0.8},
        {"small ordered dither", OrderedDither(96, 64), 0.95},
        {"halftone area", PageWithHalftone(), 0.99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes nominal = SaveAndCheck(c.image, Options(0, false));
        Bytes chosen = SaveAndCheck(c.image, Options(0, true));
        EXPECT_LT((double)chosen.size(), c.most * (double)nominal.size())
            << chosen.size() << " against " << nominal.size();
        std::vector<int> coding = RegionCoding(chosen);
        ASSERT_EQ(coding.size(), 3u);
        EXPECT_FALSE(coding[1] == 3 && coding[2] == -1) << "A1 still the standard (3, -1)";
    }
}

// The estimate from the sample with the standard pixels: the coded bytes
// of a region tried whole (the file less its headers and end marker), near
// them for a sampled picture whose ink is everywhere, 0 for no region.
TEST_F(AdaptiveAtTest, TheSampleEstimatesTheRegionsBytes) {
    MqEncoder encoder{};
    ASSERT_EQ(MqEncoderAllocate(&encoder, kGenericContexts), FR_SUCCESS);
    const Picture pictures[] = {
        {"small ordered dither", OrderedDither(96, 64)},
        {"ordered dither", OrderedDither(480, 360)},
        {"error diffusion", FromPage(DitheredRamp(300, 240))},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        Bytes nominal = SaveAndCheck(picture.image, Options(0, false));
        ByteImage image{};
        ASSERT_TRUE(ByteImageOf(picture.image, &image));
        GenericRegionInput input{};
        input.image = image;
        uint64_t estimate = 0;
        EXPECT_EQ(EstimateGenericBytes(&input, &encoder, &estimate), FR_SUCCESS);
        if (ChoiceSampleFor(image.width, image.height).wholeArea) {
            EXPECT_LT(estimate, nominal.size());
            EXPECT_GT(estimate + 120, nominal.size()) << estimate; // headers: about 105 B
        } else {
            EXPECT_GT(estimate * 2, nominal.size()) << estimate;
            EXPECT_LT(estimate, nominal.size() * 2) << estimate;
        }
        ByteImageRelease(&image);
    }
    GenericRegionInput empty{};
    uint64_t estimate = 1;
    EXPECT_EQ(EstimateGenericBytes(&empty, &encoder, &estimate), FR_SUCCESS);
    EXPECT_EQ(estimate, 0u);
    MqEncoderRelease(&encoder);
}

// Asked to choose widely, a region of a few kilobytes or more tries the
// sets that reach further up as well; a sparse one (a rendered page's
// residue: scattered pixels over a page) is chosen for as narrowly, its
// bytes not worth the wide sample's time.
TEST_F(AdaptiveAtTest, OnlyARegionOfSomeKilobytesIsChosenForWidely) {
    MqEncoder encoder{};
    ASSERT_EQ(MqEncoderAllocate(&encoder, kGenericContexts), FR_SUCCESS);
    const Picture pictures[] = {
        {"scattered pixels",
         MakeImage(1900, 2800,
                   [](uint32_t x, uint32_t y) { return (x * 7919u + y * 104729u) % 4099u == 0; })},
        {"error diffusion", FromPage(DitheredRamp(1200, 900))},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        bool sparse = &picture == &pictures[0];
        ByteImage image{};
        ASSERT_TRUE(ByteImageOf(picture.image, &image));
        GenericRegionInput input{};
        input.image = image;
        uint64_t estimate = 0;
        ASSERT_EQ(EstimateGenericBytes(&input, &encoder, &estimate), FR_SUCCESS);
        EXPECT_EQ(estimate < 4096, sparse) << estimate;
        GenericCodingChoice narrow{}, wide{};
        ASSERT_EQ(ChooseGenericCoding(&input, &encoder, &narrow), FR_SUCCESS);
        input.flags = GENERIC_INPUT_CHOOSE_WIDELY;
        ASSERT_EQ(ChooseGenericCoding(&input, &encoder, &wide), FR_SUCCESS);
        // The three reaching sets, or none.
        EXPECT_EQ(wide.trials, narrow.trials + (sparse ? 0 : 3));
        ByteImageRelease(&image);
    }
    MqEncoderRelease(&encoder);
}

TEST_F(AdaptiveAtTest, SampleBandsLieInsideTheRegion) {
    const struct {
        uint32_t width, height;
        bool whole, wholeWide;
    } cases[] = {
        {1, 1, true, true},
        {256, 256, true, true},
        {257, 256, false, false},
        {4000, 16, true, true},
        {4000, 17, false, true},
        {4000, 64, false, true},
        {4000, 65, false, false},
        {1198, 833, false, false},
        {2550, 3302, false, false},
        {100, 1000000, false, false},
        {1, 0xFFFFFFFFu, false, false},
        {0xFFFFFFFFu, 70, false, false},
    };
    for (const auto& c : cases) {
        for (bool wide : {false, true}) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                         (wide ? ", wide" : ""));
            ChoiceSample sample = ChoiceSampleFor(c.width, c.height, wide);
            EXPECT_EQ(sample.wholeArea, wide ? c.wholeWide : c.whole);
            ASSERT_GE(sample.bandCount, 1u);
            ASSERT_LE(sample.bandCount, kChoiceMaxBands);
            EXPECT_EQ(sample.rows, sample.bandCount * sample.bandRows);
            if (sample.wholeArea) {
                EXPECT_EQ(sample.rows, c.height);
                continue;
            }
            // A sixteenth of the rows, or 16 (wide: a seventh, or 64), and
            // bands that never leave the region.
            uint32_t least = wide ? 64 : 16, share = wide ? 7 : 16;
            EXPECT_GE(sample.rows, std::max<uint32_t>(least, c.height / share));
            EXPECT_LT(sample.rows, c.height);
            for (uint32_t j = 0; j < sample.bandCount; ++j)
                EXPECT_LE((uint64_t)sample.bandTop[j] + sample.bandRows, c.height) << j;
            if (sample.bandCount == 1) continue; // one band, in the middle
            EXPECT_EQ(sample.bandTop[0], 0u);
            EXPECT_EQ(sample.bandTop[sample.bandCount - 1] + sample.bandRows, c.height);
        }
    }
}

// Each allocation of a save that chooses (the counter, the period counts,
// the trial states) fails in turn: the save reports it and leaves nothing
// live or open; then it succeeds with the file of the unfailed save.
TEST_F(AdaptiveAtTest, EveryAllocationFailsInTurn) {
    for (const HostImage& image : {OrderedDither(480, 360), OrderedDither(96, 64)}) {
        HostSaveOptions options = Options(0, true);
        Bytes expected = SaveAndCheck(image, options);
        Bytes saved;
        EXPECT_GE(FailEveryAllocation(image, options, &saved), 7u)
            << "the choice's own allocations among them";
        EXPECT_EQ(saved, expected);
    }
}

// The command line's option, for a single page, a multi-page file and text
// mode (whose residue is the generic region), read back by jbig2dec.
TEST_F(AdaptiveAtTest, CommandLineAuto) {
    TempDir dir;
    std::string error;
    HostImage dither = OrderedDither(480, 360), halftone = PageWithHalftone();
    ASSERT_TRUE(WritePbm(dir.File("dither.pbm"), dither, &error)) << error;
    ASSERT_TRUE(WritePbm(dir.File("halftone.pbm"), halftone, &error)) << error;
    const struct {
        std::vector<std::string> arguments;
        std::vector<const HostImage*> pages;
    } cases[] = {
        {{"--at", "auto", dir.File("dither.pbm"), dir.File("one.jb2")}, {&dither}},
        {{"--at", "auto", "--text", "--lossless", dir.File("halftone.pbm"), dir.File("text.jb2")},
         {&halftone}},
        {{"--at", "auto", dir.File("dither.pbm"), dir.File("halftone.pbm"), "-o",
          dir.File("both.jb2")},
         {&dither, &halftone}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"encode"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(arguments.back());
        CommandResult r = RunJbg2(arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string pbm = dir.File("decoded.pbm");
        CommandResult d = RunProgram({"jbig2dec", "-q", "-t", "pbm", "-o", pbm, arguments.back()});
        ASSERT_EQ(d.status, 0) << d.err;
        std::vector<HostImage> decoded;
        ASSERT_EQ(ReadPbmFileImages(pbm, &decoded, &error), 1) << error;
        ASSERT_EQ(decoded.size(), c.pages.size());
        for (size_t p = 0; p < c.pages.size(); ++p)
            EXPECT_EQ(decoded[p].bits, c.pages[p]->bits) << "page " << p + 1;
    }
    CommandResult bad =
        RunJbg2({"encode", "--at", "autox", dir.File("dither.pbm"), dir.File("x.jb2")});
    EXPECT_NE(bad.status, 0);
}

} // namespace
