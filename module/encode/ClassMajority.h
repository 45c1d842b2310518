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

#endif
