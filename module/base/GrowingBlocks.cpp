#include "base/GrowingBlocks.h"

static constexpr wchar_t kSourceTag[] = L"module/base/GrowingBlocks";

FilterResult GrowBlock(void** block, size_t* room, size_t need, size_t entrySize) {
    if (need <= *room) return FR_SUCCESS;
    size_t grown = *room < 64 ? 64 : *room;
    while (grown < need) {
        if (grown > ((size_t)-1 / 2) / entrySize) return FR_NO_MEMORY;
        grown *= 2;
    }
    void* moved = JBG2_REALLOC(*block, grown * entrySize);
    if (moved == nullptr) return FR_NO_MEMORY;
    *block = moved;
    *room = grown;
    return FR_SUCCESS;
}
