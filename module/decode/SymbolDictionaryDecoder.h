// Symbol dictionary decoding and the load's symbol store: every dictionary
// appends its exported symbols to one store, in file order, and text regions
// number their symbols over the whole store.
#ifndef JBG2_SYMBOL_DICTIONARY_DECODER_H
#define JBG2_SYMBOL_DICTIONARY_DECODER_H

#include "coding/IntegerCoder.h"
#include "decode/CodeTableSegment.h"
#include "decode/PageImage.h"
#include "decode/WorkBudget.h"

// One decoded symbol: width x height bytes, row after row, 0 white, 1 black.
// A store entry that no exported symbol filled has no pixels and size 0.
// The pixels' block holds kSymbolReadSlack readable bytes after the last
// row, so that placing a symbol may read its pixels eight at a time.
constexpr uint32_t kSymbolReadSlack = 8;
struct SymbolBitmap {
    uint8_t* pixels;     // a kernel block owned by the record
    uint32_t width;      // SYMWIDTH
    uint32_t height;     // HCHEIGHT of its height class
    uint32_t byteCount;  // width * height, which always fits in 32 bits
    uint32_t fillOffset; // bytes written so far while the symbol is decoded
};

struct SymbolStore {
    SymbolBitmap* symbols; // null while empty
    uint32_t count;
};

// Bytes of the coding contexts a dictionary may retain for a later one: its
// generic bitmap contexts, then its refinement contexts.
constexpr uint32_t kRetainedGenericContexts = 65536;
constexpr uint32_t kRetainedContexts = kRetainedGenericContexts + 8192;

// Releases every symbol's pixels and the array; the store is left empty.
void SymbolStoreRelease(SymbolStore* store);

// The handler of symbol dictionary segments (type 0). Huffman dictionaries
// are passed over. A dictionary with the context-used flag
// starts its bitmap contexts from retainedContexts; one with the
// context-retained flag leaves its final bitmap contexts there. Its symbols,
// their pixels and the store's growth are charged to the load's work.
FilterResult DecodeSymbolDictionarySegment(int32_t file, const PageImage* page,
                                           uint32_t segmentNumber, uint8_t flags,
                                           SymbolStore* store, uint8_t* retainedContexts,
                                           LoadWork* loadWork);

// The same from the data's first byte, for a segment the directory has
// located, with the dictionary's input symbols (null: none), the code
// tables it refers to for its Huffman coding's user tables, and its own
// store to fill. With
// the context-used flag the bitmap contexts start from usedContexts (null:
// from 0); with the context-retained flag they are left in
// retainedContexts (null: not kept).
FilterResult DecodeSymbolDictionaryData(int32_t file, const PageImage* page, uint32_t dataLength,
                                        const SymbolStore* inputs, const CustomTables* tables,
                                        SymbolStore* store, const uint8_t* usedContexts,
                                        uint8_t* retainedContexts, LoadWork* loadWork);

// Decodes the export flags of the dictionary's new symbols (runs of
// alternating not-exported and exported symbols, starting with not
// exported): FR_SUCCESS, or FR_DECODE_ABORTED for a failed decision, a
// negative run, runs that go past the new symbols or more runs than the
// symbols allow.
FilterResult DecodeExportFlags(MqDecoder* decoder, int32_t file, IntegerCoder* iaex, uint8_t* flags,
                               uint32_t newSymbolCount);

// Grows the store by exactly exportedCount entries and moves the flagged new
// symbols into them in decoding order; their records in newSymbols are left
// empty. Entries no flagged symbol reaches stay empty; flagged symbols beyond
// exportedCount are dropped. FR_NO_MEMORY (the store unchanged) when the
// grown store does not fit.
FilterResult AppendExportedSymbols(SymbolStore* store, SymbolBitmap* newSymbols,
                                   const uint8_t* flags, uint32_t newSymbolCount,
                                   uint32_t exportedCount);

#endif
