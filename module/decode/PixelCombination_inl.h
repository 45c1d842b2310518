// Packing eight one-byte pixels into one page byte, and the combination
// operators on bytes, inlined into the loops of region composition and
// symbol placement.
#ifndef JBG2_PIXEL_COMBINATION_INL_H
#define JBG2_PIXEL_COMBINATION_INL_H

#include "jbg2/Format.h"

#include <stdint.h>
#include <string.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "PackEight reads pixel 0 as the low byte");

// Eight pixels (bytes of 0 or 1) as one packed byte, the first in bit 7:
// each byte's low bit lands in its own bit of the product's top byte, and no
// two partial products meet, so nothing carries. With LowBitsOnly the other
// bits of each byte are cleared first, for reads that may reach bytes that
// are not pixels (past a row's end); the caller masks off their bits.
template <bool LowBitsOnly> static inline uint8_t PackEight(const uint8_t* pixels) {
    uint64_t eight;
    memcpy(&eight, pixels, sizeof eight);
    if constexpr (LowBitsOnly) eight &= 0x0101010101010101ull;
    return (uint8_t)((eight * 0x8040201008040201ull) >> 56);
}

// Combines source into target with a combination operator. XNOR inverts
// every bit of a byte (or word) of packed pixels; a pixel byte of 0 or 1 is
// combined with Combine1.
template <uint8_t Operator, class Bits = uint8_t>
static inline Bits Combine(Bits target, Bits source) {
    if constexpr (Operator == COMBINE_OR) return target | source;
    if constexpr (Operator == COMBINE_AND) return target & source;
    if constexpr (Operator == COMBINE_XOR) return target ^ source;
    if constexpr (Operator == COMBINE_XNOR) return (Bits) ~(target ^ source);
    return source;
}
// The same on one pixel byte of 0 or 1.
template <uint8_t Operator> static inline uint8_t Combine1(uint8_t target, uint8_t source) {
    if constexpr (Operator == COMBINE_XNOR) return (uint8_t)((target ^ source) ^ 1);
    return Combine<Operator>(target, source);
}

#endif
