// Pictures are not noise: the specks and dots of dithered and halftoned
// pictures survive the default clean-up through the whole module (fltSave,
// then every decoder), while scanner dust still goes, and only the dust.
#include "SaveSupport.h"
#include "TestPages.h"
#include "TextSupport.h"

#include "base/ByteImage.h"
#include "encode/TextureDetection.h"

#include <random>

namespace {

class TextureTest : public KernelCheckedTest {};

HostImage ToHost(const TestPage& page) {
    return MakeImage(page.width, page.height,
                     [&](uint32_t x, uint32_t y) { return page.Black(x, y); });
}

// Text mode as jbg2 encode --text runs it by default.
HostSaveOptions DefaultText() {
    HostSaveOptions options = LosslessText();
    options.noiseSize = 1;
    options.diffMinPixels = 2;
    return options;
}

HostSaveOptions GenericWithNoise(uint32_t noise) {
    HostSaveOptions options;
    options.noiseSize = noise;
    return options;
}

TestPage OnePercentSpecks() {
    HostImage random = RandomImage(7, 640, 480, 1);
    TestPage page;
    page.width = random.width;
    page.height = random.height;
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x) page.ink.push_back(random.Get(x, y));
    return page;
}

TEST_F(TextureTest, PicturesKeepEveryPixel) {
    const struct {
        const char* name;
        TestPage page;
    } pictures[] = {
        {"dithered ramp", DitheredRamp(720, 480)},
        {"halftone photograph", HalftonePhoto(720, 480)},
        {"1 % random specks", OnePercentSpecks()},
    };
    const struct {
        const char* name;
        HostSaveOptions options;
    } modes[] = {
        {"text mode, defaults", DefaultText()},
        {"generic, noise 1", GenericWithNoise(1)},
        {"generic, noise 2", GenericWithNoise(2)},
    };
    for (const auto& picture : pictures) {
        HostImage image = ToHost(picture.page);
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(picture.name) + ", " + mode.name);
            SaveAndCheck(image, mode.options);
        }
    }
}

TEST_F(TextureTest, DustGoesAndNothingElse) {
    DustPage dust = ScannerDust(900, 640, 3);
    ASSERT_GT(dust.specks, 20u);
    HostImage page = ToHost(dust.page), clean = ToHost(dust.clean);
    {
        SCOPED_TRACE("text mode, defaults");
        SaveAndCheck(page, DefaultText(), &clean);
    }
    {
        SCOPED_TRACE("generic, noise 2");
        SaveAndCheck(page, GenericWithNoise(2), &clean);
    }
}

// A picture beside dust on one page: the dust goes, the picture stays. A
// speck within two cells of a picture's rim counts as the picture's, so
// the page is blank there (also of glyphs, whose cut pieces would be specks).
TEST_F(TextureTest, DustBesideAPictureGoesAlone) {
    DustPage dust = ScannerDust(1200, 640, 5);
    TestPage halftone = HalftonePhoto(400, 300);
    TestPage page = dust.page, expected = dust.clean;
    for (uint32_t y = 200 - 64; y < 200 + 300 + 64; ++y) {
        for (uint32_t x = 700 - 64; x < 700 + 400 + 64; ++x) {
            size_t at = (size_t)y * page.width + x;
            page.ink[at] = expected.ink[at] = 0;
        }
    }
    for (uint32_t y = 0; y < 300; ++y) {
        for (uint32_t x = 0; x < 400; ++x) {
            size_t at = (size_t)(y + 200) * page.width + x + 700;
            page.ink[at] = expected.ink[at] = halftone.Black(x, y);
        }
    }
    HostImage image = ToHost(page), clean = ToHost(expected);
    SaveAndCheck(image, DefaultText(), &clean);
}

WorkImage ToWork(const TestPage& page) {
    WorkImage image(page.width, page.height);
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x) image.Set(x, y, page.Black(x, y));
    return image;
}

uint32_t TextureCells(const TextureMap& map) {
    uint32_t cells = 0;
    for (size_t i = 0; i < (size_t)map.columns * map.rows; ++i) cells += map.texture[i];
    return cells;
}

TEST_F(TextureTest, MapsPicturesNotTextOrDust) {
    const struct {
        const char* name;
        TestPage page;
        bool texture;
    } cases[] = {
        {"dithered ramp", DitheredRamp(480, 320), true},
        {"halftone photograph", HalftonePhoto(480, 320), true},
        {"glyphs and dust", ScannerDust(480, 320, 9).page, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkImage image = ToWork(c.page);
        Bytes before = image.Ink();
        TextureMap map;
        ASSERT_EQ(FindTexture(&image.image, 1.0, &map), FR_SUCCESS);
        EXPECT_EQ(image.Ink(), before) << "the page comes back unchanged";
        EXPECT_EQ(map.cellSize, 16u);
        uint32_t cells = TextureCells(map);
        if (c.texture) {
            // The white end of the ramp and the white corner of the
            // photograph are no texture.
            EXPECT_GT(cells, map.columns * map.rows / 2);
        } else {
            EXPECT_EQ(cells, 0u);
        }
        TextureMapRelease(&map);
    }
}

TEST_F(TextureTest, CellsFollowTheResolution) {
    WorkImage image = ToWork(HalftonePhoto(100, 60));
    const struct {
        double ratio;
        uint32_t cellSize;
    } cases[] = {{1.0, 16}, {4.0, 32}, {0.25, 8}, {0.0, 4}, {-3.0, 4}, {1e30, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ratio);
        TextureMap map;
        ASSERT_EQ(FindTexture(&image.image, c.ratio, &map), FR_SUCCESS);
        EXPECT_EQ(map.cellSize, c.cellSize);
        EXPECT_EQ(map.columns, (100 + c.cellSize - 1) / c.cellSize);
        TextureMapRelease(&map);
    }
}

// Every allocation failed in turn: FR_NO_MEMORY, an empty map and the page
// unchanged, also when the tracer's stack fails half-way through an object.
// The window sums made of column sums decide every cell as the plain path
// does, on maps with and without edge cells cut short, of one row or one
// column, sparse and dense.
TEST_F(TextureTest, FinishMatchesThePlainPath) {
    std::mt19937 random(11);
    const uint32_t sizes[][2] = {{1, 1}, {5, 300}, {300, 5}, {97, 131}, {640, 480}, {1000, 37}};
    for (const auto& size : sizes) {
        for (uint32_t density : {2u, 12u, 60u}) {
            SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1] << " " << density);
            TextureMap fast, plain;
            ASSERT_EQ(TextureMapPrepare(&fast, size[0], size[1], 1.0), FR_SUCCESS);
            ASSERT_EQ(TextureMapPrepare(&plain, size[0], size[1], 1.0), FR_SUCCESS);
            size_t cells = (size_t)fast.columns * fast.rows;
            for (size_t i = 0; i < cells; ++i) {
                uint16_t* counts[] = {fast.smallCounts, fast.dotCounts, fast.detailCounts};
                uint16_t* same[] = {plain.smallCounts, plain.dotCounts, plain.detailCounts};
                for (int k = 0; k < 3; ++k) {
                    // Mostly empty cells, some full ones, an odd saturated one.
                    uint32_t roll = random() % 100;
                    uint16_t value = roll < 100 - density ? 0
                                     : roll == 99         ? 65535
                                                          : (uint16_t)(random() % 40);
                    counts[k][i] = same[k][i] = value;
                }
            }
            TextureMapFinish(&fast);
            TextureMapFinishPlain(&plain);
            EXPECT_EQ(Bytes(fast.texture, fast.texture + cells),
                      Bytes(plain.texture, plain.texture + cells));
            TextureMapRelease(&fast);
            TextureMapRelease(&plain);
        }
    }
}

TEST_F(TextureTest, FailedAllocationsLeaveThePageUnchanged) {
    TestPage page = HalftonePhoto(6000, 120);
    // An object of more runs than the tracer's frame stack holds: a comb.
    for (uint32_t x = 0; x < 6000; ++x) page.ink[x] = 1, page.ink[6000 + x] = x % 2 == 0;
    WorkImage image = ToWork(page);
    Bytes before = image.Ink();
    for (uint64_t failing = 1; failing <= 6; ++failing) {
        SCOPED_TRACE(failing);
        KernelTestFailAllocation(failing);
        TextureMap map;
        FilterResult result = FindTexture(&image.image, 1.0, &map);
        KernelTestReset();
        EXPECT_EQ(image.Ink(), before);
        if (result == FR_SUCCESS) {
            TextureMapRelease(&map);
            continue;
        }
        EXPECT_EQ(result, FR_NO_MEMORY);
        EXPECT_EQ(map.texture, nullptr);
    }
}

} // namespace
