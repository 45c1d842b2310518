#include "encode/WordSymbols.h"
#include "encode/DictionaryPreparation.h"

#include <stdlib.h>
#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/WordSymbols";

namespace {

// What a word symbol is taken to cost, in coded bits: an instance of a
// text region (ID and gap), the extra bits of a word's rarer ID, a part of
// an aggregate in the dictionary, and a dictionary symbol's own fields.
constexpr uint32_t kInstanceBits = 11;
constexpr uint32_t kWordIdBits = 4;
constexpr uint32_t kPartBits = 14;
constexpr uint32_t kSymbolBits = 12;
// The widest gap between the parts of a word: a quarter of the lower one's height.
constexpr int32_t kGapDivisor = 16;

// An item as the rows are walked: its bottom row, its left column.
struct RowKey {
    int32_t bottom, left;
    uint32_t index;
};

int CompareRowKeys(const void* a, const void* b) {
    const auto* x = static_cast<const RowKey*>(a);
    const auto* y = static_cast<const RowKey*>(b);
    if (x->bottom != y->bottom) return x->bottom < y->bottom ? -1 : 1;
    if (x->left != y->left) return x->left < y->left ? -1 : 1;
    return x->index < y->index ? -1 : x->index > y->index;
}

int32_t BottomOf(const WordItem& item) {
    return (int32_t)((uint32_t)item.top + (uint32_t)item.height - 1u);
}

bool PixelAt(const SymbolClassStore* store, const StoredClass& c, int32_t x, int32_t y) {
    const uint64_t* row = store->words + c.wordOffset + (size_t)y * c.wordsPerRow;
    return ((row[(uint32_t)x >> 6] >> ((uint32_t)x & 63)) & 1) != 0;
}

// Whether the black pixels of two items' class bitmaps meet on the page.
bool BlackPixelsMeet(const SymbolClassStore* store, const WordItem& a, const WordItem& b) {
    const StoredClass& ca = store->classes[a.classIndex];
    const StoredClass& cb = store->classes[b.classIndex];
    int64_t left = a.left > b.left ? a.left : b.left;
    int64_t top = a.top > b.top ? a.top : b.top;
    int64_t right = (int64_t)a.left + ca.width < (int64_t)b.left + cb.width
                        ? (int64_t)a.left + ca.width
                        : (int64_t)b.left + cb.width;
    int64_t bottom = (int64_t)a.top + ca.height < (int64_t)b.top + cb.height
                         ? (int64_t)a.top + ca.height
                         : (int64_t)b.top + cb.height;
    for (int64_t y = top; y < bottom; ++y) {
        for (int64_t x = left; x < right; ++x) {
            if (PixelAt(store, ca, (int32_t)(x - a.left), (int32_t)(y - a.top)) &&
                PixelAt(store, cb, (int32_t)(x - b.left), (int32_t)(y - b.top)))
                return true;
        }
    }
    return false;
}

// Whether item next may follow the run's last item in a word.
bool Joins(const SymbolClassStore* store, const WordItem* items, const uint32_t* run,
           uint32_t length, const WordItem& next) {
    const WordItem& last = items[run[length - 1]];
    if (BottomOf(last) != BottomOf(next)) return false;
    int64_t gap = (int64_t)next.left - ((int64_t)last.left + last.width);
    int32_t lower = last.height < next.height ? last.height : next.height;
    if (gap * kGapDivisor > lower) return false;
    for (uint32_t k = 0; k < length; ++k)
        if (BlackPixelsMeet(store, items[run[k]], next)) return false;
    return true;
}

// Calls found(run, length) for every word of two parts or more among the
// items, in the order of the rows.
template <typename Found>
FilterResult ForEachWord(const SymbolClassStore* store, const WordItem* items, uint32_t count,
                         Found found) {
    if (count == 0) return FR_SUCCESS;
    auto* keys = static_cast<RowKey*>(JBG2_ALLOC(count, sizeof(RowKey)));
    if (keys == nullptr) return FR_NO_MEMORY;
    for (uint32_t i = 0; i < count; ++i) keys[i] = RowKey{BottomOf(items[i]), items[i].left, i};
    qsort(keys, count, sizeof(RowKey), CompareRowKeys);
    uint32_t run[kMostWordParts];
    uint32_t length = 0;
    FilterResult result = FR_SUCCESS;
    auto flush = [&]() {
        if (length >= 2 && result == FR_SUCCESS) result = found(run, length);
        length = 0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = keys[i].index;
        const WordItem& item = items[index];
        if (!item.candidate) {
            flush();
            continue;
        }
        if (length != 0 && (length == kMostWordParts || !Joins(store, items, run, length, item)))
            flush();
        run[length++] = index;
    }
    flush();
    JBG2_FREE(keys);
    return result;
}

bool ItemsValid(const SymbolClassStore* store, const WordItem* items, uint32_t count) {
    if (store == nullptr || (items == nullptr && count != 0)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (items[i].classIndex >= store->count || items[i].width <= 0 || items[i].height <= 0)
            return false;
        // A part's class bitmap lies within its box.
        const StoredClass& c = store->classes[items[i].classIndex];
        if (items[i].candidate && (c.width > items[i].width || c.height > items[i].height))
            return false;
    }
    return true;
}

// A run as a word: its parts (class, left offset) in parts, its size.
struct RunWord {
    uint32_t parts[2 * kMostWordParts];
    uint32_t partCount;
    int32_t width, height;
    uint64_t hash;
};

RunWord WordOfRun(const WordItem* items, const uint32_t* run, uint32_t length) {
    RunWord word{};
    const WordItem& first = items[run[0]];
    int64_t right = first.left, top = first.top;
    uint64_t hash = 0xCBF29CE484222325ull ^ length;
    for (uint32_t k = 0; k < length; ++k) {
        const WordItem& item = items[run[k]];
        word.parts[2 * k] = item.classIndex;
        word.parts[2 * k + 1] = (uint32_t)item.left - (uint32_t)first.left;
        if ((int64_t)item.left + item.width > right) right = (int64_t)item.left + item.width;
        if (item.top < top) top = item.top;
        for (uint32_t v = 0; v < 2; ++v) {
            hash ^= word.parts[2 * k + v];
            hash *= 0x100000001B3ull;
            hash ^= hash >> 29;
        }
    }
    word.partCount = length;
    word.width = (int32_t)(right - first.left);
    word.height = (int32_t)((int64_t)BottomOf(first) - top + 1);
    word.hash = hash;
    return word;
}

uint32_t Lookup(const WordTable* table, const RunWord& word) {
    if (table->slotCount == 0) return kNoWord;
    uint32_t mask = table->slotCount - 1;
    for (uint32_t slot = (uint32_t)word.hash & mask;; slot = (slot + 1) & mask) {
        uint32_t w = table->slots[slot];
        if (w == kNoWord) return kNoWord;
        const WordRecord& r = table->words[w];
        if (r.hash == word.hash && r.partCount == word.partCount &&
            memcmp(table->parts + r.partOffset, word.parts,
                   (size_t)2 * word.partCount * sizeof(uint32_t)) == 0)
            return w;
    }
}

// The index doubled when it is half full, every word placed again.
FilterResult GrowSlots(WordTable* table) {
    if ((uint64_t)(table->count + 1) * 2 <= table->slotCount) return FR_SUCCESS;
    uint32_t slotCount = table->slotCount != 0 ? table->slotCount * 2 : 1024;
    if (slotCount == 0 || slotCount > 0x40000000u) return FR_NO_MEMORY;
    auto* slots = static_cast<uint32_t*>(JBG2_ALLOC(slotCount, sizeof(uint32_t)));
    if (slots == nullptr) return FR_NO_MEMORY;
    memset(slots, 0xFF, (size_t)slotCount * sizeof(uint32_t));
    uint32_t mask = slotCount - 1;
    for (uint32_t w = 0; w < table->count; ++w) {
        uint32_t slot = (uint32_t)table->words[w].hash & mask;
        while (slots[slot] != kNoWord) slot = (slot + 1) & mask;
        slots[slot] = w;
    }
    JBG2_FREE(table->slots);
    table->slots = slots;
    table->slotCount = slotCount;
    return FR_SUCCESS;
}

FilterResult AddWord(WordTable* table, const RunWord& word, uint32_t* added) {
    FilterResult result = GrowSlots(table);
    if (result != FR_SUCCESS) return result;
    if (table->count == table->room) {
        uint32_t room = table->room != 0 ? table->room * 2 : 256;
        if (room <= table->room || (uint64_t)room * sizeof(WordRecord) > SIZE_MAX / 2)
            return FR_NO_MEMORY;
        void* grown = JBG2_REALLOC(table->words, (size_t)room * sizeof(WordRecord));
        if (grown == nullptr) return FR_NO_MEMORY;
        table->words = static_cast<WordRecord*>(grown);
        table->room = room;
    }
    size_t need = (size_t)2 * word.partCount;
    if (table->partRoom - table->partUsed < need) {
        size_t room = table->partRoom != 0 ? table->partRoom * 2 : 4096;
        if (room < table->partUsed + need || room > SIZE_MAX / (2 * sizeof(uint32_t)))
            return FR_NO_MEMORY;
        void* grown = JBG2_REALLOC(table->parts, room * sizeof(uint32_t));
        if (grown == nullptr) return FR_NO_MEMORY;
        table->parts = static_cast<uint32_t*>(grown);
        table->partRoom = room;
    }
    memcpy(table->parts + table->partUsed, word.parts, need * sizeof(uint32_t));
    WordRecord& r = table->words[table->count];
    r = WordRecord{};
    r.hash = word.hash;
    r.partOffset = table->partUsed;
    r.partCount = word.partCount;
    r.width = word.width;
    r.height = word.height;
    r.scope = kNoWord;
    table->partUsed += need;
    uint32_t mask = table->slotCount - 1;
    uint32_t slot = (uint32_t)word.hash & mask;
    while (table->slots[slot] != kNoWord) slot = (slot + 1) & mask;
    table->slots[slot] = table->count;
    *added = table->count++;
    return FR_SUCCESS;
}

} // namespace

void WordTableInit(WordTable* table) {
    *table = WordTable{};
}

void WordTableRelease(WordTable* table) {
    JBG2_FREE(table->words);
    JBG2_FREE(table->parts);
    JBG2_FREE(table->slots);
    *table = WordTable{};
}

FilterResult CountWords(WordTable* table, const SymbolClassStore* store, const WordItem* items,
                        uint32_t count, uint32_t page) {
    if (table == nullptr || !ItemsValid(store, items, count)) return FR_INVALID_PARAMETER;
    return ForEachWord(store, items, count,
                       [&](const uint32_t* run, uint32_t length) -> FilterResult {
                           RunWord word = WordOfRun(items, run, length);
                           uint32_t w = Lookup(table, word);
                           if (w == kNoWord) {
                               FilterResult result = AddWord(table, word, &w);
                               if (result != FR_SUCCESS) return result;
                           }
                           WordRecord& r = table->words[w];
                           ++r.occurrences;
                           if (r.lastPage != page) {
                               ++r.pages;
                               r.lastPage = page;
                           }
                           return FR_SUCCESS;
                       });
}

bool WordPays(uint32_t occurrences, uint32_t partCount) {
    // Coded once in the dictionary, the word saves on each occurrence all
    // but one of its parts' instances.
    if (partCount < 2) return false;
    uint64_t saved = (uint64_t)occurrences * ((partCount - 1) * kInstanceBits - kWordIdBits);
    uint64_t cost = (uint64_t)partCount * kPartBits + kSymbolBits;
    return saved > cost;
}

void ChooseWords(WordTable* table) {
    for (uint32_t w = 0; w < table->count; ++w) {
        WordRecord& r = table->words[w];
        r.scope = !WordPays(r.occurrences, r.partCount) ? kNoWord
                  : r.pages > 1                         ? kSharedWord
                                                        : r.lastPage;
    }
}

FilterResult FindWords(const WordTable* table, const SymbolClassStore* store, const WordItem* items,
                       uint32_t count, uint32_t page, uint32_t* wordAt) {
    if (table == nullptr || wordAt == nullptr || !ItemsValid(store, items, count))
        return FR_INVALID_PARAMETER;
    for (uint32_t i = 0; i < count; ++i) wordAt[i] = kNoWord;
    // The page's own words are counted first: one whose occurrences here
    // (runs refined on the second reading are not) no longer pay for it
    // is no symbol.
    auto* uses = static_cast<uint32_t*>(JBG2_ALLOC(table->count + 1, sizeof(uint32_t)));
    if (uses == nullptr) return FR_NO_MEMORY;
    auto lookup = [&](const uint32_t* run, uint32_t length) {
        uint32_t w = Lookup(table, WordOfRun(items, run, length));
        if (w == kNoWord) return kNoWord;
        uint32_t scope = table->words[w].scope;
        return scope == kSharedWord || scope == page ? w : kNoWord;
    };
    FilterResult result =
        ForEachWord(store, items, count, [&](const uint32_t* run, uint32_t length) -> FilterResult {
            uint32_t w = lookup(run, length);
            if (w != kNoWord) ++uses[w];
            return FR_SUCCESS;
        });
    if (result == FR_SUCCESS)
        result = ForEachWord(store, items, count,
                             [&](const uint32_t* run, uint32_t length) -> FilterResult {
                                 uint32_t w = lookup(run, length);
                                 if (w == kNoWord) return FR_SUCCESS;
                                 const WordRecord& r = table->words[w];
                                 if (r.scope == page && !WordPays(uses[w], r.partCount))
                                     return FR_SUCCESS;
                                 wordAt[run[0]] = w;
                                 for (uint32_t k = 1; k < length; ++k) wordAt[run[k]] = kWordPart;
                                 return FR_SUCCESS;
                             });
    JBG2_FREE(uses);
    return result;
}
