// Symbols are numbered group by group: all classes of the first height to
// appear, then all of the second, and so on, each group keeping class order.
// Working memory follows the data: one slot per height up to the tallest
// class (member count and next free number) and two number tables, one
// entry per class.
#include "encode/DictionaryPreparation.h"

static constexpr wchar_t kSourceTag[] = L"module/encode/DictionaryPreparation";

namespace {

struct HeightSlot {
    uint32_t members;  // classes of this height
    uint32_t next;     // next symbol number to hand out in this height's group
    uint32_t numbered; // 1 once the group's first number is known
};

bool ClassFits(const SymbolClass& c, const ByteImage* source) {
    const PixelRect& r = c.rect;
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom &&
           (uint32_t)r.right <= source->width && (uint32_t)r.bottom <= source->height &&
           (int64_t)r.right - r.left == c.width && (int64_t)r.bottom - r.top == c.height;
}

// Cuts a class's rectangle out of the source: 1 where the source is 0.
void CutBitmap(uint8_t* bitmap, const ByteImage* source, const SymbolClass& c) {
    for (int32_t row = 0; row < c.height; ++row) {
        const uint8_t* from = source->rows[c.rect.top + row] + c.rect.left;
        uint8_t* to = bitmap + (size_t)row * (uint32_t)c.width;
        for (int32_t column = 0; column < c.width; ++column) to[column] = from[column] == 0;
    }
}

// Counts the classes of each height, then numbers the classes group by
// group. Fills classSymbol (class to symbol number) and symbolClass (its
// inverse) and returns the number of groups.
uint32_t NumberClasses(HeightSlot* slots, const SymbolClass* classes, uint32_t classCount,
                       uint32_t* classSymbol, uint32_t* symbolClass) {
    // Count the members of each height and the groups.
    uint32_t groupCount = 0;
    for (uint32_t k = 0; k < classCount; ++k) {
        if (slots[classes[k].height].members++ == 0) ++groupCount;
    }
    // Number the classes: a group's numbers start where the groups that
    // appeared before it end.
    uint32_t running = 0;
    for (uint32_t k = 0; k < classCount; ++k) {
        HeightSlot& slot = slots[classes[k].height];
        if (!slot.numbered) {
            slot.numbered = 1;
            slot.next = running;
            running += slot.members;
        }
        classSymbol[k] = slot.next++;
        symbolClass[classSymbol[k]] = k;
    }
    return groupCount;
}

// Fills one height class with the widths and the bitmaps of its symbols,
// which are numbered from first on.
FilterResult FillHeightClass(HeightClass& group, const ByteImage* source,
                             const SymbolClass* classes, const uint32_t* symbolClass,
                             const HeightSlot* slots, uint32_t first) {
    int32_t height = classes[symbolClass[first]].height;
    group.height = height;
    group.count = slots[height].members;
    group.widths = static_cast<int32_t*>(JBG2_ALLOC(group.count, sizeof(int32_t)));
    if (group.widths == nullptr) return FR_NO_MEMORY;
    group.bitmaps = static_cast<uint8_t**>(JBG2_ALLOC(group.count, sizeof(uint8_t*)));
    if (group.bitmaps == nullptr) return FR_NO_MEMORY;
    for (uint32_t j = 0; j < group.count; ++j) {
        const SymbolClass& member = classes[symbolClass[first + j]];
        group.widths[j] = member.width;
    }
    for (uint32_t j = 0; j < group.count; ++j) {
        const SymbolClass& member = classes[symbolClass[first + j]];
        auto* bitmap = static_cast<uint8_t*>(JBG2_ALLOC((uint32_t)member.width, (uint32_t)height));
        if (bitmap == nullptr) return FR_NO_MEMORY;
        CutBitmap(bitmap, source, member);
        group.bitmaps[j] = bitmap;
    }
    return FR_SUCCESS;
}

// Lists the occurrences as instances of their classes' symbol numbers.
FilterResult ListInstances(SymbolInstance** instances, uint32_t* instanceCount,
                           const ClassInstance* occurrences, uint32_t occurrenceCount,
                           const uint32_t* classSymbol) {
    *instanceCount = occurrenceCount;
    *instances = static_cast<SymbolInstance*>(JBG2_ALLOC(occurrenceCount, sizeof(SymbolInstance)));
    if (*instances == nullptr) return FR_NO_MEMORY;
    for (uint32_t i = 0; i < occurrenceCount; ++i) {
        const PixelRect& r = occurrences[i].rect;
        (*instances)[i] = SymbolInstance{(int32_t)classSymbol[occurrences[i].classIndex], r.left,
                                         r.top, r.right - r.left, r.bottom - r.top};
    }
    return FR_SUCCESS;
}

} // namespace

FilterResult PrepareDictionary(HeightClass** heightClasses, uint32_t* heightClassCount,
                               const ByteImage* source, const SymbolClass* classes,
                               uint32_t classCount, SymbolInstance** instances,
                               uint32_t* instanceCount, const ClassInstance* occurrences,
                               uint32_t occurrenceCount) {
    if (heightClasses == nullptr || heightClassCount == nullptr || source == nullptr ||
        source->rows == nullptr || classes == nullptr || instances == nullptr ||
        instanceCount == nullptr || occurrences == nullptr || classCount == 0 ||
        occurrenceCount == 0)
        return FR_INVALID_PARAMETER;
    int32_t tallest = 0;
    for (uint32_t k = 0; k < classCount; ++k) {
        if (!ClassFits(classes[k], source)) return FR_INVALID_PARAMETER;
        if (classes[k].height > tallest) tallest = classes[k].height;
    }
    for (uint32_t i = 0; i < occurrenceCount; ++i) {
        if (occurrences[i].classIndex >= classCount) return FR_INVALID_PARAMETER;
    }

    *heightClasses = nullptr;
    *heightClassCount = 0;
    FilterResult result = FR_NO_MEMORY;
    auto* slots = static_cast<HeightSlot*>(JBG2_ALLOC((size_t)tallest + 1, sizeof(HeightSlot)));
    auto* classSymbol = static_cast<uint32_t*>(JBG2_ALLOC(classCount, sizeof(uint32_t)));
    auto* symbolClass = static_cast<uint32_t*>(JBG2_ALLOC(classCount, sizeof(uint32_t)));
    if (slots != nullptr && classSymbol != nullptr && symbolClass != nullptr) {
        uint32_t groupCount = NumberClasses(slots, classes, classCount, classSymbol, symbolClass);
        *heightClassCount = groupCount;
        *heightClasses = static_cast<HeightClass*>(JBG2_ALLOC(groupCount, sizeof(HeightClass)));
        if (*heightClasses != nullptr) result = FR_SUCCESS;
        uint32_t symbol = 0;
        for (uint32_t g = 0; g < groupCount && result == FR_SUCCESS; ++g) {
            HeightClass& group = (*heightClasses)[g];
            result = FillHeightClass(group, source, classes, symbolClass, slots, symbol);
            symbol += group.count;
        }
        if (result == FR_SUCCESS)
            result =
                ListInstances(instances, instanceCount, occurrences, occurrenceCount, classSymbol);
    }
    JBG2_FREE(slots);
    JBG2_FREE(classSymbol);
    JBG2_FREE(symbolClass);
    return result;
}

void ReleasePreparedDictionary(HeightClass** heightClasses, uint32_t* heightClassCount,
                               SymbolInstance** instances, uint32_t* instanceCount) {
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
    if (instances != nullptr) {
        JBG2_FREE(*instances);
        *instances = nullptr;
    }
    if (instanceCount != nullptr) *instanceCount = 0;
}
