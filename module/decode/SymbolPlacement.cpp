// Symbol placement. S, T and the strip positions are unsigned 32-bit values
// that wrap, so a coordinate left of or above the region is simply a large
// value that clipping drops: a symbol's visible rows and columns are at most
// two runs each, the second after the wrap.
#include "decode/SymbolPlacement.h"
#include "decode/PixelCombination_inl.h"
#include "jbg2/Format.h"

#include <string.h>

namespace {

// The indexes i in [0, count) with (start + i) mod 2^32 in [0, limit): at
// most two runs, the second after the wrap, and none of them empty.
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
    // A target of no columns or rows has no run at all, never an empty one.
    if (start != 0 && wrap < count && limit != 0) {
        uint64_t end = wrap + limit;
        span.first[span.runs] = wrap;
        span.end[span.runs++] = end < count ? end : count;
    }
    return span;
}

// The top-left position of a symbol whose reference corner is at (S, T), or
// at (T, S) when transposed; the bitmap itself is never transposed.
static inline void SymbolOrigin(uint32_t width, uint32_t height, uint32_t s, uint32_t t,
                                bool transposed, uint8_t refCorner, uint32_t* x, uint32_t* y) {
    *x = transposed ? t : s;
    *y = transposed ? s : t;
    if (refCorner == CORNER_BOTTOMLEFT || refCorner == CORNER_BOTTOMRIGHT) *y -= height - 1;
    if (refCorner == CORNER_BOTTOMRIGHT || refCorner == CORNER_TOPRIGHT) *x -= width - 1;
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
                    *out = Combine1<Operator>(*out, source[i]);
            }
        }
    }
}

void PlaceSymbol(uint8_t* const* rows, uint32_t width, uint32_t height, const SymbolBitmap* symbol,
                 uint32_t s, uint32_t t, bool transposed, uint8_t refCorner,
                 uint8_t combinationOperator) {
    if (symbol->width == 0 || symbol->height == 0 || symbol->pixels == nullptr) return;
    uint32_t x, y;
    SymbolOrigin(symbol->width, symbol->height, s, t, transposed, refCorner, &x, &y);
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

// The eight bytes at p as one number, the first byte highest: a run of
// packed pixels with the first pixel in bit 63.
static inline uint64_t LoadHighFirst(const uint8_t* p) {
    uint64_t word;
    memcpy(&word, p, sizeof word);
    return __builtin_bswap64(word);
}

// Combines a run of packed pixels (bit 63 first) into eight page bytes.
template <uint8_t Operator> static inline void CombineEightBytes(uint8_t* target, uint64_t run) {
    uint64_t page = LoadHighFirst(target);
    page = Operator == COMBINE_XOR ? page ^ run : page | run;
    page = __builtin_bswap64(page);
    memcpy(target, &page, sizeof page);
}

// ORs or XORs the same count packed pixels of successive symbol rows, from
// bit first of each on, into `rows` page rows from row on, at column, 56 at
// a time: 56 pixels shifted to their column's place within a byte fill at
// most 63 bits, so each run is one read, shift and combine of eight page
// bytes. The bits of those bytes outside the run are combined with 0 and
// stay as they are; the eight bytes never pass the row's block, since the
// run ends inside the page and a row has eight bytes past its last pixel's
// byte. Everything is read into locals once: the page's stores may alias
// any byte.
template <uint8_t Operator>
static void CombinePackedRuns(uint8_t* const* pageRows, uint32_t row, uint64_t rows,
                              uint64_t column, const uint8_t* bits, uint32_t stride, uint64_t first,
                              uint64_t count) {
    size_t targetByte = (size_t)(column >> 3);
    uint32_t offset = (uint32_t)(column & 7);
    const uint8_t* source = bits + (first >> 3);
    uint32_t skip = (uint32_t)(first & 7);
    if (count <= 56) {
        uint64_t mask = ~(uint64_t)0 << (64 - count);
        for (uint64_t j = 0; j < rows; ++j, source += stride) {
            uint64_t run = (LoadHighFirst(source) << skip) & mask;
            CombineEightBytes<Operator>(pageRows[(uint32_t)(row + (uint32_t)j)] + targetByte,
                                        run >> offset);
        }
        return;
    }
    for (uint64_t j = 0; j < rows; ++j, source += stride) {
        uint8_t* target = pageRows[(uint32_t)(row + (uint32_t)j)] + targetByte;
        const uint8_t* from = source;
        for (uint64_t n = 0; n < count; n += 56, target += 7, from += 7) {
            uint64_t take = count - n < 56 ? count - n : 56;
            uint64_t run = (LoadHighFirst(from) << skip) & (~(uint64_t)0 << (64 - take));
            CombineEightBytes<Operator>(target, run >> offset);
        }
    }
}

template <uint8_t Operator>
static void CombinePackedRows(const PageTarget* target, const PackedSymbol* symbol, uint32_t x,
                              uint32_t y, const Span& columns, const Span& lines) {
    uint8_t* const* pageRows = target->page->rows;
    for (int r = 0; r < lines.runs; ++r) {
        uint64_t j = lines.first[r];
        uint32_t row = target->y + (uint32_t)(y + (uint32_t)j);
        const uint8_t* bits = symbol->bits + (size_t)j * symbol->stride;
        for (int c = 0; c < columns.runs; ++c) {
            uint64_t i = columns.first[c];
            uint64_t column = target->x + (uint32_t)(x + (uint32_t)i);
            CombinePackedRuns<Operator>(pageRows, row, lines.end[r] - j, column, bits,
                                        symbol->stride, i, columns.end[c] - i);
        }
    }
}

void PlaceSymbolOnPage(const PageTarget* target, const PackedSymbol* symbol, uint32_t s, uint32_t t,
                       bool transposed, uint8_t refCorner, uint8_t combinationOperator) {
    if (symbol->width == 0 || symbol->height == 0 || symbol->bits == nullptr) return;
    uint32_t x, y;
    SymbolOrigin(symbol->width, symbol->height, s, t, transposed, refCorner, &x, &y);
    Span columns = VisibleSpan(x, symbol->width, target->width);
    Span lines = VisibleSpan(y, symbol->height, target->height);
    target->page->pristine = 0;
    if (combinationOperator == COMBINE_XOR) {
        CombinePackedRows<COMBINE_XOR>(target, symbol, x, y, columns, lines);
    } else {
        CombinePackedRows<COMBINE_OR>(target, symbol, x, y, columns, lines);
    }
}

void InvertPageRect(PageImage* page, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return;
    // Whole rows of a page where nothing is drawn yet (a region over the
    // page inverting its background) hold the default pixel throughout, so
    // their pixels are set to the other one, the spare bits left as they are.
    if (page->pristine && x == 0 && width == page->width) {
        uint8_t fill = page->fill, other = (uint8_t)~fill;
        uint32_t whole = width / 8;
        uint8_t partMask = (uint8_t)(0xFF00u >> (width & 7)); // the last byte's pixels
        for (uint32_t r = y; r < y + height; ++r) {
            KernelFill(page->rows[r], other, whole);
            if (width & 7)
                page->rows[r][whole] = (uint8_t)((fill & ~partMask) | (other & partMask));
        }
        page->pristine = 0;
        return;
    }
    page->pristine = 0;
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

DirectPlacement ChooseDirectPlacement(const PageImage* page, const RegionInfo& info,
                                      uint8_t regionOperator, uint8_t defaultPixel) {
    uint32_t pageOperator = page->combinationOperatorOverridden ? info.combinationOperator
                                                                : page->defaultCombinationOperator;
    bool xorOnto = regionOperator == COMBINE_XOR &&
                   (pageOperator == COMBINE_XOR || pageOperator == COMBINE_XNOR);
    bool orOnto = regionOperator == COMBINE_OR && pageOperator == COMBINE_OR && defaultPixel == 0;
    DirectPlacement placement;
    placement.direct = page->rows != nullptr && (xorOnto || orOnto);
    placement.invert =
        placement.direct && xorOnto && (defaultPixel != 0) != (pageOperator == COMBINE_XNOR);
    return placement;
}
