// The custom-AT fast path of generic coding against the general per-pixel
// path, bit for bit: the same bytes from the encoder, the same pixels and
// bytes read from the decoder, for every template, AT pixels in the current
// row (up to 256 columns left), far above, to the right and mixed with the
// standard ones, with and without typical prediction.
#include "CoderSupport.h"
#include "LoadSupport.h"

#include "coding/GenericDecoder.h"
#include "coding/GenericEncoder.h"

#include <random>

namespace {

struct AtCase {
    const char* name;
    uint8_t gbTemplate;
    int16_t at[8];
};

const AtCase kCases[] = {
    {"T0 A1 one left", 0, {-1, 0, -3, -1, 2, -2, -2, -2}},
    {"T0 A1 pattern width left", 0, {-256, 0, -3, -1, 2, -2, -2, -2}},
    {"T0 A1 64 left, A4 far above", 0, {-64, 0, -3, -1, 2, -2, -2, -128}},
    {"T0 right and far", 0, {127, -1, -128, -1, 127, -128, 0, -3}},
    {"T0 two in the row", 0, {-2, 0, 3, -1, -9, 0, -2, -2}},
    {"T0 three in the row", 0, {-5, 0, -6, 0, 2, -2, -100, 0}},
    {"T0 four in the row", 0, {-1, 0, -4, 0, -17, 0, -255, 0}},
    {"T0 on fixed pixels", 0, {-1, -1, 0, -2, -2, 0, 1, -1}},
    {"T1 one left", 1, {-1, 0}},
    {"T1 pattern width left", 1, {-256, 0}},
    {"T1 far above right", 1, {127, -128}},
    {"T2 seven left", 2, {-7, 0}},
    {"T2 above", 2, {-3, -2}},
    {"T3 one left", 3, {-1, 0}},
    {"T3 200 left", 3, {-200, 0}},
    {"T3 right", 3, {5, -1}},
};

// Coded by the fast paths, or every row on the general path.
enum class Path { kFast, kPerPixel };

Bytes Encode(const Pixels& image, const AtCase& c, uint32_t tpgdon, Path path) {
    return EncodeToBytes(kGenericContexts, [&](MqEncoder* encoder, OutputStream* stream) {
        GenericCodingState state;
        ASSERT_EQ(
            GenericStateSetupWide(&state, image.width, image.height, c.gbTemplate, c.at, tpgdon),
            FR_SUCCESS);
        if (path == Path::kPerPixel) state.nominalAt = false, state.perPixel = true;
        GenericEncodeRows(&state, encoder, stream, image.data.data(), image.width);
        GenericStateRelease(&state);
    });
}

struct Decoded {
    Pixels pixels;
    uint32_t bytesRead = 0;
    FilterResult result = FR_SUCCESS;
};

Decoded Decode(const Bytes& coded, uint32_t width, uint32_t height, const AtCase& c,
               uint32_t tpgdon, Path path) {
    TempDir dir;
    WriteFileBytes(dir.File("coded.bin"), coded);
    int32_t file = OpenForReading(dir.File("coded.bin"));
    MqDecoder decoder{};
    GenericRegionDecoder generic{};
    Decoded out{Pixels(width, height, 0xEE)};
    EXPECT_EQ(GenericDecoderSetupWide(&generic, &decoder, width, height, c.gbTemplate, c.at, tpgdon,
                                      kGenericContexts),
              FR_SUCCESS);
    if (path == Path::kPerPixel) generic.state.nominalAt = false, generic.state.perPixel = true;
    EXPECT_EQ(MqDecoderInit(&decoder, kGenericContexts, file), FR_SUCCESS);
    out.result = GenericDecodeRows(&generic, out.pixels.data.data(), width, file);
    out.bytesRead = decoder.bytesRead;
    GenericDecoderRelease(&generic);
    KernelFileClose(file);
    return out;
}

// Mostly white with black specks: long runs in context 0, ended by the rows
// above, by black pixels and by black AT pixels of the current row.
Pixels Specks(uint32_t seed, uint32_t width, uint32_t height, uint32_t per) {
    std::mt19937 random(seed);
    Pixels image(width, height, 0);
    for (uint64_t i = 0; i < (uint64_t)width * height / per + 1; ++i) {
        uint32_t x = random() % width, y = random() % height, size = 1 + random() % 3;
        for (uint32_t dy = 0; dy < size && y + dy < height; ++dy)
            for (uint32_t dx = 0; dx < size && x + dx < width; ++dx)
                image.data[(size_t)(y + dy) * width + x + dx] = 1;
    }
    return image;
}

// Encodes the image on both paths (the same bytes), then decodes those bytes
// on both (the image, the same bytes read).
void ExpectPathsAgree(const Pixels& image, const AtCase& c, uint32_t tpgdon) {
    Bytes fast = Encode(image, c, tpgdon, Path::kFast);
    Bytes plain = Encode(image, c, tpgdon, Path::kPerPixel);
    ASSERT_EQ(fast, plain) << "encoding";
    Decoded a = Decode(fast, image.width, image.height, c, tpgdon, Path::kFast);
    Decoded b = Decode(fast, image.width, image.height, c, tpgdon, Path::kPerPixel);
    ASSERT_EQ(a.result, FR_SUCCESS);
    ASSERT_TRUE(a.pixels == image) << "decoding";
    ASSERT_TRUE(b.pixels == image);
    ASSERT_EQ(a.bytesRead, b.bytesRead);
}

class GenericCustomAtTest : public KernelCheckedTest {};

TEST_F(GenericCustomAtTest, EncodesAndDecodesAsThePerPixelPath) {
    const struct {
        uint32_t width, height;
    } sizes[] = {{1, 3}, {2, 5}, {7, 9}, {64, 12}, {129, 140}, {300, 30}};
    uint32_t seed = 1;
    for (const AtCase& c : kCases) {
        for (const auto& size : sizes) {
            for (uint32_t tpgdon : {0u, 1u}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << size.width << "x"
                                                << size.height << ", tpgdon " << tpgdon);
                ExpectPathsAgree(RandomPixels(seed++, size.width, size.height, 30, true), c,
                                 tpgdon);
                ExpectPathsAgree(Specks(seed++, size.width, size.height, 40), c, tpgdon);
            }
        }
    }
}

TEST_F(GenericCustomAtTest, EveryWidthUpTo300AndLargeOnes) {
    uint32_t seed = 500;
    for (uint32_t width = 1; width <= 300; ++width) {
        const AtCase& c = kCases[width % (sizeof kCases / sizeof kCases[0])];
        SCOPED_TRACE(testing::Message() << c.name << ", width " << width);
        ExpectPathsAgree(Specks(seed++, width, 6, 25), c, width & 1);
    }
    for (const AtCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.name << ", large");
        ExpectPathsAgree(Specks(seed++, 4099, 24, 300), c, 0);
    }
}

// Random bytes as coded data, and the coding of a sparse image with bytes
// changed in it: whatever pixels they decode to, both paths decode the same
// ones and read as far.
TEST_F(GenericCustomAtTest, DecodesDamagedDataAsThePerPixelPath) {
    std::mt19937 random(77);
    const uint32_t width = 333, height = 60;
    for (const AtCase& c : kCases) {
        for (uint32_t tpgdon : {0u, 1u}) {
            Bytes noise(3000);
            for (uint8_t& byte : noise) byte = (uint8_t)random();
            Bytes damaged = Encode(Specks(random(), width, height, 60), c, tpgdon, Path::kFast);
            for (int i = 0; i < 4; ++i) damaged[random() % damaged.size()] ^= (uint8_t)random();
            for (const Bytes* coded : {&noise, &damaged}) {
                SCOPED_TRACE(testing::Message() << c.name << ", tpgdon " << tpgdon
                                                << (coded == &noise ? ", noise" : ", damaged"));
                Decoded a = Decode(*coded, width, height, c, tpgdon, Path::kFast);
                Decoded b = Decode(*coded, width, height, c, tpgdon, Path::kPerPixel);
                EXPECT_EQ(a.result, b.result);
                EXPECT_TRUE(a.pixels == b.pixels);
                EXPECT_EQ(a.bytesRead, b.bytesRead);
            }
        }
    }
}

// The standard AT pixels taken off the nominal path run the custom one (no
// AT pixel in the current row): the same bytes as the nominal path.
TEST_F(GenericCustomAtTest, NominalAtPixelsOnTheCustomPathCodeAsTheNominalPath) {
    const AtCase nominal[] = {
        {"T0", 0, {3, -1, -3, -1, 2, -2, -2, -2}},
        {"T1", 1, {3, -1}},
        {"T2", 2, {2, -1}},
        {"T3", 3, {2, -1}},
    };
    Pixels image = Specks(9, 700, 40, 30);
    for (const AtCase& c : nominal) {
        SCOPED_TRACE(c.name);
        Bytes fast = Encode(image, c, 1, Path::kFast);
        Bytes custom =
            EncodeToBytes(kGenericContexts, [&](MqEncoder* encoder, OutputStream* stream) {
                GenericCodingState state;
                ASSERT_EQ(
                    GenericStateSetupWide(&state, image.width, image.height, c.gbTemplate, c.at, 1),
                    FR_SUCCESS);
                state.nominalAt = false;
                GenericEncodeRows(&state, encoder, stream, image.data.data(), image.width);
                GenericStateRelease(&state);
            });
        EXPECT_EQ(fast, custom);
        EXPECT_EQ(fast, Encode(image, c, 1, Path::kPerPixel));
    }
}

} // namespace
