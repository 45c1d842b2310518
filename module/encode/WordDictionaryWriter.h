// Word dictionaries: a symbol dictionary segment of refinement and
// aggregation whose every symbol is an aggregate of symbols the
// dictionaries it refers to export or it holds before it (the glyphs of a
// recurring word, placed as they lie on the page). It exports its own
// symbols only.
#ifndef JBG2_WORD_DICTIONARY_WRITER_H
#define JBG2_WORD_DICTIONARY_WRITER_H

#include "encode/SymbolDictionaryWriter.h"
#include "encode/TextRegionWriter.h"

// The dictionaries a word dictionary may refer to: the shared one, the
// shared word dictionary and the page's own.
constexpr uint32_t kMostWordInputs = 3;

// One aggregate symbol: its size and its parts, placed by their tops and
// left columns within it, sorted by (t, s); a part's symbol numbers the
// inputs in the order the referred dictionaries export them, then the
// dictionary's own symbols before it.
struct AggregateSymbol {
    int32_t width, height;
    const RowPlacement* parts;
    uint32_t partCount; // at least 2
};

struct WordDictionaryInput {
    const AggregateSymbol* symbols; // by non-decreasing height
    uint32_t count;                 // at least 1
    uint32_t inputCount;            // symbols the referred dictionaries export
    uint32_t referred[kMostWordInputs];
    uint32_t referredCount; // 1 to kMostWordInputs
    uint32_t flags;         // DICTIONARY_INPUT_NO_MARKER
    uint32_t page;          // page association; 0 with global
    bool global;
};

// Writes the whole segment: header (referring to the input dictionaries),
// data header, height classes of aggregates, export flags (the inputs left
// out, then every new symbol), and the data length patched in.
// FR_INVALID_PARAMETER, with nothing written, for a missing record or
// stream, no symbol or input, heights out of order, a symbol of fewer than
// 2 parts or a part numbered past the inputs and the symbols before it.
FilterResult WriteWordDictionary(const WordDictionaryInput* input, OutputStream* stream,
                                 uint32_t segmentNumber);

#endif
