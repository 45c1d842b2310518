// jbg2-bench-mend IN.jb2 OUT.jb2: a copy of a sequential JBIG2 file in the
// form of one page that jbg2 decode reads, for files written by encoders
// that leave the page count 0, give a dictionary in front of the page
// information page 1, or number the end of page below the segments before
// it. Only those fields change; every segment keeps its bytes otherwise.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Be32(const Bytes& b, size_t at) {
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

void PutBe32(Bytes& b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(value >> (24 - 8 * i));
}

struct Segment {
    size_t start, pageOffset, pageSize, dataOffset;
    uint32_t number, dataLength;
    uint8_t type;
};

// The segment header at pos; false where the file ends inside it.
bool ParseSegment(const Bytes& b, size_t pos, Segment* s) {
    if (pos + 6 > b.size()) return false;
    s->start = pos;
    s->number = Be32(b, pos);
    uint8_t flags = b[pos + 4];
    s->type = flags & 0x3F;
    pos += 5;
    uint64_t count = b[pos] >> 5;
    if (count == 7) {
        if (pos + 4 > b.size()) return false;
        count = Be32(b, pos) & 0x1FFFFFFF;
        pos += 4 + (count + 8) / 8;
    } else {
        pos += 1;
    }
    pos += count * (s->number <= 256 ? 1 : s->number <= 65536 ? 2 : 4);
    s->pageOffset = pos;
    s->pageSize = (flags & 0x40) ? 4 : 1;
    pos += s->pageSize;
    if (pos + 4 > b.size()) return false;
    s->dataLength = Be32(b, pos);
    s->dataOffset = pos + 4;
    return s->dataLength != 0xFFFFFFFFu && s->dataOffset + s->dataLength <= b.size();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: jbg2-bench-mend IN.jb2 OUT.jb2\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 13 || b[8] != 0x01) {
        fprintf(stderr, "%s: not a sequential JBIG2 file with a page count\n", argv[1]);
        return 1;
    }
    PutBe32(b, 9, 1);
    bool pageSeen = false;
    uint32_t last = 0;
    size_t pos = 13;
    Segment s;
    for (bool first = true; ParseSegment(b, pos, &s); first = false) {
        if (!first && s.number <= last) PutBe32(b, s.start, s.number = last + 1);
        last = s.number;
        if (s.type == 48) pageSeen = true;
        if (!pageSeen && s.pageSize == 1) b[s.pageOffset] = 0;
        pos = s.dataOffset + s.dataLength;
        if (s.type == 51) break;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
    return out.good() ? 0 : 1;
}
