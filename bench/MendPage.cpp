// jbg2-bench-mend IN.jb2 OUT.jb2: a copy of a sequential JBIG2 file in the
// form of one page that jbg2 decode reads, for files written by encoders
// that leave the page count 0, give a dictionary in front of the page
// information page 1, or number the end of page below the segments before
// it. Only those fields change; every segment keeps its bytes otherwise.
#include "SegmentWalker.h"
#include "jbg2/Format.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void PutBe32(Bytes& b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(value >> (24 - 8 * i));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: jbg2-bench-mend IN.jb2 OUT.jb2\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < kFileHeaderSize || b[kFileFlagsOffset] != FILE_SEQUENTIAL) {
        fprintf(stderr, "%s: not a sequential JBIG2 file with a page count\n", argv[1]);
        return 1;
    }
    PutBe32(b, kPageCountOffset, 1);
    bool pageSeen = false;
    bool first = true;
    uint32_t last = 0;
    WalkSequentialSegments(b.data(), b.size(), kFileHeaderSize,
                           [&](const SegmentHeaderFields& header, uint64_t start) {
                               uint32_t number = header.number;
                               if (!first && number <= last)
                                   PutBe32(b, (size_t)start, number = last + 1);
                               first = false;
                               last = number;
                               if (header.type == SEGMENT_PAGE_INFORMATION) pageSeen = true;
                               if (!pageSeen && header.pageSize == 1)
                                   b[(size_t)(start + header.pageOffset)] = 0;
                               return header.type != SEGMENT_END_OF_FILE;
                           });
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
    return out.good() ? 0 : 1;
}
