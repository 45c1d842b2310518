/*
 * Replaces class bitmaps in the store by the pixel-wise majority of same-size occurrences, either
 * from one page at once or from votes gathered over a document. Both paths share the same steps:
 * AddVotes counts black pixels per position, and SetMajority turns the counts into bits written
 * straight into the store's words. The one-page path chains occurrences by class and reuses one
 * scratch Tally from class to class. The document path keeps its state in DocumentMajority:
 * counting voters comes first because it decides which classes get vote bytes, and the pages are
 * then added before the result is applied.
 */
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
    // GrowBlock works on an untyped pointer, so each block goes through a local. It is written
    // back before the result is tested, so that the tally holds whatever pointer the call left and
    // the final release frees that one.
    void* votes = tally.votes;
    FilterResult result = GrowBlock(&votes, &tally.voteRoom, pixels, sizeof(uint32_t));
    tally.votes = static_cast<uint32_t*>(votes);
    if (result != FR_SUCCESS) return result;
    void* row = tally.row;
    result = GrowBlock(&row, &tally.rowRoom, words, sizeof(uint64_t));
    tally.row = static_cast<uint64_t*>(row);
    return result;
}

// The pixels of the occurrence at rect in source added to votes, one per
// pixel of class c; row is scratch of c.wordsPerRow words.
template <typename Vote>
void AddVotes(const StoredClass& c, const PackedImage& source, const PixelRect& rect, Vote* votes,
              uint64_t* row) {
    // The loops run over the class's size, not the rectangle's, so callers pass only occurrences
    // that match it. Pixel x is bit x & 63 of word x >> 6: pixel 70 is bit 6 of word 1.
    uint32_t width = (uint32_t)c.width, height = (uint32_t)c.height;
    for (uint32_t r = 0; r < height; ++r) {
        RectRowWords(source.bits, source.stride, rect, r, c.wordsPerRow, row);
        Vote* rowVotes = votes + (size_t)r * width;
        for (uint32_t x = 0; x < width; ++x)
            rowVotes[x] = (Vote)(rowVotes[x] + ((row[x >> 6] >> (x & 63)) & 1));
    }
}

// The pixels by which voters' votes differ from class c's bitmap (bits),
// less those by which they differ from their majority: what the majority
// saves, over all of them.
template <typename Vote>
uint64_t MajorityGain(const StoredClass& c, const uint64_t* bits, const Vote* votes,
                      uint32_t voters) {
    // At a pixel with 5 voters, 2 of them black, a black class pixel differs from 3 votes and the
    // majority from 2, a gain of 1. The majority's share is the smaller of the two counts, so it
    // cannot exceed the class's and the subtraction cannot wrap.
    uint64_t own = 0, majority = 0;
    for (uint32_t r = 0; r < (uint32_t)c.height; ++r) {
        const uint64_t* row = bits + (size_t)r * c.wordsPerRow;
        const Vote* rowVotes = votes + (size_t)r * (uint32_t)c.width;
        for (uint32_t x = 0; x < (uint32_t)c.width; ++x) {
            uint32_t black = rowVotes[x], white = voters - black;
            own += ((row[x >> 6] >> (x & 63)) & 1) != 0 ? white : black;
            majority += black < white ? black : white;
        }
    }
    return own - majority;
}

// Class c's bitmap (bits) made the majority of voters' votes, a tie keeping
// its own pixel; its black count follows. Returns whether a pixel changed.
template <typename Vote>
bool SetMajority(StoredClass& c, uint64_t* bits, const Vote* votes, uint32_t voters) {
    uint32_t width = (uint32_t)c.width, height = (uint32_t)c.height;
    uint32_t black = 0;
    bool changed = false;
    for (uint32_t r = 0; r < height; ++r) {
        uint64_t* row = bits + (size_t)r * c.wordsPerRow;
        const Vote* rowVotes = votes + (size_t)r * width;
        for (uint32_t x = 0; x < width; ++x) {
            uint64_t mask = (uint64_t)1 << (x & 63);
            // Doubling the votes avoids halving an odd number of voters. With 5 voters, 3 black
            // votes give 6 > 5 and set the pixel; with 4 voters, 2 give 4 == 4 and the pixel stays
            // as it was.
            uint64_t twice = (uint64_t)rowVotes[x] * 2;
            bool own = (row[x >> 6] & mask) != 0;
            bool set = twice > voters || (twice == voters && own);
            changed = changed || set != own;
            if (set) {
                row[x >> 6] |= mask;
                ++black;
            } else {
                row[x >> 6] &= ~mask;
            }
        }
    }
    // Recounted from the final pixels, so it is right even when nothing changed.
    c.black = black;
    return changed;
}

// Class k's bitmap made the majority of the members chained from first.
FilterResult Average(SymbolClassStore* store, uint32_t k, const ClassInstance* occurrences,
                     const uint32_t* next, uint32_t first, uint32_t voters,
                     const PackedImage& source, Tally& tally) {
    StoredClass& c = store->classes[k];
    size_t pixels = (size_t)(uint32_t)c.width * (uint32_t)c.height;
    FilterResult result = Reserve(tally, pixels, c.wordsPerRow);
    if (result != FR_SUCCESS) return result;
    // The block still holds the votes of the class averaged before, so the part this class uses is
    // cleared first.
    for (size_t p = 0; p < pixels; ++p) tally.votes[p] = 0;
    for (uint32_t i = first; i != kNoClass; i = next[i])
        AddVotes(c, source, occurrences[i].rect, tally.votes, tally.row);
    SetMajority(c, store->words + c.wordOffset, tally.votes, voters);
    return FR_SUCCESS;
}

} // namespace

FilterResult TakeMajorityBitmaps(SymbolClassStore* store, const ClassInstance* occurrences,
                                 uint32_t count, const PackedImage* source, uint8_t* averaged) {
    if (store == nullptr || source == nullptr || (occurrences == nullptr && count != 0))
        return FR_INVALID_PARAMETER;
    // The whole list is checked before any bitmap is touched, so a bad occurrence leaves the store
    // as it was.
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
        // Walking backwards and pushing at the head leaves each chain in ascending order: for
        // occurrences 0, 2 and 5 of a class, 5 goes in first and the chain reads 0, 2, 5,
        // kNoClass.
        for (uint32_t i = count; i-- > 0;) {
            uint32_t k = occurrences[i].classIndex;
            // An occurrence of another size has no pixel-for-pixel match with the bitmap. It gets
            // no next entry and is not counted, so the voter count equals the chain's length.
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

FilterResult DocumentMajorityOpen(DocumentMajority* majority, const SymbolClassStore* store,
                                  uint32_t leastGain) {
    *majority = DocumentMajority{};
    majority->leastGain = leastGain;
    if (store->count == 0) return FR_SUCCESS;
    majority->voters = static_cast<uint32_t*>(JBG2_ALLOC(store->count, sizeof(uint32_t)));
    majority->cast = static_cast<uint32_t*>(JBG2_ALLOC(store->count, sizeof(uint32_t)));
    majority->voteOffset = static_cast<size_t*>(JBG2_ALLOC(store->count, sizeof(size_t)));
    if (majority->voters == nullptr || majority->cast == nullptr ||
        majority->voteOffset == nullptr) {
        DocumentMajorityRelease(majority);
        return FR_NO_MEMORY;
    }
    majority->classCount = store->count;
    // Offset 0 is a real one, that of the first class given room, so a separate value marks the
    // classes without votes.
    for (uint32_t k = 0; k < store->count; ++k) majority->voteOffset[k] = kNoVotes;
    return FR_SUCCESS;
}

void DocumentMajorityCount(DocumentMajority* majority, const SymbolClassStore* store,
                           const ClassInstance* occurrences, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t k = occurrences[i].classIndex;
        // The arrays are only as long as the store was at opening; the index test must come first
        // to keep classes added later from reading past them.
        if (k >= majority->classCount || !SameSizeAsClass(store->classes[k], occurrences[i]))
            continue;
        // Stopping at 255 is what lets a byte hold a pixel's votes, even when all its voters are
        // black there.
        if (majority->voters[k] < kMostDocumentVoters) ++majority->voters[k];
    }
}

FilterResult DocumentMajorityReserve(DocumentMajority* majority, const SymbolClassStore* store) {
    uint64_t total = 0;
    for (uint32_t k = 0; k < majority->classCount; ++k) {
        if (majority->voters[k] < kLeastMajorityVoters) continue;
        const StoredClass& c = store->classes[k];
        // Vote blocks lie one after another: if the first class with room is 20 by 30, its block
        // starts at 0 and the next at 600.
        majority->voteOffset[k] = (size_t)total;
        total += (uint64_t)(uint32_t)c.width * (uint32_t)c.height;
        if (total > (uint64_t)SIZE_MAX) return FR_NO_MEMORY;
    }
    // No block is needed here; without an offset, classes are passed over when pages are added and
    // when the result is applied.
    if (total == 0) return FR_SUCCESS;
    majority->votes = static_cast<uint8_t*>(JBG2_ALLOC((size_t)total, 1));
    return majority->votes != nullptr ? FR_SUCCESS : FR_NO_MEMORY;
}

FilterResult DocumentMajorityAddPage(DocumentMajority* majority, const SymbolClassStore* store,
                                     const ClassInstance* occurrences, uint32_t count,
                                     const PackedImage* page) {
    uint64_t* row = nullptr;
    size_t rowRoom = 0;
    FilterResult result = FR_SUCCESS;
    for (uint32_t i = 0; i < count && result == FR_SUCCESS; ++i) {
        uint32_t k = occurrences[i].classIndex;
        if (k >= majority->classCount || majority->voteOffset[k] == kNoVotes) continue;
        const StoredClass& c = store->classes[k];
        if (!SameSizeAsClass(c, occurrences[i])) continue;
        if (!RectWithin(occurrences[i].rect, page->width, page->height)) {
            result = FR_INVALID_PARAMETER;
            break;
        }
        // The voters counted are the first of the class's size: the later
        // ones find no vote left.
        if (majority->cast[k] >= majority->voters[k]) continue;
        // The row buffer is shared by all classes on the page and grows with the widest so far;
        // taking the pointer back before testing the result lets the release below free it.
        void* block = row;
        result = GrowBlock(&block, &rowRoom, c.wordsPerRow, sizeof(uint64_t));
        row = static_cast<uint64_t*>(block);
        if (result != FR_SUCCESS) break;
        // Cast votes are counted apart from expected voters, because the majority must be judged
        // against the votes actually added.
        ++majority->cast[k];
        AddVotes(c, *page, occurrences[i].rect, majority->votes + majority->voteOffset[k], row);
    }
    JBG2_FREE(row);
    return result;
}

void DocumentMajorityApply(DocumentMajority* majority, SymbolClassStore* store, uint8_t* changed) {
    for (uint32_t k = 0; k < majority->classCount; ++k) {
        if (majority->voteOffset[k] == kNoVotes || majority->cast[k] < kLeastMajorityVoters)
            continue;
        StoredClass& c = store->classes[k];
        const uint8_t* votes = majority->votes + majority->voteOffset[k];
        uint64_t* bits = store->words + c.wordOffset;
        // The threshold grows with the votes: with leastGain 2 and 10 votes cast, the majority
        // must save 20 pixels in all. A leastGain of 0 refuses nothing. The gain must be taken
        // before SetMajority, which overwrites the bits it compares with.
        if (MajorityGain(c, bits, votes, majority->cast[k]) <
            (uint64_t)majority->leastGain * majority->cast[k])
            continue;
        if (SetMajority(c, bits, votes, majority->cast[k])) changed[k] = 1;
    }
}

// Clearing the struct also sets classCount to 0, so counting, adding or applying afterwards finds
// no class to work on.
void DocumentMajorityRelease(DocumentMajority* majority) {
    JBG2_FREE(majority->voters);
    JBG2_FREE(majority->cast);
    JBG2_FREE(majority->voteOffset);
    JBG2_FREE(majority->votes);
    *majority = DocumentMajority{};
}
