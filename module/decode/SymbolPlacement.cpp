// Symbol placement. S, T and the strip positions are unsigned 32-bit values
// that wrap, so a coordinate left of or above the region is simply a large
// value that clipping drops: a symbol's visible rows and columns are at most
// two runs each, the second after the wrap.
#include "decode/SymbolPlacement.h"
#include "decode/PixelCombination_inl.h"
#include "jbg2/Format.h"

namespace {

// The indexes i in [0, count) with (start + i) mod 2^32 in [0, limit): at
// most two runs, the second after the wrap.
struct Span {
    uint64_t first[2], end[2];
    int runs;
};

} // namespace

static Span VisibleSpan(uint32_t start, uint64_t count, uint32_t limit) {
    Span span{{0, 0}, {0, 0}, 0};
    if (start < limit) {
        uint64_t end = (uint64_t)limit - start;
        span.first[span.runs] = 0;
        span.end[span.runs++] = end < count ? end : count;
    }
    uint64_t wrap = ((uint64_t)1 << 32) - start; // where the coordinate comes round to 0
    if (start != 0 && wrap < count) {
        uint64_t end = wrap + limit;
        span.first[span.runs] = wrap;
        span.end[span.runs++] = end < count ? end : count;
    }
    return span;
}

// The top-left position of a symbol whose reference corner is at (S, T), or
// at (T, S) when transposed; the bitmap itself is never transposed.
static inline void SymbolOrigin(const SymbolBitmap* symbol, uint32_t s, uint32_t t, bool transposed,
                                uint8_t refCorner, uint32_t* x, uint32_t* y) {
    *x = transposed ? t : s;
    *y = transposed ? s : t;
    if (refCorner == CORNER_BOTTOMLEFT || refCorner == CORNER_BOTTOMRIGHT) *y -= symbol->height - 1;
    if (refCorner == CORNER_BOTTOMRIGHT || refCorner == CORNER_TOPRIGHT) *x -= symbol->width - 1;
}

template <uint8_t Operator>
static void CombineRows(uint8_t* const* rows, const SymbolBitmap* symbol, uint32_t x, uint32_t y,
                        const Span& columns, const Span& lines) {
    for (int r = 0; r < lines.runs; ++r) {
        for (uint64_t j = lines.first[r]; j < lines.end[r]; ++j) {
            uint8_t* target = rows[(uint32_t)(y + (uint32_t)j)];
            const uint8_t* source = symbol->pixels + (size_t)j * symbol->width;
            for (int c = 0; c < columns.runs; ++c) {
                uint64_t i = columns.first[c];
                uint8_t* out = target + (uint32_t)(x + (uint32_t)i);
                for (uint64_t n = columns.end[c] - i; n > 0; --n, ++i, ++out)
                    *out = Combine<Operator, 1>(*out, source[i]);
            }
        }
    }
}

void PlaceSymbol(uint8_t* const* rows, uint32_t width, uint32_t height, const SymbolBitmap* symbol,
                 uint32_t s, uint32_t t, bool transposed, uint8_t refCorner,
                 uint8_t combinationOperator) {
    if (symbol->width == 0 || symbol->height == 0 || symbol->pixels == nullptr) return;
    uint32_t x, y;
    SymbolOrigin(symbol, s, t, transposed, refCorner, &x, &y);
    Span columns = VisibleSpan(x, symbol->width, width);
    Span lines = VisibleSpan(y, symbol->height, height);
    if (columns.runs == 0 || lines.runs == 0) return;
    switch (combinationOperator) {
    case COMBINE_OR:
        CombineRows<COMBINE_OR>(rows, symbol, x, y, columns, lines);
        break;
    case COMBINE_AND:
        CombineRows<COMBINE_AND>(rows, symbol, x, y, columns, lines);
        break;
    case COMBINE_XOR:
        CombineRows<COMBINE_XOR>(rows, symbol, x, y, columns, lines);
        break;
    default:
        CombineRows<COMBINE_XNOR>(rows, symbol, x, y, columns, lines);
        break;
    }
}

// ORs or XORs count pixels of a symbol row into a packed page row from
// column on, eight at a time. The last eight may reach past the row into
// the next row or the block's slack; those pixels are masked off. Each
// page byte is combined once: the part of eight pixels that spills into the
// next byte is carried to it rather than written and read back.
template <uint8_t Operator>
static inline void CombineIntoPackedRow(uint8_t* row, uint64_t column, const uint8_t* pixels,
                                        uint64_t count) {
    uint8_t* target = row + (column >> 3);
    uint32_t offset = (uint32_t)(column & 7);
    uint32_t carry = 0; // bits for *target from the eight pixels before
    for (uint64_t n = 0; n < count; n += 8) {
        uint32_t bits = PackEight<true>(pixels + n);
        if (count - n < 8) bits &= 0xFF00u >> (count - n);
        uint32_t spread = (bits << 8) >> offset; // this byte in bits 15-8, the next in 7-0
        uint8_t combined = (uint8_t)((spread >> 8) | carry);
        if constexpr (Operator == COMBINE_XOR) {
            *target++ ^= combined;
        } else {
            *target++ |= combined;
        }
        carry = spread & 0xFF;
    }
    if (offset != 0) {
        if constexpr (Operator == COMBINE_XOR) {
            *target ^= (uint8_t)carry;
        } else {
            *target |= (uint8_t)carry;
        }
    }
}

void PlaceSymbolOnPage(const PageTarget* target, const SymbolBitmap* symbol, uint32_t s, uint32_t t,
                       bool transposed, uint8_t refCorner, uint8_t combinationOperator) {
    if (symbol->width == 0 || symbol->height == 0 || symbol->pixels == nullptr) return;
    uint32_t x, y;
    SymbolOrigin(symbol, s, t, transposed, refCorner, &x, &y);
    Span columns = VisibleSpan(x, symbol->width, target->width);
    Span lines = VisibleSpan(y, symbol->height, target->height);
    for (int r = 0; r < lines.runs; ++r) {
        for (uint64_t j = lines.first[r]; j < lines.end[r]; ++j) {
            uint8_t* row = target->page->rows[target->y + (uint32_t)(y + (uint32_t)j)];
            const uint8_t* source = symbol->pixels + (size_t)j * symbol->width;
            for (int c = 0; c < columns.runs; ++c) {
                uint64_t i = columns.first[c];
                uint64_t column = target->x + (uint32_t)(x + (uint32_t)i);
                if (combinationOperator == COMBINE_XOR) {
                    CombineIntoPackedRow<COMBINE_XOR>(row, column, source + i, columns.end[c] - i);
                } else {
                    CombineIntoPackedRow<COMBINE_OR>(row, column, source + i, columns.end[c] - i);
                }
            }
        }
    }
}

void InvertPageRect(PageImage* page, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return;
    uint32_t first = x >> 3, last = (x + width - 1) >> 3;
    uint8_t firstMask = (uint8_t)(0xFF >> (x & 7));
    uint8_t lastMask = (uint8_t)(0xFF << (7 - ((x + width - 1) & 7)));
    for (uint32_t r = y; r < y + height; ++r) {
        uint8_t* row = page->rows[r];
        if (first == last) {
            row[first] ^= (uint8_t)(firstMask & lastMask);
            continue;
        }
        row[first] ^= firstMask;
        for (uint32_t b = first + 1; b < last; ++b) row[b] ^= 0xFF;
        row[last] ^= lastMask;
    }
}
