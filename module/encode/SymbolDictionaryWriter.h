// Symbol dictionary encoding: one arithmetic dictionary segment that codes
// every symbol directly as a generic bitmap and exports all of them.
#ifndef JBG2_SYMBOL_DICTIONARY_WRITER_H
#define JBG2_SYMBOL_DICTIONARY_WRITER_H

#include "encode/DictionaryPreparation.h"
#include "encode/OutputStream.h"
#include "jbg2/ToolkitRecords.h"

struct SymbolDictionaryInput {
    HeightClass* heightClasses; // in dictionary order
    uint32_t heightClassCount;
    uint32_t flags;      // the save's writer flags: DICTIONARY_INPUT_NO_MARKER
    uint8_t sdTemplate;  // SDTEMPLATE
    int8_t atBytes[8];   // A1x, A1y, ... A4x, A4y; only A1 unless SDTEMPLATE is 0
    uint32_t page = 0;   // page association; 0 for the single page of a save
    bool global = false; // a document's shared dictionary: page association 0
};

// SymbolDictionaryInput.flags bits, as the save's writer flags give them.
enum : uint32_t {
    DICTIONARY_INPUT_NO_MARKER = SAVE_NO_END_MARKER, // omit the 0xFF 0xAC end marker
};

// Writes the whole segment: header, data header, height classes, export
// flags, and the data length patched in.
FilterResult WriteSymbolDictionary(const SymbolDictionaryInput* input, OutputStream* stream,
                                   uint32_t segmentNumber);

#endif
