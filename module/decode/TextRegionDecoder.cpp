// Text regions. Every instance costs a few integer decodings (strip delta,
// first or next S, T within the strip, symbol ID) and one combination of its
// symbol's rows into the region image. S, T and the strip positions are kept
// as unsigned 32-bit values that wrap, so a coordinate left of or above the
// region is simply a large value that clipping drops.
#include "decode/TextRegionDecoder.h"
#include "base/ByteImage.h"
#include "base/FileReading.h"
#include "decode/RegionInfo.h"

#include <string.h>

// Text region flags.
constexpr uint16_t kSbHuff = 0x0001;
constexpr uint16_t kSbRefine = 0x0002;

template <uint8_t Operator> static inline uint8_t CombinePixel(uint8_t region, uint8_t symbol) {
    if constexpr (Operator == COMBINE_OR) return region | symbol;
    if constexpr (Operator == COMBINE_AND) return region & symbol;
    if constexpr (Operator == COMBINE_XOR) return region ^ symbol;
    return (uint8_t)((region ^ symbol) ^ 1);
}

// The indexes i in [0, count) with (start + i) mod 2^32 in [0, limit): at
// most two runs, the second after the wrap.
struct Span {
    uint64_t first[2], end[2];
    int runs;
};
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
                    *out = CombinePixel<Operator>(*out, source[i]);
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

// Eight pixels (bytes of 0 or 1) as one packed byte, the first in bit 7: each
// byte's low bit lands in its own bit of the product's top byte.
static inline uint8_t PackEight(const uint8_t* pixels) {
    uint64_t eight;
    memcpy(&eight, pixels, sizeof eight);
    return (uint8_t)(((eight & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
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
        uint32_t bits = PackEight(pixels + n);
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

namespace {

// The text region flags and counts an instance decoding needs.
struct TextRegionParams {
    uint32_t strips; // SBSTRIPS
    uint8_t refCorner;
    bool transposed;
    uint8_t combinationOperator; // SBCOMBOP
    uint32_t dsOffset;           // SBDSOFFSET, -16..15 as a wrapping value
    uint32_t instances;          // SBNUMINSTANCES
    uint32_t symbolCodeLength;   // SBSYMCODELEN
    bool tolerant;               // skip out-of-range symbol numbers
};

struct TextDecoder {
    MqDecoder* decoder;
    int32_t file;
    IntegerCoder iadt, iafs, iads, iait, iaid;
    const PageImage* page;
    LoadWork* work;
};

// One IAx value as a wrapping 32-bit number; OOB reads as 0. False when a
// decision failed.
inline bool DecodeValue(TextDecoder* d, IntegerCoder* coder, uint32_t* value, bool* oob) {
    uint32_t magnitude = 0;
    int32_t sign = 1;
    if (!DecodeInteger(d->decoder, d->file, coder, &magnitude, &sign)) return false;
    *value = sign < 0 ? 0u - magnitude : magnitude;
    if (oob != nullptr) *oob = sign < 0 && magnitude == 0;
    return true;
}

// place(symbol, S, T) combines one instance into the region.
template <class Place>
FilterResult DecodeInstances(TextDecoder* d, const TextRegionParams& p, const SymbolStore* store,
                             const Place& place) {
    uint32_t value = 0;
    if (!DecodeValue(d, &d->iadt, &value, nullptr)) return FR_DECODE_ABORTED;
    uint32_t stripT = 0u - p.strips * value;
    uint32_t firstS = 0;
    uint32_t placed = 0;
    while (placed < p.instances) {
        if (!DecodeValue(d, &d->iadt, &value, nullptr)) return FR_DECODE_ABORTED;
        stripT += value * p.strips;
        bool first = true;
        uint32_t curS = 0;
        while (placed < p.instances) {
            if (first) {
                if (!DecodeValue(d, &d->iafs, &value, nullptr)) return FR_DECODE_ABORTED;
                firstS += value;
                curS = firstS;
                first = false;
            } else {
                bool oob = false;
                if (!DecodeValue(d, &d->iads, &value, &oob)) return FR_DECODE_ABORTED;
                if (oob) break; // the strip ends
                curS += value + p.dsOffset;
            }
            uint32_t curT = 0;
            if (p.strips != 1 && !DecodeValue(d, &d->iait, &curT, nullptr))
                return FR_DECODE_ABORTED;
            uint32_t t = stripT + curT;
            uint32_t id = 0;
            if (!DecodeSymbolId(d->decoder, d->file, &d->iaid, p.symbolCodeLength, &id))
                return FR_DECODE_ABORTED;
            placed++;
            if (id >= store->count) {
                if (p.tolerant) continue;
                return FR_INVALID_FORMAT;
            }
            const SymbolBitmap* symbol = &store->symbols[id];
            uint32_t wi = symbol->width, hi = symbol->height;
            FilterResult charged = ChargeLoadWork(d->work, d->page, symbol->byteCount);
            if (charged != FR_SUCCESS) return charged;
            bool right = p.refCorner == CORNER_TOPRIGHT || p.refCorner == CORNER_BOTTOMRIGHT;
            bool top = p.refCorner == CORNER_TOPLEFT || p.refCorner == CORNER_TOPRIGHT;
            if (!p.transposed && right) curS += wi - 1;
            if (p.transposed && !top) curS += hi - 1;
            place(symbol, curS, t);
            if (!p.transposed && !right) curS += wi - 1;
            if (p.transposed && top) curS += hi - 1;
        }
    }
    return FR_SUCCESS;
}

} // namespace

FilterResult DecodeTextRegionSegment(const LoadRequest* request, int32_t file, PageImage* page,
                                     uint32_t segmentNumber, uint8_t flags,
                                     const SymbolStore* store, LoadWork* work) {
    uint32_t dataLength = 0;
    FilterResult result = ReadPageSegmentHeader(file, segmentNumber, flags, page, &dataLength);
    if (result != FR_SUCCESS) return result;
    if (dataLength == 0) return FR_SUCCESS;
    // Without a length the end of a text region's data cannot be found.
    if (dataLength == kUnknownDataLength) return FR_INVALID_FORMAT;

    MqDecoder decoder{};
    RegionInfo info;
    result = ReadRegionInfo(file, &info, &decoder.bytesRead);
    if (result != FR_SUCCESS) return result;
    uint8_t flagBytes[2];
    result = ReadExact(file, flagBytes, 2);
    if (result != FR_SUCCESS) return result;
    decoder.bytesRead += 2;
    uint16_t sbFlags = (uint16_t)(flagBytes[0] << 8 | flagBytes[1]);
    if (sbFlags & (kSbHuff | kSbRefine)) {
        // Huffman or refinement coding: passed over, the page unchanged.
        SeekRelative(file, (int64_t)dataLength - decoder.bytesRead);
        return FR_SUCCESS;
    }
    TextRegionParams params;
    result = ReadBe32(file, &params.instances);
    if (result != FR_SUCCESS) return result;
    decoder.bytesRead += 4;
    params.strips = 1u << ((sbFlags >> 2) & 3);
    params.refCorner = (sbFlags >> 4) & 3;
    params.transposed = (sbFlags >> 6) & 1;
    params.combinationOperator = (sbFlags >> 7) & 3;
    uint8_t defaultPixel = (sbFlags >> 9) & 1;
    int32_t dsOffset = (sbFlags >> 10) & 0x1F;
    if (dsOffset & 0x10) dsOffset -= 32;
    params.dsOffset = (uint32_t)dsOffset;
    params.symbolCodeLength = SymbolCodeLength(store->count);
    params.tolerant = request->settings != nullptr &&
                      (request->settings->flags & LOAD_TOLERATE_SYMBOL_RANGE) != 0;

    // The region image holds only the part of the region on the page;
    // symbols placed elsewhere are dropped as composition would drop them.
    if (!RegionSizeFits(&info)) return FR_NO_MEMORY;
    uint32_t visibleWidth = 0, visibleHeight = 0;
    VisibleRegionSize(page, &info, &visibleWidth, &visibleHeight);
    uint64_t contexts = TextRegionContexts(params.symbolCodeLength);
    // The instances' decodings and the region's set-up, before anything is
    // allocated.
    uint64_t setupBytes = (uint64_t)visibleWidth * visibleHeight + contexts;
    result = ChargeLoadWork(work, page,
                            params.instances * kWorkPerItem + setupBytes / kWorkBytesPerUnit);
    if (result != FR_SUCCESS) return result;
    // With SBCOMBOP XOR onto the page with XOR or XNOR, or OR onto OR over a
    // white region, combining each symbol straight into the page gives the
    // same pixels as composing the region image (XOR and OR are
    // associative; XNOR and a black background each invert the region's
    // part of the page), without an image of the region.
    uint32_t pageOperator = page->combinationOperatorOverridden ? info.combinationOperator
                                                                : page->defaultCombinationOperator;
    bool xorOnto = params.combinationOperator == COMBINE_XOR &&
                   (pageOperator == COMBINE_XOR || pageOperator == COMBINE_XNOR);
    bool orOnto =
        params.combinationOperator == COMBINE_OR && pageOperator == COMBINE_OR && defaultPixel == 0;
    bool direct = page->rows != nullptr && (xorOnto || orOnto);
    ByteImage region{};
    if (!direct) result = ByteImageAllocate(&region, visibleWidth, visibleHeight, defaultPixel);
    if (result == FR_SUCCESS && contexts > kMaxBlockBytes) result = FR_NO_MEMORY;
    if (result == FR_SUCCESS) result = MqDecoderAllocate(&decoder, (uint32_t)contexts);
    if (result == FR_SUCCESS) {
        MqDecoderSetDataLimit(&decoder, dataLength);
        result = MqDecoderInit(&decoder, (uint32_t)contexts, file);
    }
    if (result == FR_SUCCESS) {
        uint32_t length = params.symbolCodeLength;
        TextDecoder d{&decoder,
                      file,
                      MakeIaxCoder(IadtWindow(length)),
                      MakeIaxCoder(IafsWindow(length)),
                      MakeIaxCoder(IadsWindow(length)),
                      MakeIaxCoder(IaitWindow(length)),
                      MakeIaidCoder(length),
                      page,
                      work};
        if (direct) {
            PageTarget target{page, info.x, info.y, visibleWidth, visibleHeight};
            if (xorOnto && (defaultPixel != 0) != (pageOperator == COMBINE_XNOR))
                InvertPageRect(page, info.x, info.y, visibleWidth, visibleHeight);
            result = DecodeInstances(
                &d, params, store, [&](const SymbolBitmap* symbol, uint32_t s, uint32_t t) {
                    PlaceSymbolOnPage(&target, symbol, s, t, params.transposed, params.refCorner,
                                      params.combinationOperator);
                });
        } else {
            result = DecodeInstances(
                &d, params, store, [&](const SymbolBitmap* symbol, uint32_t s, uint32_t t) {
                    PlaceSymbol(region.rows, region.width, region.height, symbol, s, t,
                                params.transposed, params.refCorner, params.combinationOperator);
                });
        }
    }
    if (result == FR_SUCCESS)
        result = FinishSegmentData(file, dataLength, decoder.bytesRead, &decoder, nullptr);
    if (result == FR_SUCCESS && !direct) {
        ComposeRegion(page, region.rows, info.x, info.y, region.width, region.height,
                      info.combinationOperator);
    }
    MqDecoderRelease(&decoder);
    ByteImageRelease(&region);
    return result;
}
