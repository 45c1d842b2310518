#include "encode/OccurrenceRefinement.h"
#include "encode/PixelWords_inl.h"

static constexpr wchar_t kSourceTag[] = L"module/encode/OccurrenceRefinement";

namespace {

uint32_t WordsFor(uint32_t width) {
    return (uint32_t)(((uint64_t)width + 63) / 64);
}

// The residue pixels inside rect.
uint64_t CountInside(const PackedImage& residue, const PixelRect& rect, uint64_t* scratch) {
    uint32_t width = (uint32_t)(rect.right - rect.left);
    uint32_t words = WordsFor(width);
    uint64_t count = 0;
    for (uint32_t r = 0; r < (uint32_t)(rect.bottom - rect.top); ++r) {
        RectRowWords(residue.bits, residue.stride, rect, r, words, scratch);
        for (uint32_t j = 0; j < words; ++j) count += (uint64_t)__builtin_popcountll(scratch[j]);
    }
    return count;
}

// Words one refined occurrence of class c takes: its target, the
// instance's size, and its reference, the class bitmap.
uint64_t RefinedWords(const StoredClass& c, const ClassInstance& o) {
    return (uint64_t)WordsFor((uint32_t)InstanceWidth(c, o)) * (uint32_t)InstanceHeight(c, o) +
           (uint64_t)c.wordsPerRow * (uint32_t)c.height;
}

// Whether occurrence o is refined: always when it is of another size than
// its class (it was not drawn as the class), else when its rectangle holds
// minPixels residue pixels.
bool Refined(const PackedImage& residue, const StoredClass& c, const ClassInstance& o,
             uint32_t minPixels, uint64_t* scratch) {
    return !SameSizeAsClass(c, o) || CountInside(residue, o.rect, scratch) >= minPixels;
}

} // namespace

FilterResult RefineOccurrences(const SymbolClassStore* store, const ClassInstance* occurrences,
                               uint32_t count, PackedImage* residue, uint32_t minPixels,
                               OccurrenceRefinements* out) {
    if (out == nullptr) return FR_INVALID_PARAMETER;
    *out = OccurrenceRefinements{};
    if (store == nullptr || residue == nullptr || (occurrences == nullptr && count != 0))
        return FR_INVALID_PARAMETER;
    if (minPixels == 0) minPixels = 1;
    uint32_t widest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const PixelRect& rect = occurrences[i].rect;
        if (occurrences[i].classIndex >= store->count ||
            !RectWithin(rect, residue->width, residue->height))
            return FR_INVALID_PARAMETER;
        uint32_t w = (uint32_t)(rect.right - rect.left);
        if (WordsFor(w) > widest) widest = WordsFor(w);
    }
    if (count == 0) return FR_SUCCESS;
    // First the words the occurrences may need: those with enough pixels
    // inside before any is taken out (taking some out only lowers a count).
    uint64_t* counted = static_cast<uint64_t*>(JBG2_ALLOC(widest, sizeof(uint64_t)));
    auto* list = static_cast<InstanceRefinement*>(JBG2_ALLOC(count, sizeof(InstanceRefinement)));
    uint64_t* pool = nullptr;
    FilterResult result = counted != nullptr && list != nullptr ? FR_SUCCESS : FR_NO_MEMORY;
    uint64_t words = 0;
    for (uint32_t i = 0; i < count && result == FR_SUCCESS; ++i) {
        list[i] = InstanceRefinement{};
        const StoredClass& c = store->classes[occurrences[i].classIndex];
        if (Refined(*residue, c, occurrences[i], minPixels, counted))
            words += RefinedWords(c, occurrences[i]);
    }
    if (result == FR_SUCCESS && words != 0) {
        pool = words <= SIZE_MAX / sizeof(uint64_t)
                   ? static_cast<uint64_t*>(JBG2_ALLOC((size_t)words, sizeof(uint64_t)))
                   : nullptr;
        if (pool == nullptr) result = FR_NO_MEMORY;
    }
    // Then each occurrence in turn takes the pixels inside its rectangle
    // that those before it left.
    size_t used = 0;
    uint32_t refined = 0;
    for (uint32_t i = 0; i < count && result == FR_SUCCESS; ++i) {
        const PixelRect& rect = occurrences[i].rect;
        uint32_t k = occurrences[i].classIndex;
        const StoredClass& c = store->classes[k];
        if (!Refined(*residue, c, occurrences[i], minPixels, counted)) continue;
        bool drawn = SameSizeAsClass(c, occurrences[i]);
        uint32_t width = (uint32_t)(rect.right - rect.left);
        uint32_t height = (uint32_t)(rect.bottom - rect.top);
        uint32_t targetWords = WordsFor((uint32_t)InstanceWidth(c, occurrences[i]));
        uint32_t targetHeight = (uint32_t)InstanceHeight(c, occurrences[i]);
        uint64_t* target = pool + used;
        used += (size_t)targetWords * targetHeight;
        uint64_t* reference = pool + used;
        used += (size_t)c.wordsPerRow * (uint32_t)c.height;
        const uint64_t* bits = ClassBits(store, k);
        for (size_t j = 0; j < (size_t)c.wordsPerRow * (uint32_t)c.height; ++j)
            reference[j] = bits[j];
        for (size_t j = 0; j < (size_t)targetWords * targetHeight; ++j) target[j] = 0;
        // The target is the residue's pixels inside the rectangle, XOR the
        // class where it was drawn there; they leave the residue.
        for (uint32_t r = 0; r < height; ++r) {
            uint64_t* row = target + (size_t)r * targetWords;
            uint8_t* residueRow =
                residue->bits + (size_t)((uint32_t)rect.top + r) * residue->stride;
            OrPackedPixels(residueRow, (uint32_t)rect.left, width, row);
            if (drawn) {
                for (uint32_t j = 0; j < c.wordsPerRow; ++j)
                    row[j] ^= bits[(size_t)r * c.wordsPerRow + j];
            }
            PackedClearRun(residueRow, (uint32_t)rect.left, (uint32_t)rect.right);
        }
        // The decoder sets the reference's top left at half the size
        // deltas, rounded down, plus the offset deltas: the matcher centred
        // the class so, and the offsets are 0.
        int32_t rdw = (int32_t)width - c.width, rdh = (int32_t)height - c.height;
        list[i] = InstanceRefinement{target,
                                     targetWords,
                                     reference,
                                     c.wordsPerRow,
                                     (uint32_t)c.width,
                                     (uint32_t)c.height,
                                     rdw,
                                     rdh,
                                     0,
                                     0};
        ++refined;
    }
    JBG2_FREE(counted);
    if (result != FR_SUCCESS) {
        JBG2_FREE(list);
        JBG2_FREE(pool);
        return result;
    }
    *out = OccurrenceRefinements{list, count, refined, pool};
    return FR_SUCCESS;
}

void ReleaseOccurrenceRefinements(OccurrenceRefinements* refinements) {
    if (refinements == nullptr) return;
    JBG2_FREE(refinements->list);
    JBG2_FREE(refinements->words);
    *refinements = OccurrenceRefinements{};
}

FilterResult RehomeSingletons(SymbolClassStore* store, ClassInstance* occurrences, uint32_t count,
                              uint32_t page, uint32_t matchPercent, uint32_t reach,
                              uint32_t leastOccurrences) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t alone = occurrences[i].classIndex;
        if (store->classes[alone].occurrences != 1) continue;
        FilterResult result = ClassStoreLoadProbeFromClass(store, alone);
        if (result != FR_SUCCESS) return result;
        // The scan has looked for a class of its size already.
        uint32_t k = ClassStoreFindNear(store, matchPercent, reach, leastOccurrences, alone, false);
        if (k == kNoClass) continue;
        occurrences[i].classIndex = k;
        occurrences[i].inexact = true;
        store->classes[alone].occurrences = 0;
        ClassStoreCount(store, k, page);
    }
    return FR_SUCCESS;
}

void PromoteLatentClasses(SymbolClassStore* store, ClassInstance* occurrences, uint32_t count,
                          uint32_t page) {
    for (uint32_t k = 0; k < store->count; ++k) {
        StoredClass& c = store->classes[k];
        if (c.latentOf == kNoClass || c.occurrences == 0 || c.founderPage != page ||
            c.founderIndex >= count || occurrences[c.founderIndex].classIndex != c.latentOf)
            continue;
        --store->classes[c.latentOf].occurrences;
        occurrences[c.founderIndex].classIndex = k;
        occurrences[c.founderIndex].inexact = false;
        c.latentOf = kNoClass;
        ClassStoreCount(store, k, page);
    }
}
