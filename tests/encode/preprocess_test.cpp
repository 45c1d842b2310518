// Save preprocessing and threshold scaling: unpacking rows, erasing small
// objects, cropping to the inked box, and the resolution ratio.
#include "Picture.h"
#include "TestSupport.h"

#include "base/ByteImage.h"
#include "encode/ImageCleanup.h"
#include "encode/PackedRows.h"
#include "encode/SaveDriver.h"
#include "encode/SourceImage.h"
#include "encode/TextureDetection.h"

#include <random>
#include <vector>

namespace {

class PreprocessTest : public KernelCheckedTest {};

// '#' for 0, '.' for 255, '?' for anything else; or, for a coder image,
// '#' for 1 and '.' for 0.
std::string Text(const ByteImage& image, bool coderImage = false) {
    std::string text;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            uint8_t v = image.rows[y][x];
            if (coderImage) {
                text += v == 1 ? '#' : v == 0 ? '.' : '?';
            } else {
                text += v == 0 ? '#' : v == 255 ? '.' : '?';
            }
        }
        text += '\n';
    }
    return text;
}

std::string Lines(std::initializer_list<const char*> rows) {
    std::string text;
    for (const char* row : rows) text.append(row).append("\n");
    return text;
}

TEST_F(PreprocessTest, UnpacksRowsInBothPolarities) {
    const uint8_t packed[3] = {0xA5, 0x0F, 0xC0}; // 10100101 00001111 11
    uint8_t out[19];
    memset(out, 7, sizeof out);
    UnpackBitRow(packed, out, 18, 0);
    const char* black1 = "#.#..#.#....######";
    for (int i = 0; i < 18; ++i) EXPECT_EQ(out[i], black1[i] == '#' ? 0 : 255) << i;
    EXPECT_EQ(out[18], 7) << "nothing written past the width";
    UnpackBitRow(packed, out, 18, 1);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(out[i], black1[i] == '#' ? 255 : 0) << i;
    memset(out, 7, sizeof out);
    UnpackBitRow(packed, out, 3, 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 7) << "width 3 writes 3 bytes";
}

TEST_F(PreprocessTest, RemovesObjectsOfAtMostThresholdPixels) {
    std::initializer_list<const char*> page = {
        "#.......##.", "........#..", "..#........", "...#...###.", "....#......",
    }; // objects of 1, 3 (corner to corner), 3 and 3 pixels
    const struct {
        uint32_t threshold;
        std::initializer_list<const char*> after;
    } cases[] = {
        {0, page},
        {1,
         {
             "........##.",
             "........#..",
             "..#........",
             "...#...###.",
             "....#......",
         }},
        {2,
         {
             "........##.",
             "........#..",
             "..#........",
             "...#...###.",
             "....#......",
         }},
        {3, {"...........", "...........", "...........", "...........", "..........."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        Picture p(page);
        EXPECT_EQ(RemoveSmallObjects(&p.image, c.threshold, nullptr), FR_SUCCESS);
        EXPECT_EQ(Text(p.image), Lines(c.after));
    }
}

TEST_F(PreprocessTest, TracerWithoutStackFailsTheRemovalWholeObjectsKept) {
    // Small objects trace on the tracer's own frame: no allocation to fail.
    Picture small({"#..##", "...##", "#...."});
    KernelTestFailAllocation(1);
    EXPECT_EQ(RemoveSmallObjects(&small.image, 1, nullptr), FR_SUCCESS);
    KernelTestReset();
    EXPECT_EQ(Text(small.image), Lines({"...##", "...##", "....."}));

    // Specks above a comb (a bar with 40000 one-pixel teeth) whose tracing
    // needs the kernel's stack: when that stack (or its growth) is refused,
    // the removal fails, the specks erased before stay erased and the comb
    // is whole and black again.
    for (uint64_t failing : {1u, 2u}) {
        SCOPED_TRACE(failing);
        ByteImage page;
        ASSERT_EQ(ByteImageAllocate(&page, 80000, 5, 255), FR_SUCCESS);
        page.rows[0][5] = 0;
        page.rows[0][200] = 0;
        for (uint32_t x = 0; x < 80000; ++x) {
            page.rows[2][x] = 0;
            if (x % 2 == 0) page.rows[3][x] = page.rows[4][x] = 0;
        }
        KernelTestFailAllocation(failing);
        EXPECT_EQ(RemoveSmallObjects(&page, 5, nullptr), FR_NO_MEMORY);
        KernelTestReset();
        EXPECT_EQ(page.rows[0][5], 255);
        EXPECT_EQ(page.rows[0][200], 255);
        for (uint32_t y = 2; y < 5; ++y)
            for (uint32_t x = 0; x < 80000; ++x)
                ASSERT_EQ(page.rows[y][x], y == 2 || x % 2 == 0 ? 0 : 255) << x << "," << y;
        ByteImageRelease(&page);
    }
}

TEST_F(PreprocessTest, CropsToTheInkedBoxAndInverts) {
    const struct {
        const char* name;
        std::initializer_list<const char*> page;
        PixelRect rect;
        std::initializer_list<const char*> cropped; // empty: no image
    } cases[] = {
        {"blank", {"....", "...."}, {4, 2, -1, -1}, {}},
        {"one pixel", {"....", "..#.", "...."}, {2, 1, 3, 2}, {"#"}},
        {"markers are white", {"*+..", ".#*.", "..+#"}, {1, 1, 4, 3}, {"#..", "..#"}},
        {"whole image", {"#..", "..#"}, {0, 0, 3, 2}, {"#..", "..#"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p(c.page);
        ByteImage cropped;
        PixelRect rect{};
        ASSERT_EQ(CropAndInvert(&p.image, &cropped, &rect), FR_SUCCESS);
        EXPECT_EQ(rect.left, c.rect.left);
        EXPECT_EQ(rect.top, c.rect.top);
        EXPECT_EQ(rect.right, c.rect.right);
        EXPECT_EQ(rect.bottom, c.rect.bottom);
        if (c.cropped.size() == 0) {
            EXPECT_EQ(cropped.pixels, nullptr);
        } else {
            EXPECT_EQ(Text(cropped, true), Lines(c.cropped));
        }
        ByteImageRelease(&cropped);
    }
    Picture p({"..", ".#"});
    for (uint64_t failing : {1u, 2u}) {
        ByteImage cropped;
        PixelRect rect;
        KernelTestFailAllocation(failing);
        EXPECT_EQ(CropAndInvert(&p.image, &cropped, &rect), FR_NO_MEMORY);
        EXPECT_EQ(cropped.pixels, nullptr);
        KernelTestReset();
    }
}

TEST_F(PreprocessTest, ThresholdsScaleWithTheResolutionRatio) {
    const struct {
        uint32_t x, y, refX, refY;
        uint32_t value, factor;
        uint32_t expected;
    } cases[] = {
        {300, 300, 300, 300, 4, 1, 4}, // ratio 1
        {300, 300, 300, 300, 4, 2, 8},
        {150, 150, 300, 300, 6, 1, 1}, // ratio 0.25
        {150, 150, 300, 300, 6, 2, 3},
        {200, 200, 300, 300, 1, 2, 1}, // 0.89 kept at 1
        {150, 150, 300, 300, 1, 1, 1}, // 0.25 kept at 1
        {150, 150, 300, 300, 0, 2, 0}, // 0 stays 0
        {300, 300, 0, 300, 4, 1, 0},   // reference 0
        {300, 300, 0, 0, 0, 2, 0},
        {0, 0, 0, 0, 5, 1, 0},
        // Products past 32 bits are formed in full: 50000^2 does not turn
        // negative, and 9 * 0xFFFFFFFF^2 keeps the low 32 bits of its
        // double, which are 0, kept at 1.
        {0xFFFFFFFF, 0xFFFFFFFF, 1, 1, 9, 1, 1},
        {50000, 50000, 300, 300, 1, 1, 27777},
        {46341, 46341, 300, 300, 1, 1, 23860},
        // Far past 64 bits, still the low 32 bits of the truncated value.
        {2147483647, 1, 1, 1, 3000000001u, 2, 2589933568u},
    };
    for (const auto& c : cases) {
        double ratio = ResolutionRatio(c.x, c.y, c.refX, c.refY);
        EXPECT_EQ(ScaleThreshold(c.value, c.factor, ratio), c.expected)
            << c.x << "x" << c.y << " / " << c.refX << "x" << c.refY << ", " << c.value << " * "
            << c.factor;
    }
}

// "Fewer than" thresholds scale by the largest count they drop, which stays
// at least 1: the default difference size (2, doubled) drops blobs of 1-3
// pixels at 300 dpi and single pixels at 200 and 150 dpi.
TEST_F(PreprocessTest, FewerThanThresholdsKeepDroppingSinglePixels) {
    const struct {
        uint32_t dpi, value, factor, expected;
    } cases[] = {
        {300, 2, 2, 4}, {600, 2, 2, 13}, {200, 2, 2, 2}, {150, 2, 2, 2},
        {75, 1, 2, 2},  {300, 0, 2, 0},  {300, 3, 0, 0},
    };
    for (const auto& c : cases) {
        double ratio = ResolutionRatio(c.dpi, c.dpi, 300, 300);
        EXPECT_EQ(ScaleFewerThan(c.value, c.factor, ratio), c.expected) << c.dpi << " dpi";
    }
}

// The clean-up on a packed page erases what the working-image clean-up
// erases, with and without a texture map, at several thresholds; a failed
// allocation leaves the page whole and nothing live.
TEST_F(PreprocessTest, PackedCleanupErasesWhatTheWorkingImageCleanupErases) {
    std::mt19937 random(41);
    for (int trial = 0; trial < 4; ++trial) {
        uint32_t width = 97 + 13 * (uint32_t)trial, height = 61;
        Picture bytes(width, height, 255);
        PackedImage packed{};
        ASSERT_EQ(PackedImageAllocate(&packed, width, height), FR_SUCCESS);
        // Specks, small blobs and a dithered patch the texture map keeps.
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                bool black = x < 40 && y < 30 ? (x * 5 + y * 3) % 7 == 0 : random() % 9 == 0;
                if (!black) continue;
                bytes.image.rows[y][x] = 0;
                packed.bits[(size_t)y * packed.stride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
            }
        }
        for (uint32_t threshold : {1u, 3u, 12u}) {
            SCOPED_TRACE(::testing::Message() << trial << " " << threshold);
            Picture expected(width, height, 255);
            for (uint32_t y = 0; y < height; ++y)
                memcpy(expected.image.rows[y], bytes.image.rows[y], width);
            std::vector<uint8_t> before(packed.bits, packed.bits + packed.stride * height);
            TextureMap texture{};
            if (threshold != 12) {
                ASSERT_EQ(FindTexture(&expected.image, 1.0, &texture), FR_SUCCESS);
            }
            ASSERT_EQ(RemoveSmallObjects(&expected.image, threshold, &texture), FR_SUCCESS);
            ASSERT_EQ(RemoveSmallObjectsPacked(&packed, threshold, &texture), FR_SUCCESS);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    ASSERT_EQ(PackedPixel(packed.bits + (size_t)y * packed.stride, x) != 0,
                              expected.image.rows[y][x] == 0)
                        << x << "," << y;
            memcpy(packed.bits, before.data(), before.size());
            KernelTestFailAllocation(1);
            EXPECT_EQ(RemoveSmallObjectsPacked(&packed, threshold, &texture), FR_NO_MEMORY);
            KernelTestReset();
            EXPECT_EQ(std::vector<uint8_t>(packed.bits, packed.bits + packed.stride * height),
                      before)
                << "a clean-up that cannot start leaves the page whole";
            memcpy(packed.bits, before.data(), before.size());
            TextureMapRelease(&texture);
        }
        PackedImageRelease(&packed);
    }
}

} // namespace
