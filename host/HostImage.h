// A bi-level image as the host keeps it: packed rows, top row first, most
// significant bit first, 1 = black.
#ifndef JBG2_HOST_IMAGE_H
#define JBG2_HOST_IMAGE_H

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

struct HostImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t xResolution = 0; // 0: not known
    uint32_t yResolution = 0;
    size_t stride = 0; // bytes per row: (width + 7) / 8
    std::vector<uint8_t> bits;

    // Sizes the image and clears it to white; false when it cannot be held.
    bool Reset(uint32_t newWidth, uint32_t newHeight);
    uint8_t* Row(uint32_t y) { return bits.data() + y * stride; }
    const uint8_t* Row(uint32_t y) const { return bits.data() + y * stride; }
    bool Get(uint32_t x, uint32_t y) const { return Row(y)[x >> 3] >> (7 - (x & 7)) & 1; }
    void Set(uint32_t x, uint32_t y, bool black) {
        uint8_t mask = (uint8_t)(0x80 >> (x & 7));
        if (black) {
            Row(y)[x >> 3] |= mask;
        } else {
            Row(y)[x >> 3] &= (uint8_t)~mask;
        }
    }
    // Copies one packed row of `stride` bytes into row y and keeps the
    // padding bits after the last pixel white.
    void StoreRow(uint32_t y, const uint8_t* row);
    // True when both hold the same pixels (padding bits are ignored).
    bool SamePixels(const HostImage& other) const;
};

// The resolution a consumer should use for each axis: an axis the image does
// not know takes the other axis's value, and `fallback` when neither is known.
void ResolutionOrDefault(const HostImage& image, uint32_t fallback, uint32_t* x, uint32_t* y);

#endif
