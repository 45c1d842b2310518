// Word symbols: the glyphs of a word that recurs, placed as they lie on
// the page, become one symbol of a word dictionary, an aggregate of the
// glyphs' symbols. Each occurrence of the word is then one instance of a
// text region instead of one per glyph; the dictionary codes the word's
// glyphs once.
//
// A word is a run of instances on one row of bottom edges, left to right,
// each a gap of at most a quarter of the lower one's height from the one
// before, none of whose black pixels meet (an aggregate is drawn by OR, a
// text region by XOR). Only instances drawn as their class, unrefined, are
// parts; any other instance ends the run. Two runs are the same word when
// their parts are the same classes at the same offsets: drawing the word
// draws exactly what its parts draw.
#ifndef JBG2_WORD_SYMBOLS_H
#define JBG2_WORD_SYMBOLS_H

#include "base/Types.h"
#include "encode/SymbolClasses.h"

constexpr uint32_t kNoWord = 0xFFFFFFFFu;
// FindWords' mark for a part of a word after its first.
constexpr uint32_t kWordPart = 0xFFFFFFFEu;
constexpr uint32_t kMostWordParts = 24;
// A word's scope: in the shared dictionary, or (from 1) its page's own.
constexpr uint32_t kSharedWord = 0;

// One instance as words are found: its box with its symbol's padding, its
// class, and whether it may be a part.
struct WordItem {
    int32_t left, top, width, height;
    uint32_t classIndex;
    bool candidate;
};

struct WordRecord {
    uint64_t hash;
    size_t partOffset;  // into the table's parts: class and left offset, per part
    uint32_t partCount; // 2 to kMostWordParts
    int32_t width, height;
    uint32_t occurrences, pages, lastPage;
    uint32_t scope; // kNoWord: not a symbol; kSharedWord; or its page (from 1)
};

struct WordTable {
    WordRecord* words;
    uint32_t count, room;
    uint32_t* parts; // two entries per part
    size_t partUsed, partRoom;
    uint32_t* slots; // hash index: word numbers, kNoWord empty
    uint32_t slotCount;
};

void WordTableInit(WordTable* table);
void WordTableRelease(WordTable* table);

// The part k of word w: its class and its left column within the word. Its
// top within the word is the word's height less the part's symbol height.
inline uint32_t WordPartClass(const WordTable* table, const WordRecord& w, uint32_t k) {
    return table->parts[w.partOffset + 2 * k];
}
inline int32_t WordPartLeft(const WordTable* table, const WordRecord& w, uint32_t k) {
    return (int32_t)table->parts[w.partOffset + 2 * k + 1];
}

// Counts the words among one page's instances (page from 1): each is added
// to the table or counted again. FR_NO_MEMORY, with the table as it was
// before the word that did not fit; FR_INVALID_PARAMETER for a missing
// argument or an item naming no class of the store.
FilterResult CountWords(WordTable* table, const SymbolClassStore* store, const WordItem* items,
                        uint32_t count, uint32_t page);

// Whether a word of partCount parts that occurs that often pays for being
// coded once as a symbol.
bool WordPays(uint32_t occurrences, uint32_t partCount);

// Makes symbols of the words whose occurrences pay for coding them once:
// those on two pages or more shared, the others their page's own.
void ChooseWords(WordTable* table);

// Marks in wordAt (one per item) the words of the page that are symbols in
// its scope, its own words only while they occur often enough here to
// pay: the first part of each gets the word's number, the other parts
// kWordPart, every other item kNoWord. FR_NO_MEMORY; FR_INVALID_PARAMETER
// as CountWords.
FilterResult FindWords(const WordTable* table, const SymbolClassStore* store, const WordItem* items,
                       uint32_t count, uint32_t page, uint32_t* wordAt);

#endif
