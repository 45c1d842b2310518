// The save's packed-row path: unpacking a cut of a packed row (fast against
// plain), the inked box found on packed rows against the working image's
// crop, and the generic region coded from a packed page's rows against the
// same region coded from the cropped working image.
#include "CoderSupport.h"
#include "Picture.h"

#include "base/ByteImage.h"
#include "encode/GenericRegionWriter.h"
#include "encode/ImageCleanup.h"
#include "encode/PackedRows.h"

#include <random>
#include <vector>

namespace {

class PackedRowsTest : public KernelCheckedTest {};

// A page held as packed rows (1 black) and as a working image (0 black,
// 255 white) of the same pixels.
struct TwoPages {
    uint32_t width, height, stride;
    std::vector<uint8_t> bits; // rows of stride bytes, kPackedRowPad zero bytes after the last
    Picture working;
    PackedRows rows{};

    TwoPages(uint32_t w, uint32_t h)
        : width(w), height(h), stride((w + 7) / 8), working(w, h, 255) {
        bits.assign((size_t)stride * h + kPackedRowPad, 0);
        rows = PackedRows{w, h, this, Read};
    }
    void Set(uint32_t x, uint32_t y) {
        bits[(size_t)y * stride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
        working.image.rows[y][x] = 0;
    }
    static FilterResult Read(void* context, uint32_t y, const uint8_t** row) {
        auto* page = static_cast<TwoPages*>(context);
        *row = page->bits.data() + (size_t)y * page->stride;
        return FR_SUCCESS;
    }
};

// Sparse random ink: about one pixel in `rarity` black, so some rows are
// empty and the box edges fall anywhere within a byte.
void Sprinkle(TwoPages* page, uint32_t seed, uint32_t rarity) {
    std::mt19937 random(seed);
    for (uint32_t y = 0; y < page->height; ++y)
        for (uint32_t x = 0; x < page->width; ++x)
            if (random() % rarity == 0) page->Set(x, y);
}

TEST_F(PackedRowsTest, FastUnpackMatchesThePlainPathAtEveryOffset) {
    std::mt19937 random(5);
    std::vector<uint8_t> row(24 + kPackedRowPad, 0);
    for (size_t i = 0; i < 24; ++i) row[i] = (uint8_t)random();
    for (uint32_t left = 0; left < 24; ++left) {
        for (uint32_t width = 0; left + width <= 8 * 24; ++width) {
            std::vector<uint8_t> fast(width + 1, 9), plain(width + 1, 9);
            UnpackPackedRow(row.data(), left, width, fast.data());
            UnpackPackedRowPlain(row.data(), left, width, plain.data());
            ASSERT_EQ(fast, plain) << "left " << left << " width " << width;
            ASSERT_EQ(fast[width], 9) << "nothing written past the width";
        }
    }
}

TEST_F(PackedRowsTest, RunsScansAndPackedRowsMatchPixelByPixel) {
    std::mt19937 random(3);
    std::vector<uint8_t> row(6);
    for (uint32_t from = 0; from <= 48; ++from) {
        for (uint32_t to = from; to <= 48; ++to) {
            for (uint8_t& byte : row) byte = (uint8_t)random();
            std::vector<uint8_t> expected = row;
            for (uint32_t x = from; x < to; ++x) expected[x / 8] &= (uint8_t) ~(0x80 >> (x % 8));
            PackedClearRun(row.data(), from, to);
            ASSERT_EQ(row, expected) << from << ".." << to;
        }
    }
    for (int trial = 0; trial < 40; ++trial) {
        // Mostly white rows, so whole white words are skipped.
        std::vector<uint8_t> sparse(40, 0);
        for (int n = 0; n < trial % 4; ++n)
            sparse[random() % 40] |= (uint8_t)(1u << (random() % 8));
        for (uint32_t x = 0; x <= 320; x += 1 + x % 7) {
            uint32_t end = 320 - (uint32_t)trial;
            uint32_t expected = x;
            while (expected < end && !PackedPixel(sparse.data(), expected)) ++expected;
            ASSERT_EQ(PackedNextBlack(sparse.data(), x, end), expected < end ? expected : end)
                << trial << " from " << x;
        }
    }
    for (uint32_t width = 0; width <= 40; ++width) {
        std::vector<uint8_t> working(width + 8, 255), packed(6, 0);
        for (uint32_t x = 0; x < width; ++x)
            if (random() % 2) working[x] = 0;
        PackBlackRow(working.data(), width, packed.data());
        for (uint32_t x = 0; x < 48; ++x)
            ASSERT_EQ(PackedPixel(packed.data(), x), x < width && working[x] == 0) << x;
    }
}

TEST_F(PackedRowsTest, InkedBoxMatchesTheWorkingImageCrop) {
    const struct {
        uint32_t width, height, rarity;
    } sizes[] = {{1, 1, 1},     {7, 3, 5},    {8, 8, 40},     {9, 5, 30},
                 {61, 17, 200}, {64, 9, 700}, {130, 40, 3000}};
    for (const auto& size : sizes) {
        for (uint32_t seed = 0; seed < 6; ++seed) {
            TwoPages page(size.width, size.height);
            if (seed != 0) Sprinkle(&page, seed, size.rarity); // seed 0: a blank page
            PixelRect packed{}, working{};
            ByteImage cropped{};
            ASSERT_EQ(FindInkedBox(&page.rows, &packed), FR_SUCCESS);
            ASSERT_EQ(CropAndInvert(&page.working.image, &cropped, &working), FR_SUCCESS);
            ByteImageRelease(&cropped);
            EXPECT_EQ(
                std::vector<int32_t>({packed.left, packed.top, packed.right, packed.bottom}),
                std::vector<int32_t>({working.left, working.top, working.right, working.bottom}))
                << size.width << "x" << size.height << " seed " << seed;
        }
    }
    // Ink on the last pixel of a row whose width is not a whole byte.
    TwoPages corner(13, 4);
    corner.Set(12, 3);
    PixelRect box{};
    ASSERT_EQ(FindInkedBox(&corner.rows, &box), FR_SUCCESS);
    EXPECT_EQ(std::vector<int32_t>({box.left, box.top, box.right, box.bottom}),
              std::vector<int32_t>({12, 3, 13, 4}));
}

// The segment WriteGenericRegion writes for the region.
Bytes WrittenRegion(const GenericRegionInput& input) {
    return EncodeToBytes(
        kGenericContexts,
        [&](MqEncoder*, OutputStream* stream) {
            EXPECT_EQ(WriteGenericRegion(&input, stream, 1), FR_SUCCESS);
        },
        false);
}

TEST_F(PackedRowsTest, RegionFromPackedRowsIsCodedAsFromTheCroppedImage) {
    const struct {
        uint8_t gbTemplate;
        uint32_t flags;
    } codings[] = {{0, 0}, {0, GENERIC_INPUT_TPGDON}, {1, 0}, {2, GENERIC_INPUT_TPGDON}, {3, 0}};
    TwoPages page(203, 77);
    Sprinkle(&page, 11, 9);
    // A few repeated rows, so typical prediction has rows to skip.
    for (uint32_t y = 40; y < 50; ++y)
        for (uint32_t x = 0; x < page.width; ++x)
            if (page.working.image.rows[39][x] == 0) page.Set(x, y);
    PixelRect rect{};
    ByteImage cropped{};
    ASSERT_EQ(CropAndInvert(&page.working.image, &cropped, &rect), FR_SUCCESS);
    PackedCrop crop{&page.rows, (uint32_t)rect.left, (uint32_t)rect.top, cropped.width,
                    cropped.height};
    for (const auto& coding : codings) {
        GenericRegionInput fromImage{};
        fromImage.flags = coding.flags;
        fromImage.gbTemplate = coding.gbTemplate;
        int8_t at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
        if (coding.gbTemplate >= 2) at[0] = 2;
        memcpy(fromImage.atBytes, at, 8);
        fromImage.image = cropped;
        GenericRegionInput fromRows = fromImage;
        fromRows.image = ByteImage{};
        fromRows.packed = &crop;
        EXPECT_EQ(WrittenRegion(fromRows), WrittenRegion(fromImage))
            << "template " << (int)coding.gbTemplate;
    }
    ByteImageRelease(&cropped);
}

} // namespace
