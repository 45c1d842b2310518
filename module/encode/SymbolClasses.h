// Symbol classes: a growing set of classes of alike symbols, each with a
// bitmap of its own (the first occurrence's pixels, never changed), its
// occurrence and page tallies, and an index that finds the class a new
// occurrence joins at a bounded cost however many classes there are.
//
// The index keys classes by size and black-pixel count, and keeps each
// class's black count in the four quadrants of its box: two bitmaps differ
// in at least the sum of their quadrant counts' differences, so a candidate
// whose counts are too far apart is passed over without a pixel compared.
// Identical bitmaps are found through a hash of the pixels. A lookup visits
// at most kMostVisited index entries and kVisitsPerCount more for each black
// count it may try (2 * limit + 1 of them), and compares at most
// kMostCompared candidates pixel by pixel; past that it settles for the
// best found. The class found moves to the front of its chain.
#ifndef JBG2_SYMBOL_CLASSES_H
#define JBG2_SYMBOL_CLASSES_H

#include "base/Types.h"
#include "encode/PackedRows.h"

constexpr uint32_t kMostVisited = 64;
constexpr uint32_t kVisitsPerCount = 4;
constexpr uint32_t kMostCompared = 32;
constexpr uint32_t kNearVisitShare = 4; // ClassStoreFindNear's visits per size: a quarter
constexpr uint32_t kNoClass = 0xFFFFFFFFu;

// One class. Its bitmap is height rows of wordsPerRow 64-bit words in the
// store's word pool from wordOffset on; pixel x of a row is bit x % 64 of
// word x / 64, 1 black; bits past the width are 0.
struct StoredClass {
    int32_t width, height;
    uint32_t wordsPerRow;
    size_t wordOffset;
    uint32_t black;        // black pixels
    uint32_t quadrants[4]; // black pixels left/right of width / 2, above/below height / 2
    uint64_t hash;         // of the size and pixels
    uint32_t occurrences;  // occurrences that joined it, its first included
    uint32_t pages;        // pages with an occurrence
    uint32_t lastPage;     // the page of the latest occurrence
    uint32_t nextSameKey;  // next class in its index chain (kNoClass ends)
    uint32_t nextSameHash; // next class in its exact-pixel chain
    uint32_t padBelow;     // white rows its dictionary symbol adds below the bitmap
    uint32_t padRight;     // and white columns on its right
    PixelRect rect;        // where the occurrence that founded it lies on its page
    // kNoClass; or for a latent class, the class its founder joined: it is
    // found only as an exact copy until ClassStorePromote makes it a class.
    uint32_t latentOf;
    uint32_t founderPage, founderIndex; // a latent class's founder: page, index in its list
};

// The width of class c's symbol in a dictionary.
inline int32_t SymbolWidth(const StoredClass& c) {
    return (int32_t)((uint32_t)c.width + c.padRight);
}

// The height of class c's symbol in a dictionary: its bitmap and the white
// rows below it.
inline int32_t SymbolHeight(const StoredClass& c) {
    return (int32_t)((uint32_t)c.height + c.padBelow);
}

// The pixels of one occurrence, ready to be matched or added.
struct ClassProbe {
    int32_t width, height;
    uint32_t wordsPerRow;
    uint64_t* words; // room for wordRoom words
    size_t wordRoom;
    uint32_t black;
    uint32_t quadrants[4];
    uint64_t hash;
};

struct SymbolClassStore {
    StoredClass* classes;
    uint32_t count, room;
    uint64_t* words;
    size_t wordCount, wordRoom;
    uint32_t* keyHeads; // keyBuckets chain heads, then as many exact-pixel heads
    uint32_t keyBuckets;
    ClassProbe probe;
    // Pixel comparisons made, the most made by one lookup, and whether the
    // latest lookup stopped at its bounds.
    uint64_t compared;
    uint32_t mostComparedInALookup;
    bool lastLookupBounded;
    bool lastLookupExact; // the latest ClassStoreFind found an identical class
};

// A store with no class; ClassStoreRelease frees what it has, also after a
// failure.
void ClassStoreInit(SymbolClassStore* store);
void ClassStoreRelease(SymbolClassStore* store);

// Loads the rect of source (0 black) into the store's probe.
// FR_NO_MEMORY when the probe cannot grow to the rect's size.
FilterResult ClassStoreLoadProbe(SymbolClassStore* store, const ByteImage* source,
                                 const PixelRect& rect);
// The same from a packed source (1 black): the same probe, eight pixels at
// a time.
FilterResult ClassStoreLoadProbePacked(SymbolClassStore* store, const PackedImage* source,
                                       const PixelRect& rect);

// The probe loaded from class k's bitmap. FR_NO_MEMORY when the probe
// cannot grow to its size.
FilterResult ClassStoreLoadProbeFromClass(SymbolClassStore* store, uint32_t k);

// The class of the probe's size whose bitmap differs least from the probe,
// in at most (width * height * matchPercent) / 100 pixels and in fewer than
// all of them; the lowest index among equals, among the candidates the
// lookup's bounds let it compare. kNoClass when none qualifies.
uint32_t ClassStoreFind(SymbolClassStore* store, uint32_t matchPercent);

// The class of the probe's size (with ownSize) or a near one, each side at
// most reach pixels (up to 8) longer or shorter than the probe's, that
// differs least from the probe when centred on it (its top left at half the
// size differences, rounded down, as HalfDown gives them), over both boxes,
// in at most the same limit as ClassStoreFind; nearer sizes first, the first
// found among equals, within a kNearVisitShare-th of ClassStoreFind's visits
// per size and kMostCompared comparisons in all. Only classes of at least
// leastOccurrences occurrences are candidates, and never class exclude
// (kNoClass: none left out). kNoClass when none qualifies.
uint32_t ClassStoreFindNear(SymbolClassStore* store, uint32_t matchPercent, uint32_t reach,
                            uint32_t leastOccurrences, uint32_t exclude, bool ownSize);

// value / 2 rounded toward minus infinity.
int32_t HalfDown(int32_t value);

// Adds the probe as a new class with one occurrence on page; index gets its
// number. FR_NO_MEMORY, with the store unchanged, when it cannot grow.
FilterResult ClassStoreAdd(SymbolClassStore* store, uint32_t page, uint32_t* index);

// Adds the probe as a latent class, of no occurrence yet, for an occurrence
// (on page, at founderIndex of its page's list) that joined class joined
// without being an exact copy of it: later exact copies of the occurrence
// find and join the latent class (ClassStoreFind), which no inexact lookup
// sees. FR_NO_MEMORY, the store unchanged, when it cannot grow.
FilterResult ClassStoreAddLatent(SymbolClassStore* store, uint32_t page, uint32_t joined,
                                 uint32_t founderIndex, uint32_t* index);

// Replaces class k's bitmap with the rect of source (0 black), which has
// its size, loaded through the probe. Its signature stays that of its first
// bitmap: for a store no longer looked up in. FR_NO_MEMORY when the probe
// cannot grow (it has held this size before, so it need not).
FilterResult ClassStoreRecut(SymbolClassStore* store, uint32_t k, const ByteImage* source,
                             const PixelRect& rect);
// The same from a packed source (1 black).
FilterResult ClassStoreRecutPacked(SymbolClassStore* store, uint32_t k, const PackedImage* source,
                                   const PixelRect& rect);

// Counts one more occurrence of class k, on page.
void ClassStoreCount(SymbolClassStore* store, uint32_t k, uint32_t page);

// The first word of class k's bitmap.
inline const uint64_t* ClassBits(const SymbolClassStore* store, uint32_t k) {
    return store->words + store->classes[k].wordOffset;
}

inline bool ClassPixel(const uint64_t* row, int32_t x) {
    return (row[(uint32_t)x >> 6] >> ((uint32_t)x & 63)) & 1;
}

#endif
