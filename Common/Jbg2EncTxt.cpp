#include "Jbg2EncTxt.h"

// Not written yet: the text-mode save path comes with the symbol writers.
FilterResult WriteTextRegion(const TextRegionInput*, const SymbolDictionaryInput*, OutputStream*,
                             uint32_t, uint32_t) {
    return FR_UNSUPPORTED;
}
