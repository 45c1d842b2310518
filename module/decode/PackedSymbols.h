// Symbols packed one bit per pixel for placing them straight into the
// page's packed rows a word at a time, and the text region's cache of them:
// each symbol is packed the first time an instance uses it.
#ifndef JBG2_PACKED_SYMBOLS_H
#define JBG2_PACKED_SYMBOLS_H

#include "decode/SymbolDictionaryDecoder.h"

// Bytes readable after a packed symbol's last row, so that each row may be
// read eight bytes at a time.
constexpr uint32_t kPackedSymbolSlack = 8;

// A symbol's rows packed as the page's rows are: first pixel in bit 7 of
// the row's first byte, stride bytes a row, the bits past the width 0.
struct PackedSymbol {
    const uint8_t* bits;
    uint32_t width;
    uint32_t height;
    uint32_t stride; // (width + 7) / 8
};

// Bytes of a symbol's packed rows and their slack.
inline uint64_t PackedSymbolBytes(uint32_t width, uint32_t height) {
    return ((uint64_t)width + 7) / 8 * height + kPackedSymbolSlack;
}

// Packs a symbol (pixels of 0 or 1, kSymbolReadSlack readable bytes after
// them) into PackedSymbolBytes(width, height) bytes at bits.
void PackSymbolRows(const SymbolBitmap* symbol, uint8_t* bits);

// The packed symbols of one store, filled as instances ask for them.
struct PackedSymbolCache {
    const SymbolStore* store;
    uint64_t* offsets; // per symbol: 1 + its offset in the arena; 0 while unpacked
    uint8_t* arena;
    uint64_t used, capacity;
};

// Readies an empty cache for the store; FR_NO_MEMORY when its table cannot
// be had.
FilterResult PackedSymbolCacheInit(PackedSymbolCache* cache, const SymbolStore* store);
// The packed form of symbol id (below the store's count), packing it on
// first use; a symbol without pixels comes back with null bits and size 0.
// The bits stay valid only until the next call, which may move the arena.
// FR_NO_MEMORY when the arena cannot grow.
FilterResult PackedSymbolGet(PackedSymbolCache* cache, uint32_t id, PackedSymbol* packed);
void PackedSymbolCacheRelease(PackedSymbolCache* cache);

#endif
