// The export flags of a dictionary and the store's growth by the symbols
// they flag.
#include "decode/SymbolExports.h"
#include "base/ByteImage.h"
#include "decode/SymbolDictionaryDecoder.h"

static constexpr wchar_t kSourceTag[] = L"module/decode/SymbolExports";

// The runs of alternating not-exported and exported symbols; next(&run,
// &negative) decodes one.
template <class NextRun>
static FilterResult DecodeExportRuns(uint8_t* flags, uint32_t newSymbolCount, NextRun next) {
    uint64_t total = 0;
    uint8_t exported = 0;
    // Every run but the first covers at least one symbol in what an encoder
    // writes; runs of length 0 could otherwise repeat forever on exhausted data.
    uint64_t runsLeft = 2 * (uint64_t)newSymbolCount + 2;
    while (total < newSymbolCount) {
        uint32_t run = 0;
        bool negative = false;
        if (runsLeft-- == 0) return FR_DECODE_ABORTED;
        FilterResult result = next(&run, &negative);
        if (result != FR_SUCCESS) return result;
        if (negative || total + run > newSymbolCount) return FR_DECODE_ABORTED;
        if (exported) KernelFill(flags + total, 1, run);
        total += run;
        exported ^= 1;
    }
    return FR_SUCCESS;
}

FilterResult DecodeExportFlags(MqDecoder* decoder, int32_t file, IntegerCoder* iaex, uint8_t* flags,
                               uint32_t newSymbolCount) {
    return DecodeExportRuns(flags, newSymbolCount, [&](uint32_t* run, bool* negative) {
        int32_t sign = 1;
        FilterResult result = DecodeInteger(decoder, file, iaex, run, &sign);
        *negative = sign < 0;
        return result;
    });
}

FilterResult DecodeHuffmanExportFlags(HuffmanBitReader* reader, uint8_t* flags,
                                      uint32_t newSymbolCount) {
    const HuffmanTable* table = StandardHuffmanTable(1);
    return DecodeExportRuns(flags, newSymbolCount, [&](uint32_t* run, bool* negative) {
        bool oob = false;
        *negative = false;
        FilterResult result = HuffmanDecode(table, reader, run, &oob);
        // A run past 2^31 is the wrapped form of no real run.
        if (result == FR_SUCCESS && (oob || *run > INT32_MAX)) *negative = true;
        return result;
    });
}

FilterResult AppendExportedSymbols(SymbolStore* store, SymbolBitmap* newSymbols,
                                   const uint8_t* flags, uint32_t newSymbolCount,
                                   uint32_t exportedCount) {
    uint64_t count = (uint64_t)store->count + exportedCount;
    uint64_t bytes = count * sizeof(SymbolBitmap);
    if (count > UINT32_MAX || bytes > kMaxBlockBytes) return FR_NO_MEMORY;
    auto* grown = static_cast<SymbolBitmap*>(JBG2_REALLOC(store->symbols, (size_t)bytes));
    if (grown == nullptr) return FR_NO_MEMORY;
    SymbolBitmap* next = grown + store->count;
    KernelFill(next, 0, (size_t)exportedCount * sizeof(SymbolBitmap));
    store->symbols = grown;
    store->count = (uint32_t)count;
    // The flagged symbols move into the new entries; more flagged symbols
    // than entries are dropped, so the store grows by exactly exportedCount
    // and the numbers of later dictionaries' symbols stay where their
    // encoder put them.
    SymbolBitmap* end = next + exportedCount;
    for (uint32_t i = 0; i < newSymbolCount && next < end; ++i) {
        if (flags[i] == 0) continue;
        *next++ = newSymbols[i];
        newSymbols[i] = SymbolBitmap{};
    }
    return FR_SUCCESS;
}

// As AppendExportedSymbols, the flags running over the input symbols first:
// each flagged input symbol is copied into the store, then the flagged new
// symbols are moved.
FilterResult AppendExportedWithInputs(SymbolStore* store, const SymbolStore* inputs,
                                      SymbolBitmap* newSymbols, const uint8_t* flags,
                                      uint32_t newSymbolCount, uint32_t exportedCount,
                                      LoadWork* loadWork, const PageImage* page) {
    uint32_t first = store->count;
    FilterResult result = AppendExportedSymbols(store, newSymbols, flags, 0, exportedCount);
    if (result != FR_SUCCESS) return result;
    SymbolBitmap* next = store->symbols + first;
    SymbolBitmap* end = store->symbols + store->count;
    for (uint32_t i = 0; i < inputs->count && next < end; ++i) {
        if (flags[i] == 0) continue;
        const SymbolBitmap& input = inputs->symbols[i];
        result = ChargeLoadWork(loadWork, page, input.byteCount / kWorkBytesPerUnit + kWorkPerItem);
        if (result != FR_SUCCESS) return result;
        auto* pixels =
            static_cast<uint8_t*>(JBG2_ALLOC((size_t)input.byteCount + kSymbolReadSlack, 1));
        if (pixels == nullptr) return FR_NO_MEMORY;
        if (input.pixels != nullptr)
            KernelCopy(pixels, input.pixels, (size_t)input.byteCount + kSymbolReadSlack);
        *next = input;
        next->pixels = pixels;
        next++;
    }
    flags += inputs->count;
    for (uint32_t i = 0; i < newSymbolCount && next < end; ++i) {
        if (flags[i] == 0) continue;
        *next++ = newSymbols[i];
        newSymbols[i] = SymbolBitmap{};
    }
    return FR_SUCCESS;
}
