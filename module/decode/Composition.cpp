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

namespace {

enum class BitChange { kSet, kClear, kInvert };

template <BitChange Change> inline void ChangeMasked(uint8_t* byte, uint8_t mask) {
    if constexpr (Change == BitChange::kSet) *byte |= mask;
    if constexpr (Change == BitChange::kClear) *byte &= (uint8_t)~mask;
    if constexpr (Change == BitChange::kInvert) *byte ^= mask;
}

// Sets, clears or inverts bits [from, to) of a packed row.
template <BitChange Change> inline void ChangeBits(uint8_t* row, uint32_t from, uint32_t to) {
    if (from >= to) return;
    uint32_t first = from >> 3, last = (to - 1) >> 3;
    uint8_t head = (uint8_t)(0xFFu >> (from & 7));
    uint8_t tail = (uint8_t)(0xFFu << (7 - ((to - 1) & 7)));
    if (first == last) {
        ChangeMasked<Change>(row + first, (uint8_t)(head & tail));
        return;
    }
    ChangeMasked<Change>(row + first, head);
    if constexpr (Change == BitChange::kSet) memset(row + first + 1, 0xFF, last - first - 1);
    if constexpr (Change == BitChange::kClear) memset(row + first + 1, 0, last - first - 1);
    if constexpr (Change == BitChange::kInvert)
        for (uint32_t b = first + 1; b < last; ++b) row[b] ^= 0xFF;
    ChangeMasked<Change>(row + last, tail);
}

// Applies the change to the black runs of the row (or its white runs),
// each moved to page column x and clipped to [x, x1).
template <BitChange Change>
void ChangeRuns(uint8_t* row, uint32_t x, uint32_t x1, uint32_t width, const uint32_t* changes,
                uint32_t count, bool black) {
    // Run k spans [changes[k], changes[k + 1]), k = -1 standing for 0;
    // black runs start at even k, white ones at odd k.
    for (int64_t k = black ? 0 : -1; k < (int64_t)count; k += 2) {
        uint64_t begin = k < 0 ? 0 : changes[k];
        uint64_t end = k + 1 < (int64_t)count ? changes[k + 1] : width;
        uint64_t from = x + begin, to = x + end;
        if (from >= x1) break;
        ChangeBits<Change>(row, (uint32_t)from, to < x1 ? (uint32_t)to : x1);
    }
}

} // namespace

void ComposeRuns(PageImage* page, uint32_t x, uint32_t y, uint32_t width, const uint32_t* changes,
                 uint32_t count, uint8_t combinationOperator) {
    if (page->rows == nullptr || x >= page->width || y >= page->height) return;
    uint64_t endX = (uint64_t)x + width;
    uint32_t x1 = endX < page->width ? (uint32_t)endX : page->width;
    if (x1 <= x) return;
    page->pristine = 0;
    uint32_t op = page->combinationOperatorOverridden ? combinationOperator
                                                      : page->defaultCombinationOperator;
    uint8_t* row = page->rows[y];
    switch (op) {
    case COMBINE_OR:
        ChangeRuns<BitChange::kSet>(row, x, x1, width, changes, count, true);
        break;
    case COMBINE_AND:
        ChangeRuns<BitChange::kClear>(row, x, x1, width, changes, count, false);
        break;
    case COMBINE_XOR:
        ChangeRuns<BitChange::kInvert>(row, x, x1, width, changes, count, true);
        break;
    case COMBINE_XNOR:
        ChangeRuns<BitChange::kInvert>(row, x, x1, width, changes, count, false);
        break;
    case COMBINE_REPLACE:
        ChangeBits<BitChange::kClear>(row, x, x1);
        ChangeRuns<BitChange::kSet>(row, x, x1, width, changes, count, true);
        break;
    default:
        break;
    }
}
