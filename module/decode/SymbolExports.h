// Export flags of dictionaries: runs of alternating not-exported and
// exported symbols, over the input symbols and then the new ones, and the
// store's growth by the flagged symbols.
#ifndef JBG2_SYMBOL_EXPORTS_H
#define JBG2_SYMBOL_EXPORTS_H

#include "coding/HuffmanTable.h"
#include "decode/SymbolDictionaryDecoder.h"

// As DecodeExportFlags, the run lengths Huffman-coded with standard table 1.
FilterResult DecodeHuffmanExportFlags(HuffmanBitReader* reader, uint8_t* flags,
                                      uint32_t newSymbolCount);

// As AppendExportedSymbols, the flags running over the input symbols first:
// each flagged input symbol is copied into the store (its pixels charged to
// the work), then the flagged new symbols are moved.
FilterResult AppendExportedWithInputs(SymbolStore* store, const SymbolStore* inputs,
                                      SymbolBitmap* newSymbols, const uint8_t* flags,
                                      uint32_t newSymbolCount, uint32_t exportedCount,
                                      LoadWork* loadWork, const PageImage* page);

#endif
