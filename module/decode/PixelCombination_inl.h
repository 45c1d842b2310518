// Packing eight one-byte pixels into one page byte, and the combination
// operators on bytes, inlined into the loops of region composition and
// symbol placement.
#ifndef JBG2_PIXEL_COMBINATION_INL_H
#define JBG2_PIXEL_COMBINATION_INL_H

#include "jbg2/Format.h"

#include <stdint.h>
#include <string.h>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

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

// Sixty-four pixels (bytes of 0 or 1) as eight packed bytes, the first
// eight in the word's low byte (the first page byte in memory). With SSE2
// each pixel byte becomes a mask (0 - pixel) that keeps its bit's weight
// (128 for the first of eight down to 1), and the sum of absolute values of
// each eight adds the weights up into the packed byte; the eight sums are
// then gathered into one word (x86-64, where SSE2 is always there).
// Elsewhere, eight PackEight.
static inline uint64_t PackSixtyFour(const uint8_t* pixels) {
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights =
        _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    __m128i gathered = zero;
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * i));
        __m128i sums = _mm_sad_epu8(_mm_and_si128(_mm_sub_epi8(zero, v), weights), zero);
        // Sums of eights 2i and 2i + 1, at byte i of each half.
        gathered = _mm_or_si128(gathered, _mm_slli_epi64(sums, 8 * i));
    }
    // Halves [e0 e2 e4 e6] and [e1 e3 e5 e7] interleaved into e0 ... e7.
    return (uint64_t)_mm_cvtsi128_si64(_mm_unpacklo_epi8(gathered, _mm_srli_si128(gathered, 8)));
#else
    uint64_t packed = 0;
    for (uint32_t k = 0; k < 8; ++k)
        packed |= (uint64_t)PackEight<false>(pixels + 8 * k) << (8 * k);
    return packed;
#endif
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
