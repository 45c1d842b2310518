// The instance loop of text regions, shared by text region segments and by
// the aggregate symbols of dictionaries (a symbol built as a small text
// region over the symbols known so far): strips, S and T positions, symbol
// IDs and, with refinement, each instance's refined bitmap.
#ifndef JBG2_TEXT_INSTANCES_H
#define JBG2_TEXT_INSTANCES_H

#include "coding/HuffmanTable.h"
#include "coding/IntegerCoder.h"
#include "coding/RefinementCoding.h"
#include "decode/SymbolDictionaryDecoder.h"
#include "decode/SymbolPlacement.h"
#include "decode/WorkBudget.h"

// What the instance loop reads from a text region's flags and counts.
struct TextInstanceParams {
    uint32_t strips; // SBSTRIPS
    uint8_t refCorner;
    bool transposed;
    uint32_t dsOffset;         // SBDSOFFSET, -16..15 as a wrapping value
    uint32_t instances;        // SBNUMINSTANCES
    uint32_t symbolCodeLength; // SBSYMCODELEN
    bool tolerant;             // skip out-of-range symbol numbers
    bool refine;               // SBREFINE: each instance may be a refined symbol
    // The last strip's closing OOB is read after the last instance: an
    // aggregate symbol's data goes on with the dictionary's, so it must be
    // taken (a region's data simply ends).
    bool readsFinalOob;
};

// Huffman coding of the instances: a table for each value, the bit reader
// over the region's data in memory, and where that data lies in the file
// (a refined bitmap is an arithmetic-coded stretch of it, read through the
// instance decoder's MQ decoder).
struct TextHuffmanCoding {
    HuffmanBitReader reader;
    const HuffmanTable *firstS, *deltaS, *stripT, *rdw, *rdh, *rdx, *rdy, *refinementSize;
    const HuffmanTable* symbolIds; // null: IDs are fields of SBSYMCODELEN bits
    uint32_t logStrips;            // bits of an instance's T within its strip
    int32_t dataPosition;          // the file offset of the reader's first byte
};

// The values of the instance loop.
enum TextField : uint8_t {
    kTextStripT,    // strip delta T
    kTextFirstS,    // first S of a strip
    kTextDeltaS,    // S delta within a strip, OOB ending it
    kTextInstanceT, // T within the strip
    kTextRefine,    // whether the instance is refined
    kTextRdw,
    kTextRdh,
    kTextRdx,
    kTextRdy,
    kTextRefinementSize, // bytes of a refined bitmap (Huffman coding only)
};

// The decoder, its integer coders (each a window of the decoder's store)
// or its Huffman coding, and, with refinement, the refinement state, the window of its contexts
// and a scratch block for the refined bitmap of the current instance.
struct TextInstanceDecoder {
    MqDecoder* decoder;
    int32_t file;
    IntegerCoder iadt, iafs, iads, iait, iaid;
    IntegerCoder iari, iardw, iardh, iardx, iardy;
    RefinementCodingState* refinement; // set up with the template and AT pixels
    uint32_t refinementBase;
    uint8_t* scratch; // kernel block of scratchBytes bytes, or null
    uint64_t scratchBytes;
    const PageImage* page;
    LoadWork* work;
    TextHuffmanCoding* huffman; // null: arithmetic coding
};

// The ID a refined instance is placed with: its bitmap is no stored symbol.
constexpr uint32_t kRefinedInstance = 0xFFFFFFFFu;

// The coders of a text region's own store (IntegerCoder.h's layout).
void TextInstanceCoders(TextInstanceDecoder* d, uint32_t symbolCodeLength);

// Frees the scratch block.
void TextInstanceRelease(TextInstanceDecoder* d);

// One IAx value as a wrapping 32-bit number; OOB reads as 0.
FilterResult DecodeTextValue(TextInstanceDecoder* d, IntegerCoder* coder, uint32_t* value,
                             bool* oob);

// One value of the instance loop, through the Huffman tables or the
// integer coders.
FilterResult DecodeTextField(TextInstanceDecoder* d, TextField field, uint32_t* value, bool* oob);
// One symbol ID.
FilterResult DecodeTextSymbolId(TextInstanceDecoder* d, uint32_t symbolCodeLength, uint32_t* id);

// Decodes a refined bitmap of width x height against the reference into
// destination: with Huffman coding its coded bytes are the next stretch of
// the data, of a size the data gives first, and the reader goes on after
// it.
FilterResult DecodeTextRefinementBitmap(TextInstanceDecoder* d,
                                        const RefinementReference& reference, uint32_t width,
                                        uint32_t height, uint8_t* destination);

// The refinement of an instance of symbol (null for a symbol number out of
// range: it is refined over nothing, to stay in step with the data): its
// size and offset deltas, then its bitmap into the scratch block, which
// *refined then describes. Refined sizes below 0 or beyond 2^31 are
// FR_INVALID_FORMAT; the bitmap is charged to the work before it is
// decoded.
FilterResult RefineTextInstance(TextInstanceDecoder* d, const SymbolBitmap* symbol,
                                SymbolBitmap* refined);

// Decodes every instance; place(id, symbol, S, T) combines one into the
// region (id is kRefinedInstance for a refined bitmap).
template <class Place>
FilterResult DecodeTextInstances(TextInstanceDecoder* d, const TextInstanceParams& p,
                                 const SymbolStore* store, const Place& place) {
    uint32_t value = 0;
    FilterResult result = DecodeTextField(d, kTextStripT, &value, nullptr);
    if (result != FR_SUCCESS) return result;
    uint32_t stripT = 0u - p.strips * value;
    uint32_t firstS = 0;
    uint32_t placed = 0;
    while (placed < p.instances) {
        result = DecodeTextField(d, kTextStripT, &value, nullptr);
        if (result != FR_SUCCESS) return result;
        stripT += value * p.strips;
        bool first = true;
        uint32_t curS = 0;
        while (placed < p.instances) {
            if (first) {
                result = DecodeTextField(d, kTextFirstS, &value, nullptr);
                if (result != FR_SUCCESS) return result;
                firstS += value;
                curS = firstS;
                first = false;
            } else {
                bool oob = false;
                result = DecodeTextField(d, kTextDeltaS, &value, &oob);
                if (result != FR_SUCCESS) return result;
                if (oob) break; // the strip ends
                curS += value + p.dsOffset;
            }
            uint32_t curT = 0;
            if (p.strips != 1) {
                result = DecodeTextField(d, kTextInstanceT, &curT, nullptr);
                if (result != FR_SUCCESS) return result;
            }
            uint32_t t = stripT + curT;
            uint32_t id = 0;
            result = DecodeTextSymbolId(d, p.symbolCodeLength, &id);
            if (result != FR_SUCCESS) return result;
            placed++;
            bool known = id < store->count;
            if (!known && !p.tolerant) return FR_INVALID_FORMAT;
            const SymbolBitmap* symbol = known ? &store->symbols[id] : nullptr;
            SymbolBitmap refined{};
            if (p.refine) {
                uint32_t refine = 0;
                result = DecodeTextField(d, kTextRefine, &refine, nullptr);
                if (result != FR_SUCCESS) return result;
                if (refine != 0) {
                    result = RefineTextInstance(d, symbol, &refined);
                    if (result != FR_SUCCESS) return result;
                    symbol = &refined;
                    id = kRefinedInstance;
                }
            }
            if (!known) continue; // tolerated: in step with the data, not placed
            uint32_t wi = symbol->width, hi = symbol->height;
            result = ChargeLoadWork(d->work, d->page, symbol->byteCount);
            if (result != FR_SUCCESS) return result;
            bool right = p.refCorner == CORNER_TOPRIGHT || p.refCorner == CORNER_BOTTOMRIGHT;
            bool top = p.refCorner == CORNER_TOPLEFT || p.refCorner == CORNER_TOPRIGHT;
            if (!p.transposed && right) curS += wi - 1;
            if (p.transposed && !top) curS += hi - 1;
            result = place(id, symbol, curS, t);
            if (result != FR_SUCCESS) return result;
            if (!p.transposed && !right) curS += wi - 1;
            if (p.transposed && top) curS += hi - 1;
        }
    }
    if (p.readsFinalOob) return DecodeTextField(d, kTextDeltaS, &value, nullptr);
    return FR_SUCCESS;
}

#endif
