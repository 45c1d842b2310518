// Text-mode saves through the real exported fltSave (by way of the host),
// read back by every decoder of SaveDecoders(): lossless settings give back
// the page bit for bit, lossy ones change only what they may drop, and the
// size thresholds follow the bitmap's resolution.
#include "PbmFile.h"
#include "SaveSupport.h"

#include "base/Types.h"

#include <algorithm>
#include <filesystem>
#include <random>

namespace {

class TextSaveTest : public KernelCheckedTest {};

using Art = std::vector<std::string>;

// Draws art ('#' black, anything else left as it is) at (x, y), clipped.
void Draw(HostImage& image, uint32_t x, uint32_t y, const Art& art) {
    for (uint32_t r = 0; r < art.size(); ++r) {
        for (uint32_t c = 0; c < art[r].size(); ++c) {
            if (art[r][c] == '#' && x + c < image.width && y + r < image.height)
                image.Set(x + c, y + r, true);
        }
    }
}

// Connected glyphs of mixed sizes (random walks two pixels thick), some of
// them slanted like italics so that their boxes overlap their neighbours'.
std::vector<Art> MakeGlyphs(uint32_t seed, int count) {
    std::mt19937 random(seed);
    std::vector<Art> glyphs;
    for (int g = 0; g < count; ++g) {
        int w = 4 + (int)(random() % 16), h = 6 + (int)(random() % 30);
        Art art((size_t)h, std::string((size_t)w, '.'));
        int x = (int)(random() % (uint32_t)(w - 1)), y = 0;
        for (int step = 0; step < w * h / 3; ++step) {
            for (int d = 0; d < 4; ++d) art[(size_t)(y + d / 2)][(size_t)(x + d % 2)] = '#';
            x = std::clamp(x + (int)(random() % 3) - 1, 0, w - 2);
            y = std::clamp(y + (int)(random() % 3) - 1, 0, h - 2);
        }
        if (g % 3 == 0) { // slanted: one column to the right every four rows
            Art slanted((size_t)h, std::string((size_t)(w + h / 4), '.'));
            for (int r = 0; r < h; ++r)
                slanted[(size_t)r].replace((size_t)((h - 1 - r) / 4), (size_t)w, art[(size_t)r]);
            art = slanted;
        }
        glyphs.push_back(art);
    }
    return glyphs;
}

// Lines of repeated glyphs, kerned so that boxes overlap; a tall bracket
// with small glyphs inside its box; rules longer than any symbol running
// through glyphs; a solid block; specks.
HostImage MakeTextPage(uint32_t seed, uint32_t width, uint32_t height) {
    std::mt19937 random(seed);
    std::vector<Art> glyphs = MakeGlyphs(seed + 1, 20);
    HostImage page = MakeImage(width, height, [](uint32_t, uint32_t) { return false; });
    uint32_t line = 8;
    for (; line + 90 < height; line += 46) {
        for (uint32_t x = 4; x + 30 < width;) {
            const Art& glyph = glyphs[random() % glyphs.size()];
            Draw(page, x, line + 36 - (uint32_t)glyph.size(), glyph);
            x += (uint32_t)glyph[0].size() - 3 + random() % 5;
            if (random() % 7 == 0) x += 14;
        }
        if (random() % 3 == 0) {
            for (uint32_t x = 0; x < width; ++x) page.Set(x, line + 24, true);
        }
    }
    Art bracket(80, std::string(40, '.'));
    for (uint32_t r = 0; r < 80; ++r) {
        for (uint32_t c = 0; c < 40; ++c) bracket[r][c] = c < 3 || r < 3 || r >= 77 ? '#' : '.';
    }
    Draw(page, 10, line, bracket);
    Draw(page, 16, line + 10, glyphs[1]);
    Draw(page, 18, line + 45, glyphs[1]);
    for (uint32_t y = line; y < line + 40 && y < height; ++y) {
        for (uint32_t x = 100; x < 160 && x < width; ++x) page.Set(x, y, true);
    }
    for (int s = 0; s < 120; ++s) page.Set(random() % width, random() % height, true);
    return page;
}

// The segments of a file as (number, type) pairs.
std::vector<std::pair<uint32_t, int>> Layout(const std::vector<SegmentInfo>& segments) {
    std::vector<std::pair<uint32_t, int>> layout;
    for (const SegmentInfo& s : segments) layout.push_back({s.number, s.type});
    return layout;
}

TEST_F(TextSaveTest, GeneratedPagesDecodeExactlyWithoutLoss) {
    HostSaveOptions plain = LosslessText();
    HostSaveOptions anyMatch = LosslessText(); // any two objects of one size share a symbol
    anyMatch.matchPercent = 100;
    HostSaveOptions singletons = LosslessText();
    singletons.extractionFlags = EXTRACT_RETAIN_SINGLETONS;
    HostSaveOptions everything = LosslessText(); // every object a symbol, however large
    everything.minPixels = 1;
    everything.maxPixels = everything.maxWidth = everything.maxHeight = 0xFFFFFFFFu;
    HostSaveOptions otherTemplates = LosslessText();
    otherTemplates.sdTemplate = 2;
    HostDefaultAt(2, otherTemplates.sdAt);
    otherTemplates.sdAt[0] = -2; // away from the standard pixel
    otherTemplates.gbTemplate = 3;
    HostDefaultAt(3, otherTemplates.at);
    otherTemplates.tpgdon = false;
    HostSaveOptions bottomUp = LosslessText();
    bottomUp.rowOrder = HostRowOrder::BottomUp;
    bottomUp.palette = HostPalette::BlackFirst;
    const struct {
        const char* name;
        uint32_t seed, width, height;
        HostSaveOptions options;
    } cases[] = {
        {"jbg2's sizes", 1, 640, 420, plain},
        {"any match", 2, 500, 330, anyMatch},
        {"singletons retained", 3, 500, 330, singletons},
        {"every object a symbol", 4, 500, 330, everything},
        {"dictionary template 2, generic template 3", 5, 400, 300, otherTemplates},
        {"bottom-up rows, black-first palette", 6, 333, 301, bottomUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostImage page = MakeTextPage(c.seed, c.width, c.height);
        Bytes file = SaveAndCheck(page, c.options);
        std::vector<SegmentInfo> segments = WalkSegments(file, true);
        ASSERT_GE(segments.size(), 5u);
        EXPECT_EQ(segments[1].type, 0) << "symbol dictionary";
        EXPECT_EQ(segments[2].type, 6) << "text region";
        EXPECT_EQ(file[segments[0].dataOffset + 16], 0x5D)
            << "default pixel 1, XNOR with override, lossless";
        auto [symbols, instances] = SymbolsAndInstances(file);
        EXPECT_GE(symbols, 5u);
        EXPECT_GE(instances, symbols);
    }
}

TEST_F(TextSaveTest, CcittPagesDecodeExactlyWithoutLoss) {
    TempDir dir;
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("ccitt" + std::to_string(n));
        std::string source = "/usr/share/jbigkit-testdata/ccitt" + std::to_string(n) + ".jbg";
        std::string pbm = dir.File("page.pbm");
        ASSERT_EQ(RunProgram({"jbgtopbm", source, pbm}).status, 0)
            << "jbgtopbm (jbigkit-bin) and jbigkit-testdata are needed";
        HostImage page;
        std::string error;
        ASSERT_TRUE(ReadPbm(pbm, &page, &error)) << error;
        HostSaveOptions options = LosslessText();
        options.matchPercent = 0;
        SaveAndCheck(page, options);
        if (n == 4) SaveAndCheck(page, LosslessText());
    }
}

// What a file holds for pages that need no dictionary or no residue, and
// how the writer flags and the lossless flag come out in text mode.
TEST_F(TextSaveTest, SegmentsAndPageInformation) {
    HostImage blank = MakeImage(60, 30, [](uint32_t, uint32_t) { return false; });
    HostImage twins = MakeImage(60, 30, [](uint32_t, uint32_t) { return false; });
    Draw(twins, 3, 3, {"####", "#..#", "####"});
    Draw(twins, 30, 20, {"####", "#..#", "####"});
    HostImage withResidue = twins;
    Draw(withResidue, 50, 10, {"#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#"});
    using L = std::vector<std::pair<uint32_t, int>>;
    HostSaveOptions lossless = LosslessText();
    lossless.maxHeight = 10; // the bar is no symbol
    HostSaveOptions noise = lossless;
    noise.noiseSize = 1; // removes nothing here, and yet the page is not lossless
    HostSaveOptions noMarker = lossless;
    noMarker.flagWord |= SAVE_NO_END_MARKER;
    HostSaveOptions bare = lossless;
    bare.flagWord |= SAVE_NO_FILE_HEADER | SAVE_NO_END_OF_PAGE | SAVE_NO_END_OF_FILE;
    const struct {
        const char* name;
        const HostImage* page;
        HostSaveOptions options;
        L layout;
        uint8_t pageFlags;
    } cases[] = {
        {"blank page", &blank, lossless, L{{1, 48}, {2, 49}, {3, 51}}, 0x59},
        {"symbols only", &twins, lossless, L{{1, 48}, {2, 0}, {3, 6}, {4, 49}, {5, 51}}, 0x5D},
        {"symbols and residue", &withResidue, lossless,
         L{{1, 48}, {2, 0}, {3, 6}, {4, 39}, {5, 49}, {6, 51}}, 0x5D},
        {"noise size 1", &withResidue, noise, L{{1, 48}, {2, 0}, {3, 6}, {4, 39}, {5, 49}, {6, 51}},
         0x5C},
        {"no end marker", &withResidue, noMarker,
         L{{1, 48}, {2, 0}, {3, 6}, {4, 39}, {5, 49}, {6, 51}}, 0x5D},
        {"no header, end of page or end of file", &withResidue, bare,
         L{{1, 48}, {2, 0}, {3, 6}, {4, 39}}, 0x5D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = SaveAndCheck(*c.page, c.options);
        bool header = !(c.options.flagWord & SAVE_NO_FILE_HEADER);
        std::vector<SegmentInfo> segments = WalkSegments(file, header);
        EXPECT_EQ(Layout(segments), c.layout);
        ASSERT_GE(segments.size(), 1u);
        EXPECT_EQ(file[segments[0].dataOffset + 16], c.pageFlags);
        if (segments.size() < 3 || segments[1].type != 0) continue;
        // The text region covers the page at (0, 0), refers to the
        // dictionary and always ends with the marker; the dictionary ends
        // with it unless the flags leave it out.
        const SegmentInfo& dictionary = segments[1];
        const SegmentInfo& text = segments[2];
        const uint8_t* region = file.data() + text.dataOffset;
        EXPECT_EQ(LoadBe32(region), 60u);
        EXPECT_EQ(LoadBe32(region + 4), 30u);
        EXPECT_EQ(LoadBe32(region + 8), 0u);
        EXPECT_EQ(LoadBe32(region + 12), 0u);
        EXPECT_EQ(file[text.dataOffset - 6], 2) << "refers to segment 2";
        // One symbol, written twice so that every decoder reads one-bit
        // symbol numbers; two instances.
        EXPECT_EQ(SymbolsAndInstances(file, header), std::make_pair(2u, 2u));
        size_t textEnd = text.dataOffset + text.dataLength;
        EXPECT_EQ(file[textEnd - 2], 0xFF);
        EXPECT_EQ(file[textEnd - 1], 0xAC);
        size_t dictionaryEnd = dictionary.dataOffset + dictionary.dataLength;
        bool marker = file[dictionaryEnd - 2] == 0xFF && file[dictionaryEnd - 1] == 0xAC;
        EXPECT_EQ(marker, !(c.options.flagWord & SAVE_NO_END_MARKER));
    }
}

// A page whose droppable parts are known: copies of a 7 x 7 glyph, intact,
// with a one-pixel hole or with a two-pixel hole; specks of two and of
// three pixels; copies of a 2 x 8 bar. The copies lie far enough apart
// that their specks are dust, not the texture of a picture, at every
// resolution the tests use.
struct KnownPage {
    HostImage image;
    std::vector<std::pair<uint32_t, uint32_t>> hole1, hole2, speck2, speck3;
};

KnownPage MakeKnownPage() {
    KnownPage page;
    page.image = MakeImage(720, 200, [](uint32_t, uint32_t) { return false; });
    const Art glyph(7, "#######");
    for (uint32_t i = 0; i < 12; ++i) {
        uint32_t x = 4 + 60 * i, y = 4 + (i % 3) * 60; // the first copy is intact and on top
        Draw(page.image, x, y, glyph);
        if (i % 3 == 1) page.hole1.push_back({x + 3, y + 3});
        if (i % 3 == 2) {
            page.hole2.push_back({x + 2, y + 2});
            page.hole2.push_back({x + 3, y + 2});
        }
        page.speck2.push_back({x + 10, y + 10});
        page.speck2.push_back({x + 11, y + 11});
        for (uint32_t k = 0; k < 3; ++k) page.speck3.push_back({x + 10 + k, y + 14});
    }
    for (auto list : {&page.hole1, &page.hole2}) {
        for (auto [x, y] : *list) page.image.Set(x, y, false);
    }
    for (auto list : {&page.speck2, &page.speck3}) {
        for (auto [x, y] : *list) page.image.Set(x, y, true);
    }
    for (uint32_t i = 0; i < 4; ++i) Draw(page.image, 10 + 160 * i, 180, Art(8, "##"));
    return page;
}

// The thresholds are scaled by the ratio of the resolution products (twice
// that ratio for the noise and difference sizes) before the extraction
// sees them: the same page and options give other results at another
// resolution, and a reference resolution of 0 turns every threshold to 0.
TEST_F(TextSaveTest, ThresholdsFollowTheResolution) {
    KnownPage known = MakeKnownPage();
    const struct {
        const char* name;
        uint32_t dpi, referenceDpi;
        uint32_t noise, diffMin, minPixels, minWidth;
        bool dropHole1, dropHole2, dropSpeck2, dropSpeck3;
        uint32_t symbols, instances;
    } cases[] = {
        // Noise 2 and difference 2: one-pixel holes and two-pixel specks go.
        {"ratio 1", 300, 300, 1, 1, 10, 1, true, false, true, false, 2, 16},
        // The bar, two pixels wide, is no symbol and stays in the residue.
        // (A lone symbol is written twice.)
        {"ratio 1, minimum width 6", 300, 300, 1, 1, 10, 6, true, false, true, false, 2, 12},
        // 4 x 2 x 0.25, 40 x 0.25 and 6 x 0.25: the first case again.
        {"ratio 0.25", 150, 300, 4, 4, 40, 6, true, false, true, false, 2, 16},
        // Noise and difference 8, minimum width 4: the bar is no symbol.
        {"ratio 4", 300, 150, 1, 1, 3, 1, true, true, true, true, 2, 12},
        // Every threshold 0: no object is a symbol and nothing is dropped.
        {"reference 0", 300, 0, 4, 4, 1, 1, false, false, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostSaveOptions options = LosslessText();
        options.xResolution = options.yResolution = c.dpi;
        options.referenceX = options.referenceY = c.referenceDpi;
        options.noiseSize = c.noise;
        options.diffMinPixels = c.diffMin;
        options.minPixels = c.minPixels;
        options.minWidth = c.minWidth;
        options.maxWidth = options.maxHeight = 100;
        HostImage expected = known.image;
        if (c.dropHole1) {
            for (auto [x, y] : known.hole1) expected.Set(x, y, true);
        }
        if (c.dropHole2) {
            for (auto [x, y] : known.hole2) expected.Set(x, y, true);
        }
        if (c.dropSpeck2) {
            for (auto [x, y] : known.speck2) expected.Set(x, y, false);
        }
        if (c.dropSpeck3) {
            for (auto [x, y] : known.speck3) expected.Set(x, y, false);
        }
        Bytes file = SaveAndCheck(known.image, options, &expected);
        auto [symbols, instances] = SymbolsAndInstances(file);
        EXPECT_EQ(symbols, c.symbols);
        EXPECT_EQ(instances, c.instances);
        std::vector<SegmentInfo> segments = WalkSegments(file, true);
        ASSERT_FALSE(segments.empty());
        EXPECT_EQ(file[segments[0].dataOffset + 16] & 1, 0) << "not lossless: options not 0";
    }
}

TEST_F(TextSaveTest, RefusedSettings) {
    HostImage page = MakeTextPage(7, 200, 120);
    TempDir dir;
    std::string path = dir.File("out.jb2");
    HostSaveOptions match101 = LosslessText();
    match101.matchPercent = 101;
    HostSaveOptions minAboveMax = LosslessText();
    minAboveMax.minPixels = 10;
    minAboveMax.maxPixels = 9;
    HostSaveOptions sdTemplate4 = LosslessText();
    sdTemplate4.sdTemplate = 4;
    HostSaveOptions sdAtOnThePixel = LosslessText();
    sdAtOnThePixel.sdAt[0] = 0;
    sdAtOnThePixel.sdAt[1] = 0;
    HostSaveOptions gbTemplate4 = LosslessText();
    gbTemplate4.gbTemplate = 4;
    const struct {
        const char* name;
        HostSaveOptions options;
        bool fileLeft; // settings the writers refuse are found once the file exists
    } cases[] = {
        {"match 101", match101, false},
        {"minimum pixels above maximum", minAboveMax, false},
        {"dictionary template 4", sdTemplate4, true},
        {"dictionary AT pixel on the coded pixel", sdAtOnThePixel, true},
        {"generic template 4", gbTemplate4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        HostSaveCall call;
        HostPrepareSave(&call, page, path, c.options);
        EXPECT_EQ(Module().save(&call.request), FR_INVALID_PARAMETER);
        EXPECT_EQ(FileExists(path), c.fileLeft);
        EXPECT_EQ(KernelLiveBlocks(), 0u);
        EXPECT_EQ(KernelOpenFiles(), 0u);
    }
    // Settings a page without symbols never reaches pass.
    HostImage blank = MakeImage(20, 20, [](uint32_t, uint32_t) { return false; });
    SaveAndCheck(blank, sdTemplate4);
    // The pixel range is checked once scaled: 5 above 4 at 300 dpi, but
    // both 1 at 150 dpi.
    HostSaveOptions scaledEqual = LosslessText();
    scaledEqual.minPixels = 5;
    scaledEqual.maxPixels = 4;
    scaledEqual.xResolution = scaledEqual.yResolution = 150;
    SaveAndCheck(page, scaledEqual);
}

} // namespace
