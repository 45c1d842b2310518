// The bit reader of Huffman-coded data: codes, raw fields and byte
// alignment over coded bytes in memory, first bit highest. Peeking past the
// data reads zeros; taking a bit past it is FR_INVALID_FORMAT (the data
// ended inside a code or field), so no reader ever reads outside the bytes.
#ifndef JBG2_HUFFMAN_BIT_READER_H
#define JBG2_HUFFMAN_BIT_READER_H

#include "base/Types.h"

#include <stddef.h>
#include <stdint.h>

struct HuffmanBitReader {
    const uint8_t* data;
    size_t length;     // bytes of data
    uint64_t position; // bits taken so far
};

inline HuffmanBitReader MakeHuffmanBitReader(const uint8_t* data, size_t length) {
    return HuffmanBitReader{data, length, 0};
}

// The next 32 bits, first bit highest, zeros past the data.
inline uint32_t HuffmanPeek32(const HuffmanBitReader* r) {
    size_t byte = (size_t)(r->position >> 3);
    uint32_t shift = (uint32_t)(r->position & 7);
    uint64_t window = 0;
    if (byte + 5 <= r->length) {
        const uint8_t* p = r->data + byte;
        window = (uint64_t)p[0] << 32 | (uint64_t)p[1] << 24 | (uint64_t)p[2] << 16 |
                 (uint64_t)p[3] << 8 | p[4];
    } else {
        for (size_t i = 0; i < 5; ++i) {
            window <<= 8;
            if (byte + i < r->length) window |= r->data[byte + i];
        }
    }
    return (uint32_t)(window >> (8 - shift));
}

// Takes count bits (at most 32); FR_INVALID_FORMAT when they run past the
// data.
inline FilterResult HuffmanSkipBits(HuffmanBitReader* r, uint32_t count) {
    r->position += count;
    return r->position <= (uint64_t)r->length * 8 ? FR_SUCCESS : FR_INVALID_FORMAT;
}

// Reads a raw field of count bits (0 to 32), first bit highest.
inline FilterResult HuffmanReadBits(HuffmanBitReader* r, uint32_t count, uint32_t* value) {
    if (count == 0) {
        *value = 0;
        return FR_SUCCESS;
    }
    *value = HuffmanPeek32(r) >> (32 - count);
    return HuffmanSkipBits(r, count);
}

// Passes over what is left of the current byte.
inline void HuffmanAlignToByte(HuffmanBitReader* r) {
    r->position = (r->position + 7) & ~7ull;
}

// The byte the reader stands at, rounded up to whole bytes.
inline size_t HuffmanBytePosition(const HuffmanBitReader* r) {
    return (size_t)((r->position + 7) >> 3);
}

#endif
