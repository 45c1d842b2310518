#include "CliSupport.h"

#include "HostLoad.h"
#include "base/Types.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>

void WriteImages(const std::string& path, const std::vector<HostImage>& pages) {
    std::string error;
    EXPECT_TRUE(WriteImageFile(path, ImageFormat::Unknown, pages, ExistingFile::Replace, &error))
        << error;
}

std::vector<HostImage> ReadImages(const std::string& path) {
    ImageReadResult result;
    std::string error;
    EXPECT_TRUE(ReadImageFile(path, ImageFormat::Unknown, &result, &error)) << error;
    return result.pages;
}

HostImage DecodedPage(const std::string& path) {
    HostImage page;
    int32_t result = HostLoad(Module(), path, HostLoadOptions{}, &page);
    EXPECT_EQ(result, FR_SUCCESS) << path << ": " << DescribeResult(result);
    return page;
}

HostImage WithResolution(HostImage image, uint32_t x, uint32_t y) {
    image.xResolution = x;
    image.yResolution = y;
    return image;
}

HostImage GlyphPage(uint32_t seed, uint32_t width, uint32_t height) {
    // Three 9 x 11 glyphs: a ring, a bar with a foot and a cross.
    auto glyph = [](int kind, uint32_t x, uint32_t y) {
        switch (kind) {
        case 0:
            return (x == 0 || x == 8 || y == 0 || y == 10) && !(x == 0 && y == 0);
        case 1:
            return x == 4 || (y == 10 && x < 8);
        default:
            return x == 4 || y == 5 || x == y;
        }
    };
    std::mt19937 random(seed);
    HostImage page;
    EXPECT_TRUE(page.Reset(width, height));
    for (uint32_t top = 4; top + 11 <= height; top += 16) {
        for (uint32_t left = 3; left + 9 <= width; left += 12) {
            int kind = (int)(random() % 3);
            bool nick = random() % 5 == 0; // one pixel of the copy missing
            for (uint32_t y = 0; y < 11; ++y)
                for (uint32_t x = 0; x < 9; ++x)
                    if (glyph(kind, x, y) && !(nick && x == 4 && y == 3))
                        page.Set(left + x, top + y, true);
        }
    }
    for (int speck = 0; speck < 6; ++speck) page.Set(random() % width, random() % height, true);
    return page;
}

HostImage ShapesPage(uint32_t shapeSeed, uint32_t shapes, uint32_t layoutSeed, uint32_t width,
                     uint32_t height) {
    // Each glyph a skyline: a column of 1 to 11 pixels up from the bottom
    // row in each of its 9 columns, so that it is one object.
    std::mt19937 shapeRandom(shapeSeed);
    std::vector<std::array<uint32_t, 9>> heights(shapes);
    for (auto& glyph : heights)
        for (uint32_t& h : glyph) h = 1 + shapeRandom() % 11;
    std::mt19937 random(layoutSeed);
    HostImage page;
    EXPECT_TRUE(page.Reset(width, height));
    for (uint32_t top = 4; top + 11 <= height; top += 16) {
        for (uint32_t left = 3; left + 9 <= width; left += 12) {
            const auto& glyph = heights[random() % shapes];
            uint32_t worn = random() % 27; // a column below 9 loses its top pixel
            for (uint32_t x = 0; x < 9; ++x) {
                uint32_t h = glyph[x] - (x == worn && glyph[x] > 1);
                for (uint32_t y = 11 - h; y < 11; ++y) page.Set(left + x, top + y, true);
            }
        }
    }
    return page;
}

std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Renders RenderPdfPage(const std::string& pdf, int page, uint32_t xDpi, uint32_t yDpi) {
    TempDir dir;
    Renders renders;
    std::string number = std::to_string(page);
    std::string prefix = dir.File("poppler");
    CommandResult poppler =
        RunProgram({"pdftoppm", "-mono", "-rx", std::to_string(xDpi), "-ry", std::to_string(yDpi),
                    "-f", number, "-l", number, "-singlefile", pdf, prefix});
    EXPECT_EQ(poppler.status, 0) << poppler.err;
    std::string error;
    EXPECT_TRUE(ReadPbm(prefix + ".pbm", &renders.poppler, &error)) << error;
    if (xDpi != yDpi) return renders;
    std::string mupdf = dir.File("mupdf.pbm");
    CommandResult drawn =
        RunProgram({"mutool", "draw", "-q", "-r", std::to_string(xDpi), "-o", mupdf, pdf, number});
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_TRUE(ReadPbm(mupdf, &renders.mupdf, &error)) << error;
    renders.haveMupdf = true;
    return renders;
}
