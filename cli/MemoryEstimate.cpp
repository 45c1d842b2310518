#include "MemoryEstimate.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The module's peak live bytes per pixel of a page, measured as the least
// --max-memory that still codes an A3 page at 600 dpi (7017 x 9925; the
// smallest limits were 16M generic, 24M text, 12M decode), with room to
// spare. The input image's reader holds its packed pixels against the same
// limit; generic encoding adds a few rows, text mode its packed planes and
// symbols, decoding the packed page and a region's rows. Retune here when
// the working images change.
struct WorkNeed {
    CodingWork work;
    double bytesPerPixel;
};
constexpr WorkNeed kNeeds[] = {
    {CodingWork::GenericEncode, 0.3},
    {CodingWork::TextEncode, 0.5},
    {CodingWork::Decode, 0.25},
};
// Besides the pixels: tables, contexts, buffers.
constexpr uint64_t kFixedBytes = 4u << 20;

uint32_t Be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// P1 or P4: the two numbers after the magic number, comments skipped.
bool PbmSize(const uint8_t* head, size_t size, uint32_t* width, uint32_t* height) {
    if (size < 3 || head[0] != 'P' || (head[1] != '1' && head[1] != '4')) return false;
    uint64_t values[2] = {0, 0};
    size_t at = 2;
    for (uint64_t& value : values) {
        for (;;) {
            while (at < size && isspace(head[at])) ++at;
            if (at < size && head[at] == '#') {
                while (at < size && head[at] != '\n') ++at;
                continue;
            }
            break;
        }
        if (at >= size || !isdigit(head[at])) return false;
        while (at < size && isdigit(head[at]) && value <= UINT32_MAX)
            value = value * 10 + (head[at++] - '0');
        if (value > UINT32_MAX) return false;
    }
    *width = (uint32_t)values[0];
    *height = (uint32_t)values[1];
    return true;
}

bool PngSize(const uint8_t* head, size_t size, uint32_t* width, uint32_t* height) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 24 || memcmp(head, kSignature, 8) != 0 || memcmp(head + 12, "IHDR", 4) != 0)
        return false;
    *width = Be32(head + 16);
    *height = Be32(head + 20);
    return true;
}

// The first directory's ImageWidth and ImageLength, read from the file.
bool TiffSize(FILE* file, const uint8_t* head, size_t size, uint32_t* width, uint32_t* height) {
    if (size < 8) return false;
    bool little = head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0;
    bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42;
    if (!little && !big) return false;
    auto get = [little](const uint8_t* p, int n) {
        uint32_t v = 0;
        for (int k = 0; k < n; ++k) v |= (uint32_t)p[k] << (8 * (little ? k : n - 1 - k));
        return v;
    };
    uint8_t count[2];
    if (fseek(file, (long)get(head + 4, 4), SEEK_SET) != 0 || fread(count, 1, 2, file) != 2)
        return false;
    uint32_t found = 0;
    for (uint32_t n = get(count, 2), k = 0; k < n && found != 3; ++k) {
        uint8_t entry[12];
        if (fread(entry, 1, 12, file) != 12) return false;
        uint32_t tag = get(entry, 2), type = get(entry + 2, 2);
        if (tag != 256 && tag != 257) continue;
        uint32_t value = type == 3 ? get(entry + 8, 2) : get(entry + 8, 4);
        *(tag == 256 ? width : height) = value;
        found |= tag == 256 ? 1 : 2;
    }
    return found == 3;
}

// The page information segment that follows the file header.
bool Jbig2Size(const uint8_t* head, size_t size, uint32_t* width, uint32_t* height) {
    static const uint8_t kId[8] = {0x97, 'J', 'B', '2', '\r', '\n', 0x1A, '\n'};
    if (size < 9 || memcmp(head, kId, 8) != 0) return false;
    size_t at = 9 + ((head[8] & 2) ? 0 : 4);
    // Segment number, flags, a short referred-to field of no segments.
    if (size < at + 6 || (head[at + 4] & 0x3F) != 48 || head[at + 5] != 0) return false;
    at += 6 + ((head[at + 4] & 0x40) ? 4 : 1) + 4;
    if (size < at + 8) return false;
    *width = Be32(head + at);
    *height = Be32(head + at + 4);
    return true;
}

} // namespace

bool ReadImageSize(const std::string& path, uint32_t* width, uint32_t* height) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t head[256];
    size_t size = fread(head, 1, sizeof head, file);
    bool known = PbmSize(head, size, width, height) || PngSize(head, size, width, height) ||
                 Jbig2Size(head, size, width, height) || TiffSize(file, head, size, width, height);
    fclose(file);
    return known;
}

uint64_t EstimateKernelBytes(CodingWork work, uint32_t width, uint32_t height) {
    double perPixel = 0;
    for (const WorkNeed& need : kNeeds) {
        if (need.work == work) perPixel = need.bytesPerPixel;
    }
    double bytes = (double)width * (double)height * perPixel + (double)kFixedBytes;
    // 2^64 and more (a 32-bit width times a 32-bit height) saturate.
    return bytes < 18446744073709549568.0 ? (uint64_t)bytes : UINT64_MAX;
}

uint64_t EstimateInputBytes(CodingWork work, const std::string& path) {
    uint32_t width = 0, height = 0;
    if (!ReadImageSize(path, &width, &height)) return 0;
    return EstimateKernelBytes(work, width, height);
}
