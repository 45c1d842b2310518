// Tells whether two PBM images hold the same pixels (headers, comments and
// padding bits aside). Exit status 0 when they do, 1 when not, 2 on errors.
#include "PbmFile.h"

#include <cstdio>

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
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x) differing += a.Get(x, y) != b.Get(x, y);
    if (differing != 0) {
        printf("%llu of %llu pixels differ\n", (unsigned long long)differing,
               (unsigned long long)a.width * a.height);
        return 1;
    }
    printf("identical pixels (%ux%u)\n", a.width, a.height);
    return 0;
}
