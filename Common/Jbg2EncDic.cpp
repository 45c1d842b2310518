#include "Jbg2EncDic.h"

// Not written yet: the text-mode save path comes with the symbol writers.
FilterResult WriteSymbolDictionary(const SymbolDictionaryInput*, OutputStream*, uint32_t) {
    return FR_UNSUPPORTED;
}

FilterResult EncodeSymbolBitmap(MqEncoder*, OutputStream*, const uint8_t*, uint32_t, uint32_t,
                                const SymbolDictionaryInput*) {
    return FR_UNSUPPORTED;
}
