// Symbols are numbered group by group: all classes of the first height to
// appear, then all of the second, and so on, each group keeping list order.
// Working memory follows the data: one slot per height up to the tallest
// class (member count and next free number) and a number table, one entry
// per listed class.
#include "encode/DictionaryPreparation.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/DictionaryPreparation";

namespace {

struct HeightSlot {
    uint32_t members;  // classes of this height
    uint32_t next;     // next symbol number to hand out in this height's group
    uint32_t numbered; // 1 once the group's first number is known
};

// Copies class k's bitmap into its symbol: 1 byte per pixel, 1 black, and
// the padding columns and rows white.
void CopyBitmap(uint8_t* bitmap, const SymbolClassStore* store, uint32_t k) {
    const StoredClass& c = store->classes[k];
    uint32_t stride = (uint32_t)SymbolWidth(c);
    memset(bitmap, 0, (size_t)stride * (uint32_t)SymbolHeight(c));
    const uint64_t* row = ClassBits(store, k);
    for (int32_t r = 0; r < c.height; ++r, row += c.wordsPerRow) {
        uint8_t* to = bitmap + (size_t)r * stride;
        for (int32_t x = 0; x < c.width; ++x) to[x] = ClassPixel(row, x);
    }
}

// Counts the listed classes of each height, then numbers them group by
// group. Fills symbolOf (list position to symbol number) and listOf (its
// inverse) and returns the number of groups.
uint32_t NumberClasses(HeightSlot* slots, const SymbolClassStore* store, const uint32_t* list,
                       uint32_t count, uint32_t* symbolOf, uint32_t* listOf) {
    uint32_t groupCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (slots[SymbolHeight(store->classes[list[i]])].members++ == 0) ++groupCount;
    }
    // A group's numbers start where the groups that appeared before it end.
    uint32_t running = 0;
    for (uint32_t i = 0; i < count; ++i) {
        HeightSlot& slot = slots[SymbolHeight(store->classes[list[i]])];
        if (!slot.numbered) {
            slot.numbered = 1;
            slot.next = running;
            running += slot.members;
        }
        symbolOf[i] = slot.next++;
        listOf[symbolOf[i]] = i;
    }
    return groupCount;
}

// Fills one height class with the widths and bitmaps of its symbols, which
// are numbered from first on.
FilterResult FillHeightClass(HeightClass& group, const SymbolClassStore* store,
                             const uint32_t* list, const uint32_t* listOf, const HeightSlot* slots,
                             uint32_t first) {
    int32_t height = SymbolHeight(store->classes[list[listOf[first]]]);
    group.height = height;
    group.count = slots[height].members;
    group.widths = static_cast<int32_t*>(JBG2_ALLOC(group.count, sizeof(int32_t)));
    if (group.widths == nullptr) return FR_NO_MEMORY;
    group.bitmaps = static_cast<uint8_t**>(JBG2_ALLOC(group.count, sizeof(uint8_t*)));
    if (group.bitmaps == nullptr) return FR_NO_MEMORY;
    memset(group.bitmaps, 0, group.count * sizeof(uint8_t*));
    for (uint32_t j = 0; j < group.count; ++j)
        group.widths[j] = SymbolWidth(store->classes[list[listOf[first + j]]]);
    for (uint32_t j = 0; j < group.count; ++j) {
        uint32_t k = list[listOf[first + j]];
        const StoredClass& member = store->classes[k];
        auto* bitmap =
            static_cast<uint8_t*>(JBG2_ALLOC((uint32_t)SymbolWidth(member), (uint32_t)height));
        if (bitmap == nullptr) return FR_NO_MEMORY;
        CopyBitmap(bitmap, store, k);
        group.bitmaps[j] = bitmap;
    }
    return FR_SUCCESS;
}

} // namespace

FilterResult PrepareHeightClasses(const SymbolClassStore* store, const uint32_t* classList,
                                  uint32_t listCount, HeightClass** heightClasses,
                                  uint32_t* heightClassCount, uint32_t* symbolOf) {
    if (store == nullptr || classList == nullptr || heightClasses == nullptr ||
        heightClassCount == nullptr || symbolOf == nullptr || listCount == 0)
        return FR_INVALID_PARAMETER;
    int32_t tallest = 0;
    for (uint32_t i = 0; i < listCount; ++i) {
        if (classList[i] >= store->count) return FR_INVALID_PARAMETER;
        if (SymbolHeight(store->classes[classList[i]]) > tallest)
            tallest = SymbolHeight(store->classes[classList[i]]);
    }
    *heightClasses = nullptr;
    *heightClassCount = 0;
    FilterResult result = FR_NO_MEMORY;
    auto* slots = static_cast<HeightSlot*>(JBG2_ALLOC((size_t)tallest + 1, sizeof(HeightSlot)));
    auto* listOf = static_cast<uint32_t*>(JBG2_ALLOC(listCount, sizeof(uint32_t)));
    if (slots != nullptr && listOf != nullptr) {
        memset(slots, 0, ((size_t)tallest + 1) * sizeof(HeightSlot));
        uint32_t groupCount = NumberClasses(slots, store, classList, listCount, symbolOf, listOf);
        *heightClasses = static_cast<HeightClass*>(JBG2_ALLOC(groupCount, sizeof(HeightClass)));
        if (*heightClasses != nullptr) {
            memset(*heightClasses, 0, groupCount * sizeof(HeightClass));
            *heightClassCount = groupCount;
            result = FR_SUCCESS;
        }
        uint32_t symbol = 0;
        for (uint32_t g = 0; g < groupCount && result == FR_SUCCESS; ++g) {
            HeightClass& group = (*heightClasses)[g];
            result = FillHeightClass(group, store, classList, listOf, slots, symbol);
            symbol += group.count;
        }
    }
    JBG2_FREE(slots);
    JBG2_FREE(listOf);
    return result;
}

void ReleaseHeightClasses(HeightClass** heightClasses, uint32_t* heightClassCount) {
    if (heightClasses != nullptr && *heightClasses != nullptr) {
        uint32_t groups = heightClassCount != nullptr ? *heightClassCount : 0;
        for (uint32_t g = 0; g < groups; ++g) {
            HeightClass& group = (*heightClasses)[g];
            if (group.bitmaps != nullptr) {
                for (uint32_t j = 0; j < group.count; ++j) JBG2_FREE(group.bitmaps[j]);
                JBG2_FREE(group.bitmaps);
            }
            JBG2_FREE(group.widths);
        }
        JBG2_FREE(*heightClasses);
    }
    if (heightClasses != nullptr) *heightClasses = nullptr;
    if (heightClassCount != nullptr) *heightClassCount = 0;
}

FilterResult PrepareDictionary(HeightClass** heightClasses, uint32_t* heightClassCount,
                               const SymbolClassStore* store, const uint32_t* classList,
                               uint32_t listCount, SymbolInstance** instances,
                               uint32_t* instanceCount, const ClassInstance* occurrences,
                               uint32_t occurrenceCount) {
    if (store == nullptr || instances == nullptr || instanceCount == nullptr ||
        occurrences == nullptr || occurrenceCount == 0 || classList == nullptr || listCount == 0 ||
        store->count == 0)
        return FR_INVALID_PARAMETER;
    // Store class to list position, for the instances.
    auto* position = static_cast<uint32_t*>(JBG2_ALLOC(store->count, sizeof(uint32_t)));
    auto* symbolOf = static_cast<uint32_t*>(JBG2_ALLOC(listCount, sizeof(uint32_t)));
    FilterResult result = position != nullptr && symbolOf != nullptr ? FR_SUCCESS : FR_NO_MEMORY;
    if (result == FR_SUCCESS) {
        memset(position, 0xFF, (size_t)store->count * sizeof(uint32_t));
        for (uint32_t i = 0; i < listCount && result == FR_SUCCESS; ++i) {
            if (classList[i] >= store->count)
                result = FR_INVALID_PARAMETER;
            else
                position[classList[i]] = i;
        }
        for (uint32_t i = 0; i < occurrenceCount && result == FR_SUCCESS; ++i) {
            uint32_t k = occurrences[i].classIndex;
            if (k >= store->count || position[k] == kNoClass) result = FR_INVALID_PARAMETER;
        }
    }
    if (result == FR_SUCCESS)
        result = PrepareHeightClasses(store, classList, listCount, heightClasses, heightClassCount,
                                      symbolOf);
    if (result == FR_SUCCESS) {
        *instances =
            static_cast<SymbolInstance*>(JBG2_ALLOC(occurrenceCount, sizeof(SymbolInstance)));
        if (*instances == nullptr) {
            result = FR_NO_MEMORY;
        } else {
            *instanceCount = occurrenceCount;
            for (uint32_t i = 0; i < occurrenceCount; ++i) {
                const PixelRect& r = occurrences[i].rect;
                uint32_t number = symbolOf[position[occurrences[i].classIndex]];
                const StoredClass& c = store->classes[occurrences[i].classIndex];
                (*instances)[i] =
                    SymbolInstance{(int32_t)number, r.left, r.top, InstanceWidth(c, occurrences[i]),
                                   InstanceHeight(c, occurrences[i])};
            }
        }
    }
    JBG2_FREE(position);
    JBG2_FREE(symbolOf);
    return result;
}

void ReleasePreparedDictionary(HeightClass** heightClasses, uint32_t* heightClassCount,
                               SymbolInstance** instances, uint32_t* instanceCount) {
    ReleaseHeightClasses(heightClasses, heightClassCount);
    if (instances != nullptr) {
        JBG2_FREE(*instances);
        *instances = nullptr;
    }
    if (instanceCount != nullptr) *instanceCount = 0;
}
