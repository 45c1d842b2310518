#include "TestPages.h"

#include <algorithm>
#include <cmath>

namespace {

struct Random {
    uint32_t state;
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 0x9E3779B9u) {}
    uint32_t Next() { // xorshift32
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

TestPage Blank(uint32_t width, uint32_t height) {
    TestPage page;
    page.width = width;
    page.height = height;
    page.ink.assign((size_t)width * height, 0);
    return page;
}

// Glyph shapes, each drawn at twice the art's size.
const std::vector<std::vector<std::string>> kGlyphs = {
    {"..####..", ".##..##.", "##....##", "##....##", "##....##", "##....##", ".##..##.",
     "..####.."},
    {"###.....", ".##.....", ".##.....", ".##.....", ".##.....", ".##.....", ".##.....",
     "####...."},
    {"##.###..", "###..##.", "##....##", "##....##", "##....##", "##....##", "##....##",
     "##....##"},
    {"##....##", "##....##", ".##..##.", ".##..##.", "..####..", "..####..", "...##...",
     "...##..."},
};
constexpr uint32_t kGlyphScale = 2, kGlyphAdvance = 20, kLinePitch = 40, kMargin = 40;

void DrawGlyph(TestPage& page, uint32_t x, uint32_t y, const std::vector<std::string>& art) {
    for (uint32_t r = 0; r < art.size() * kGlyphScale; ++r) {
        for (uint32_t c = 0; c < art[0].size() * kGlyphScale; ++c) {
            if (art[r / kGlyphScale][c / kGlyphScale] == '#')
                page.ink[(size_t)(y + r) * page.width + x + c] = 1;
        }
    }
}

// True when no black pixel of page lies within distance (in x and in y) of
// the box [x, x + w) x [y, y + h).
bool ClearAround(const TestPage& page, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                 uint32_t distance) {
    uint32_t left = x > distance ? x - distance : 0, top = y > distance ? y - distance : 0;
    uint32_t right = std::min(page.width, x + w + distance);
    uint32_t bottom = std::min(page.height, y + h + distance);
    for (uint32_t yy = top; yy < bottom; ++yy)
        for (uint32_t xx = left; xx < right; ++xx)
            if (page.Black(xx, yy)) return false;
    return true;
}

} // namespace

uint64_t TestPage::BlackCount() const {
    uint64_t count = 0;
    for (uint8_t value : ink) count += value != 0;
    return count;
}

TestPage DitheredRamp(uint32_t width, uint32_t height) {
    TestPage page = Blank(width, height);
    // Errors of this row and the next, one column of margin on each side.
    std::vector<int32_t> current(width + 2, 0), next(width + 2, 0);
    for (uint32_t y = 0; y < height; ++y) {
        std::fill(next.begin(), next.end(), 0);
        for (uint32_t x = 0; x < width; ++x) {
            int32_t darkness = width > 1 ? (int32_t)(255u * x / (width - 1)) : 0;
            int32_t value = darkness + current[x + 1] / 16;
            bool black = value >= 128;
            page.ink[(size_t)y * width + x] = black;
            int32_t error = value - (black ? 255 : 0);
            current[x + 2] += 7 * error;
            next[x] += 3 * error;
            next[x + 1] += 5 * error;
            next[x + 2] += error;
        }
        std::swap(current, next);
    }
    return page;
}

TestPage HalftonePhoto(uint32_t width, uint32_t height) {
    TestPage page = Blank(width, height);
    const double pi = 3.14159265358979323846, period = 6.0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            double fx = (double)x / width, fy = (double)y / height;
            double tone =
                (fx + fy) / 2 + 0.3 * std::sin(2 * pi * 2 * fx) * std::sin(2 * pi * 1.5 * fy);
            tone = std::clamp(tone, 0.0, 1.0);
            double u = (x + y) / std::sqrt(2.0) / period,
                   v = ((double)x - y) / std::sqrt(2.0) / period;
            double spot = (std::cos(2 * pi * u) + std::cos(2 * pi * v)) / 2;
            page.ink[(size_t)y * width + x] = spot > 1 - 2 * tone;
        }
    }
    return page;
}

DustPage ScannerDust(uint32_t width, uint32_t height, uint32_t seed) {
    DustPage dust;
    dust.clean = Blank(width, height);
    Random random(seed);
    uint32_t glyphSize = 8 * kGlyphScale;
    for (uint32_t y = kMargin; y + glyphSize + kMargin <= height; y += kLinePitch) {
        for (uint32_t x = kMargin; x + glyphSize + kMargin <= width; x += kGlyphAdvance) {
            // Words of three to seven glyphs.
            if (random.Below(6) == 0) continue;
            DrawGlyph(dust.clean, x, y, kGlyphs[random.Below((uint32_t)kGlyphs.size())]);
        }
    }
    dust.page = dust.clean;
    uint32_t tries = (uint32_t)((uint64_t)width * height / 2500);
    for (uint32_t i = 0; i < tries; ++i) {
        uint32_t x = random.Below(width - 1), y = random.Below(height - 1);
        bool two = random.Below(2) == 0, across = random.Below(2) == 0;
        uint32_t w = two && across ? 2 : 1, h = two && !across ? 2 : 1;
        if (!ClearAround(dust.page, x, y, w, h, 12)) continue;
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) dust.page.ink[(size_t)(y + r) * width + x + c] = 1;
        ++dust.specks;
    }
    return dust;
}

TestPage RandomBlobs(uint32_t width, uint32_t height, uint32_t seed) {
    TestPage page = Blank(width, height);
    Random random(seed);
    for (uint32_t y = 1; y + 7 <= height; y += 8) {
        for (uint32_t x = 1; x + 7 <= width; x += 8) {
            uint64_t bits = (uint64_t)random.Next() << 32 | random.Next();
            for (uint32_t i = 0; i < 36; ++i)
                page.ink[(size_t)(y + i / 6) * width + x + i % 6] = bits >> i & 1;
        }
    }
    return page;
}

std::vector<uint8_t> PbmBytes(const TestPage& page) {
    std::string header =
        "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    size_t stride = (page.width + 7) / 8;
    for (uint32_t y = 0; y < page.height; ++y) {
        std::vector<uint8_t> row(stride, 0);
        for (uint32_t x = 0; x < page.width; ++x)
            if (page.Black(x, y)) row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    return bytes;
}
