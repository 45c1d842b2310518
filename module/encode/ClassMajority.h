// Majority bitmaps: a class's bitmap replaced by the pixel-wise majority of
// its occurrences of its own size. On a scan no two occurrences of a glyph
// are alike; each differs from the others by its own edge noise. Refined
// from the majority, each occurrence keeps only its own noise, where from
// the first occurrence it keeps that one's noise as well: the refinements
// and the residue shrink, and the symbol itself is smoother to code.
//
// The page stays exact whatever the bitmap: the residue is the page XOR
// the drawn bitmaps, and refinements take their pixels from it.
#ifndef JBG2_CLASS_MAJORITY_H
#define JBG2_CLASS_MAJORITY_H

#include "encode/DictionaryPreparation.h"
#include "encode/PackedRows.h"

// The fewest occurrences of its size a class needs before its bitmap is
// their majority: with two, the majority is either one.
constexpr uint32_t kLeastMajorityVoters = 3;

// Gives each class of at least kLeastMajorityVoters listed occurrences of
// its size the majority of their pixels in source (packed, 1 black, the
// page's size), a tie keeping the class's own pixel; its black count
// follows, its signature stays (for a store no longer looked up in).
// averaged (null, or one per class) is set to 1 for each class averaged,
// left as it was for the others. FR_INVALID_PARAMETER for an occurrence
// outside source or of no class; FR_NO_MEMORY, with some classes averaged
// and the rest unchanged.
FilterResult TakeMajorityBitmaps(SymbolClassStore* store, const ClassInstance* occurrences,
                                 uint32_t count, const PackedImage* source, uint8_t* averaged);

// The majority over the pages of a document, whose pages are read one at a
// time: each class's votes are kept from one page to the next. The first
// kMostDocumentVoters occurrences of its size vote, in page order; a byte
// per pixel holds their votes, for the classes of kLeastMajorityVoters or
// more only. Where small differences are dropped, a majority that saves
// its voters fewer pixels than that each is not taken: rendered glyphs
// differ from their class in a pixel or two, which are dropped either way,
// and a majority only makes the copies of the class's bitmap inexact.
constexpr uint32_t kMostDocumentVoters = 255;
struct DocumentMajority {
    uint32_t classCount;
    uint32_t leastGain; // a majority saves at least this many pixels per voter
    uint32_t* voters;   // per class: its voters counted
    uint32_t* cast;     // per class: the votes cast so far
    size_t* voteOffset; // per class: where its votes start, or kNoVotes
    uint8_t* votes;
};
constexpr size_t kNoVotes = ~(size_t)0;

// Used in turn: Open for the store's classes; Count for the occurrences of
// every page; Reserve; AddPage for every page, with the page's pixels
// (packed, 1 black); Apply; and Release, also after a failure. Occurrences
// of classes the majority was not opened for are not counted.
FilterResult DocumentMajorityOpen(DocumentMajority* majority, const SymbolClassStore* store,
                                  uint32_t leastGain);
void DocumentMajorityCount(DocumentMajority* majority, const SymbolClassStore* store,
                           const ClassInstance* occurrences, uint32_t count);
// FR_NO_MEMORY when the votes find no room.
FilterResult DocumentMajorityReserve(DocumentMajority* majority, const SymbolClassStore* store);
// FR_INVALID_PARAMETER for an occurrence outside page; FR_NO_MEMORY.
FilterResult DocumentMajorityAddPage(DocumentMajority* majority, const SymbolClassStore* store,
                                     const ClassInstance* occurrences, uint32_t count,
                                     const PackedImage* page);
// Each class of kLeastMajorityVoters votes or more takes their majority, a
// tie keeping its own pixel, when the majority differs from them in at
// least leastGain pixels fewer per voter than its bitmap does; its black
// count follows, its signature stays. changed (one per class) is set to 1
// for each class whose bitmap changed, left as it was for the others.
void DocumentMajorityApply(DocumentMajority* majority, SymbolClassStore* store, uint8_t* changed);
void DocumentMajorityRelease(DocumentMajority* majority);

#endif
