// Refined occurrences: what the residue holds inside an occurrence's
// rectangle moved into the occurrence itself, which the text region then
// codes as a refinement of its class's bitmap instead of leaving it to the
// residue's generic region.
//
// Any residue pixel inside the rectangle may move: the page is the XOR of
// the drawn bitmaps and the residue, and a pixel taken out of the residue
// and flipped in the occurrence's bitmap leaves that XOR as it was. The
// decoded page is therefore the same, lossless or not; only where its
// pixels are coded changes.
#ifndef JBG2_OCCURRENCE_REFINEMENT_H
#define JBG2_OCCURRENCE_REFINEMENT_H

#include "encode/DictionaryPreparation.h"
#include "encode/PackedRows.h"
#include "encode/SymbolClasses.h"
#include "encode/TextRegionWriter.h"

// One entry per occurrence (target null where it is not refined), and the
// words its targets and references are held in.
struct OccurrenceRefinements {
    InstanceRefinement* list;
    uint32_t count;
    uint32_t refined;
    uint64_t* words;
};

// Refines each occurrence whose rectangle holds at least minPixels residue
// pixels (minPixels 0 is taken as 1): its target is its class's symbol (the
// class bitmap and the padding on its right and below) with those pixels
// flipped, and they are cleared from the residue (packed, 1 black, the
// page's size). The references are copies of the class bitmaps, so the
// list outlives the store. FR_INVALID_PARAMETER for a missing argument or
// an occurrence outside the residue or of no class; FR_NO_MEMORY. On
// failure out is empty and the residue unchanged.
FilterResult RefineOccurrences(const SymbolClassStore* store, const ClassInstance* occurrences,
                               uint32_t count, PackedImage* residue, uint32_t minPixels,
                               OccurrenceRefinements* out);

void ReleaseOccurrenceRefinements(OccurrenceRefinements* refinements);

// Makes each latent class that exact copies joined a class: its founder
// (listed in occurrences, the list of page) leaves the class it joined for
// it. Latent classes no copy joined stay latent, with no occurrence.
void PromoteLatentClasses(SymbolClassStore* store, ClassInstance* occurrences, uint32_t count,
                          uint32_t page);

// How many pixels wider, narrower, taller or shorter than its own a class
// a lone occurrence joins may be, and how many occurrences that class must
// have (joining another lone one measured no better).
constexpr uint32_t kNearSizeReach = 1;
constexpr uint32_t kRehomeLeastOccurrences = 2;

// Each listed occurrence (on page) that is the only one of its class joins,
// where one qualifies, the closest other class of at least
// leastOccurrences occurrences and a near size, not its own
// (ClassStoreFindNear within matchPercent and reach): its own class is left
// with no occurrence, and it will be refined from the class it joined. An
// occurrence kept alone costs a symbol, or its pixels coded in the
// residue; a refinement from a near shape costs less. FR_NO_MEMORY when
// the store's probe cannot grow (what moved stays moved).
FilterResult RehomeSingletons(SymbolClassStore* store, ClassInstance* occurrences, uint32_t count,
                              uint32_t page, uint32_t matchPercent, uint32_t reach,
                              uint32_t leastOccurrences);

#endif
