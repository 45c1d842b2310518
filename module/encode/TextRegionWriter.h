// Text region encoding: one immediate text region segment that places every
// symbol instance, referring to the page's one symbol dictionary.
#ifndef JBG2_TEXT_REGION_WRITER_H
#define JBG2_TEXT_REGION_WRITER_H

#include "encode/SymbolDictionaryWriter.h"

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
