// Text region encoding: one immediate text region segment that places every
// symbol instance, referring to the page's one symbol dictionary.
#ifndef JBG2_TEXT_REGION_WRITER_H
#define JBG2_TEXT_REGION_WRITER_H

#include "coding/IntegerCoder.h"
#include "encode/SymbolDictionaryWriter.h"

// An instance whose bitmap is coded as a refinement of its symbol's: the
// symbol's bitmap, the instance's own pixels, and the deltas of its size
// and place. Bitmaps are rows of 64-bit words, pixel x of a row bit x % 64
// of word x / 64, 1 black, bits past the width 0. The instance's width and
// height are those of its own pixels: the symbol's plus rdw and rdh. The
// reference may be smaller than the symbol it stands for when the symbol
// only adds white rows and columns on its right and below.
struct InstanceRefinement {
    const uint64_t* target; // null: the instance is its symbol, not refined
    uint32_t targetWordsPerRow;
    const uint64_t* reference;
    uint32_t referenceWordsPerRow;
    uint32_t referenceWidth, referenceHeight;
    int32_t rdw, rdh, rdx, rdy;
};

// One instance as a region of strips one row high codes it: T its row (its
// bottom with the bottom-left reference corner, its top with the top-left),
// S its left column, in 32-bit wrapping arithmetic as the decoder forms
// them; width is its symbol's.
struct RowPlacement {
    int32_t t, s;
    uint32_t symbol;
    int32_t width;
    uint32_t index; // in the input's instances
};

// The dictionaries a page's text region may refer to: the shared one and
// the page's own, each of symbols and of words.
constexpr uint32_t kMostReferred = 4;

struct TextRegionInput {
    SymbolInstance* instances; // by non-decreasing y; any order with rowsOfBottoms
    uint32_t instanceCount;    // SBNUMINSTANCES, at least 1
    uint32_t symbolCount;      // SBNUMSYMS: the symbols of the dictionary
    uint32_t width, height;    // region size: the page's
    uint32_t x, y;             // region position: 0, 0
    // A document's page: its page association (0 for the single page of a
    // save), the dictionaries it refers to (none: the one referredSegment
    // WriteTextRegion is given) and whether it is placed with OR rather
    // than XNOR.
    uint32_t page = 0;
    uint32_t referred[kMostReferred] = {0, 0, 0, 0};
    uint32_t referredCount = 0;
    bool placedWithOr = false;
    // A document's layout: strips of one row of bottom edges, left to right
    // (the instances' heights include their symbols' padding).
    bool rowsOfBottoms = false;
    // One entry per instance, or null: with an entry whose target is set
    // the region is written with refinement (template refinementTemplate,
    // its nominal AT pixels) and every instance says whether it is refined.
    const InstanceRefinement* refinements = nullptr;
    uint8_t refinementTemplate = 0;
};

// Writes the whole segment: header (referring to referredSegment, the
// dictionary's number), region information, flags and SBNUMINSTANCES
// straight to the file, then the coded instances, and the data length
// patched in. A missing record or stream is FR_INVALID_PARAMETER with
// nothing written; the dictionary's records are not read.
FilterResult WriteTextRegion(const TextRegionInput* input, const SymbolDictionaryInput* dictionary,
                             OutputStream* stream, uint32_t segmentNumber,
                             uint32_t referredSegment);

// The coders of the instances of a dictionary's aggregate symbols (each a
// text region of one strip of one row, top-left corners, every instance
// with a refinement flag): windows of the dictionary's store, in the layout
// a dictionary with refinement and aggregation has, adapting across all its
// aggregates. IDs are codeLength bits.
struct AggregateCoders {
    IntegerCoder iadt, iafs, iads, iari, iaid;
    uint32_t codeLength;
};

AggregateCoders MakeAggregateCoders(uint32_t codeLength);

// Codes one aggregate's instances, placed by their tops and left columns
// and sorted by (t, s), none refined: first T, per row DT and first S, per
// instance S (SBDSOFFSET 0), ID and a refinement flag of 0, an OOB per row.
// FR_INVALID_PARAMETER for a missing argument.
FilterResult EncodeAggregateInstances(MqEncoder* encoder, AggregateCoders* coders,
                                      const RowPlacement* parts, uint32_t count,
                                      OutputStream* stream);

#endif
