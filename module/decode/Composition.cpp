// Composition works a page byte at a time: eight region pixels (one byte
// each, 0 or 1) are packed into one byte, first pixel in bit 7 like the
// page's own bits, and combined with the page byte under a mask of the
// columns the region covers. Only the bytes at the region's left and right
// edges, and those the page's right edge cuts, are packed pixel by pixel.
#include "decode/Composition.h"
#include "decode/PixelCombination_inl.h"
#include "jbg2/Format.h"

#include <string.h>

// Combines one page byte with region bits under a mask of the columns the
// region covers there; the other bits of the byte stay as they are.
template <uint8_t Operator>
static inline void CombineMasked(uint8_t* target, uint8_t bits, uint8_t mask) {
    uint8_t old = *target;
    *target = (uint8_t)((old & ~mask) | (Combine<Operator>(old, bits) & mask));
}

// The region pixels of page columns [from, to) within one page byte, at
// their bits of that byte; source holds the pixel of column from.
static inline uint8_t PackPart(const uint8_t* source, uint32_t from, uint32_t to, uint8_t* mask) {
    uint8_t bits = 0, covered = 0;
    for (uint32_t c = from; c < to; ++c) {
        uint8_t bit = (uint8_t)(0x80u >> (c & 7));
        covered |= bit;
        if (source[c - from]) bits |= bit;
    }
    *mask = covered;
    return bits;
}

// Page columns [x, x1) and rows [y, y1), already clipped to the page; region
// pixel (c, r) lands on page pixel (x + c, y + r). Each row is a partial
// first byte, whole bytes of eight packed pixels, and a partial last byte.
template <uint8_t Operator>
static void ComposeRows(PageImage* page, const uint8_t* const* rows, uint32_t x, uint32_t x1,
                        uint32_t y, uint32_t y1) {
    // Whole page bytes [wholeFrom, wholeTo), empty when the region covers
    // none; the head ends where they start, or at x1. In 64 bits: columns
    // near 2^32 round up past it.
    uint64_t wholeStart = ((uint64_t)x + 7) & ~(uint64_t)7;
    uint32_t wholeFrom = (uint32_t)(wholeStart >> 3), wholeTo = x1 >> 3;
    uint32_t headEnd = wholeStart < x1 ? (uint32_t)wholeStart : x1;
    bool tail = (x1 & 7) != 0 && wholeTo >= wholeFrom;
    for (uint32_t py = y; py < y1; ++py) {
        const uint8_t* source = rows[py - y];
        uint8_t* target = page->rows[py];
        uint8_t mask;
        if (x < headEnd) {
            uint8_t bits = PackPart(source, x, headEnd, &mask);
            CombineMasked<Operator>(target + (x >> 3), bits, mask);
        }
        if (wholeFrom < wholeTo) {
            const uint8_t* eight = source + (headEnd - x);
            uint32_t b = wholeFrom;
            // Eight page bytes at a time, read and written as one word.
            for (; wholeTo - b >= 8; b += 8, eight += 64) {
                uint64_t packed = PackSixtyFour(eight);
                uint64_t old;
                memcpy(&old, target + b, sizeof old);
                uint64_t combined = Combine<Operator, uint64_t>(old, packed);
                memcpy(target + b, &combined, sizeof combined);
            }
            for (; b < wholeTo; ++b, eight += 8)
                target[b] = Combine<Operator>(target[b], PackEight<false>(eight));
        }
        if (tail) {
            uint32_t from = wholeTo * 8;
            uint8_t bits = PackPart(source + (from - x), from, x1, &mask);
            CombineMasked<Operator>(target + wholeTo, bits, mask);
        }
    }
}

void ComposeRegion(PageImage* page, const uint8_t* const* rows, uint32_t x, uint32_t y,
                   uint32_t width, uint32_t height, uint8_t combinationOperator) {
    if (page->rows == nullptr || x >= page->width || y >= page->height) return;
    // Clipped in 64 bits: a region reaching past 2^32 is cut at the page's
    // edge, never wrapped onto its left or top.
    uint64_t endX = (uint64_t)x + width, endY = (uint64_t)y + height;
    uint32_t x1 = endX < page->width ? (uint32_t)endX : page->width;
    uint32_t y1 = endY < page->height ? (uint32_t)endY : page->height;
    if (x1 <= x || y1 <= y) return;
    page->pristine = 0;
    uint32_t op = page->combinationOperatorOverridden ? combinationOperator
                                                      : page->defaultCombinationOperator;
    switch (op) {
    case COMBINE_OR:
        ComposeRows<COMBINE_OR>(page, rows, x, x1, y, y1);
        break;
    case COMBINE_AND:
        ComposeRows<COMBINE_AND>(page, rows, x, x1, y, y1);
        break;
    case COMBINE_XOR:
        ComposeRows<COMBINE_XOR>(page, rows, x, x1, y, y1);
        break;
    case COMBINE_XNOR:
        ComposeRows<COMBINE_XNOR>(page, rows, x, x1, y, y1);
        break;
    case COMBINE_REPLACE:
        ComposeRows<COMBINE_REPLACE>(page, rows, x, x1, y, y1);
        break;
    default:
        break;
    }
}
