// Eight working-image pixels (bytes) at a time in one 64-bit word: exact
// per-byte tests that never carry from one byte into the next, for the
// whole-page passes of the encoder. Pixel x + i is byte i (bits 8i..8i+7).
#ifndef JBG2_PIXEL_WORDS_INL_H
#define JBG2_PIXEL_WORDS_INL_H

#include "base/Types.h"

#include <stdint.h>
#include <string.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixel x is the low byte of a word at x");

constexpr uint64_t kByteOnes = 0x0101010101010101ull;
constexpr uint64_t kByteHighs = 0x8080808080808080ull;
constexpr uint64_t kByteLows7 = 0x7F7F7F7F7F7F7F7Full;

inline uint64_t LoadPixels(const uint8_t* at) {
    uint64_t word;
    memcpy(&word, at, sizeof word);
    return word;
}

inline void StorePixels(uint8_t* at, uint64_t word) {
    memcpy(at, &word, sizeof word);
}

// 0x80 in every byte that is not 0, 0x00 in every byte that is.
inline uint64_t NonZeroBytes(uint64_t word) {
    return (((word & kByteLows7) + kByteLows7) | word) & kByteHighs;
}

// 0x80 in every byte equal to value.
inline uint64_t BytesEqual(uint64_t word, uint8_t value) {
    return NonZeroBytes(word ^ (value * kByteOnes)) ^ kByteHighs;
}

// Each byte's high bit spread over the byte: 0x80 -> 0xFF, 0x00 -> 0x00.
inline uint64_t SpreadHighs(uint64_t highs) {
    return (highs - (highs >> 7)) | highs;
}

// Eight bytes of 0 or 1 (pixel x + i in byte i) as one packed byte, pixel x
// in bit 7: each byte's bit lands at its own place in the top byte of the
// product, with no carries between them.
inline uint8_t PackByteOnes(uint64_t ones) {
    return (uint8_t)((ones * 0x8040201008040201ull) >> 56);
}

// The eight pixels of a packed byte as eight bytes, first pixel first in
// memory: 0xFF where the bit is 1, 0x00 where it is 0. The first pixel is
// bit 7 of the byte in rows as files pack them, bit 0 in the class store's
// rows.
struct SpreadTable {
    uint64_t values[256];
};

constexpr SpreadTable MakeSpreadTable(bool firstPixelHigh) {
    SpreadTable table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint64_t spread = 0;
        for (uint32_t pixel = 0; pixel < 8; ++pixel) {
            uint32_t bit = firstPixelHigh ? 7 - pixel : pixel;
            if (byte >> bit & 1) spread |= (uint64_t)0xFF << (8 * pixel);
        }
        table.values[byte] = spread;
    }
    return table;
}

// Each byte's bits in reverse order: a class row's byte (pixel 0 in bit 0)
// as a packed row's (pixel 0 in bit 7).
struct ReverseTable {
    uint8_t values[256];
};
constexpr ReverseTable MakeReverseTable() {
    ReverseTable table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t reversed = 0;
        for (uint32_t bit = 0; bit < 8; ++bit) reversed |= (byte >> bit & 1) << (7 - bit);
        table.values[byte] = (uint8_t)reversed;
    }
    return table;
}
inline constexpr ReverseTable kReverse = MakeReverseTable();

// Pixels left to left + width - 1 of a packed row (pixel 0 in bit 7) ORed
// into a row of class-store words (pixel 0 in bit 0); bits past the width
// stay as they were. row[left / 8 + bytes] is read for a row that does not
// start on a byte: past the row's last pixel it lies in the next row or the
// image's padding.
inline void OrPackedPixels(const uint8_t* row, uint32_t left, uint32_t width, uint64_t* to) {
    const uint8_t* from = row + left / 8;
    uint32_t shift = left % 8, bytes = (width + 7) / 8;
    // The last byte's pixels past the width are not the row's.
    uint32_t lastMask = width % 8 == 0 ? 0xFF : (0xFFu >> (8 - width % 8));
    for (uint32_t j = 0; j < bytes; ++j) {
        uint32_t eight = from[j];
        if (shift != 0) eight = (eight << shift | (uint32_t)from[j + 1] >> (8 - shift)) & 0xFF;
        uint32_t ordered = kReverse.values[eight];
        if (j + 1 == bytes) ordered &= lastMask;
        to[j / 8] |= (uint64_t)ordered << (8 * (j % 8));
    }
}

// Row r of rect in image (packed), cleared then filled as class-store words
// (words of them, enough for the rectangle's width).
inline void RectRowWords(const uint8_t* bits, size_t stride, const PixelRect& rect, uint32_t r,
                         uint32_t words, uint64_t* to) {
    for (uint32_t j = 0; j < words; ++j) to[j] = 0;
    OrPackedPixels(bits + (size_t)((uint32_t)rect.top + r) * stride, (uint32_t)rect.left,
                   (uint32_t)(rect.right - rect.left), to);
}

#endif
