// The AT pixels and typical prediction a generic region is coded with when
// the save chooses them: a few candidate sets are coded into a counter over
// a sample of the region's rows, and the set of fewest bytes is kept.
#ifndef JBG2_GENERIC_CODING_CHOICE_H
#define JBG2_GENERIC_CODING_CHOICE_H

#include "coding/MqEncoder.h"
#include "encode/GenericRegionWriter.h"

// What the region is coded with; the template stays the input's.
struct GenericCodingChoice {
    int8_t atBytes[8]; // as GenericRegionInput.atBytes
    uint32_t tpgdon;   // 0 or 1
    uint32_t trials;   // candidate sets coded to choose
};

// The rows the candidates are coded on: the whole region when it is small,
// else up to kChoiceMaxBands bands of consecutive rows spread evenly over
// it (the first at its top, the last at its bottom), a sixteenth of its rows
// in all but at least 16; wide, a seventh but at least 64.
constexpr uint32_t kChoiceMaxBands = 16;
struct ChoiceSample {
    uint32_t bandCount, bandRows;
    uint32_t bandTop[kChoiceMaxBands];
    uint32_t rows;  // bandCount * bandRows
    bool wholeArea; // the sample is the region: the byte counts are exact
};
ChoiceSample ChoiceSampleFor(uint32_t width, uint32_t height, bool wide = false);

// Chooses for input among: the template's nominal AT pixels with typical
// prediction on and with it off, then (with the better of the two) an AT
// pixel moved to the horizontal period and to the vertical period the
// sampled rows repeat most where their nearest neighbours disagree, and,
// for GBTEMPLATE 0, both moves at once and, with GENERIC_INPUT_CHOOSE_WIDELY,
// a few sets that reach further up (the sample then wide), unless the
// region is estimated (EstimateGenericBytes) at under a few kilobytes. A moved set is
// kept only when it codes the sample in fewer bytes than the nominal one. The region's rows are
// read again through its feed. encoder is an allocated encoder of kGenericContexts (left
// initialised for another coding). FR_NO_MEMORY or the feed's failure, with choice left nominal.
FilterResult ChooseGenericCoding(const GenericRegionInput* input, MqEncoder* encoder,
                                 GenericCodingChoice* choice);

// What input would code to with the template's nominal AT pixels and
// typical prediction, from ChoiceSampleFor's sample: its bytes scaled by
// the region's rows over the sample's (exact for a region tried whole).
// encoder as ChooseGenericCoding's. FR_NO_MEMORY or the feed's failure.
FilterResult EstimateGenericBytes(const GenericRegionInput* input, MqEncoder* encoder,
                                  uint64_t* bytes);

#endif
