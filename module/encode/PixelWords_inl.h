// Eight working-image pixels (bytes) at a time in one 64-bit word: exact
// per-byte tests that never carry from one byte into the next, for the
// whole-page passes of the encoder. Pixel x + i is byte i (bits 8i..8i+7).
#ifndef JBG2_PIXEL_WORDS_INL_H
#define JBG2_PIXEL_WORDS_INL_H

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

#endif
