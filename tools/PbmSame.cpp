// Tells whether two PBM images hold the same pixels (headers, comments and
// padding bits aside), and where they do not, how many differ and how large
// the largest 8-connected blob of differing pixels is. Exit status 0 when
// they are the same, 1 when not, 2 on errors.
#include "HostImage.h"

#include <cstdio>
#include <utility>
#include <vector>

// The pixel count of the largest 8-connected blob of set cells; clears them.
static uint64_t LargestBlob(std::vector<uint8_t>& cells, uint32_t width, uint32_t height) {
    uint64_t largest = 0;
    std::vector<std::pair<uint32_t, uint32_t>> stack;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            if (!cells[(size_t)y * width + x]) continue;
            cells[(size_t)y * width + x] = 0;
            stack.push_back({x, y});
            uint64_t blob = 0;
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                ++blob;
                for (uint32_t ny = py > 0 ? py - 1 : 0; ny <= py + 1 && ny < height; ++ny) {
                    for (uint32_t nx = px > 0 ? px - 1 : 0; nx <= px + 1 && nx < width; ++nx) {
                        uint8_t& cell = cells[(size_t)ny * width + nx];
                        if (!cell) continue;
                        cell = 0;
                        stack.push_back({nx, ny});
                    }
                }
            }
            if (blob > largest) largest = blob;
        }
    }
    return largest;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: jbg2-pbm-same A.pbm B.pbm\n");
        return 2;
    }
    HostImage a, b;
    std::string error;
    if (!ReadPbm(argv[1], &a, &error) || !ReadPbm(argv[2], &b, &error)) {
        fprintf(stderr, "jbg2-pbm-same: %s\n", error.c_str());
        return 2;
    }
    if (a.width != b.width || a.height != b.height) {
        printf("different sizes: %ux%u and %ux%u\n", a.width, a.height, b.width, b.height);
        return 1;
    }
    uint64_t differing = 0;
    std::vector<uint8_t> cells((size_t)a.width * a.height);
    for (uint32_t y = 0; y < a.height; ++y) {
        for (uint32_t x = 0; x < a.width; ++x) {
            bool differs = a.Get(x, y) != b.Get(x, y);
            cells[(size_t)y * a.width + x] = differs;
            differing += differs;
        }
    }
    if (differing != 0) {
        uint64_t largest = LargestBlob(cells, a.width, a.height);
        printf("%llu of %llu pixels differ (largest connected blob: %llu)\n",
               (unsigned long long)differing, (unsigned long long)a.width * a.height,
               (unsigned long long)largest);
        return 1;
    }
    printf("identical pixels (%ux%u)\n", a.width, a.height);
    return 0;
}
