// Text region encoding: one immediate text region segment that places every
// symbol instance, referring to the page's one symbol dictionary.
#ifndef JBG2_TEXT_REGION_WRITER_H
#define JBG2_TEXT_REGION_WRITER_H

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
    uint32_t referred[2] = {0, 0};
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

#endif
