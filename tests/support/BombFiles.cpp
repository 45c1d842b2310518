#include "BombFiles.h"

#include <zlib.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

void PutLe(Bytes* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back((uint8_t)(value >> (8 * i)));
}

void PutBe32(Bytes* out, uint32_t value) {
    for (int i = 3; i >= 0; --i) out->push_back((uint8_t)(value >> (8 * i)));
}

void PngChunk(Bytes* out, const char* type, const Bytes& data) {
    PutBe32(out, (uint32_t)data.size());
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out->insert(out->end(), body.begin(), body.end());
    PutBe32(out, (uint32_t)crc32(0, body.data(), (uInt)body.size()));
}

} // namespace

Bytes TiffBombBytes(const TiffBomb& bomb) {
    constexpr uint16_t kShort = 3, kLong = 4;
    std::vector<std::tuple<uint16_t, uint16_t, uint32_t>> entries = {
        {256, kLong, bomb.width},        {257, kLong, bomb.height}, {258, kShort, bomb.bits},
        {259, kShort, bomb.compression}, {262, kShort, 0},          {277, kShort, 1},
    };
    uint32_t dataBytes = (uint32_t)bomb.data.size();
    if (bomb.tiled) {
        entries.insert(
            entries.end(),
            {{322, kLong, 256}, {323, kLong, 256}, {324, kLong, 8}, {325, kLong, dataBytes}});
    } else {
        entries.insert(entries.end(),
                       {{273, kLong, 8}, {278, kLong, bomb.height}, {279, kLong, dataBytes}});
    }
    std::sort(entries.begin(), entries.end());
    Bytes out = {'I', 'I', 42, 0};
    uint32_t ifd = 8 + dataBytes + (dataBytes & 1);
    PutLe(&out, ifd, 4);
    out.insert(out.end(), bomb.data.begin(), bomb.data.end());
    if (dataBytes & 1) out.push_back(0);
    PutLe(&out, entries.size(), 2);
    for (const auto& [tag, type, value] : entries) {
        PutLe(&out, tag, 2);
        PutLe(&out, type, 2);
        PutLe(&out, 1, 4);
        PutLe(&out, value, 4); // a short sits in the low bytes
    }
    PutLe(&out, 0, 4);
    return out;
}

Bytes PngBombBytes(uint32_t width, uint32_t height, uint8_t bitDepth, size_t zeros) {
    Bytes raw(zeros, 0);
    uLongf packedSize = compressBound((uLong)raw.size());
    Bytes packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), (uLong)raw.size(), 9);
    packed.resize(packedSize);
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    PutBe32(&header, width);
    PutBe32(&header, height);
    header.insert(header.end(), {bitDepth, 0, 0, 0, 0});
    PngChunk(&out, "IHDR", header);
    PngChunk(&out, "IDAT", packed);
    PngChunk(&out, "IEND", {});
    return out;
}

Bytes Jbig2PageBombBytes(uint32_t width, uint32_t height) {
    Bytes out = FileHeaderBytes();
    Bytes info = SegmentHeaderBytes(0, 48, 1, 19);
    Bytes data = PageInfoData(width, height);
    Bytes end = SegmentHeaderBytes(1, 49, 1, 0);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), end.begin(), end.end());
    return out;
}
