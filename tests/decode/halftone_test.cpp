// Pattern dictionaries and halftone regions, built here with the module's
// own generic encoder: a small grid on a rotated vector, with and without
// skipping, in every template and every operator between patterns, checked
// against a plain rendering of the grid and against jbig2dec (where its
// output is right). Then the files that must fail quickly, with nothing
// left live.
#include "LoadSupport.h"
#include "SaveSupport.h"
#include "SymbolSupport.h"

#include "coding/GenericCoding.h"
#include "coding/GenericEncoder.h"
#include "jbg2/FilterResults.h"
#include "jbg2/Format.h"

#include <random>

namespace {

constexpr uint32_t kPageWidth = 40, kPageHeight = 34;

// The patterns of a dictionary: count patterns of width x height.
std::vector<Pixels> MakePatterns(uint32_t count, uint32_t width, uint32_t height) {
    std::vector<Pixels> patterns;
    for (uint32_t i = 0; i < count; ++i)
        patterns.push_back(RandomPixels(100 + i, width, height, 50));
    return patterns;
}

Bytes PatternDictionaryData(const std::vector<Pixels>& patterns, uint8_t hdTemplate) {
    uint32_t hdpw = patterns[0].width, hdph = patterns[0].height;
    Pixels collective((uint32_t)patterns.size() * hdpw, hdph);
    for (size_t i = 0; i < patterns.size(); ++i)
        for (uint32_t y = 0; y < hdph; ++y)
            for (uint32_t x = 0; x < hdpw; ++x)
                collective.At((uint32_t)i * hdpw + x, y) = patterns[i].At(x, y);
    ByteWriter w;
    w.U8((uint32_t)hdTemplate << 1).U8(hdpw).U8(hdph).Be32((uint32_t)patterns.size() - 1);
    const int16_t at[8] = {(int16_t) - (int32_t)hdpw, 0, -3, -1, 2, -2, -2, -2};
    w.Raw(EncodeToBytes(kGenericContexts, [&](MqEncoder* encoder, OutputStream* stream) {
        GenericCodingState state;
        ASSERT_EQ(GenericStateSetupWide(&state, collective.width, hdph, hdTemplate, at, 0),
                  FR_SUCCESS);
        GenericEncodeRows(&state, encoder, stream, collective.data.data(), collective.width);
        GenericStateRelease(&state);
    }));
    return w.bytes;
}

struct Halftone {
    uint32_t width, height, x, y; // the region
    uint8_t hTemplate;
    bool skip;
    uint8_t op; // between patterns
    uint8_t defaultPixel;
    uint32_t gridWidth, gridHeight;
    int32_t gridX, gridY;
    uint16_t vectorX, vectorY;
};

void GridPoint(const Halftone& h, int64_t mg, int64_t ng, int64_t* x, int64_t* y) {
    *x = (h.gridX + mg * h.vectorY + ng * h.vectorX) >> 8;
    *y = (h.gridY + mg * h.vectorX - ng * h.vectorY) >> 8;
}

// Points whose pattern lies wholly outside the region.
Pixels SkippedPoints(const Halftone& h, uint32_t hpw, uint32_t hph) {
    Pixels skip(h.gridWidth, h.gridHeight);
    for (uint32_t mg = 0; mg < h.gridHeight; ++mg) {
        for (uint32_t ng = 0; ng < h.gridWidth; ++ng) {
            int64_t x, y;
            GridPoint(h, mg, ng, &x, &y);
            skip.At(ng, mg) = x + hpw <= 0 || x >= h.width || y + hph <= 0 || y >= h.height;
        }
    }
    return skip;
}

uint32_t PlaneCount(uint32_t patterns) {
    uint32_t planes = 0;
    while (((uint64_t)1 << planes) < patterns) ++planes;
    return planes;
}

// Halftone region data: gray[mg * gridWidth + ng] is each point's value,
// coded as Gray-coded planes, most significant first, in one MQ coding.
Bytes HalftoneData(const Halftone& h, const std::vector<uint32_t>& gray, uint32_t patternCount,
                   uint32_t hpw, uint32_t hph) {
    ByteWriter w;
    w.Raw(RegionInfoBytes(h.width, h.height, h.x, h.y, 0));
    w.U8((uint32_t)(h.hTemplate << 1 | (h.skip ? 0x08 : 0) | h.op << 4 | h.defaultPixel << 7));
    w.Be32(h.gridWidth).Be32(h.gridHeight).Be32((uint32_t)h.gridX).Be32((uint32_t)h.gridY);
    w.Be16(h.vectorX).Be16(h.vectorY);
    Pixels skip = SkippedPoints(h, hpw, hph);
    const int8_t* nominal = GenericNominalAt(h.hTemplate);
    int8_t at[8] = {};
    for (uint32_t i = 0; i < 2 * GenericAtCount(h.hTemplate); ++i) at[i] = nominal[i];
    w.Raw(EncodeToBytes(kGenericContexts, [&](MqEncoder* encoder, OutputStream* stream) {
        for (uint32_t j = PlaneCount(patternCount); j-- > 0;) {
            Pixels plane(h.gridWidth, h.gridHeight);
            for (size_t i = 0; i < gray.size(); ++i)
                plane.data[i] = ((gray[i] ^ gray[i] >> 1) >> j) & 1;
            GenericCodingState state;
            ASSERT_EQ(GenericStateSetup(&state, h.gridWidth, h.gridHeight, h.hTemplate, at, 0),
                      FR_SUCCESS);
            if (h.skip) {
                ASSERT_EQ(GenericStateSetSkip(&state, skip.data.data(), h.gridWidth), FR_SUCCESS);
            }
            GenericEncodeRows(&state, encoder, stream, plane.data.data(), h.gridWidth);
            GenericStateRelease(&state);
        }
    }));
    return w.bytes;
}

// The page as the grid draws it: the region filled with its default pixel,
// each pattern combined in with the operator, the region ORed onto a white
// page.
Pixels Rendered(const Halftone& h, const std::vector<uint32_t>& gray,
                const std::vector<Pixels>& patterns, const Pixels* skip) {
    Pixels region(h.width, h.height, h.defaultPixel);
    for (uint32_t mg = 0; mg < h.gridHeight; ++mg) {
        for (uint32_t ng = 0; ng < h.gridWidth; ++ng) {
            // A skipped point's value is 0 whatever was meant for it.
            uint32_t value = skip != nullptr && skip->At(ng, mg) ? 0 : gray[mg * h.gridWidth + ng];
            const Pixels& pattern = patterns[value];
            int64_t px, py;
            GridPoint(h, mg, ng, &px, &py);
            for (uint32_t r = 0; r < pattern.height; ++r) {
                for (uint32_t c = 0; c < pattern.width; ++c) {
                    int64_t x = px + c, y = py + r;
                    if (x < 0 || y < 0 || x >= h.width || y >= h.height) continue;
                    uint8_t& to = region.At((uint32_t)x, (uint32_t)y);
                    uint8_t from = pattern.At(c, r);
                    switch (h.op) {
                    case COMBINE_OR:
                        to |= from;
                        break;
                    case COMBINE_AND:
                        to &= from;
                        break;
                    case COMBINE_XOR:
                        to ^= from;
                        break;
                    case COMBINE_XNOR:
                        to = (uint8_t)(1 ^ to ^ from);
                        break;
                    default:
                        to = from;
                        break;
                    }
                }
            }
        }
    }
    Pixels page(kPageWidth, kPageHeight);
    for (uint32_t y = 0; y < h.height && h.y + y < kPageHeight; ++y)
        for (uint32_t x = 0; x < h.width && h.x + x < kPageWidth; ++x)
            page.At(h.x + x, h.y + y) |= region.At(x, y);
    return page;
}

// A page of the halftone region over the dictionary of the patterns, the
// dictionary global (page 0, before the page) or the page's own.
Bytes HalftoneFile(const Halftone& h, const std::vector<Pixels>& patterns,
                   const std::vector<uint32_t>& gray, bool globalDictionary) {
    FileBuilder b;
    uint8_t dictionary = 0;
    if (globalDictionary) {
        b.Segment(SEGMENT_PATTERN_DICTIONARY, 0, PatternDictionaryData(patterns, h.hTemplate));
        b.PageInfo(kPageWidth, kPageHeight);
    } else {
        b.PageInfo(kPageWidth, kPageHeight);
        dictionary = 1;
        b.Segment(SEGMENT_PATTERN_DICTIONARY, 1, PatternDictionaryData(patterns, h.hTemplate));
    }
    b.Referring(
        SEGMENT_IMMEDIATE_HALFTONE, 1, {dictionary},
        HalftoneData(h, gray, (uint32_t)patterns.size(), patterns[0].width, patterns[0].height));
    return b.EndOfPage().bytes();
}

class HalftoneTest : public KernelCheckedTest {
  protected:
    TempDir dir_;
};

// A 4 x 3 dictionary of 6 patterns (3 planes) and a 9 x 11 grid on a
// rotated vector that starts left of the region, so that some points' patterns
// fall wholly outside it.
const Halftone kBase = {30, 26, 5, 4, 0, true, COMBINE_OR, 0, 11, 9, -0x900, 0x500, 0x2E0, 0x140};

TEST_F(HalftoneTest, DrawsTheGridAsThePlainRenderingAndJbig2decDo) {
    struct Case {
        const char* name;
        uint8_t hTemplate, op, defaultPixel;
        bool skip, globalDictionary;
    };
    const Case cases[] = {
        {"OR, template 0, skip", 0, COMBINE_OR, 0, true, false},
        {"AND, template 1, skip, black default", 1, COMBINE_AND, 1, true, false},
        {"XOR, template 2, skip", 2, COMBINE_XOR, 0, true, true},
        {"XNOR, template 3, skip", 3, COMBINE_XNOR, 1, true, false},
        {"REPLACE, template 0, skip", 0, COMBINE_REPLACE, 1, true, false},
        {"OR, template 1, no skip", 1, COMBINE_OR, 0, false, true},
        {"REPLACE, template 3, no skip", 3, COMBINE_REPLACE, 0, false, false},
    };
    std::vector<Pixels> patterns = MakePatterns(6, 4, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Halftone h = kBase;
        h.hTemplate = c.hTemplate;
        h.op = c.op;
        h.defaultPixel = c.defaultPixel;
        h.skip = c.skip;
        std::mt19937 random(7);
        std::vector<uint32_t> gray(h.gridWidth * h.gridHeight);
        for (uint32_t& value : gray) value = random() % patterns.size();
        Pixels skip = SkippedPoints(h, 4, 3);
        size_t skipped = 0;
        for (uint8_t s : skip.data) skipped += s;
        ASSERT_GT(skipped, 0u);
        Pixels expected = Rendered(h, gray, patterns, c.skip ? &skip : nullptr);
        Bytes file = HalftoneFile(h, patterns, gray, c.globalDictionary);
        HostImage image;
        ASSERT_EQ(LoadBytes(dir_, file, &image), FR_SUCCESS);
        EXPECT_TRUE(PixelsOf(image) == expected) << PixelsText(PixelsOf(image)) << "expected:\n"
                                                 << PixelsText(expected);
        // jbig2dec (0.19) leaves the region white where no pattern falls
        // when HDEFPIXEL is 1; the wild files' own reference images fill it
        // with black, as the plain rendering does.
        if (c.defaultPixel != 0) continue;
        std::string path = dir_.File("halftone.jb2"), error;
        WriteFileBytes(path, file);
        HostImage reference;
        ASSERT_TRUE(DecodeWithJbig2dec(path, false, &reference, &error)) << error;
        EXPECT_TRUE(PixelsOf(reference) == expected) << "jbig2dec:\n"
                                                     << PixelsText(PixelsOf(reference));
    }
}

// A region far wider than the page and taller than it is drawn onto the
// page in bands of a few rows, down to the page's bottom edge: the page
// shows what one drawing of the whole region does.
TEST_F(HalftoneTest, DrawsALargeRegionBandByBand) {
    std::vector<Pixels> patterns = MakePatterns(6, 4, 3);
    for (uint8_t op : {COMBINE_OR, COMBINE_XNOR}) {
        SCOPED_TRACE((int)op);
        Halftone h = kBase;
        h.width = 300000; // a band of 1 MiB holds three rows
        h.height = 100;
        h.op = op;
        h.defaultPixel = op == COMBINE_XNOR;
        std::vector<uint32_t> gray(h.gridWidth * h.gridHeight);
        for (size_t i = 0; i < gray.size(); ++i) gray[i] = (uint32_t)(i * 5 % patterns.size());
        Pixels skip = SkippedPoints(h, 4, 3);
        Pixels expected = Rendered(h, gray, patterns, &skip);
        HostImage image;
        ASSERT_EQ(LoadBytes(dir_, HalftoneFile(h, patterns, gray, false), &image), FR_SUCCESS);
        EXPECT_TRUE(PixelsOf(image) == expected) << PixelsText(PixelsOf(image)) << "expected:\n"
                                                 << PixelsText(expected);
    }
}

// Sizes and references that cannot be decoded end at once with an error.
TEST_F(HalftoneTest, RefusesWhatCannotBeDecoded) {
    std::vector<Pixels> patterns = MakePatterns(3, 4, 3);
    Bytes dictionary = PatternDictionaryData(patterns, 0);
    std::vector<uint32_t> gray(kBase.gridWidth * kBase.gridHeight, 1);
    Bytes halftone = HalftoneData(kBase, gray, 3, 4, 3);
    auto withHeader = [&](std::initializer_list<uint8_t> header) {
        Bytes data = dictionary;
        std::copy(header.begin(), header.end(), data.begin());
        return data;
    };
    // 2^32 points: HGW and HGH follow the region information and the flags.
    Bytes huge = halftone;
    for (size_t at : {18, 22}) {
        huge[at] = 0;
        huge[at + 1] = 1;
        huge[at + 2] = huge[at + 3] = 0;
    }
    Halftone badOperator = kBase;
    badOperator.op = 5;
    std::vector<uint32_t> pastLast(gray.size(), 3); // three patterns: 0 .. 2
    const struct {
        const char* name;
        Bytes dictionary;
        uint8_t dictionaryType;
        Bytes halftone;
        std::vector<uint8_t> referred;
        int32_t result;
    } cases[] = {
        {"a grid of 2^32 points",
         dictionary,
         SEGMENT_PATTERN_DICTIONARY,
         huge,
         {1},
         FR_INVALID_FORMAT},
        {"GRAYMAX 2^32 - 1",
         withHeader({0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF}),
         SEGMENT_PATTERN_DICTIONARY,
         halftone,
         {1},
         FR_NO_MEMORY},
        {"2^20 patterns of 16 x 16, past the work a small page allows",
         withHeader({0, 16, 16, 0x00, 0x0F, 0xFF, 0xFF}),
         SEGMENT_PATTERN_DICTIONARY,
         halftone,
         {1},
         FR_INVALID_FORMAT},
        {"patterns 0 wide",
         withHeader({0, 0, 3, 0, 0, 0, 2}),
         SEGMENT_PATTERN_DICTIONARY,
         halftone,
         {1},
         FR_INVALID_FORMAT},
        {"patterns 0 high",
         withHeader({0, 4, 0, 0, 0, 0, 2}),
         SEGMENT_PATTERN_DICTIONARY,
         halftone,
         {1},
         FR_INVALID_FORMAT},
        {"a dictionary of 6 bytes",
         Bytes(dictionary.begin(), dictionary.begin() + 6),
         SEGMENT_PATTERN_DICTIONARY,
         halftone,
         {1},
         FR_INVALID_FORMAT},
        {"a symbol dictionary",
         SimpleDictionary(patterns),
         SEGMENT_SYMBOL_DICTIONARY,
         halftone,
         {1},
         FR_INVALID_FORMAT},
        {"no dictionary", dictionary, SEGMENT_PATTERN_DICTIONARY, halftone, {}, FR_INVALID_FORMAT},
        {"two dictionaries",
         dictionary,
         SEGMENT_PATTERN_DICTIONARY,
         halftone,
         {1, 1},
         FR_INVALID_FORMAT},
        {"a gray value past the last pattern",
         dictionary,
         SEGMENT_PATTERN_DICTIONARY,
         HalftoneData(kBase, pastLast, 4, 4, 3),
         {1},
         FR_INVALID_FORMAT},
        {"operator 5 between patterns",
         dictionary,
         SEGMENT_PATTERN_DICTIONARY,
         HalftoneData(badOperator, gray, 3, 4, 3),
         {1},
         FR_INVALID_FORMAT},
        {"the grid's fields cut short",
         dictionary,
         SEGMENT_PATTERN_DICTIONARY,
         Bytes(halftone.begin(), halftone.begin() + 30),
         {1},
         FR_INVALID_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileBuilder b;
        b.PageInfo(kPageWidth, kPageHeight);
        b.Segment(c.dictionaryType, 1, c.dictionary);
        b.Referring(SEGMENT_IMMEDIATE_HALFTONE, 1, c.referred, c.halftone);
        b.EndOfPage();
        HostImage image;
        EXPECT_EQ(LoadBytes(dir_, b.bytes(), &image), c.result);
    }
}

// Every allocation of a halftone page's load failed in turn: the load fails
// with FR_NO_MEMORY and releases everything, until it has all it needs.
TEST_F(HalftoneTest, EveryFailedAllocationReleasesEverything) {
    std::vector<Pixels> patterns = MakePatterns(6, 4, 3);
    std::vector<uint32_t> gray(kBase.gridWidth * kBase.gridHeight);
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = (uint32_t)(i * 7 % patterns.size());
    Pixels skip = SkippedPoints(kBase, 4, 3);
    Pixels expected = Rendered(kBase, gray, patterns, &skip);
    std::string path = dir_.File("faults.jb2");
    WriteFileBytes(path, HalftoneFile(kBase, patterns, gray, true));
    uint64_t n = ExpectEachAllocationFailureReleased(
        [&](HostImage* image) { return LoadImage(path, image); }, expected);
    // The dictionary, the grid and its decoder, the region and the page.
    EXPECT_GT(n, 10u);
}

} // namespace
