// Complete text-mode files, written with the module's extraction and segment
// writers, decoded by jbig2dec: lossless settings give back the source bit
// for bit, lossy ones change only what they may drop. And every allocation
// of extraction, preparation and writing failed in turn.
#include "SaveSupport.h"
#include "TextSupport.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <tuple>

namespace {

// Builds black and white pages in memory, writes them as text-mode files, has jbig2dec decode them
// and compares the result with the source pixel by pixel. MakeAlphabet feeds MakeTextPage, and its
// pages, hand-drawn ones and the ccitt pages read from disk pass through RoundTrip;
// CountDifferences or a scan inside the test then judges the decoded image. The last test leaves
// the decoder out: it counts the allocations of one good run, then repeats the run with a
// different one failing each time. That counter is shared state behind the kernel test hooks, so a
// reset has to come before each run.
class TextRoundTripTest : public KernelCheckedTest {};

// Connected glyph shapes of mixed sizes: a random walk thickened to 2 x 2.
std::vector<std::vector<std::string>> MakeAlphabet(uint32_t seed, int count) {
    std::mt19937 random(seed);
    std::vector<std::vector<std::string>> alphabet;
    for (int g = 0; g < count; ++g) {
        // Widths run from 4 to 21 and heights from 6 to 31. MakeTextPage relies on both upper
        // bounds for its line height and right margin.
        int w = 4 + (int)(random() % 18), h = 6 + (int)(random() % 26);
        std::vector<std::string> art((size_t)h, std::string((size_t)w, '.'));
        int x = (int)(random() % (uint32_t)(w - 1)), y = 0;
        // The smallest glyph, 4 x 6, still gets 8 steps. The walk may revisit pixels, so the ink
        // can be less than the steps suggest and may not reach every edge of the box.
        for (int step = 0; step < w * h / 3; ++step) {
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) art[(size_t)(y + dy)][(size_t)(x + dx)] = '#';
            }
            // Each step moves at most one pixel on each axis, so consecutive 2 x 2 stamps share at
            // least one pixel and the glyph stays in one piece. Clamping to w - 2 and h - 2 keeps
            // the stamp's second column and row inside the art.
            x = std::clamp(x + (int)(random() % 3) - 1, 0, w - 2);
            y = std::clamp(y + (int)(random() % 3) - 1, 0, h - 2);
        }
        alphabet.push_back(art);
    }
    return alphabet;
}

// Lines of text from the alphabet, kerned so that neighbouring boxes
// overlap, with rules through some lines and specks between them. Drawing
// only sets black pixels, so overlapping glyphs merge as ink does.
WorkImage MakeTextPage(uint32_t seed, uint32_t width, uint32_t height) {
    std::mt19937 random(seed);
    // The alphabet has its own generator, seeded one higher, so the page layout does not replay
    // the numbers that shaped the glyphs.
    auto alphabet = MakeAlphabet(seed + 1, 24);
    WorkImage page(width, height);
    auto ink = [&](uint32_t x, uint32_t y, const std::vector<std::string>& art) {
        for (uint32_t r = 0; r < art.size(); ++r) {
            for (uint32_t c = 0; c < art[r].size(); ++c) {
                if (art[r][c] == '#' && x + c < width && y + r < height)
                    page.Set(x + c, y + r, true);
            }
        }
    };
    // Lines start at 10, 54, 98 and so on while 40 rows remain below the start; a height of 100
    // gives two lines, at 10 and 54.
    for (uint32_t line = 10; line + 40 < height; line += 44) {
        uint32_t x = 5;
        while (x + 25 < width) {
            const auto& glyph = alphabet[random() % alphabet.size()];
            // Glyphs of different heights share a baseline: their last row is line + 31. The
            // tallest has 31 rows, so base is at least line + 1 and the unsigned subtraction
            // cannot wrap.
            uint32_t base = line + 32 - (uint32_t)glyph.size();
            ink(x, base, glyph);
            // The advance is the glyph width plus -2 to 2, so boxes overlap by two columns, by
            // one, touch, or leave a gap of one or two. The narrowest glyph still advances by 2,
            // so the loop ends.
            x += (uint32_t)glyph[0].size() - 2 + random() % 5; // kerned: boxes overlap
            if (random() % 9 == 0) x += 12;
        }
        if (random() % 3 == 0) {
            // The rule crosses the full page width at line + 20, joining into one object the
            // glyphs whose ink it touches.
            for (uint32_t c = 0; c < width; ++c) page.Set(c, line + 20, true);
        }
    }
    for (int s = 0; s < 150; ++s) page.Set(random() % width, random() % height, true);
    return page;
}

ExtractSettings TextSettings() {
    ExtractSettings s;
    s.minPixels = 4;
    s.maxPixels = 4000;
    s.minWidth = 2;
    s.minHeight = 2;
    s.maxWidth = 120;
    s.maxHeight = 120;
    s.matchPercent = 10;
    return s;
}

// Writes the page in text mode and decodes it with jbig2dec.
HostImage RoundTrip(const WorkImage& page, const ExtractSettings& settings,
                    TextFileSizes* sizes = nullptr, uint8_t sdTemplate = 0) {
    TempDir dir;
    std::string path = dir.File("page.jb2");
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failure
    // here the caller still receives an image, possibly an empty one, and carries on.
    EXPECT_EQ(WriteTextModeFile(path, page, settings, sizes, sdTemplate), FR_SUCCESS);
    HostImage decoded;
    std::string error;
    EXPECT_TRUE(DecodeWithJbig2dec(path, false, &decoded, &error)) << error;
    return decoded;
}

// Walks the dimensions of b alone, so a differing size of a is not counted as a difference;
// compare the sizes first where that matters.
uint64_t CountDifferences(const HostImage& a, const WorkImage& b) {
    uint64_t count = 0;
    for (uint32_t y = 0; y < b.height(); ++y) {
        for (uint32_t x = 0; x < b.width(); ++x) count += a.Get(x, y) != b.Black(x, y);
    }
    return count;
}

TEST_F(TextRoundTripTest, GeneratedPagesDecodeExactlyThroughJbig2dec) {
    ExtractSettings anyMatch; // every object a symbol
    anyMatch.matchPercent = 100;
    ExtractSettings retained = TextSettings();
    retained.flags = kRetainSingletons;
    struct Case {
        const char* name;
        uint32_t seed, width, height;
        ExtractSettings settings;
        uint8_t sdTemplate;
    } cases[] = {
        {"text, template 0", 1, 600, 400, TextSettings(), 0},
        {"text, template 1", 2, 500, 300, TextSettings(), 1},
        {"text, template 2", 3, 500, 300, TextSettings(), 2},
        {"text, template 3", 4, 500, 300, TextSettings(), 3},
        {"every object a symbol, any match", 5, 400, 300, anyMatch, 0},
        {"singletons retained", 6, 400, 300, retained, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkImage page = MakeTextPage(c.seed, c.width, c.height);
        const ExtractSettings& settings = c.settings;
        TextFileSizes sizes;
        HostImage decoded = RoundTrip(page, settings, &sizes, c.sdTemplate);
        EXPECT_GT(sizes.dictionary, 0u);
        // ASSERT, because the pixel comparison below reads the decoded image at the page's
        // coordinates.
        ASSERT_EQ(decoded.width, page.width());
        ASSERT_EQ(decoded.height, page.height());
        EXPECT_EQ(CountDifferences(decoded, page), 0u);
    }
}

TEST_F(TextRoundTripTest, PagesWithoutSymbolsOrWithoutResidue) {
    // A blank page; and a page whose every pixel the symbols carry.
    WorkImage blank(50, 20);
    WorkImage twins(50, 20);
    // The shape has 8 pixels in a 3 x 3 box, above the minimums of TextSettings, and appears
    // twice.
    DrawArt(twins, 3, 3, {"###", "#.#", "###"});
    DrawArt(twins, 20, 8, {"###", "#.#", "###"});
    for (const WorkImage* page : {&blank, &twins}) {
        TextFileSizes sizes;
        HostImage decoded = RoundTrip(*page, TextSettings(), &sizes);
        EXPECT_EQ(sizes.residue, 0u) << "no generic region";
        // Comparing addresses tells the cases apart: the twins must yield a dictionary, the blank
        // page none.
        EXPECT_EQ(sizes.dictionary != 0, page == &twins);
        EXPECT_EQ(CountDifferences(decoded, *page), 0u);
    }
}

TEST_F(TextRoundTripTest, LossySettingsChangeOnlyWhatTheyMayDrop) {
    // Copies of one glyph, some with a one-pixel hole (a difference blob of
    // 1), some with a two-pixel hole (kept); specks of 2 pixels (noise) and
    // 3 pixels (kept).
    const std::vector<std::string> glyph = {"#######", "#######", "#######", "#######",
                                            "#######", "#######", "#######"};
    WorkImage page(200, 60);
    std::vector<std::pair<uint32_t, uint32_t>> droppable;
    for (uint32_t i = 0; i < 12; ++i) {
        // The twelve glyphs step 16 columns right and cycle through rows 4, 21 and 38. The
        // rightmost ink is at x = 191 and the lowest at y = 51, inside the 200 x 60 page.
        uint32_t x = 4 + 16 * i, y = 4 + (i % 3) * 17;
        DrawArt(page, x, y, glyph);
        if (i % 3 == 1) {
            // Dropping this difference fills the hole, so the decoded pixel is expected to be
            // black, whereas a dropped speck turns white.
            page.Set(x + 3, y + 3, false);
            droppable.push_back({x + 3, y + 3});
        }
        if (i % 3 == 2) {
            page.Set(x + 2, y + 2, false);
            page.Set(x + 3, y + 2, false);
        }
        DrawArt(page, x + 9, y + 10, {"##"});
        droppable.push_back({x + 9, y + 10});
        droppable.push_back({x + 10, y + 10});
        DrawArt(page, x + 9, y + 13, {"###"});
    }
    ExtractSettings settings = TextSettings();
    // Puts the limit between the glyphs, with 47 to 49 pixels, and the specks, with 2 or 3, so
    // that specks are handled as noise or residue and not as symbols.
    settings.minPixels = 10;
    settings.noiseMaxPixels = 2;
    settings.diffMinPixels = 2;
    HostImage decoded = RoundTrip(page, settings);
    // The scan below collects changes row by row, but the drawing loop does not: the hole at (23,
    // 24) is recorded before the speck at (61, 14). Sorting by y, then x, lets the two lists
    // compare directly.
    std::sort(droppable.begin(), droppable.end(), [](auto a, auto b) {
        return std::tie(a.second, a.first) < std::tie(b.second, b.first);
    });
    std::vector<std::pair<uint32_t, uint32_t>> changed;
    for (uint32_t y = 0; y < page.height(); ++y) {
        for (uint32_t x = 0; x < page.width(); ++x) {
            if (decoded.Get(x, y) != page.Black(x, y)) changed.push_back({x, y});
        }
    }
    EXPECT_EQ(changed, droppable) << "every droppable pixel dropped, nothing else changed";
}

TEST_F(TextRoundTripTest, CcittPagesDecodeExactlyThroughJbig2dec) {
    for (int n = 1; n <= 8; ++n) {
        std::string source = "/usr/share/jbigkit-testdata/ccitt" + std::to_string(n) + ".jbg";
        SCOPED_TRACE(source);
        HostImage host;
        std::string error;
        ASSERT_TRUE(ReadJbigKit(source, &host, &error)) << error;
        WorkImage page = FromHost(host);
        TextFileSizes sizes;
        HostImage decoded = RoundTrip(page, TextSettings(), &sizes);
        EXPECT_TRUE(decoded.SamePixels(host));
        TempDir dir;
        uint64_t generic = 0;
        // The same page in generic mode gives a size to print beside the text-mode one. The sizes
        // are printed for the reader and not compared.
        EXPECT_EQ(WriteGenericModeFile(dir.File("generic.jb2"), page, &generic), FR_SUCCESS);
        printf("ccitt%d %ux%u: generic %llu, text %llu (dictionary %llu + text region %llu + "
               "residue %llu)\n",
               n, page.width(), page.height(), (unsigned long long)generic,
               (unsigned long long)sizes.total, (unsigned long long)sizes.dictionary,
               (unsigned long long)sizes.text, (unsigned long long)sizes.residue);
    }
}

TEST_F(TextRoundTripTest, CcittPageInLossySettingsLosesOnlySmallThings) {
    HostImage host;
    std::string error;
    ASSERT_TRUE(ReadJbigKit("/usr/share/jbigkit-testdata/ccitt1.jbg", &host, &error)) << error;
    WorkImage page = FromHost(host);
    ExtractSettings settings = TextSettings();
    settings.noiseMaxPixels = 4;
    settings.diffMinPixels = 4;
    HostImage decoded = RoundTrip(page, settings);
    // Every changed pixel lies in an 8-connected blob of changes no larger
    // than the larger of the two limits.
    uint32_t w = page.width(), h = page.height();
    std::vector<uint8_t> changed((size_t)w * h);
    uint64_t total = 0;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            changed[(size_t)y * w + x] = decoded.Get(x, y) != page.Black(x, y);
            total += changed[(size_t)y * w + x];
        }
    }
    uint32_t largest = 0;
    std::vector<std::pair<uint32_t, uint32_t>> stack;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            if (!changed[(size_t)y * w + x]) continue;
            uint32_t blob = 0;
            stack.push_back({x, y});
            // A pixel is cleared when it is pushed, not when popped, so it enters the stack once
            // and blob counts it once.
            changed[(size_t)y * w + x] = 0;
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                ++blob;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Signed 64-bit, so that stepping left from column 0 gives -1 and fails
                        // the range check instead of wrapping.
                        int64_t nx = (int64_t)px + dx, ny = (int64_t)py + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        if (!changed[(size_t)ny * w + (size_t)nx]) continue;
                        changed[(size_t)ny * w + (size_t)nx] = 0;
                        stack.push_back({(uint32_t)nx, (uint32_t)ny});
                    }
                }
            }
            if (blob > largest) largest = blob;
        }
    }
    // Without this the size check would pass trivially on a page where nothing changed.
    EXPECT_GT(total, 0u) << "something was dropped";
    EXPECT_LE(largest, 4u);
}

// Every allocation of an extraction and of writing its file, failed in turn:
// each run ends with FR_NO_MEMORY and leaves nothing live.
TEST_F(TextRoundTripTest, EveryAllocationFailureIsReportedAndReleased) {
    // Glyphs, a residue, and a comb (a bar with 2100 one-pixel teeth) whose
    // tracers need the kernel's stack.
    WorkImage text = MakeTextPage(9, 410, 100);
    WorkImage page(4200, 110);
    for (uint32_t y = 0; y < 110; ++y) {
        for (uint32_t x = 0; x < 4200; ++x) {
            // The bar is row 104 and the teeth hang below it on even columns, two rows deep. Rows
            // 100 to 103 stay blank and keep the comb apart from the text.
            bool comb = y == 104 || ((y == 105 || y == 106) && x % 2 == 0);
            page.Set(x, y, y < 100 ? x < 410 && text.Black(x, y) : comb);
        }
    }
    ExtractSettings settings = TextSettings();
    settings.diffMinPixels = 3;
    TempDir dir;
    std::string path = dir.File("page.jb2");
    // Taken once the page and settings exist, so the blocks they hold belong to the baseline and
    // only those left over by a run show up.
    uint64_t live = KernelLiveBlocks();
    KernelTestReset();
    ASSERT_EQ(WriteTextModeFile(path, page, settings), FR_SUCCESS);
    uint64_t calls = KernelTestAllocationCalls();
    // Guards the loop below, which would run few times or not at all, and so prove little, if the
    // hook counted next to nothing.
    ASSERT_GT(calls, 10u);
    // Page and settings stay the same, so every n up to the count of the good run is expected to
    // be reached. A run that returned success would mean a failed allocation went unreported.
    for (uint64_t n = 1; n <= calls; ++n) {
        // Starts the count afresh, so that n means the nth allocation of this run and not of all
        // runs together.
        KernelTestReset();
        KernelTestFailAllocation(n);
        EXPECT_EQ(WriteTextModeFile(path, page, settings), FR_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(KernelLiveBlocks(), live) << "allocation " << n;
        EXPECT_EQ(KernelOpenFiles(), 0u);
    }
}

} // namespace
