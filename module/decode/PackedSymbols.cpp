// Packing a symbol: eight pixel bytes at a time into one bit each, the
// part past the width masked off, so a packed row holds only its own
// pixels and placing it needs no mask of its own beyond clipping.
#include "decode/PackedSymbols.h"
#include "base/ByteImage.h"
#include "decode/PixelCombination_inl.h"

static constexpr wchar_t kSourceTag[] = L"module/decode/PackedSymbols";

void PackSymbolRows(const SymbolBitmap* symbol, uint8_t* bits) {
    uint32_t width = symbol->width, stride = (width + 7) / 8;
    uint8_t lastMask = (uint8_t)(0xFF00u >> (width - (stride - 1) * 8));
    for (uint32_t r = 0; r < symbol->height; ++r) {
        const uint8_t* pixels = symbol->pixels + (size_t)r * width;
        uint8_t* out = bits + (size_t)r * stride;
        // The last eight read into the next row or the slack.
        for (uint32_t b = 0; b < stride; ++b) out[b] = PackEight<true>(pixels + (size_t)b * 8);
        if (stride != 0) out[stride - 1] &= lastMask;
    }
    uint8_t* slack = bits + (size_t)stride * symbol->height;
    for (uint32_t i = 0; i < kPackedSymbolSlack; ++i) slack[i] = 0;
}

FilterResult PackedSymbolCacheInit(PackedSymbolCache* cache, const SymbolStore* store) {
    *cache = PackedSymbolCache{store, nullptr, nullptr, 0, 0};
    if (store->count == 0) return FR_SUCCESS;
    cache->offsets = static_cast<uint64_t*>(JBG2_ALLOC(store->count, sizeof(uint64_t)));
    return cache->offsets != nullptr ? FR_SUCCESS : FR_NO_MEMORY;
}

FilterResult PackedSymbolGet(PackedSymbolCache* cache, uint32_t id, PackedSymbol* packed) {
    const SymbolBitmap* symbol = &cache->store->symbols[id];
    if (symbol->width == 0 || symbol->height == 0 || symbol->pixels == nullptr) {
        *packed = PackedSymbol{nullptr, 0, 0, 0};
        return FR_SUCCESS;
    }
    uint64_t offset = cache->offsets[id];
    if (offset == 0) {
        uint64_t bytes = PackedSymbolBytes(symbol->width, symbol->height);
        uint64_t needed = cache->used + bytes;
        if (needed > kMaxBlockBytes) return FR_NO_MEMORY;
        if (needed > cache->capacity) {
            uint64_t capacity = cache->capacity * 2;
            if (capacity < needed) capacity = needed;
            if (capacity < 4096) capacity = 4096;
            if (capacity > kMaxBlockBytes) capacity = kMaxBlockBytes;
            auto* arena = static_cast<uint8_t*>(JBG2_REALLOC(cache->arena, (size_t)capacity));
            if (arena == nullptr) return FR_NO_MEMORY;
            cache->arena = arena;
            cache->capacity = capacity;
        }
        PackSymbolRows(symbol, cache->arena + cache->used);
        offset = cache->used + 1;
        cache->offsets[id] = offset;
        // The next symbol starts after this one's rows, inside its slack:
        // the slack is read only as padding, so it may hold the next rows.
        cache->used = needed - kPackedSymbolSlack;
    }
    *packed = PackedSymbol{cache->arena + (offset - 1), symbol->width, symbol->height,
                           (symbol->width + 7) / 8};
    return FR_SUCCESS;
}

void PackedSymbolCacheRelease(PackedSymbolCache* cache) {
    if (cache->offsets != nullptr) JBG2_FREE(cache->offsets);
    if (cache->arena != nullptr) JBG2_FREE(cache->arena);
    *cache = PackedSymbolCache{};
}
