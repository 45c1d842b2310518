// Symbol extraction and dictionary preparation: classification on small
// fixtures, the residue that makes the decoded page exact wherever nothing
// may be dropped, and the numbering of symbols by height class.
#include "TextSupport.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

namespace {

// Draws small pages from text art or a seeded random generator, extracts their symbols and checks
// both the counts and what a decoder would get back. Extraction splits a page into symbols, placed
// instances and a residue; Rebuild joins them again, and comparing its result with the page's ink
// shows what was lost. Early tests go through ExtractPage with hand-computed expectations. Later
// ones call the scan, the residue makers and the dictionary preparation directly, and hold the
// packed and row-fed paths to the results of the working-image path. The failure tests make one
// chosen allocation or read fail after another, and call KernelTestReset after an allocation
// failure before they check what is left.
class ExtractionTest : public KernelCheckedTest {};

// A 5 x 5 block; holes punched inside keep its size and connectivity.
std::vector<std::string> Block(std::initializer_list<std::pair<int, int>> holes = {}) {
    std::vector<std::string> art(5, "#####");
    // Holes are given as (x, y), while the art is indexed by row first.
    for (auto [x, y] : holes) art[y][x] = '.';
    return art;
}

// The three glyphs share one 5 x 5 size, so pixels and not dimensions must tell them apart. The
// top bar of the first meets its sides only at corners, so it is one symbol only because diagonal
// neighbours count as connected.
const std::vector<std::string> kGlyphA = {".###.", "#...#", "#####", "#...#", "#...#"};
const std::vector<std::string> kGlyphT = {"#####", "..#..", "..#..", "..#..", "..#.."};
const std::vector<std::string> kGlyphL = {"#....", "#....", "#....", "#....", "#####"};

Bytes WhitePage(const WorkImage& page) {
    // Zeros are white here because ink rasters hold 1 for black. The working image itself is the
    // other way round, with 0 for black.
    return Bytes((size_t)page.width() * page.height(), 0);
}

// Copies of what a test compares, kept after the Extraction inside ExtractPage has gone out of
// scope. Both rasters hold one byte per pixel, row after row without padding.
struct Outcome {
    FilterResult result;
    uint32_t symbols, instances;
    Bytes residue; // 1 black
    Bytes rebuilt; // 1 black
};

Outcome ExtractPage(const WorkImage& page, const ExtractSettings& settings) {
    // The residue starts with a fill that is neither 0 nor 255, so a result cannot come out right
    // just because the buffer happened to be white beforehand.
    WorkImage residue(page.width(), page.height(), 0x5A);
    Extraction out;
    Outcome outcome;
    // The result is passed back and not asserted here; each caller asserts it before reading the
    // other fields.
    outcome.result = Extract(page, residue, settings, &out);
    outcome.symbols = out.SymbolCount();
    outcome.instances = out.instanceCount;
    outcome.residue = residue.Ink();
    outcome.rebuilt = Rebuild(out, residue);
    return outcome;
}

// Positions at which two rasters differ, as (x, y).
std::vector<std::pair<uint32_t, uint32_t>> Differences(const Bytes& a, const Bytes& b,
                                                       uint32_t width) {
    std::vector<std::pair<uint32_t, uint32_t>> at;
    // The index is turned back into a position: with a width of 16, index 41 is column 41 % 16 = 9
    // of row 41 / 16 = 2. The loop stops at the end of the shorter raster, so both should come
    // from pages of one size.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) at.push_back({(uint32_t)(i % width), (uint32_t)(i / width)});
    }
    return at;
}

TEST_F(ExtractionTest, ClassifiesTheFixtures) {
    ExtractSettings plain;
    ExtractSettings retain;
    // Without this flag a shape met once yields no symbol and its pixels stay in the residue; with
    // it the same page gives three symbols and a white residue. The two singleton cases below
    // differ in this flag alone.
    retain.flags = kRetainSingletons;
    ExtractSettings match8 = plain; // limit 25 * 8 / 100 = 2 pixels of a 5 x 5 block
    match8.matchPercent = 8;
    ExtractSettings match8Retain = match8;
    match8Retain.flags = kRetainSingletons;
    // At 100 percent the number of differing pixels no longer keeps two shapes apart, so the 5 x 5
    // and 6 x 5 blocks can be separated by size alone. Singletons are retained so that both show
    // up in the symbol count.
    ExtractSettings anyMatch = retain;
    anyMatch.matchPercent = 100;

    // Each case lists its glyphs by left column and gives the expected counts. Two holes in a 5 x
    // 5 block are 2 differing pixels, equal to the limit of 2, so the blocks share a class; a
    // third hole makes 3 and founds a second class. That case retains singletons because each of
    // its classes has one occurrence.
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, std::vector<std::string>>> glyphs; // at (x, 1)
        ExtractSettings settings;
        uint32_t symbols, instances;
        // With both flags false the residue is not compared directly. That is so for the shared
        // class, whose residue holds the two differing pixels and is neither the page nor white.
        bool residueIsPage, residueWhite;
    } cases[] = {
        {"blank page", {}, plain, 0, 0, false, true},
        {"all singletons", {{1, kGlyphA}, {8, kGlyphT}, {15, kGlyphL}}, plain, 0, 0, true, false},
        {"all singletons retained",
         {{1, kGlyphA}, {8, kGlyphT}, {15, kGlyphL}},
         retain,
         3,
         3,
         false,
         true},
        {"two identical glyphs", {{1, kGlyphA}, {8, kGlyphA}}, plain, 1, 2, false, true},
        {"k = limit shares a class",
         {{1, Block()}, {8, Block({{1, 1}, {3, 3}})}},
         match8,
         1,
         2,
         false,
         false},
        {"k = limit + 1 does not",
         {{1, Block()}, {8, Block({{1, 1}, {3, 3}, {2, 2}})}},
         match8Retain,
         2,
         2,
         false,
         true},
        {"one pixel wider never matches",
         {{1, Block()}, {8, {"######", "######", "######", "######", "######"}}},
         anyMatch,
         2,
         2,
         false,
         true},
        {"a speck inside a symbol's rectangle belongs to it",
         {{1, {"#####", "#...#", "#.#.#", "#...#", "#####"}}},
         retain,
         1,
         1,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Glyphs sit in rows 1 to 5 of 7, and their left columns are 7 apart, so a 5-wide glyph at
        // 1 and the next at 8 have white columns 6 and 7 between them and do not connect.
        WorkImage page(24, 7);
        for (const auto& [x, art] : c.glyphs) DrawArt(page, x, 1, art);
        Outcome got = ExtractPage(page, c.settings);
        ASSERT_EQ(got.result, FR_SUCCESS);
        EXPECT_EQ(got.symbols, c.symbols);
        EXPECT_EQ(got.instances, c.instances);
        if (c.residueIsPage) {
            EXPECT_EQ(got.residue, page.Ink());
        }
        if (c.residueWhite) {
            EXPECT_EQ(got.residue, WhitePage(page));
        }
        // This holds for the shared class too: the instance draws the full block, and the residue
        // pixels under the two holes turn them white again.
        EXPECT_EQ(got.rebuilt, page.Ink()) << "lossless settings rebuild the page";
    }
}

// A mark above a glyph (the dot of an i) and the glyph become one symbol
// when the mark is close, not tall, not tiny beside the glyph, over it, and
// the two together still a symbol; otherwise each is a symbol of its own,
// the glyph below traced whole as before. Both scans agree.
TEST_F(ExtractionTest, MarksAboveGlyphsJoinThem) {
    const std::vector<std::string> stem(5, ".##.");
    // Stacks two pieces with the given number of blank rows between them. The blank rows take
    // their width from the first row of the upper piece, and the result is as high as both pieces
    // and the gap together: a dot of 2, a gap of 1 and a stem of 5 make 8 rows.
    auto below = [](std::vector<std::string> top, uint32_t gap, std::vector<std::string> bottom) {
        std::vector<std::string> art = top;
        art.insert(art.end(), gap, std::string(top[0].size(), '.'));
        art.insert(art.end(), bottom.begin(), bottom.end());
        return art;
    };
    const std::vector<std::string> dot = {".##.", ".##."};
    // The cases sit on either side of the limits. A gap of 4 is twice the dot's 2 rows and still
    // joins, while 5 does not; a glyph of 3 rows is under twice the dot's height; 17 rows is more
    // than 8 * 2 = 16. The comma of 4 rows stands over a glyph of 8, exactly twice its height, so
    // it is not refused for the same reason as the 3-row glyph. The speck carries its blank row in
    // its own art, hence the gap of 0.
    struct Case {
        const char* name;
        std::vector<std::string> art;
        // The tallest instance tells what was joined: 2 + 4 + 5 = 11 for the farthest dot that
        // still joins, but 5 when the stem stays alone. A maxHeight of 7 is enough for dot and
        // stem apart and one row too few for the 8 they make together.
        uint32_t maxHeight, instances, tallest;
    } cases[] = {
        {"a dot just above a stem", below(dot, 1, stem), 50, 1, 8},
        {"a dot two heights above", below(dot, 4, stem), 50, 1, 11},
        {"a dot further up", below(dot, 5, stem), 50, 2, 5},
        {"a glyph below under twice the dot's height", below(dot, 1, {".##.", ".##.", ".##."}), 50,
         2, 3},
        {"a tall mark, as a comma",
         below({".##.", ".##.", ".##.", ".##."}, 1, std::vector<std::string>(8, ".##.")), 50, 2, 8},
        {"a speck", below({"..#.", "...."}, 0, stem), 50, 2, 5},
        {"a dot over a glyph more than eight times its height",
         below(dot, 1, std::vector<std::string>(17, ".##.")), 50, 2, 17},
        {"a dot whose middle is off the glyph",
         below({"...##", "...##"}, 1, {"###..", "###..", "###..", "###..", "###.."}), 50, 2, 5},
        {"a dot and stem too high together", below(dot, 1, stem), 7, 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The highest art is 2 + 1 + 17 = 20 rows, which fits below row 1 in a page of 24.
        WorkImage page(12, 24);
        DrawArt(page, 2, 1, c.art);
        ExtractSettings settings;
        settings.flags = kRetainSingletons;
        settings.maxHeight = c.maxHeight;
        WorkImage residue(page.width(), page.height());
        Extraction bytes;
        ASSERT_EQ(Extract(page, residue, settings, &bytes), FR_SUCCESS);
        EXPECT_EQ(bytes.instanceCount, c.instances);
        int32_t tallest = 0;
        for (uint32_t i = 0; i < bytes.instanceCount; ++i)
            tallest = std::max(tallest, bytes.instances[i].height);
        EXPECT_EQ(tallest, (int32_t)c.tallest);
        // Joined or not, the pixels must come back the same, since this test turns on nothing that
        // drops them.
        EXPECT_EQ(Rebuild(bytes, residue), page.Ink());

        // The same page now goes through the scan that is fed row by row, with the same height
        // limit and flag. A minimum of one pixel is needed for the speck case, where a single
        // pixel has to count as an instance.
        ExtractionSettings rowSettings = GlyphPageSettings(page, 0, 0);
        rowSettings.minPixels = 1;
        rowSettings.maxHeight = c.maxHeight;
        rowSettings.flags = kRetainSingletons;
        RowsOfPage rows(page);
        PackedImage bits{};
        Extraction packed;
        ASSERT_EQ(ExtractSymbolsFromRows(&rows.rows, 1.0, &rowSettings, &bits, &packed.classes,
                                         &packed.classCount, &packed.instances,
                                         &packed.instanceCount),
                  FR_SUCCESS);
        EXPECT_EQ(packed.instanceCount, c.instances);
        // The packed residue belongs to the caller after the call, so it is given back in each
        // round.
        PackedImageRelease(&bits);
    }
}

TEST_F(ExtractionTest, SharedClassLeavesExactlyTheDifferenceInTheResidue) {
    ExtractSettings settings;
    settings.matchPercent = 8;
    WorkImage page(16, 7);
    DrawArt(page, 1, 1, Block());
    DrawArt(page, 8, 1, Block({{1, 1}, {3, 3}}));
    Outcome got = ExtractPage(page, settings);
    ASSERT_EQ(got.result, FR_SUCCESS);
    auto residue = Differences(got.residue, WhitePage(page), page.width());
    // The second block is drawn at (8, 1), so its holes (1, 1) and (3, 3) are page pixels (9, 2)
    // and (11, 4). The full block from the first occurrence paints them black, and the residue has
    // to carry exactly these two to undo that.
    std::vector<std::pair<uint32_t, uint32_t>> holes = {{9, 2}, {11, 4}};
    EXPECT_EQ(residue, holes);
}

TEST_F(ExtractionTest, NoiseAtTheLimitIsDroppedOneMoreIsKept) {
    ExtractSettings settings;
    // The two limits leave a band between them: up to 3 pixels is dropped as noise, 5 or more may
    // become a symbol, and a shape of 4 is neither, so it has to survive in the residue.
    settings.minPixels = 5;
    settings.noiseMaxPixels = 3;
    WorkImage page(20, 6);
    DrawArt(page, 2, 2, {"###"});       // 3 pixels: noise
    DrawArt(page, 10, 2, {"##", "##"}); // 4 pixels: residue
    Outcome got = ExtractPage(page, settings);
    ASSERT_EQ(got.result, FR_SUCCESS);
    EXPECT_EQ(got.symbols, 0u);
    WorkImage kept(20, 6);
    DrawArt(kept, 10, 2, {"##", "##"});
    EXPECT_EQ(got.residue, kept.Ink());
    // With no symbols the rebuilt page is the residue alone, so the three noise pixels are missing
    // from both.
    EXPECT_EQ(got.rebuilt, kept.Ink());
}

// A 9 x 9 block with the given pixels white.
std::vector<std::string> BigBlock(std::initializer_list<std::pair<int, int>> holes = {}) {
    std::vector<std::string> art(9, "#########");
    for (auto [x, y] : holes) art[y][x] = '.';
    return art;
}

TEST_F(ExtractionTest, SmallDifferenceBlobsAreDroppedLargerOnesKept) {
    // Two 9 x 9 blocks differ from the first in two pixels each: apart (two
    // blobs of 1) and side by side (one blob of 2, kept: 2 of 81 pixels is
    // within the 5 % a worn copy may keep). DiffMinPixels 2 drops blobs of
    // fewer than 2 pixels.
    ExtractSettings settings;
    // The match limit is 81 * 8 / 100 = 6 pixels, so both blocks with two holes join the class of
    // the first and one symbol is expected.
    settings.matchPercent = 8;
    settings.diffMinPixels = 2;
    WorkImage page(36, 11);
    DrawArt(page, 1, 1, BigBlock());
    DrawArt(page, 12, 1, BigBlock({{1, 1}, {3, 3}}));
    DrawArt(page, 23, 1, BigBlock({{1, 2}, {2, 2}}));
    Outcome got = ExtractPage(page, settings);
    ASSERT_EQ(got.result, FR_SUCCESS);
    EXPECT_EQ(got.symbols, 1u);
    auto residue = Differences(got.residue, WhitePage(page), page.width());
    // Holes (1, 2) and (2, 2) of the block drawn at (23, 1) are page pixels (24, 3) and (25, 3).
    // They touch, so they form a blob of 2, which reaches diffMinPixels and is kept.
    std::vector<std::pair<uint32_t, uint32_t>> kept = {{24, 3}, {25, 3}};
    EXPECT_EQ(residue, kept);
    auto changed = Differences(got.rebuilt, page.Ink(), page.width());
    // Holes (1, 1) and (3, 3) of the block drawn at (12, 1). Without a correction in the residue
    // they take the colour of the shared symbol, so the rebuilt page is black where the original
    // was white.
    std::vector<std::pair<uint32_t, uint32_t>> dropped = {{13, 2}, {15, 4}};
    EXPECT_EQ(changed, dropped) << "only the blobs below the limit change";
}

TEST_F(ExtractionTest, AnOccurrenceThatKeepsMuchOfItsDifferenceIsAShapeOfItsOwn) {
    // The second block differs in a 2 x 2 square, which is kept and is more
    // than 5 % of its 49 pixels: it founds a class, and nothing changes.
    ExtractSettings settings;
    // The match limit is 49 * 10 / 100 = 4, so the four-pixel hole would pass as a match. What
    // keeps the blocks apart is the share that stays after small blobs are dropped: 4 pixels
    // against 5 percent of 49, about 2.5.
    settings.matchPercent = 10;
    settings.diffMinPixels = 2;
    // Both classes end with a single occurrence, so without this flag neither would be counted as
    // a symbol.
    settings.flags = kRetainSingletons;
    WorkImage page(20, 9);
    std::vector<std::string> block(7, "#######");
    std::vector<std::string> holed = block;
    holed[2][2] = holed[2][3] = holed[3][2] = holed[3][3] = '.';
    DrawArt(page, 1, 1, block);
    DrawArt(page, 10, 1, holed);
    Outcome got = ExtractPage(page, settings);
    ASSERT_EQ(got.result, FR_SUCCESS);
    EXPECT_EQ(got.symbols, 2u);
    EXPECT_EQ(got.rebuilt, page.Ink());
}

TEST_F(ExtractionTest, RefusesBadSettingsAndTouchesNothing) {
    WorkImage page(8, 8);
    WorkImage residue(8, 8, 0x5A);
    struct Case {
        const char* name;
        uint32_t minPixels, maxPixels, matchPercent;
    } cases[] = {{"MinPixels > MaxPixels", 6, 5, 0}, {"MatchPercent 101", 1, 5, 101}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These values are no possible results. The counts and the residue's fill are read again
        // after the call, which shows that a refusal comes before they are written.
        HeightClass* classes = reinterpret_cast<HeightClass*>(0x1);
        SymbolInstance* instances = reinterpret_cast<SymbolInstance*>(0x1);
        uint32_t classCount = 77, instanceCount = 77;
        // The values are given by position, so a field added or moved in ExtractionSettings shifts
        // them without an error where the types allow it. The two 8s are the page's width and
        // height; the percentage is the seventh value.
        ExtractionSettings settings{c.minPixels, 1, 1, c.maxPixels, 100,     100, c.matchPercent, 0,
                                    0,           0, 8, 8,           nullptr, 0,   false};
        EXPECT_EQ(ExtractSymbols(&page.image, &residue.image, &settings, &classes, &classCount,
                                 &instances, &instanceCount),
                  FR_INVALID_PARAMETER);
        EXPECT_EQ(classCount, 77u);
        EXPECT_EQ(instanceCount, 77u);
        EXPECT_EQ(residue.image.rows[3][3], 0x5A);
    }
    HeightClass* classes = nullptr;
    SymbolInstance* instances = nullptr;
    uint32_t classCount = 0, instanceCount = 0;
    // The other values are acceptable here, and the width of 9 against an image 8 wide is what
    // must be refused.
    ExtractionSettings wrongSize{1, 1, 1, 5, 100, 100, 0, 0, 0, 0, 9, 8, nullptr, 0, false};
    EXPECT_EQ(ExtractSymbols(&page.image, &residue.image, &wrongSize, &classes, &classCount,
                             &instances, &instanceCount),
              FR_INVALID_PARAMETER)
        << "an image whose size is not the one given";
}

// Overlaps the decoder's XOR must come out right on: in each case the
// lossless residue rebuilds the page exactly.
TEST_F(ExtractionTest, OverlappingRectanglesRebuildExactly) {
    ExtractSettings retain;
    // Keeps one-off shapes in the dictionary, so that boxes which overlap are drawn as symbols and
    // do not simply stay in the residue.
    retain.flags = kRetainSingletons;
    ExtractSettings tallNoSymbol; // a line taller than 6 is no symbol
    tallNoSymbol.maxHeight = 6;
    ExtractSettings loose = tallNoSymbol;
    // For a 5 x 5 shape this allows 25 * 30 / 100 = 7 differing pixels, so an occurrence whose box
    // has caught part of a neighbour can still match its class.
    loose.matchPercent = 30;
    const std::vector<std::string> slash = {"...##", "..##.", ".##..", "##...", "#...."};
    const std::vector<std::string> hook = {"#####", "....#", "....#", "....#", "....#"};
    struct Case {
        const char* name;
        // Each piece is placed by its own top left corner, given as (x, y), because these cases
        // depend on how far the boxes reach into each other.
        std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::vector<std::string>>> art;
        ExtractSettings settings;
    } cases[] = {
        // A vertical line, found first, runs through the rectangle of the second
        // L without touching it; the L matches its class exactly.
        {"line through an occurrence's rectangle",
         {{{1, 5}, kGlyphL}, {{10, 5}, kGlyphL}, {{12, 0}, std::vector<std::string>(8, "#")}},
         tallNoSymbol},
        // Italic strokes whose rectangles overlap, repeated, with a single one
        // that overlaps a kept class and is dropped from the dictionary.
        {"kerned italics",
         {{{0, 0}, slash},
          {{3, 1}, slash},
          {{10, 0}, slash},
          {{13, 1}, slash},
          {{20, 0}, slash},
          {{23, 2}, hook}},
         tallNoSymbol},
        {"kerned italics, loose match",
         {{{0, 0}, slash}, {{3, 1}, slash}, {{10, 0}, slash}},
         loose},
        // A small glyph found first, then a bigger one whose box covers part of it.
        {"glyph inside another's box",
         {{{3, 0}, {"##", "##"}},
          {{0, 1}, {"#.....", "#.....", "#.....", "######"}},
          {{10, 0}, {"##", "##"}},
          {{10, 4}, {"#.....", "#.....", "#.....", "######"}}},
         retain},
        {"singleton rectangle over a kept class",
         {{{0, 0}, kGlyphT}, {{4, 3}, kGlyphA}, {{12, 0}, kGlyphT}},
         loose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ten rows are just enough for the lowest pieces: an L placed at row 5 ends in row 9.
        WorkImage page(30, 10);
        for (const auto& [at, art] : c.art) {
            for (uint32_t r = 0; r < art.size(); ++r) {
                for (uint32_t x = 0; x < art[r].size(); ++x) {
                    // Black cells alone are drawn, so the white part of a later piece does not
                    // erase ink that an earlier one left inside its box.
                    if (art[r][x] == '#') page.Set(at.first + x, at.second + r, true);
                }
            }
        }
        Outcome got = ExtractPage(page, c.settings);
        ASSERT_EQ(got.result, FR_SUCCESS);
        // A page left wholly in the residue would also rebuild exactly, so at least one instance
        // is required for the comparison below to say something about symbols.
        EXPECT_GT(got.instances, 0u);
        // Comparing a list of positions with an empty one makes a failure name the pixels that are
        // wrong.
        EXPECT_EQ(Differences(got.rebuilt, page.Ink(), page.width()),
                  (std::vector<std::pair<uint32_t, uint32_t>>{}));
    }
}

// Random pages of overlapping glyphs, specks and lines under many settings:
// lossless settings rebuild every page exactly.
TEST_F(ExtractionTest, RandomOverlappingPagesRebuildExactly) {
    // The fixed seed gives the same sequence of draws in each run, so a failing trial can be
    // repeated.
    std::mt19937 random(7);
    // The first entry keeps the defaults. None of the five sets noiseMaxPixels or diffMinPixels,
    // the settings that make pixels disappear in the tests above, which is why an exact rebuild
    // can be demanded of them all.
    ExtractSettings variants[5];
    variants[1].matchPercent = 20;
    variants[2].matchPercent = 20;
    variants[2].flags = kRetainSingletons;
    variants[3].minPixels = 4;
    variants[3].maxWidth = 12;
    variants[3].maxHeight = 12;
    variants[3].matchPercent = 40;
    variants[4].minWidth = 3;
    variants[4].minHeight = 3;
    // At this percentage the match limit lets quite different shapes of one size share a class,
    // which leaves large corrections for the residue to carry.
    variants[4].matchPercent = 100;
    for (int trial = 0; trial < 12; ++trial) {
        WorkImage page(160, 90);
        const std::vector<std::string>* alphabet[] = {&kGlyphA, &kGlyphT, &kGlyphL};
        for (int g = 0; g < 60; ++g) {
            // The ranges stop 5 short of 160 and 90, so a 5 x 5 glyph stays within the page. Sixty
            // of them on so small a page are bound to run into each other at times.
            uint32_t x = random() % 155, y = random() % 85;
            DrawArt(page, x, y, *alphabet[random() % 3]);
            if (random() % 4 == 0)
                page.Set((x + random() % 5) % 160, (y + random() % 5) % 90, true);
        }
        for (int s = 0; s < 30; ++s) page.Set(random() % 160, random() % 90, true);
        uint32_t lineY = random() % 90;
        // The step is usually 1 and now and then 2, which skips a pixel and breaks the line into
        // runs of uneven length.
        for (uint32_t x = 0; x < 160; x += 1 + (random() % 40 == 0)) page.Set(x, lineY, true);
        for (const ExtractSettings& settings : variants) {
            Outcome got = ExtractPage(page, settings);
            ASSERT_EQ(got.result, FR_SUCCESS);
            ASSERT_EQ(got.rebuilt, page.Ink()) << "trial " << trial;
        }
    }
}

// A page of overlapping glyphs, specks, holes and a line, as the random
// pages below draw them.
WorkImage RandomGlyphPage(std::mt19937& random, uint32_t width, uint32_t height) {
    WorkImage page(width, height);
    const std::vector<std::string>* alphabet[] = {&kGlyphA, &kGlyphT, &kGlyphL};
    // The number of pieces follows the area, so pages of different sizes are about equally
    // crowded. A page of 163 x 97 has 15811 pixels and gets 65 glyphs, 16 dotted stems and 32
    // specks.
    for (uint32_t g = 0; g < width * height / 240; ++g) {
        uint32_t x = random() % (width - 5), y = random() % (height - 5);
        DrawArt(page, x, y, *alphabet[random() % 3]);
        if (random() % 4 == 0)
            page.Set((x + random() % 5) % width, (y + random() % 5) % height, true);
        // Clearing a pixel can make a copy differ from its class or cut a glyph into two pieces.
        if (random() % 5 == 0) page.Set(x + random() % 5, y + random() % 5, false);
    }
    // Dotted stems: the dot 1 to 5 rows up, so that some join and some do
    // not, and at times a column off the stem's middle.
    for (uint32_t g = 0; g < width * height / 960; ++g) {
        // The dot and the stem are each 2 columns wide, so a shift of 0 puts the dot straight
        // above, 1 leaves half of it over the stem and 2 moves it wholly to the side.
        uint32_t gap = 1 + random() % 5, x = random() % (width - 4);
        // Dot, gap and stem take 2 + gap + 5 rows, so the lowest start still fits. The subtraction
        // is unsigned and the gap reaches 5, so the page must be higher than 12 rows.
        uint32_t y = random() % (height - 7 - gap), shift = random() % 3;
        DrawArt(page, x + shift, y, {"##", "##"});
        DrawArt(page, x, y + 2 + gap, {"##", "##", "##", "##", "##"});
    }
    for (uint32_t s = 0; s < width * height / 480; ++s)
        page.Set(random() % width, random() % height, true);
    uint32_t lineY = random() % height;
    for (uint32_t x = 0; x < width; x += 1 + (random() % 40 == 0)) page.Set(x, lineY, true);
    return page;
}

Bytes Pixels(const WorkImage& image) {
    // Collects the raw byte values and not black or white, so a byte left at some in-between value
    // shows up in a comparison. Rows are taken through their pointers and cut at the width, which
    // leaves out whatever padding follows.
    Bytes pixels;
    for (uint32_t y = 0; y < image.height(); ++y)
        pixels.insert(pixels.end(), image.image.rows[y], image.image.rows[y] + image.width());
    return pixels;
}

// The residue drawn in place of the dropped marks equals the one made the
// plain way on a canvas, byte for byte, with and without drops; the scan
// gives the page back as it was.
TEST_F(ExtractionTest, ResidueMatchesThePlainCanvasPath) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 8; ++trial) {
        // Widths that are no multiple of 8 leave pixels past the last word.
        WorkImage page = RandomGlyphPage(random, 163 + 8 * trial, 97);
        // The scan works on the page itself and has to put it back, so a copy is taken first for
        // the comparison after it.
        Bytes before = Pixels(page);
        // Three settings: nothing dropped, noise alone, and noise together with small difference
        // blobs.
        for (auto [noise, diffMin] : {std::pair{0u, 0u}, {4u, 0u}, {2u, 3u}}) {
            SCOPED_TRACE(::testing::Message() << trial << " " << noise << " " << diffMin);
            ExtractionSettings settings = GlyphPageSettings(page, noise, diffMin);
            WorkImage marks(page.width(), page.height(), 0x5A);
            SymbolClassStore store;
            ClassStoreInit(&store);
            ClassInstance* occurrences = nullptr;
            uint32_t count = 0;
            ASSERT_EQ(ExtractPageSymbols(&page.image, &marks.image, &settings, &store, 1,
                                         &occurrences, &count, nullptr, nullptr),
                      FR_SUCCESS);
            EXPECT_EQ(Pixels(page), before) << "the page comes back unchanged";
            // The marks began as 0x5A, so a pixel that the scan did not write fails here along
            // with a mark of a wrong value.
            for (uint8_t mark : Pixels(marks)) ASSERT_TRUE(mark == 0 || mark == 255);
            // The returned count replaces the scan's. Both residue makers then get the same list,
            // so a difference between their results comes from how they draw.
            count = KeepDrawnOccurrences(&store, occurrences, count, trial % 2 == 0);
            WorkImage fast(page.width(), page.height()), plain(page.width(), page.height());
            // A fill that is neither black nor white brings out a plain path that relies on what
            // the canvas held before.
            WorkImage canvas(page.width(), page.height(), 0x33);
            for (uint32_t y = 0; y < page.height(); ++y) {
                // Each maker turns the marks it is given into the residue in place, so each needs
                // a copy of its own.
                memcpy(fast.image.rows[y], marks.image.rows[y], page.width());
                memcpy(plain.image.rows[y], marks.image.rows[y], page.width());
            }
            MakeResidue(&page.image, &fast.image, nullptr, &store, occurrences, count);
            MakeResidueOnCanvas(&page.image, &plain.image, &canvas.image, &store, occurrences,
                                count);
            EXPECT_EQ(Pixels(fast), Pixels(plain));
            // The scan hands the occurrence list over to its caller, so it is freed here in each
            // round, as the store is released.
            KernelFree(occurrences, __LINE__, L"tests/encode/symbol_extraction_test");
            ClassStoreRelease(&store);
        }
    }
}

// A scan that fails at any allocation (the symbol source, the class store,
// the occurrence list, a tracer's stack) still gives the page back whole.
TEST_F(ExtractionTest, FailedScansLeaveThePageUnchanged) {
    std::mt19937 random(9);
    WorkImage page = RandomGlyphPage(random, 200, 60);
    // A comb: more runs than the tracer's frame stack holds.
    for (uint32_t x = 0; x < 200; ++x) page.Set(x, 58, true), page.Set(x, 59, x % 2 == 0);
    // Taken after the comb has been drawn, so that the comb is part of what a failed scan must
    // restore.
    Bytes before = Pixels(page);
    ExtractionSettings settings = GlyphPageSettings(page, 2, 3);
    bool succeeded = false;
    // Round n makes the nth allocation fail. The loop ends with the first scan that succeeds,
    // which means it needed fewer than n allocations and each earlier one has had its turn. The
    // bound of 200 stops a scan that keeps failing, and the check after the loop then reports it.
    for (uint64_t failing = 1; !succeeded && failing < 200; ++failing) {
        SCOPED_TRACE(failing);
        WorkImage marks(page.width(), page.height());
        SymbolClassStore store;
        ClassStoreInit(&store);
        ClassInstance* occurrences = nullptr;
        uint32_t count = 0;
        KernelTestFailAllocation(failing);
        FilterResult result = ExtractPageSymbols(&page.image, &marks.image, &settings, &store, 1,
                                                 &occurrences, &count, nullptr, nullptr);
        // The failure is lifted straight after the call, so the checks, the release and the next
        // round's setup do not run into it.
        KernelTestReset();
        succeeded = result == FR_SUCCESS;
        if (!succeeded) {
            EXPECT_EQ(result, FR_NO_MEMORY);
            EXPECT_EQ(occurrences, nullptr);
        }
        // The same page is scanned again in the next round, so a change left behind by one failure
        // would spoil the rounds after it; hence the assertion that ends the test.
        ASSERT_EQ(Pixels(page), before);
        KernelFree(occurrences, __LINE__, L"tests/encode/symbol_extraction_test");
        ClassStoreRelease(&store);
    }
    EXPECT_TRUE(succeeded);
}

TEST_F(ExtractionTest, PreparationGroupsByHeightInOrderOfAppearance) {
    // Four classes of heights 12, 9, 12, 30 side by side on one source; the
    // first class's rectangle also holds a foreign pixel.
    WorkImage source(60, 40);
    // The boxes are 5, 3, 8 and 4 wide. Two share the height 12 but not the width, so the four
    // found four classes, of which two must land in the same height class.
    const PixelRect rects[4] = {{0, 0, 5, 12}, {10, 0, 13, 9}, {20, 0, 28, 12}, {30, 0, 34, 30}};
    for (const PixelRect& r : rects) {
        // The left column of each box is black from top to bottom, which fixes the first bitmap's
        // pixel 0 as black and pixel 1 as white for the checks below.
        for (int32_t y = r.top; y < r.bottom; ++y) source.Set(r.left, y, true);
    }
    // This is the bottom right pixel of the first box, apart from its line. In a bitmap 5 wide it
    // lies at 11 * 5 + 4 = 59, the last byte.
    source.Set(4, 11, true);
    SymbolClassStore store;
    ClassStoreInit(&store);
    for (const PixelRect& r : rects) {
        uint32_t index = 0;
        // Adding takes the pixels from the probe, so each box has to be loaded before its class is
        // added.
        ASSERT_EQ(ClassStoreLoadProbe(&store, &source.image, r), FR_SUCCESS);
        ASSERT_EQ(ClassStoreAdd(&store, 1, &index), FR_SUCCESS);
    }
    const uint32_t list[4] = {0, 1, 2, 3};
    // The first four are the places the classes came from; the last two repeat classes 2 and 1
    // elsewhere, with boxes of the same size, 8 x 12 and 3 x 9.
    ClassInstance occurrences[] = {{{0, 0, 5, 12}, 0},   {{10, 0, 13, 9}, 1},
                                   {{20, 0, 28, 12}, 2}, {{30, 0, 34, 30}, 3},
                                   {{40, 5, 48, 17}, 2}, {{50, 1, 53, 10}, 1}};
    Extraction out;
    ASSERT_EQ(PrepareDictionary(&out.classes, &out.classCount, &store, list, 4, &out.instances,
                                &out.instanceCount, occurrences, 6),
              FR_SUCCESS);
    ASSERT_EQ(out.classCount, 3u);
    // The groups stand in the order in which their heights first appear, so 12 comes before 9 and
    // nothing is sorted by size.
    EXPECT_EQ(out.classes[0].height, 12);
    EXPECT_EQ(out.classes[1].height, 9);
    EXPECT_EQ(out.classes[2].height, 30);
    ASSERT_EQ(out.classes[0].count, 2u);
    EXPECT_EQ(out.classes[0].widths[0], 5);
    EXPECT_EQ(out.classes[0].widths[1], 8);
    // Numbers run through the height classes in turn: height 12 holds classes 0 and 2 as symbols 0
    // and 1, height 9 holds class 1 as symbol 2, and height 30 holds class 3 as symbol 3. The
    // occurrences are of classes 0, 1, 2, 3, 2, 1, which gives this row.
    const int32_t numbers[] = {0, 2, 1, 3, 1, 2};
    ASSERT_EQ(out.instanceCount, 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out.instances[i].symbolNumber, numbers[i]) << "occurrence " << i;
        EXPECT_EQ(out.instances[i].x, occurrences[i].rect.left);
        EXPECT_EQ(out.instances[i].y, occurrences[i].rect.top);
        EXPECT_EQ(out.instances[i].width, occurrences[i].rect.right - occurrences[i].rect.left);
        EXPECT_EQ(out.instances[i].height, occurrences[i].rect.bottom - occurrences[i].rect.top);
    }
    // A symbol bitmap has one byte per pixel, 1 for black, with rows as long as the symbol is
    // wide.
    const uint8_t* first = out.classes[0].bitmaps[0];
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(first[11 * 5 + 4], 1) << "the foreign pixel is kept with the class";

    // Nothing to prepare, an occurrence of no class or of a class not
    // listed: refused.
    Extraction none;
    EXPECT_EQ(PrepareDictionary(&none.classes, &none.classCount, &store, list, 0, &none.instances,
                                &none.instanceCount, occurrences, 6),
              FR_INVALID_PARAMETER);
    // The store holds classes 0 to 3, so 4 names none of them.
    ClassInstance stray{{0, 0, 5, 12}, 4};
    EXPECT_EQ(PrepareDictionary(&none.classes, &none.classCount, &store, list, 4, &none.instances,
                                &none.instanceCount, &stray, 1),
              FR_INVALID_PARAMETER);
    // With the list cut to three entries, class 3 still exists in the store but has no symbol
    // number, and the fourth occurrence refers to it.
    EXPECT_EQ(PrepareDictionary(&none.classes, &none.classCount, &store, list, 3, &none.instances,
                                &none.instanceCount, occurrences, 6),
              FR_INVALID_PARAMETER);
    ClassStoreRelease(&store);
}

} // namespace

// The packed residue the save codes is the working-image residue bit for
// bit, and the dictionary and instances are the same, with and without
// drops and singletons; a failure at any allocation hands out nothing and
// gives the page back whole.
TEST_F(ExtractionTest, PackedResidueMatchesTheWorkingImageResidue) {
    std::mt19937 random(13);
    for (int trial = 0; trial < 6; ++trial) {
        // Steps of 9 change the width's remainder by 8 from trial to trial: 157 leaves 5, 166
        // leaves 6, 175 leaves 7, and 184 ends exactly on a byte.
        WorkImage page = RandomGlyphPage(random, 157 + 9 * trial, 83);
        for (auto [noise, diffMin, flags] :
             {std::tuple{0u, 0u, 0u}, {4u, 0u, kRetainSingletons}, {2u, 3u, 0u}}) {
            SCOPED_TRACE(::testing::Message() << trial << " " << noise << " " << diffMin);
            ExtractionSettings settings = GlyphPageSettings(page, noise, diffMin);
            settings.flags = flags;
            WorkImage residue(page.width(), page.height());
            Extraction bytes, packed;
            ASSERT_EQ(ExtractSymbols(&page.image, &residue.image, &settings, &bytes.classes,
                                     &bytes.classCount, &bytes.instances, &bytes.instanceCount),
                      FR_SUCCESS);
            PackedImage bits{};
            ASSERT_EQ(ExtractSymbolsPacked(&page.image, &bits, &settings, &packed.classes,
                                           &packed.classCount, &packed.instances,
                                           &packed.instanceCount),
                      FR_SUCCESS);
            ASSERT_EQ(bits.width, page.width());
            ASSERT_EQ(bits.height, page.height());
            for (uint32_t y = 0; y < page.height(); ++y) {
                // The leftmost pixel is the highest bit of a byte: x = 10 is in byte 1, shifted
                // down by 7 - 2 = 5. A set bit is black, while the working image has 0 for black,
                // hence the comparison with zero.
                const uint8_t* row = bits.bits + (size_t)y * bits.stride;
                for (uint32_t x = 0; x < page.width(); ++x)
                    ASSERT_EQ((row[x / 8] >> (7 - x % 8) & 1) != 0, residue.image.rows[y][x] == 0)
                        << x << "," << y;
                // The pixel loop above does not look at these bits. At a width of 157 a row needs
                // 20 bytes, so at least bits 157 to 159 are left over and must be clear.
                for (uint32_t x = page.width(); x < 8 * (uint32_t)bits.stride; ++x)
                    ASSERT_EQ(row[x / 8] >> (7 - x % 8) & 1, 0) << "bits past the width";
            }
            EXPECT_EQ(packed.SymbolCount(), bytes.SymbolCount());
            // Asserted, because the loop below reads both lists by the same index.
            ASSERT_EQ(packed.instanceCount, bytes.instanceCount);
            for (uint32_t i = 0; i < bytes.instanceCount; ++i) {
                EXPECT_EQ(packed.instances[i].symbolNumber, bytes.instances[i].symbolNumber);
                EXPECT_EQ(packed.instances[i].x, bytes.instances[i].x);
                EXPECT_EQ(packed.instances[i].y, bytes.instances[i].y);
            }
            PackedImageRelease(&bits);
        }
    }
    WorkImage page = RandomGlyphPage(random, 120, 50);
    Bytes before = Pixels(page);
    ExtractionSettings settings = GlyphPageSettings(page, 2, 3);
    bool succeeded = false;
    // The allocations are failed one after another, as for the scan alone, but here the run also
    // takes in the class store, the dictionary and the packed residue, so the bound is higher.
    for (uint64_t failing = 1; !succeeded && failing < 300; ++failing) {
        SCOPED_TRACE(failing);
        Extraction out;
        PackedImage bits{};
        KernelTestFailAllocation(failing);
        FilterResult result =
            ExtractSymbolsPacked(&page.image, &bits, &settings, &out.classes, &out.classCount,
                                 &out.instances, &out.instanceCount);
        KernelTestReset();
        succeeded = result == FR_SUCCESS;
        if (!succeeded) {
            EXPECT_EQ(result, FR_NO_MEMORY);
            // A failed call must not leave a partly built result with the caller: both the
            // residue's bits and the instance list have to be null.
            EXPECT_EQ(bits.bits, nullptr);
            EXPECT_EQ(out.instances, nullptr);
        }
        ASSERT_EQ(Pixels(page), before);
        // Released in failed rounds as well, where the image is empty.
        PackedImageRelease(&bits);
    }
    EXPECT_TRUE(succeeded);
}

// The extraction on packed planes, from rows, gives what the working-image
// extraction gives (its texture map found from the rows): the same
// residue, symbols and instances, with and without drops and singletons;
// a failing read or allocation hands out nothing and leaves nothing live.
TEST_F(ExtractionTest, ExtractionFromRowsMatchesTheWorkingImagePath) {
    std::mt19937 random(21);
    for (int trial = 0; trial < 6; ++trial) {
        WorkImage page = RandomGlyphPage(random, 151 + 11 * trial, 89);
        // A dithered patch, so the texture map keeps some specks whole.
        for (uint32_t y = 50; y < 80; ++y)
            for (uint32_t x = 20; x < 70; ++x) page.Set(x, y, (x * 7 + y * 3) % 5 == 0);
        for (auto [noise, diffMin, flags] :
             {std::tuple{0u, 0u, 0u}, {4u, 0u, kRetainSingletons}, {2u, 3u, 0u}}) {
            SCOPED_TRACE(::testing::Message() << trial << " " << noise << " " << diffMin);
            ExtractionSettings settings = GlyphPageSettings(page, noise, diffMin);
            settings.flags = flags;
            TextureMap texture{};
            // The working-image path takes its texture map from the caller, so it is made here,
            // with the same 1.0 that the row-fed call gets. It is needed only where noise or small
            // differences may be dropped.
            if (noise != 0 || diffMin != 0) {
                ASSERT_EQ(FindTexture(&page.image, 1.0, &texture), FR_SUCCESS);
                settings.texture = &texture;
            }
            WorkImage residue(page.width(), page.height());
            Extraction bytes, packed;
            ASSERT_EQ(ExtractSymbols(&page.image, &residue.image, &settings, &bytes.classes,
                                     &bytes.classCount, &bytes.instances, &bytes.instanceCount),
                      FR_SUCCESS);
            TextureMapRelease(&texture);
            RowsOfPage rows(page);
            PackedImage bits{};
            ASSERT_EQ(ExtractSymbolsFromRows(&rows.rows, 1.0, &settings, &bits, &packed.classes,
                                             &packed.classCount, &packed.instances,
                                             &packed.instanceCount),
                      FR_SUCCESS);
            for (uint32_t y = 0; y < page.height(); ++y)
                for (uint32_t x = 0; x < page.width(); ++x)
                    ASSERT_EQ(PackedPixel(bits.bits + (size_t)y * bits.stride, x) != 0,
                              residue.image.rows[y][x] == 0)
                        << x << "," << y;
            // The symbol numbers must agree before bitmaps are fetched by number from both
            // extractions.
            ASSERT_EQ(packed.SymbolCount(), bytes.SymbolCount());
            for (uint32_t n = 0; n < bytes.SymbolCount(); ++n) {
                int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
                const uint8_t* a = bytes.Bitmap(n, &w1, &h1);
                const uint8_t* b = packed.Bitmap(n, &w2, &h2);
                // The sizes are asserted first, because memcmp below reads w1 * h1 bytes from both
                // bitmaps.
                ASSERT_EQ(std::pair(w1, h1), std::pair(w2, h2)) << "symbol " << n;
                EXPECT_EQ(memcmp(a, b, (size_t)w1 * (size_t)h1), 0) << "symbol " << n;
            }
            ASSERT_EQ(packed.instanceCount, bytes.instanceCount);
            for (uint32_t i = 0; i < bytes.instanceCount; ++i) {
                EXPECT_EQ(packed.instances[i].symbolNumber, bytes.instances[i].symbolNumber);
                EXPECT_EQ(packed.instances[i].x, bytes.instances[i].x);
                EXPECT_EQ(packed.instances[i].y, bytes.instances[i].y);
            }
            PackedImageRelease(&bits);
        }
    }
    WorkImage page = RandomGlyphPage(random, 120, 50);
    for (uint32_t x = 0; x < 120; ++x) page.Set(x, 48, true), page.Set(x, 49, x % 2 == 0);
    ExtractionSettings settings = GlyphPageSettings(page, 2, 3);
    // The page has 50 rows, yet a failure at read 99 is expected to be reached, so the rows are
    // gone through more than once. The chosen reads lie at the start, in the middle and at the end
    // of the first pass and at both ends of the second, and the same result is expected for each.
    for (int failAt : {0, 30, 49, 50, 99}) {
        RowsOfPage rows(page);
        rows.failAt = failAt;
        Extraction out;
        PackedImage bits{};
        EXPECT_EQ(ExtractSymbolsFromRows(&rows.rows, 1.0, &settings, &bits, &out.classes,
                                         &out.classCount, &out.instances, &out.instanceCount),
                  -77)
            << "read " << failAt;
        EXPECT_EQ(bits.bits, nullptr);
    }
    bool succeeded = false;
    for (uint64_t failing = 1; !succeeded && failing < 300; ++failing) {
        SCOPED_TRACE(failing);
        // The row source is made anew in each round, so a run that broke off half way leaves no
        // reading position behind for the next.
        RowsOfPage rows(page);
        Extraction out;
        PackedImage bits{};
        KernelTestFailAllocation(failing);
        FilterResult result =
            ExtractSymbolsFromRows(&rows.rows, 1.0, &settings, &bits, &out.classes, &out.classCount,
                                   &out.instances, &out.instanceCount);
        KernelTestReset();
        succeeded = result == FR_SUCCESS;
        if (!succeeded) {
            EXPECT_EQ(result, FR_NO_MEMORY);
            EXPECT_EQ(bits.bits, nullptr);
            EXPECT_EQ(out.instances, nullptr);
        }
        PackedImageRelease(&bits);
    }
    // Without this check a run that failed in each of the 299 rounds would pass unnoticed, as the
    // loop would simply stop at its bound.
    EXPECT_TRUE(succeeded);
}
