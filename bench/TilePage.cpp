// jbg2-bench-tile IN.pbm WIDTH HEIGHT OUT.pbm: a WIDTH x HEIGHT page made
// of copies of IN side by side and row under row (the last ones cut), for
// bench/compare.sh's memory rows on a page far larger than a scan.
#include "HostImage.h"
#include "PbmFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s IN.pbm WIDTH HEIGHT OUT.pbm\n", argv[0]);
        return 2;
    }
    uint32_t width = (uint32_t)std::strtoul(argv[2], nullptr, 10);
    uint32_t height = (uint32_t)std::strtoul(argv[3], nullptr, 10);
    if (width < 1 || height < 1 || width > 100000 || height > 100000) {
        std::fprintf(stderr, "%s: width and height must be 1 to 100000\n", argv[0]);
        return 2;
    }
    HostImage tile, page;
    std::string error;
    if (!ReadPbm(argv[1], &tile, &error) || tile.width == 0 || tile.height == 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.empty() ? "an empty page" : error.c_str());
        return 1;
    }
    if (!page.Reset(width, height)) {
        std::fprintf(stderr, "%s: a %ux%u page cannot be held\n", argv[0], width, height);
        return 1;
    }
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (tile.Get(x % tile.width, y % tile.height)) page.Set(x, y, true);
    page.xResolution = tile.xResolution;
    page.yResolution = tile.yResolution;
    if (!WritePbm(argv[4], page, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    return 0;
}
