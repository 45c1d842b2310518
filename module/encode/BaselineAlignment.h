// Baseline alignment: white rows added below the symbols of a dictionary so
// that the glyphs of a line of text, descenders and punctuation included,
// all end on one row. A text region codes its instances a row of bottom
// edges at a time, left to right; a glyph whose bottom is off the line's
// (a p, a comma, a hyphen) would otherwise open a strip of its own and
// break the line's run of small gaps.
//
// Each occurrence's baseline is the row, within its own height (or below
// it, for a mark raised above the line), where most occurrences of that
// part of the page end; its depth is how far its bottom lies below that
// row. A class takes the depth most of its occurrences have, and is padded
// by the common depth (the depth that 98 % of the occurrences do not pass)
// less its own, at most kMostPadding rows.
//
// Then, along each row of aligned bottoms, left to right, the gap from each
// occurrence to the next (up to a third of its height: letters of a word,
// not words) is counted, and each class gets white columns on its right as
// wide as the gap that most often follows it: the gaps a text region codes
// between the letters of a word come out 0 mostly.
//
// The padding is white: what a decoder draws does not change, only where
// the instances' bottoms and right edges lie.
#ifndef JBG2_BASELINE_ALIGNMENT_H
#define JBG2_BASELINE_ALIGNMENT_H

#include "encode/DictionaryPreparation.h"
#include "encode/SymbolClasses.h"

constexpr uint32_t kMostPadding = 64;

// The occurrences of one page, with the page's size.
struct AlignmentPage {
    const ClassInstance* occurrences;
    uint32_t occurrenceCount;
    uint32_t width, height;
};

// Sets padBelow and padRight of every class of the store that the pages'
// occurrences name (the others keep theirs). FR_NO_MEMORY, with every padding left 0,
// when the working memory cannot be had; FR_INVALID_PARAMETER for a
// missing store or pages, or an occurrence of no class or outside its page.
FilterResult AlignClasses(SymbolClassStore* store, const AlignmentPage* pages, uint32_t pageCount);

#endif
