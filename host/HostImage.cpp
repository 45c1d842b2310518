#include "HostImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool HostImage::Reset(uint32_t newWidth, uint32_t newHeight) {
    uint64_t rowBytes = ((uint64_t)newWidth + 7) / 8;
    uint64_t total = rowBytes * newHeight;
    if (total > ((uint64_t)1 << 34)) return false;
    try {
        bits.assign((size_t)total, 0);
    } catch (...) {
        return false;
    }
    width = newWidth;
    height = newHeight;
    stride = (size_t)rowBytes;
    return true;
}

void HostImage::StoreRow(uint32_t y, const uint8_t* row) {
    if (stride == 0) return; // an image 0 pixels wide has rows of nothing
    uint8_t* target = Row(y);
    memcpy(target, row, stride);
    if (width & 7) target[stride - 1] &= (uint8_t)(0xFF00 >> (width & 7));
}

bool HostImage::SamePixels(const HostImage& other) const {
    if (width != other.width || height != other.height) return false;
    size_t full = width / 8;
    uint8_t lastMask = (uint8_t)(0xFF00 >> (width & 7));
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* a = Row(y);
        const uint8_t* b = other.Row(y);
        if (memcmp(a, b, full) != 0) return false;
        if ((width & 7) && ((a[full] ^ b[full]) & lastMask)) return false;
    }
    return true;
}

void ResolutionOrDefault(const HostImage& image, uint32_t fallback, uint32_t* x, uint32_t* y) {
    *x = image.xResolution != 0 ? image.xResolution : image.yResolution;
    *y = image.yResolution != 0 ? image.yResolution : image.xResolution;
    if (*x == 0) *x = fallback;
    if (*y == 0) *y = fallback;
}
