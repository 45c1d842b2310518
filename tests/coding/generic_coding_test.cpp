// The generic coding procedure: encoder and decoder round trips for every
// template, AT placement and typical prediction, and the nominal fast path
// against the general per-pixel path.
#include "CoderSupport.h"

#include "coding/GenericDecoder.h"
#include "coding/GenericEncoder.h"

#include <random>

namespace {

struct Image {
    uint32_t width = 0, height = 0;
    Bytes pixels; // 1 black, 0 white
};

Image RandomImage(uint32_t seed, uint32_t width, uint32_t height, int blackPercent, bool rowRuns) {
    std::mt19937 random(seed);
    Image image{width, height, Bytes((size_t)width * height)};
    for (uint32_t y = 0; y < height; ++y) {
        bool repeat = rowRuns && y > 0 && random() % 3 == 0;
        for (uint32_t x = 0; x < width; ++x) {
            size_t i = (size_t)y * width + x;
            image.pixels[i] =
                repeat ? image.pixels[i - width] : (random() % 100) < (uint32_t)blackPercent;
        }
    }
    return image;
}

struct Settings {
    uint8_t gbTemplate;
    int8_t at[8];
    uint32_t tpgdon;
    bool forceGeneral; // use the general path even for the nominal AT pixels
};

Bytes Encode(const Image& image, const Settings& settings, bool marker = true) {
    return EncodeToBytes(
        kGenericContexts,
        [&](MqEncoder* encoder, OutputStream* stream) {
            GenericCodingState state;
            ASSERT_EQ(GenericStateSetup(&state, image.width, image.height, settings.gbTemplate,
                                        settings.at, settings.tpgdon),
                      FR_SUCCESS);
            if (settings.forceGeneral) state.nominalAt = false, state.perPixel = true;
            GenericEncodeRows(&state, encoder, stream, image.pixels.data(), image.width);
            GenericStateRelease(&state);
        },
        marker);
}

Image Decode(const Bytes& coded, const Image& like, const Settings& settings,
             uint32_t* bytesRead = nullptr) {
    TempDir dir;
    WriteFileBytes(dir.File("coded.bin"), coded);
    int32_t file = OpenForReading(dir.File("coded.bin"));
    MqDecoder decoder{};
    GenericRegionDecoder generic{};
    EXPECT_EQ(GenericDecoderSetup(&generic, &decoder, like.width, like.height, settings.gbTemplate,
                                  settings.at, settings.tpgdon, kGenericContexts),
              FR_SUCCESS);
    if (settings.forceGeneral) generic.state.nominalAt = false, generic.state.perPixel = true;
    EXPECT_EQ(MqDecoderInit(&decoder, kGenericContexts, file), FR_SUCCESS);
    Image out{like.width, like.height, Bytes((size_t)like.width * like.height, 0xEE)};
    EXPECT_EQ(GenericDecodeRows(&generic, out.pixels.data(), like.width, file), FR_SUCCESS);
    if (bytesRead != nullptr) *bytesRead = decoder.bytesRead;
    GenericDecoderRelease(&generic);
    KernelFileClose(file);
    return out;
}

class GenericCodingTest : public KernelCheckedTest {};

const Settings kNominal[] = {
    {0, {3, -1, -3, -1, 2, -2, -2, -2}, 0, false},
    {1, {3, -1}, 0, false},
    {2, {2, -1}, 0, false},
    {3, {2, -1}, 0, false},
};

TEST_F(GenericCodingTest, RoundTripsEveryTemplateAndShape) {
    const Settings moved[] = {
        {0, {-1, 0, -128, -1, 127, -2, 0, -5}, 0, false},
        {1, {-2, 0}, 0, false},
        {2, {5, -3}, 0, false},
        {3, {-128, -128}, 0, false},
    };
    const struct {
        uint32_t width, height;
        int black;
    } sizes[] = {{1, 1, 50}, {1, 40, 50}, {37, 1, 50}, {61, 23, 30}, {200, 50, 3}, {3, 3, 100}};
    uint32_t seed = 1;
    for (const auto& size : sizes) {
        for (uint32_t tpgdon : {0u, 1u}) {
            for (const Settings* group : {kNominal, moved}) {
                for (int t = 0; t < 4; ++t) {
                    Settings settings = group[t];
                    settings.tpgdon = tpgdon;
                    Image image = RandomImage(seed++, size.width, size.height, size.black, true);
                    Image back = Decode(Encode(image, settings), image, settings);
                    ASSERT_EQ(back.pixels, image.pixels)
                        << "template " << t << " " << size.width << "x" << size.height << " tpgdon "
                        << tpgdon << " AT " << (group == kNominal ? "nominal" : "moved");
                }
            }
        }
    }
}

// Mostly white, like a page: long white runs in context 0, which the fast
// path codes a run at a time, cut by black specks, by the rows above and by
// the interval's renormalisation.
Image SparseImage(uint32_t seed, uint32_t width, uint32_t height) {
    std::mt19937 random(seed);
    Image image{width, height, Bytes((size_t)width * height, 0)};
    for (uint32_t i = 0; i < width * height / 300; ++i) {
        uint32_t x = random() % width, y = random() % height, size = 1 + random() % 4;
        for (uint32_t dy = 0; dy < size && y + dy < height; ++dy)
            for (uint32_t dx = 0; dx < size && x + dx < width; ++dx)
                image.pixels[(size_t)(y + dy) * width + x + dx] = 1;
    }
    return image;
}

TEST_F(GenericCodingTest, FastPathEqualsGeneralPath) {
    const struct {
        const char* name;
        Image image;
    } images[] = {
        {"dense", RandomImage(100, 333, 77, 20, true)},
        {"sparse", SparseImage(7, 1500, 60)},
        {"white with one black pixel",
         [] {
             Image image{997, 9, Bytes(997 * 9, 0)};
             image.pixels.back() = 1;
             return image;
         }()},
    };
    for (const auto& [name, image] : images) {
        for (int t = 0; t < 4; ++t) {
            for (uint32_t tpgdon : {0u, 1u}) {
                Settings fast = kNominal[t];
                fast.tpgdon = tpgdon;
                Settings general = fast;
                general.forceGeneral = true;
                Bytes a = Encode(image, fast);
                Bytes b = Encode(image, general);
                EXPECT_EQ(a, b) << name << ", template " << t
                                << ": the same contexts, the same bytes";
                uint32_t readFast = 0, readGeneral = 0;
                EXPECT_EQ(Decode(a, image, fast, &readFast).pixels, image.pixels) << name;
                EXPECT_EQ(Decode(a, image, general, &readGeneral).pixels, image.pixels) << name;
                EXPECT_EQ(readFast, readGeneral) << name << ", template " << t;
            }
        }
    }
}

TEST_F(GenericCodingTest, TypicalPredictionCodesNoPixelsOfRepeatedRows) {
    Image blank{500, 300, Bytes(500 * 300, 0)};
    Settings settings = kNominal[0];
    settings.tpgdon = 1;
    Bytes coded = Encode(blank, settings);
    EXPECT_LT(coded.size(), 8u) << "one SLTP decision per row";
    EXPECT_EQ(Decode(coded, blank, settings).pixels, blank.pixels);
}

TEST_F(GenericCodingTest, RestartWidensForWiderBitmaps) {
    GenericCodingState state;
    Settings settings = kNominal[0];
    ASSERT_EQ(GenericStateSetup(&state, 4, 4, 0, settings.at, 0), FR_SUCCESS);
    EXPECT_EQ(GenericStateRestart(&state, 300, 2), FR_SUCCESS);
    EXPECT_GE(state.capacity, 300u);
    EXPECT_EQ(state.width, 300u);
    GenericStateRelease(&state);
}

TEST_F(GenericCodingTest, RefusesAtPixelsThatAreNotCodedYet) {
    GenericCodingState state;
    const int8_t ahead[8] = {0, 0};
    EXPECT_EQ(GenericStateSetup(&state, 4, 4, 1, ahead, 0), FR_INVALID_FORMAT);
    GenericStateRelease(&state);
    const int8_t below[8] = {3, -1, -3, -1, 2, -2, -2, 1};
    EXPECT_EQ(GenericStateSetup(&state, 4, 4, 0, below, 0), FR_INVALID_FORMAT);
    GenericStateRelease(&state);
    EXPECT_EQ(GenericStateSetup(&state, 4, 4, 4, ahead, 0), FR_INVALID_PARAMETER);
    GenericStateRelease(&state);
}

} // namespace
