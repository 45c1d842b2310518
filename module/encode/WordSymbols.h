// Word pieces: glyphs that recur side by side, in the same places, become
// one symbol of a word dictionary, an aggregate of two symbols (glyphs or
// pieces made before it), and each occurrence of the piece one instance of
// a text region instead of one per glyph. Pieces are learnt as byte pair
// encoding learns its merges: the pair of neighbours that occurs most
// often becomes a piece, and so on while a pair occurs often enough to pay
// for its symbol; a word that recurs ends as one piece, and the common
// parts of words that do not (a stem, an ending) as pieces of their own.
//
// Pieces never leave a run: instances on one row of bottom edges, left to
// right, each a gap of at most a third of the lower one's height from
// the one before, none of whose black pixels meet (an aggregate is drawn by
// OR, a text region by XOR). Only instances drawn as their class,
// unrefined, are in runs; any other instance ends one. Two neighbours form
// the same pair when they are the same symbols at the same distance:
// drawing the piece draws exactly what its glyphs draw.
//
// A run is cut into pieces the same way on both readings of a page: the
// pair of neighbours whose piece was made first is joined, then again,
// until no two neighbours form a piece.
#ifndef JBG2_WORD_SYMBOLS_H
#define JBG2_WORD_SYMBOLS_H

#include "base/Types.h"
#include "encode/SymbolClasses.h"

constexpr uint32_t kNoWord = 0xFFFFFFFFu;
// FindPieces' mark for a glyph of a piece after its first.
constexpr uint32_t kWordPart = 0xFFFFFFFEu;
// A token is a class, or with this bit a piece.
constexpr uint32_t kPieceToken = 0x80000000u;
constexpr uint32_t kMostRunGlyphs = 64;
// A piece's scope: the shared dictionary, or (from 1) its page's own.
constexpr uint32_t kSharedWord = 0;

// One instance as runs are formed: its box with its symbol's padding, its
// class, and whether it may be in a run.
struct WordItem {
    int32_t left, top, width, height;
    uint32_t classIndex;
    bool candidate;
};

// A glyph of a run: its class and left column.
struct RunGlyph {
    uint32_t classIndex;
    int32_t left;
};

// A run: the end of its glyphs, its page, and the gap from its last glyph
// to the next instance on its row (INT32_MIN: none).
struct RunRecord {
    size_t end;
    uint32_t page;
    int32_t gap;
};

struct WordPiece {
    uint32_t left, right; // tokens; right's left column lies offset columns on
    int32_t offset;
    int32_t width, height; // of the box both lie in, their bottoms on one row
    uint32_t glyphs;       // glyphs it draws
    // White columns its symbol adds on its right: the gap that most often
    // follows it (a word's space), so that the gaps a text region codes
    // after it come out near 0 like those between the letters of a word.
    int32_t pad;
    uint64_t hash;
    uint32_t uses;      // on the first reading, as a piece of its own
    uint32_t firstPage; // the first page that draws it, itself or in a piece; 0 none
    bool manyPages;     // drawn on more than one page
    uint32_t scope;     // kNoWord: no symbol; kSharedWord; or its page
};

struct WordTable {
    WordPiece* pieces; // in the order they were made
    uint32_t count, room;
    uint32_t* slots; // hash index of the pieces, kNoWord empty
    uint32_t slotCount;
    // The first reading's runs: their glyphs, and per run where it ends.
    RunGlyph* glyphs;
    size_t glyphCount, glyphRoom;
    RunRecord* runs;
    size_t runCount, runRoom;
};

void WordTableInit(WordTable* table);
void WordTableRelease(WordTable* table);

// A token's symbol size: its class's or its piece's, with its padding.
int32_t TokenWidth(const WordTable* table, const SymbolClassStore* store, uint32_t token);
int32_t TokenHeight(const WordTable* table, const SymbolClassStore* store, uint32_t token);

// Adds the runs among one page's instances (page from 1) to those pieces
// are learnt from. FR_NO_MEMORY, with the runs as they were; FR_INVALID_PARAMETER
// for a missing argument or an item naming no class of the store or
// smaller than its class.
FilterResult AddPageRuns(WordTable* table, const SymbolClassStore* store, const WordItem* items,
                         uint32_t count, uint32_t page);

// Learns the pieces from the runs added, keeps those that pay (and the
// pieces they are made of), and gives each its scope: shared when drawn on
// two pages or more, else its page's; a dictionary whose pieces together
// save less than its segment costs is not made. The runs are released.
// FR_NO_MEMORY.
FilterResult LearnPieces(WordTable* table, const SymbolClassStore* store);

// Takes away the scope of each piece that cannot be placed in it: a shared
// piece of a class sharedNumber does not number (kNoClass; unless
// anyClass), and any piece made of a piece that lost its scope or has
// another one than shared or its own.
void KeepPlaceablePieces(WordTable* table, const uint32_t* sharedNumber, bool anyClass = false);

// Cuts the page's runs into the pieces of its scope (shared, or page's
// own) and marks them in wordAt (one per item): the first glyph of each
// piece gets kPieceToken | the piece, its other glyphs kWordPart, every
// other item kNoWord. FR_NO_MEMORY; FR_INVALID_PARAMETER as AddPageRuns.
FilterResult FindPieces(const WordTable* table, const SymbolClassStore* store,
                        const WordItem* items, uint32_t count, uint32_t page, uint32_t* wordAt);

#endif
