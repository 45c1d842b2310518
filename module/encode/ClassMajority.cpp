#include "encode/ClassMajority.h"
#include "base/GrowingBlocks.h"
#include "encode/PixelWords_inl.h"

static constexpr wchar_t kSourceTag[] = L"module/encode/ClassMajority";

namespace {

// Scratch that grows to the largest class averaged.
struct Tally {
    uint32_t* votes; // one per pixel of the class being averaged
    size_t voteRoom;
    uint64_t* row; // one row of an occurrence in class-store words
    size_t rowRoom;
};

FilterResult Reserve(Tally& tally, size_t pixels, uint32_t words) {
    void* votes = tally.votes;
    FilterResult result = GrowBlock(&votes, &tally.voteRoom, pixels, sizeof(uint32_t));
    tally.votes = static_cast<uint32_t*>(votes);
    if (result != FR_SUCCESS) return result;
    void* row = tally.row;
    result = GrowBlock(&row, &tally.rowRoom, words, sizeof(uint64_t));
    tally.row = static_cast<uint64_t*>(row);
    return result;
}

// Class k's bitmap made the majority of the members chained from first.
FilterResult Average(SymbolClassStore* store, uint32_t k, const ClassInstance* occurrences,
                     const uint32_t* next, uint32_t first, uint32_t voters,
                     const PackedImage& source, Tally& tally) {
    StoredClass& c = store->classes[k];
    uint32_t width = (uint32_t)c.width, height = (uint32_t)c.height;
    size_t pixels = (size_t)width * height;
    FilterResult result = Reserve(tally, pixels, c.wordsPerRow);
    if (result != FR_SUCCESS) return result;
    for (size_t p = 0; p < pixels; ++p) tally.votes[p] = 0;
    for (uint32_t i = first; i != kNoClass; i = next[i]) {
        const PixelRect& rect = occurrences[i].rect;
        for (uint32_t r = 0; r < height; ++r) {
            for (uint32_t j = 0; j < c.wordsPerRow; ++j) tally.row[j] = 0;
            OrPackedPixels(source.bits + (size_t)((uint32_t)rect.top + r) * source.stride,
                           (uint32_t)rect.left, width, tally.row);
            uint32_t* votes = tally.votes + (size_t)r * width;
            for (uint32_t x = 0; x < width; ++x)
                votes[x] += (uint32_t)(tally.row[x >> 6] >> (x & 63)) & 1;
        }
    }
    uint64_t* bits = store->words + c.wordOffset;
    uint32_t black = 0;
    for (uint32_t r = 0; r < height; ++r) {
        uint64_t* row = bits + (size_t)r * c.wordsPerRow;
        const uint32_t* votes = tally.votes + (size_t)r * width;
        for (uint32_t x = 0; x < width; ++x) {
            uint64_t mask = (uint64_t)1 << (x & 63);
            uint64_t twice = (uint64_t)votes[x] * 2;
            bool set = twice > voters || (twice == voters && (row[x >> 6] & mask) != 0);
            if (set) {
                row[x >> 6] |= mask;
                ++black;
            } else {
                row[x >> 6] &= ~mask;
            }
        }
    }
    c.black = black;
    return FR_SUCCESS;
}

} // namespace

FilterResult TakeMajorityBitmaps(SymbolClassStore* store, const ClassInstance* occurrences,
                                 uint32_t count, const PackedImage* source, uint8_t* averaged) {
    if (store == nullptr || source == nullptr || (occurrences == nullptr && count != 0))
        return FR_INVALID_PARAMETER;
    for (uint32_t i = 0; i < count; ++i)
        if (occurrences[i].classIndex >= store->count ||
            !RectWithin(occurrences[i].rect, source->width, source->height))
            return FR_INVALID_PARAMETER;
    if (count == 0 || store->count == 0) return FR_SUCCESS;
    // Each class's occurrences of its size, chained in page order.
    uint32_t* head = static_cast<uint32_t*>(JBG2_ALLOC(store->count, sizeof(uint32_t)));
    uint32_t* voters = static_cast<uint32_t*>(JBG2_ALLOC(store->count, sizeof(uint32_t)));
    uint32_t* next = static_cast<uint32_t*>(JBG2_ALLOC(count, sizeof(uint32_t)));
    Tally tally{};
    FilterResult result =
        head != nullptr && voters != nullptr && next != nullptr ? FR_SUCCESS : FR_NO_MEMORY;
    if (result == FR_SUCCESS) {
        for (uint32_t k = 0; k < store->count; ++k) {
            head[k] = kNoClass;
            voters[k] = 0;
        }
        for (uint32_t i = count; i-- > 0;) {
            uint32_t k = occurrences[i].classIndex;
            if (!SameSizeAsClass(store->classes[k], occurrences[i])) continue;
            next[i] = head[k];
            head[k] = i;
            ++voters[k];
        }
    }
    for (uint32_t k = 0; result == FR_SUCCESS && k < store->count; ++k) {
        if (voters[k] < kLeastMajorityVoters) continue;
        result = Average(store, k, occurrences, next, head[k], voters[k], *source, tally);
        if (result == FR_SUCCESS && averaged != nullptr) averaged[k] = 1;
    }
    JBG2_FREE(head);
    JBG2_FREE(voters);
    JBG2_FREE(next);
    JBG2_FREE(tally.votes);
    JBG2_FREE(tally.row);
    return result;
}
