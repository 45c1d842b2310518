// Text region encoding: one immediate text region segment that places every
// symbol instance, referring to the page's one symbol dictionary.
#ifndef JBG2_ENC_TXT_H
#define JBG2_ENC_TXT_H

#include "encode/SymbolDictionaryWriter.h"

struct TextRegionInput {
    SymbolInstance* instances; // in order of non-decreasing y
    uint32_t instanceCount;    // SBNUMINSTANCES, at least 1
    uint32_t symbolCount;      // SBNUMSYMS: the symbols of the dictionary
    uint32_t width, height;    // region size: the page's
    uint32_t x, y;             // region position: 0, 0
};

FilterResult WriteTextRegion(const TextRegionInput* input, const SymbolDictionaryInput* dictionary,
                             OutputStream* stream, uint32_t segmentNumber,
                             uint32_t referredSegment);

#endif
