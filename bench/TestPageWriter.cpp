// Writes one of the pages made in code (tests/support/TestPages.h) as a PBM,
// for bench/compare.sh: jbg2-bench-page KIND WIDTH HEIGHT OUT.pbm, KIND one
// of ramp, halftone, dust, blobs.
#include "TestPages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s ramp|halftone|dust|blobs WIDTH HEIGHT OUT.pbm\n", argv[0]);
        return 2;
    }
    uint32_t width = (uint32_t)std::strtoul(argv[2], nullptr, 10);
    uint32_t height = (uint32_t)std::strtoul(argv[3], nullptr, 10);
    if (width < 16 || height < 16 || width > 100000 || height > 100000) {
        std::fprintf(stderr, "%s: width and height must be 16 to 100000\n", argv[0]);
        return 2;
    }
    TestPage page;
    if (std::strcmp(argv[1], "ramp") == 0) {
        page = DitheredRamp(width, height);
    } else if (std::strcmp(argv[1], "halftone") == 0) {
        page = HalftonePhoto(width, height);
    } else if (std::strcmp(argv[1], "dust") == 0) {
        page = ScannerDust(width, height, 1).page;
    } else if (std::strcmp(argv[1], "blobs") == 0) {
        page = RandomBlobs(width, height, 1);
    } else {
        std::fprintf(stderr, "%s: unknown page kind %s\n", argv[0], argv[1]);
        return 2;
    }
    std::vector<uint8_t> bytes = PbmBytes(page);
    FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
        return 1;
    }
    return 0;
}
