// Region composition a page byte at a time, against the plain per-pixel
// rule, over every alignment, operator and clipping at the page's edges.
#include "TestSupport.h"

#include "decode/Composition.h"
#include "decode/PackedSymbols.h"
#include "decode/PageImage.h"
#include "decode/PixelCombination_inl.h"
#include "decode/RegionInfo.h"
#include "decode/SymbolPlacement.h"

#include <random>

namespace {

struct TestPage {
    std::vector<Bytes> storage;
    std::vector<uint8_t*> rows;
    PageImage page{};
    TestPage(uint32_t width, uint32_t height, std::mt19937& random) {
        for (uint32_t y = 0; y < height; ++y) {
            Bytes row(PageRowBytes(width));
            for (uint8_t& byte : row) byte = (uint8_t)random();
            storage.push_back(row);
        }
        for (Bytes& row : storage) rows.push_back(row.data());
        page.rows = rows.data();
        page.width = width;
        page.height = height;
    }
};

// A symbol packed as a text region's cache packs it, with random bytes in
// the slack: placing must never let them through.
struct Packed {
    Bytes bits;
    PackedSymbol symbol;
    explicit Packed(const SymbolBitmap& bitmap)
        : bits(PackedSymbolBytes(bitmap.width, bitmap.height)) {
        PackSymbolRows(&bitmap, bits.data());
        uint32_t stride = (bitmap.width + 7) / 8;
        for (size_t i = (size_t)stride * bitmap.height; i < bits.size(); ++i) bits[i] = 0xA5;
        symbol = PackedSymbol{bits.data(), bitmap.width, bitmap.height, stride};
    }
};

// The rule itself: each region pixel read-modify-writes its page bit.
void ComposeOneByOne(std::vector<Bytes>* page, uint32_t pageWidth, const std::vector<Bytes>& region,
                     uint32_t x, uint32_t y, uint32_t width, uint32_t op) {
    for (uint32_t i = 0; i < region.size(); ++i) {
        for (uint32_t j = 0; j < width; ++j) {
            uint64_t px = (uint64_t)x + j, py = (uint64_t)y + i;
            if (px >= pageWidth || py >= page->size()) continue;
            uint8_t& byte = (*page)[py][px / 8];
            uint8_t bit = (uint8_t)(0x80 >> (px % 8));
            uint32_t p = (byte & bit) != 0, r = region[i][j];
            uint32_t v = op == 0   ? (p | r)
                         : op == 1 ? (p & r)
                         : op == 2 ? (p ^ r)
                         : op == 3 ? !(p ^ r)
                                   : r;
            byte = v ? (uint8_t)(byte | bit) : (uint8_t)(byte & ~bit);
        }
    }
}

// Sixty-four pixels packed at once, against packing each eight of them.
TEST(ComposeTest, PackingSixtyFourEqualsPackingEachEight) {
    std::mt19937 random(3);
    for (int round = 0; round < 2000; ++round) {
        uint8_t pixels[64];
        uint32_t density = random() % 9; // all white to all black
        for (uint8_t& p : pixels) p = random() % 8 < density ? 1 : 0;
        uint64_t expected = 0;
        for (int k = 0; k < 8; ++k)
            expected |= (uint64_t)PackEight<false>(pixels + 8 * k) << (8 * k);
        ASSERT_EQ(PackSixtyFour(pixels), expected) << "round " << round;
    }
}

TEST(ComposeTest, ByteAtATimeEqualsPixelByPixel) {
    std::mt19937 random(5);
    for (int round = 0; round < 4000; ++round) {
        // Every fourth region wide enough for words of eight page bytes.
        bool wide = round % 4 == 0;
        uint32_t pageWidth = 1 + random() % (wide ? 260 : 70), pageHeight = 1 + random() % 5;
        uint32_t width = random() % (wide ? 240 : 40), height = random() % 6;
        uint32_t x = random() % 80, y = random() % 7;
        if (round % 50 == 0) x = 0xFFFFFFFFu - random() % 16; // never wraps
        uint8_t op = (uint8_t)(random() % 5);
        TestPage page(pageWidth, pageHeight, random);
        page.page.combinationOperatorOverridden = random() % 2;
        page.page.defaultCombinationOperator = random() % 4;
        std::vector<Bytes> region(height, Bytes(width));
        std::vector<const uint8_t*> regionRows;
        for (Bytes& row : region) {
            for (uint8_t& pixel : row) pixel = random() % 2;
            regionRows.push_back(row.data());
        }
        std::vector<Bytes> expected = page.storage;
        uint32_t effective =
            page.page.combinationOperatorOverridden ? op : page.page.defaultCombinationOperator;
        ComposeOneByOne(&expected, pageWidth, region, x, y, width, effective);
        ComposeRegion(&page.page, regionRows.data(), x, y, width, height, op);
        ASSERT_EQ(page.storage, expected)
            << "round " << round << ": page " << pageWidth << "x" << pageHeight << ", region "
            << width << "x" << height << " at " << x << "," << y << ", operator " << effective;
    }
}

// A row given by its changes of colour (as MMR decoding gives it), against
// the same row of pixels composed pixel by pixel: every operator, runs
// long and short, rows of no change and all black, clipped at the page's
// right edge and near 2^32.
TEST(ComposeTest, RunsEqualPixelByPixel) {
    std::mt19937 random(6);
    for (int round = 0; round < 4000; ++round) {
        bool wide = round % 4 == 0;
        uint32_t pageWidth = 1 + random() % (wide ? 300 : 70);
        uint32_t width = random() % (wide ? 280 : 40), x = random() % 80;
        if (round % 50 == 0) x = 0xFFFFFFFFu - random() % 16;
        uint8_t op = (uint8_t)(random() % 5);
        TestPage page(pageWidth, 1, random);
        page.page.combinationOperatorOverridden = random() % 2;
        page.page.defaultCombinationOperator = random() % 4;
        // Runs of random lengths: mostly short, some long.
        Bytes row(width);
        std::vector<uint32_t> changes;
        uint8_t colour = round % 7 == 3 ? 1 : 0;
        uint32_t runMax = round % 3 == 0 ? 40 : 5;
        for (uint32_t c = 0; c < width;) {
            uint32_t run = 1 + random() % runMax;
            for (uint32_t k = 0; k < run && c < width; ++k, ++c) row[c] = colour;
            colour ^= 1;
        }
        for (uint32_t c = 0; c < width; ++c) {
            if (row[c] != (c == 0 ? 0 : row[c - 1])) changes.push_back(c);
        }
        std::vector<Bytes> expected = page.storage;
        uint32_t effective =
            page.page.combinationOperatorOverridden ? op : page.page.defaultCombinationOperator;
        ComposeOneByOne(&expected, pageWidth, {row}, x, 0, width, effective);
        ComposeRuns(&page.page, x, 0, width, changes.data(), (uint32_t)changes.size(), op);
        ASSERT_EQ(page.storage, expected)
            << "round " << round << ": page width " << pageWidth << ", row of " << width << " at "
            << x << ", operator " << effective << ", " << changes.size() << " changes";
    }
}

// A text region combined straight into the page, against the region image
// composed onto it: for SBCOMBOP XOR onto XOR or XNOR (either background)
// and OR onto OR (white background), over random symbols placed with every
// corner, transposed or not, partly or wholly outside the region and page.
TEST(ComposeTest, SymbolsCombinedOntoThePageEqualTheComposedRegion) {
    std::mt19937 random(9);
    struct Combination {
        uint8_t symbolOperator, pageOperator, background;
    } combinations[] = {{2, 2, 0}, {2, 2, 1}, {2, 3, 0}, {2, 3, 1}, {0, 0, 0}};
    for (int round = 0; round < 1500; ++round) {
        Combination c = combinations[round % 5];
        uint32_t pageWidth = 1 + random() % 90, pageHeight = 1 + random() % 40;
        RegionInfo info{(uint32_t)(random() % 100), (uint32_t)(random() % 50),
                        (uint32_t)(random() % 60), (uint32_t)(random() % 30), c.pageOperator};
        TestPage page(pageWidth, pageHeight, random);
        page.page.combinationOperatorOverridden = 1;
        std::vector<Bytes> pixels(4);
        std::vector<SymbolBitmap> symbols(4);
        for (int k = 0; k < 4; ++k) {
            uint32_t w = 1 + random() % 30, h = 1 + random() % 12;
            // Random bytes in the slack too: placing must mask them off.
            pixels[k].resize((size_t)w * h + kSymbolReadSlack);
            for (uint8_t& p : pixels[k]) p = random() % 2;
            symbols[k] = SymbolBitmap{pixels[k].data(), w, h, w * h, w * h};
        }
        struct Placement {
            int symbol;
            uint32_t s, t;
            bool transposed;
            uint8_t corner;
        };
        std::vector<Placement> placements;
        for (int n = 0; n < 12; ++n) {
            uint32_t s = random() % 120, t = random() % 60;
            if (n % 5 == 0) s = 0u - (uint32_t)(random() % 20); // left of the region
            placements.push_back(
                {(int)(random() % 4), s, t, random() % 2 == 1, (uint8_t)(random() % 4)});
        }
        uint32_t visibleWidth = 0, visibleHeight = 0;
        VisibleRegionSize(&page.page, &info, &visibleWidth, &visibleHeight);

        // The region image, composed.
        std::vector<Bytes> expected = page.storage;
        {
            std::vector<Bytes> region(visibleHeight, Bytes(visibleWidth, c.background));
            std::vector<uint8_t*> regionRows;
            for (Bytes& row : region) regionRows.push_back(row.data());
            for (const Placement& p : placements)
                PlaceSymbol(regionRows.data(), visibleWidth, visibleHeight, &symbols[p.symbol], p.s,
                            p.t, p.transposed, p.corner, c.symbolOperator);
            ComposeOneByOne(&expected, pageWidth, region, info.x, info.y, visibleWidth,
                            c.pageOperator);
        }
        // Straight onto the page.
        bool invert = c.symbolOperator == 2 && (c.background != 0) != (c.pageOperator == 3);
        if (invert) InvertPageRect(&page.page, info.x, info.y, visibleWidth, visibleHeight);
        PageTarget target{&page.page, info.x, info.y, visibleWidth, visibleHeight};
        for (const Placement& p : placements) {
            Packed packed(symbols[p.symbol]);
            PlaceSymbolOnPage(&target, &packed.symbol, p.s, p.t, p.transposed, p.corner,
                              c.symbolOperator);
        }
        ASSERT_EQ(page.storage, expected) << "round " << round;
    }
}

// One symbol placed word by word straight onto the page against the plain
// per-pixel rule: every width up to three 56-pixel runs, every bit offset
// in a page byte, clipped at each edge of a region that sits inside the page
// (its right edge inside a byte), wrapped coordinates left of and above it.
TEST(ComposeTest, PackedPlacementEqualsPixelByPixel) {
    std::mt19937 random(13);
    const uint32_t pageWidth = 200, pageHeight = 12;
    // Columns 11-192 and rows 2-10, inside the page; columns 13-199 and rows
    // 2-11, at its right and bottom edges.
    for (const RegionInfo info : {RegionInfo{182, 9, 11, 2, 2}, RegionInfo{187, 10, 13, 2, 2}})
        for (uint32_t width = 1; width <= 170; ++width) {
            uint32_t height = 1 + random() % 6;
            Bytes pixels((size_t)width * height + kSymbolReadSlack);
            for (uint8_t& p : pixels) p = random() % 2;
            SymbolBitmap symbol{pixels.data(), width, height, width * height, width * height};
            Packed packed(symbol);
            const uint32_t edges[] = {0u - width + 1,     0u - 3,         0,         1, 5,
                                      info.width - width, info.width - 1, info.width};
            for (uint32_t offset = 0; offset < 8; ++offset) {
                for (uint32_t s : edges) {
                    for (uint32_t t :
                         {0u - height + 1, 0u, 3u, info.height - height, info.height - 1}) {
                        uint8_t op = (uint8_t)(random() % 2 ? COMBINE_XOR : COMBINE_OR);
                        TestPage page(pageWidth, pageHeight, random);
                        std::vector<Bytes> expected = page.storage;
                        {
                            std::vector<Bytes> region(info.height, Bytes(info.width, 0));
                            std::vector<uint8_t*> rows;
                            for (Bytes& row : region) rows.push_back(row.data());
                            PlaceSymbol(rows.data(), info.width, info.height, &symbol, s + offset,
                                        t, false, CORNER_TOPLEFT, op);
                            ComposeOneByOne(&expected, pageWidth, region, info.x, info.y,
                                            info.width, op);
                        }
                        PageTarget target{&page.page, info.x, info.y, info.width, info.height};
                        PlaceSymbolOnPage(&target, &packed.symbol, s + offset, t, false,
                                          CORNER_TOPLEFT, op);
                        ASSERT_EQ(page.storage, expected)
                            << "width " << width << " at " << (int32_t)(s + offset) << ","
                            << (int32_t)t << ", operator " << (int)op;
                    }
                }
            }
        }
}

// Inverting whole rows of a page where nothing is drawn yet sets them to
// the other pixel; the pixels and spare bits come out as inverting them one
// by one does, and a later inversion inverts again.
TEST(ComposeTest, InvertingAnUntouchedPageEqualsInvertingItsPixels) {
    std::mt19937 random(17);
    for (uint32_t width = 1; width <= 40; ++width) {
        for (uint8_t fill : {0x00, 0xFF}) {
            uint32_t height = 6, y = width % 3, rows = 1 + width % 4;
            TestPage pristine(width, height, random), plain(width, height, random);
            for (TestPage* page : {&pristine, &plain})
                for (Bytes& row : page->storage) std::fill(row.begin(), row.end(), fill);
            pristine.page.fill = plain.page.fill = fill;
            pristine.page.pristine = 1;
            for (int twice = 0; twice < 2; ++twice) {
                InvertPageRect(&pristine.page, 0, y, width, rows);
                InvertPageRect(&plain.page, 0, y, width, rows);
                ASSERT_EQ(pristine.storage, plain.storage)
                    << "width " << width << ", fill " << (int)fill << ", inversion " << twice;
            }
        }
    }
}

} // namespace
