// Symbol dictionaries: height classes of symbols, each symbol a generic
// bitmap coded with the dictionary's template and AT pixels (typical
// prediction off), then the export flags. One arithmetic decoder and one
// generic decoding state serve the whole dictionary; the bitmap contexts
// (0-65535) and the integer coders' windows (IADH, IADW, IAEX above them)
// adapt from the first symbol to the last. Only the generic row state is
// restarted per symbol, and widened for a symbol wider than the page.
//
// A dictionary's input symbols are those the dictionaries it refers to
// export; its export flags run over the input symbols, then the new ones.
// Exported input symbols are copied (their dictionary keeps its own), new
// ones moved.
#include "decode/SymbolDictionaryDecoder.h"
#include "base/ByteImage.h"
#include "base/FileReading.h"
#include "coding/GenericDecoder.h"
#include "decode/RegionInfo.h"
#include "decode/SegmentHeader.h"

static constexpr wchar_t kSourceTag[] = L"module/decode/SymbolDictionaryDecoder";

// Dictionary flags.
constexpr uint16_t kSdHuff = 0x0001;
constexpr uint16_t kSdRefAgg = 0x0002;
constexpr uint16_t kContextUsed = 0x0100;
constexpr uint16_t kContextRetained = 0x0200;

void SymbolStoreRelease(SymbolStore* store) {
    if (store->symbols != nullptr) {
        for (uint32_t i = 0; i < store->count; ++i) {
            if (store->symbols[i].pixels != nullptr) JBG2_FREE(store->symbols[i].pixels);
        }
        JBG2_FREE(store->symbols);
    }
    *store = SymbolStore{};
}

// The working data of one dictionary, released before the handler returns.
struct DictionaryWork {
    SymbolBitmap* newSymbols;
    uint32_t newCount;
    uint8_t* exportFlags;
    MqDecoder decoder;
    GenericRegionDecoder generic;
    const PageImage* page;
    LoadWork* loadWork;
};

static void ReleaseWork(DictionaryWork* work) {
    if (work->newSymbols != nullptr) {
        for (uint32_t i = 0; i < work->newCount; ++i) {
            if (work->newSymbols[i].pixels != nullptr) JBG2_FREE(work->newSymbols[i].pixels);
        }
        JBG2_FREE(work->newSymbols);
    }
    if (work->exportFlags != nullptr) JBG2_FREE(work->exportFlags);
    GenericDecoderRelease(&work->generic);
}

// A delta applied to a height or width: negative results, and results a
// signed 32-bit value cannot hold, are malformed.
static bool AddDelta(int64_t* value, uint32_t magnitude, int32_t sign) {
    *value += sign < 0 ? -(int64_t)magnitude : (int64_t)magnitude;
    return *value >= 0 && *value <= INT32_MAX;
}

// Decodes the next new symbol, of width x height (bytes pixels, which fit
// in a block with the read slack), after charging its pixels.
static FilterResult DecodeNewSymbol(DictionaryWork* work, int32_t file, SymbolBitmap* symbol,
                                    int64_t width, int64_t height, uint64_t bytes) {
    // The symbol's own integer decodings were charged with the dictionary;
    // here its pixels and any widening of the rows.
    uint64_t units = bytes;
    if (bytes != 0 && (uint64_t)width > work->generic.state.capacity)
        units += kGenericRowBuffers * (uint64_t)width / kWorkBytesPerUnit;
    FilterResult result = ChargeLoadWork(work->loadWork, work->page, units);
    if (result != FR_SUCCESS) return result;
    symbol->width = (uint32_t)width;
    symbol->height = (uint32_t)height;
    symbol->byteCount = (uint32_t)bytes;
    symbol->fillOffset = 0;
    symbol->pixels = static_cast<uint8_t*>(JBG2_ALLOC((size_t)bytes + kSymbolReadSlack, 1));
    if (symbol->pixels == nullptr) return FR_NO_MEMORY;
    // A symbol of no pixels codes no decisions (typical prediction is off in
    // dictionaries): its rows are not walked one by one and the working rows
    // are not widened for it.
    if (bytes != 0) {
        result = GenericDecoderRestart(&work->generic, symbol->width, symbol->height);
        if (result == FR_SUCCESS)
            result = GenericDecodeRows(&work->generic, symbol->pixels, symbol->width, file);
        if (result != FR_SUCCESS) return result;
    }
    symbol->fillOffset = symbol->byteCount;
    return FR_SUCCESS;
}

// Height classes until every new symbol is decoded.
static FilterResult DecodeHeightClasses(DictionaryWork* work, int32_t file) {
    IntegerCoder iadh = MakeIaxCoder(kIadhWindow);
    IntegerCoder iadw = MakeIaxCoder(kIadwWindow);
    MqDecoder* decoder = &work->decoder;
    int64_t height = 0;
    uint32_t decoded = 0;
    // A class without symbols moves nothing on; on exhausted data such
    // classes could follow each other forever.
    uint64_t emptyClasses = 0;
    while (decoded < work->newCount) {
        FilterResult result = ChargeLoadWork(work->loadWork, work->page, kWorkPerItem);
        if (result != FR_SUCCESS) return result;
        uint32_t magnitude = 0;
        int32_t sign = 1;
        result = DecodeInteger(decoder, file, &iadh, &magnitude, &sign);
        if (result != FR_SUCCESS) return result;
        if (!AddDelta(&height, magnitude, sign)) return FR_INVALID_FORMAT; // OOB adds 0
        int64_t width = 0;
        uint32_t classStart = decoded;
        for (;;) {
            result = DecodeInteger(decoder, file, &iadw, &magnitude, &sign);
            if (result != FR_SUCCESS) return result;
            if (magnitude == 0 && sign < 0) break;                   // OOB: the class is complete
            if (decoded == work->newCount) return FR_INVALID_FORMAT; // more symbols than declared
            if (!AddDelta(&width, magnitude, sign)) return FR_INVALID_FORMAT;
            uint64_t bytes = (uint64_t)width * (uint64_t)height;
            if (bytes > kMaxBlockBytes - kSymbolReadSlack) return FR_NO_MEMORY;
            result = DecodeNewSymbol(work, file, &work->newSymbols[decoded], width, height, bytes);
            if (result != FR_SUCCESS) return result;
            decoded++;
        }
        if (decoded == classStart && ++emptyClasses > work->newCount) return FR_INVALID_FORMAT;
    }
    return FR_SUCCESS;
}

FilterResult DecodeExportFlags(MqDecoder* decoder, int32_t file, IntegerCoder* iaex, uint8_t* flags,
                               uint32_t newSymbolCount) {
    uint64_t total = 0;
    uint8_t exported = 0;
    // Every run but the first covers at least one symbol in what an encoder
    // writes; runs of length 0 could otherwise repeat forever on exhausted data.
    uint64_t runsLeft = 2 * (uint64_t)newSymbolCount + 2;
    while (total < newSymbolCount) {
        uint32_t run = 0;
        int32_t sign = 1;
        if (runsLeft-- == 0) return FR_DECODE_ABORTED;
        FilterResult result = DecodeInteger(decoder, file, iaex, &run, &sign);
        if (result != FR_SUCCESS) return result;
        if (sign < 0 || total + run > newSymbolCount) return FR_DECODE_ABORTED;
        if (exported) KernelFill(flags + total, 1, run);
        total += run;
        exported ^= 1;
    }
    return FR_SUCCESS;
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
static FilterResult AppendExportedWithInputs(SymbolStore* store, const SymbolStore* inputs,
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

// Steps after the data header: working data, decoder, height classes,
// export flags, the store, the segment end and the retained contexts.
static FilterResult DecodeDictionary(DictionaryWork* work, int32_t file, const PageImage* page,
                                     uint16_t sdFlags, const int8_t atBytes[8],
                                     uint32_t exportedCount, uint32_t dataLength,
                                     const SymbolStore* inputs, SymbolStore* store,
                                     const uint8_t* usedContexts, uint8_t* retainedContexts) {
    uint32_t inputCount = inputs != nullptr ? inputs->count : 0;
    uint64_t flagCount = (uint64_t)inputCount + work->newCount;
    if (flagCount > UINT32_MAX) return FR_INVALID_FORMAT;
    uint64_t arrayBytes = (uint64_t)work->newCount * sizeof(SymbolBitmap);
    uint64_t storeBytes = ((uint64_t)store->count + exportedCount) * sizeof(SymbolBitmap);
    if (arrayBytes > kMaxBlockBytes || storeBytes > kMaxBlockBytes) return FR_NO_MEMORY;
    // Every new symbol's decodings, the working arrays and contexts, and the
    // store's growth (which copies the store), before anything is set up.
    uint64_t setupBytes = arrayBytes + flagCount + kDictionaryContexts + 2 * kRetainedContexts +
                          kGenericRowBuffers * page->width + storeBytes;
    FilterResult result = ChargeLoadWork(work->loadWork, page,
                                         flagCount * kWorkPerItem + setupBytes / kWorkBytesPerUnit);
    if (result != FR_SUCCESS) return result;
    work->newSymbols = static_cast<SymbolBitmap*>(JBG2_ALLOC(work->newCount, sizeof(SymbolBitmap)));
    if (work->newSymbols == nullptr) return FR_NO_MEMORY;
    KernelFill(work->newSymbols, 0, (size_t)arrayBytes);
    work->exportFlags = static_cast<uint8_t*>(JBG2_ALLOC((size_t)flagCount, 1));
    if (work->exportFlags == nullptr) return FR_NO_MEMORY;
    KernelFill(work->exportFlags, 0, (size_t)flagCount);

    uint8_t sdTemplate = (sdFlags >> 10) & 3;
    result = GenericDecoderSetup(&work->generic, &work->decoder, page->width, page->height,
                                 sdTemplate, atBytes, 0, kDictionaryContexts);
    if (result != FR_SUCCESS) return result;
    MqDecoderSetDataLimit(&work->decoder, dataLength);
    result = MqDecoderInit(&work->decoder, kDictionaryContexts, file);
    if (result != FR_SUCCESS) return result;
    if ((sdFlags & kContextUsed) && usedContexts != nullptr)
        KernelCopy(work->decoder.contexts, usedContexts, kRetainedContexts);

    result = DecodeHeightClasses(work, file);
    if (result != FR_SUCCESS) return result;
    IntegerCoder iaex = MakeIaxCoder(kIaexWindow);
    result = DecodeExportFlags(&work->decoder, file, &iaex, work->exportFlags, (uint32_t)flagCount);
    if (result != FR_SUCCESS) return result;
    result = inputCount == 0
                 ? AppendExportedSymbols(store, work->newSymbols, work->exportFlags, work->newCount,
                                         exportedCount)
                 : AppendExportedWithInputs(store, inputs, work->newSymbols, work->exportFlags,
                                            work->newCount, exportedCount, work->loadWork, page);
    if (result != FR_SUCCESS) return result;
    result = FinishSegmentData(file, dataLength, work->decoder.bytesRead, &work->decoder, nullptr);
    if (result != FR_SUCCESS) return result;
    if ((sdFlags & kContextRetained) && retainedContexts != nullptr)
        KernelCopy(retainedContexts, work->decoder.contexts, kRetainedContexts);
    return FR_SUCCESS;
}

// Reads the data header and decodes the dictionary (the file at the data's
// first byte).
static FilterResult DecodeDictionaryData(int32_t file, const PageImage* page, uint32_t dataLength,
                                         bool passOverUnsupported, const SymbolStore* inputs,
                                         SymbolStore* store, const uint8_t* usedContexts,
                                         uint8_t* retainedContexts, LoadWork* loadWork) {
    if (dataLength == 0) return FR_SUCCESS;
    DictionaryWork work{};
    work.page = page;
    work.loadWork = loadWork;
    uint8_t flagBytes[2];
    FilterResult result = ReadExact(file, flagBytes, 2);
    if (result != FR_SUCCESS) return result;
    work.decoder.bytesRead = 2;
    uint16_t sdFlags = (uint16_t)(flagBytes[0] << 8 | flagBytes[1]);
    if (sdFlags & (kSdHuff | kSdRefAgg)) {
        if (!passOverUnsupported) return FR_UNSUPPORTED;
        // Huffman or refinement coding: passed over, the store unchanged.
        SeekRelative(file, (int64_t)dataLength - 2);
        return FR_SUCCESS;
    }
    uint8_t sdTemplate = (sdFlags >> 10) & 3;
    int8_t atBytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t atLength = sdTemplate == 0 ? 8 : 2;
    uint32_t exportedCount = 0;
    result = ReadExact(file, atBytes, atLength);
    if (result == FR_SUCCESS) result = ReadBe32(file, &exportedCount);
    if (result == FR_SUCCESS) result = ReadBe32(file, &work.newCount);
    if (result != FR_SUCCESS) return result;
    work.decoder.bytesRead += atLength + 8;

    result = DecodeDictionary(&work, file, page, sdFlags, atBytes, exportedCount, dataLength,
                              inputs, store, usedContexts, retainedContexts);
    ReleaseWork(&work);
    return result;
}

FilterResult DecodeSymbolDictionarySegment(int32_t file, const PageImage* page,
                                           uint32_t segmentNumber, uint8_t flags,
                                           SymbolStore* store, uint8_t* retainedContexts,
                                           LoadWork* loadWork) {
    uint32_t dataLength = 0;
    // Without a length the end of a dictionary's data cannot be found.
    FilterResult result =
        ReadKnownLengthSegmentHeader(file, segmentNumber, flags, page, &dataLength);
    if (result != FR_SUCCESS) return result;
    return DecodeDictionaryData(file, page, dataLength, true, nullptr, store, retainedContexts,
                                retainedContexts, loadWork);
}

FilterResult DecodeSymbolDictionaryData(int32_t file, const PageImage* page, uint32_t dataLength,
                                        const SymbolStore* inputs, SymbolStore* store,
                                        const uint8_t* usedContexts, uint8_t* retainedContexts,
                                        LoadWork* loadWork) {
    return DecodeDictionaryData(file, page, dataLength, false, inputs, store, usedContexts,
                                retainedContexts, loadWork);
}
