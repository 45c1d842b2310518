// Symbol dictionaries: height classes of symbols, each symbol a generic
// bitmap coded with the dictionary's template and AT pixels (typical
// prediction off) or, with refinement and aggregation, a refinement of one
// symbol known so far or an aggregate of several (a small text region over
// them), then the export flags. One arithmetic decoder and one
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
#include "coding/MmrDecoder.h"
#include "coding/RefinementDecoder.h"
#include "decode/RegionInfo.h"
#include "decode/SegmentHeader.h"
#include "decode/SymbolExports.h"
#include "decode/TextHuffmanSetup.h"
#include "decode/TextInstances.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/decode/SymbolDictionaryDecoder";

// Dictionary flags.
constexpr uint16_t kSdHuff = 0x0001;
constexpr uint16_t kSdRefAgg = 0x0002;
constexpr uint16_t kContextUsed = 0x0100;
constexpr uint16_t kContextRetained = 0x0200;
constexpr uint32_t kRefinementTemplateShift = 12;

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
// The symbols block holds the input symbols' records (their pixels
// borrowed), then the new symbols: refinement and aggregation number them
// over both.
struct DictionaryWork {
    SymbolBitmap* symbols;
    SymbolBitmap* newSymbols; // symbols + inputCount
    uint32_t inputCount;
    uint32_t newCount;
    uint8_t* exportFlags;
    MqDecoder decoder;
    GenericRegionDecoder generic;
    const PageImage* page;
    LoadWork* loadWork;
    // Refinement and aggregation: the refinement state, the coders of
    // REFAGGNINST and of the aggregates' text regions, and SBSYMCODELEN.
    bool refAgg;
    RefinementParams refinement;
    RefinementCodingState refinementState;
    IntegerCoder iaai;
    TextInstanceDecoder text;
    uint32_t symbolCodeLength;
    // Huffman coding: the data after the header in memory, read through
    // huffman.reader (which the aggregates' instances share), and the
    // tables of the height and width deltas, collective bitmap sizes and
    // instance counts.
    bool isHuffman;
    TextHuffmanCoding huffman;
    uint8_t* coded;
    const HuffmanTable *deltaHeight, *deltaWidth, *bitmapSize, *aggregateInstances;
};

static void ReleaseWork(DictionaryWork* work) {
    if (work->symbols != nullptr) {
        for (uint32_t i = 0; i < work->newCount; ++i) {
            if (work->newSymbols[i].pixels != nullptr) JBG2_FREE(work->newSymbols[i].pixels);
        }
        JBG2_FREE(work->symbols);
    }
    if (work->exportFlags != nullptr) JBG2_FREE(work->exportFlags);
    GenericDecoderRelease(&work->generic);
    RefinementStateRelease(&work->refinementState);
    TextInstanceRelease(&work->text);
    MqDecoderRelease(&work->decoder);
    if (work->coded != nullptr) JBG2_FREE(work->coded);
}

// A delta applied to a height or width: negative results, and results a
// signed 32-bit value cannot hold, are malformed.
static bool AddDelta(int64_t* value, uint32_t magnitude, int32_t sign) {
    *value += sign < 0 ? -(int64_t)magnitude : (int64_t)magnitude;
    return *value >= 0 && *value <= INT32_MAX;
}

// The symbols known while new symbol `decoded` is decoded: the inputs and
// the new symbols before it.
static SymbolStore KnownSymbols(const DictionaryWork* work, uint32_t decoded) {
    return SymbolStore{work->symbols, work->inputCount + decoded};
}

// An aggregate symbol: a text region of `instances` instances over the
// known symbols, one strip, top-left corners, OR onto white, every
// instance possibly refined.
static FilterResult DecodeAggregate(DictionaryWork* work, SymbolBitmap* symbol, uint32_t decoded,
                                    uint32_t instances) {
    FilterResult result =
        ChargeLoadWork(work->loadWork, work->page,
                       (uint64_t)instances * kWorkPerItem + symbol->height / 2 + kWorkPerItem);
    if (result != FR_SUCCESS) return result;
    auto** rows = static_cast<uint8_t**>(JBG2_ALLOC(symbol->height, sizeof(uint8_t*)));
    if (rows == nullptr && symbol->height != 0) return FR_NO_MEMORY;
    for (uint32_t r = 0; r < symbol->height; ++r)
        rows[r] = symbol->pixels + (size_t)r * symbol->width;
    TextInstanceParams params{};
    params.strips = 1;
    params.refCorner = CORNER_TOPLEFT;
    params.instances = instances;
    params.symbolCodeLength = work->symbolCodeLength;
    params.refine = true;
    params.readsFinalOob = true;
    SymbolStore known = KnownSymbols(work, decoded);
    result = DecodeTextInstances(
        &work->text, params, &known,
        [&](uint32_t, const SymbolBitmap* instance, uint32_t s, uint32_t t) -> FilterResult {
            PlaceSymbol(rows, symbol->width, symbol->height, instance, s, t, false, CORNER_TOPLEFT,
                        COMBINE_OR);
            return FR_SUCCESS;
        });
    if (rows != nullptr) JBG2_FREE(rows);
    return result;
}

// A refined symbol: one known symbol refined at an offset.
static FilterResult DecodeRefinedSymbol(DictionaryWork* work, int32_t file, SymbolBitmap* symbol,
                                        uint32_t decoded) {
    (void)file;
    uint32_t id = 0, rdx = 0, rdy = 0;
    FilterResult result = DecodeTextSymbolId(&work->text, work->symbolCodeLength, &id);
    if (result == FR_SUCCESS) result = DecodeTextField(&work->text, kTextRdx, &rdx, nullptr);
    if (result == FR_SUCCESS) result = DecodeTextField(&work->text, kTextRdy, &rdy, nullptr);
    if (result != FR_SUCCESS) return result;
    // Only symbols already decoded can be refined.
    SymbolStore known = KnownSymbols(work, decoded);
    if (id >= known.count) return FR_INVALID_FORMAT;
    const SymbolBitmap& base = known.symbols[id];
    RefinementReference reference{base.pixels, base.width,   base.height,
                                  base.width,  (int32_t)rdx, (int32_t)rdy};
    if (symbol->byteCount != 0 && symbol->width > work->refinementState.capacity) {
        result = ChargeLoadWork(work->loadWork, work->page,
                                8 * ((uint64_t)symbol->width + 2 * kRowPad) / kWorkBytesPerUnit);
        if (result != FR_SUCCESS) return result;
    }
    return DecodeTextRefinementBitmap(&work->text, reference, symbol->width, symbol->height,
                                      symbol->pixels);
}

// A symbol of a refinement and aggregation dictionary: its instance count
// (REFAGGNINST), then an aggregate or a refinement.
static FilterResult DecodeRefAggSymbol(DictionaryWork* work, int32_t file, SymbolBitmap* symbol,
                                       uint32_t decoded) {
    uint32_t instances = 0;
    int32_t sign = 1;
    FilterResult result = FR_SUCCESS;
    if (work->isHuffman) {
        bool oob = false;
        result = HuffmanDecode(work->aggregateInstances, &work->huffman.reader, &instances, &oob);
        if (oob || instances > INT32_MAX) sign = -1;
    } else {
        result = DecodeInteger(&work->decoder, file, &work->iaai, &instances, &sign);
    }
    if (result != FR_SUCCESS) return result;
    if (sign < 0 || instances == 0) return FR_INVALID_FORMAT;
    if (instances > 1) return DecodeAggregate(work, symbol, decoded, instances);
    return DecodeRefinedSymbol(work, file, symbol, decoded);
}

// Decodes the next new symbol, of width x height (bytes pixels, which fit
// in a block with the read slack), after charging its pixels.
static FilterResult DecodeNewSymbol(DictionaryWork* work, int32_t file, uint32_t decoded,
                                    int64_t width, int64_t height, uint64_t bytes) {
    SymbolBitmap* symbol = &work->newSymbols[decoded];
    // The symbol's own integer decodings were charged with the dictionary;
    // here its pixels and any widening of the rows.
    uint64_t units = bytes;
    if (bytes != 0 && !work->refAgg && (uint64_t)width > work->generic.state.capacity)
        units += kGenericRowBuffers * (uint64_t)width / kWorkBytesPerUnit;
    FilterResult result = ChargeLoadWork(work->loadWork, work->page, units);
    if (result != FR_SUCCESS) return result;
    symbol->width = (uint32_t)width;
    symbol->height = (uint32_t)height;
    symbol->byteCount = (uint32_t)bytes;
    symbol->fillOffset = 0;
    symbol->pixels = static_cast<uint8_t*>(JBG2_ALLOC((size_t)bytes + kSymbolReadSlack, 1));
    if (symbol->pixels == nullptr) return FR_NO_MEMORY;
    if (work->refAgg) {
        result = DecodeRefAggSymbol(work, file, symbol, decoded);
        if (result != FR_SUCCESS) return result;
        symbol->fillOffset = symbol->byteCount;
        return FR_SUCCESS;
    }
    // Huffman coding without refinement: the pixels come with the height
    // class's collective bitmap.
    if (work->isHuffman) return FR_SUCCESS;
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

// A height or width delta as a sign and magnitude (OOB: magnitude 0,
// sign -1), through the integer coder or the Huffman table.
static FilterResult DecodeDelta(DictionaryWork* work, int32_t file, IntegerCoder* coder,
                                const HuffmanTable* table, uint32_t* magnitude, int32_t* sign) {
    if (!work->isHuffman) return DecodeInteger(&work->decoder, file, coder, magnitude, sign);
    uint32_t value = 0;
    bool oob = false;
    FilterResult result = HuffmanDecode(table, &work->huffman.reader, &value, &oob);
    if (result != FR_SUCCESS) return result;
    *sign = oob || (int32_t)value < 0 ? -1 : 1;
    *magnitude = oob ? 0 : (int32_t)value < 0 ? 0u - value : value;
    return FR_SUCCESS;
}

// Hands the rows of a height class's collective bitmap to its symbols,
// left to right.
struct CollectiveRows {
    SymbolBitmap* symbols;
    uint32_t count;
};

static void DeliverCollectiveRow(void* context, uint32_t row, const uint8_t* pixels,
                                 uint32_t width) {
    const CollectiveRows* rows = static_cast<const CollectiveRows*>(context);
    uint64_t x = 0;
    for (uint32_t i = 0; i < rows->count; ++i) {
        SymbolBitmap& symbol = rows->symbols[i];
        if (symbol.width != 0 && x + symbol.width <= width)
            memcpy(symbol.pixels + (size_t)row * symbol.width, pixels + x, symbol.width);
        x += symbol.width;
    }
}

// The collective bitmap of a Huffman height class of count symbols
// (totalWidth x height pixels): its size in bytes, then, from the next
// byte, the bitmap stored row by row (size 0) or MMR-coded in that many
// bytes; the reader goes on after it.
static FilterResult DecodeCollectiveBitmap(DictionaryWork* work, SymbolBitmap* symbols,
                                           uint32_t count, uint64_t totalWidth, uint32_t height) {
    HuffmanBitReader* reader = &work->huffman.reader;
    uint32_t size = 0;
    bool oob = false;
    FilterResult result = HuffmanDecode(work->bitmapSize, reader, &size, &oob);
    if (result != FR_SUCCESS) return result;
    if (oob) return FR_INVALID_FORMAT;
    HuffmanAlignToByte(reader);
    size_t start = HuffmanBytePosition(reader);
    if (start > reader->length) return FR_INVALID_FORMAT;
    size_t available = reader->length - start;
    const uint8_t* data = reader->data + start;
    if (totalWidth > UINT32_MAX) return FR_INVALID_FORMAT;
    uint32_t width = (uint32_t)totalWidth;
    CollectiveRows rows{symbols, count};
    if (size == 0) {
        // Stored: each row in whole bytes, first pixel highest.
        uint64_t rowBytes = (totalWidth + 7) / 8;
        uint64_t stored = rowBytes * height;
        if (stored > available) return FR_INVALID_FORMAT;
        uint8_t* row = nullptr;
        if (stored != 0) {
            row = static_cast<uint8_t*>(JBG2_ALLOC_UNCLEARED((size_t)width + 1, 1));
            if (row == nullptr) return FR_NO_MEMORY;
        }
        for (uint32_t y = 0; y < height && row != nullptr; ++y) {
            const uint8_t* packed = data + y * rowBytes;
            for (uint32_t x = 0; x < width; ++x) row[x] = (packed[x >> 3] >> (7 - (x & 7))) & 1;
            DeliverCollectiveRow(&rows, y, row, width);
        }
        if (row != nullptr) JBG2_FREE(row);
        size = (uint32_t)stored;
    } else {
        if (size > available) return FR_INVALID_FORMAT;
        if (width != 0 && height != 0) {
            // The decoder's change lists and row.
            result = ChargeLoadWork(work->loadWork, work->page, 9 * totalWidth / kWorkBytesPerUnit);
            if (result != FR_SUCCESS) return result;
            GenericRowSink sink{&rows, DeliverCollectiveRow};
            MmrDecodeStatus status{};
            result = MmrDecodeRowsToSink(data, size, width, height, &sink, &status);
            if (result != FR_SUCCESS) return result;
            // Rows an end of facsimile block left out stay white.
        }
    }
    reader->position = ((uint64_t)start + size) * 8;
    return FR_SUCCESS;
}

// Height classes until every new symbol is decoded.
static FilterResult DecodeHeightClasses(DictionaryWork* work, int32_t file) {
    IntegerCoder iadh = MakeIaxCoder(kIadhWindow);
    IntegerCoder iadw = MakeIaxCoder(kIadwWindow);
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
        result = DecodeDelta(work, file, &iadh, work->deltaHeight, &magnitude, &sign);
        if (result != FR_SUCCESS) return result;
        if (!AddDelta(&height, magnitude, sign)) return FR_INVALID_FORMAT; // OOB adds 0
        int64_t width = 0;
        uint64_t totalWidth = 0;
        uint32_t classStart = decoded;
        for (;;) {
            result = DecodeDelta(work, file, &iadw, work->deltaWidth, &magnitude, &sign);
            if (result != FR_SUCCESS) return result;
            if (magnitude == 0 && sign < 0) break;                   // OOB: the class is complete
            if (decoded == work->newCount) return FR_INVALID_FORMAT; // more symbols than declared
            if (!AddDelta(&width, magnitude, sign)) return FR_INVALID_FORMAT;
            uint64_t bytes = (uint64_t)width * (uint64_t)height;
            if (bytes > kMaxBlockBytes - kSymbolReadSlack) return FR_NO_MEMORY;
            result = DecodeNewSymbol(work, file, decoded, width, height, bytes);
            if (result != FR_SUCCESS) return result;
            totalWidth += (uint64_t)width;
            decoded++;
        }
        if (work->isHuffman && !work->refAgg) {
            result = DecodeCollectiveBitmap(work, work->newSymbols + classStart,
                                            decoded - classStart, totalWidth, (uint32_t)height);
            if (result != FR_SUCCESS) return result;
        }
        if (decoded == classStart && ++emptyClasses > work->newCount) return FR_INVALID_FORMAT;
    }
    return FR_SUCCESS;
}

// The refinement state and the coders of refinement and aggregation, each
// a window of the dictionary's store.
static FilterResult SetUpRefAgg(DictionaryWork* work, int32_t file) {
    FilterResult result = RefinementStateSetup(&work->refinementState, work->refinement, 0);
    if (result != FR_SUCCESS) return result;
    work->iaai = MakeIaxCoder(kIaaiWindow);
    TextInstanceDecoder& text = work->text;
    text.decoder = &work->decoder;
    text.file = file;
    IntegerCoder* coders[9] = {&text.iadt,  &text.iafs,  &text.iads,  &text.iait, &text.iari,
                               &text.iardw, &text.iardh, &text.iardx, &text.iardy};
    for (uint32_t i = 0; i < 9; ++i) *coders[i] = MakeIaxCoder(kRefAggWindows + i * kIaxWindowSize);
    text.iaid = MakeIaidCoderAt(kDictionaryIaidWindow, work->symbolCodeLength);
    text.refinement = &work->refinementState;
    text.refinementBase = kDictionaryRefinementContexts;
    text.page = work->page;
    text.work = work->loadWork;
    if (work->isHuffman) {
        // The aggregates' instances are coded with fixed tables, their IDs
        // in fields of SBSYMCODELEN bits.
        TextHuffmanCoding& h = work->huffman;
        h.firstS = StandardHuffmanTable(6);
        h.deltaS = StandardHuffmanTable(8);
        h.stripT = StandardHuffmanTable(11);
        h.rdw = h.rdh = h.rdx = h.rdy = StandardHuffmanTable(15);
        h.refinementSize = StandardHuffmanTable(1);
        h.symbolIds = nullptr;
        h.logStrips = 0;
        text.huffman = &h;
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
    uint64_t arrayBytes = flagCount * sizeof(SymbolBitmap);
    uint64_t storeBytes = ((uint64_t)store->count + exportedCount) * sizeof(SymbolBitmap);
    if (arrayBytes > kMaxBlockBytes || storeBytes > kMaxBlockBytes) return FR_NO_MEMORY;
    // The aggregates and refinements number their symbols over the inputs
    // and all new symbols, in IDs of SBSYMCODELEN bits, whose contexts
    // follow the others in the store.
    uint64_t contextCount = kDictionaryContexts;
    if (work->refAgg) {
        uint32_t total = (uint32_t)flagCount, length = 0;
        while (length < 32 && ((uint64_t)1 << length) < total) ++length;
        work->symbolCodeLength = length;
        contextCount = kDictionaryIaidWindow + ((uint64_t)1 << length);
        if (contextCount > kMaxBlockBytes) return FR_NO_MEMORY;
    }
    // Huffman coding codes only refinements arithmetically, with the
    // contexts where the arithmetic dictionary keeps its own.
    if (work->isHuffman) contextCount = work->refAgg ? kDictionaryIaidWindow : 0;
    // Every new symbol's decodings, the working arrays and contexts, and the
    // store's growth (which copies the store), before anything is set up.
    uint64_t setupBytes = arrayBytes + flagCount + contextCount + 2 * kRetainedContexts +
                          kGenericRowBuffers * page->width + storeBytes;
    FilterResult result = ChargeLoadWork(work->loadWork, page,
                                         flagCount * kWorkPerItem + setupBytes / kWorkBytesPerUnit);
    if (result != FR_SUCCESS) return result;
    work->symbols = static_cast<SymbolBitmap*>(JBG2_ALLOC((size_t)flagCount, sizeof(SymbolBitmap)));
    if (work->symbols == nullptr) return FR_NO_MEMORY;
    KernelFill(work->symbols, 0, (size_t)arrayBytes);
    if (inputCount != 0)
        KernelCopy(work->symbols, inputs->symbols, (size_t)inputCount * sizeof(SymbolBitmap));
    work->inputCount = inputCount;
    work->newSymbols = work->symbols + inputCount;
    work->exportFlags = static_cast<uint8_t*>(JBG2_ALLOC((size_t)flagCount, 1));
    if (work->exportFlags == nullptr) return FR_NO_MEMORY;
    KernelFill(work->exportFlags, 0, (size_t)flagCount);

    uint8_t sdTemplate = (sdFlags >> 10) & 3;
    if (!work->isHuffman) {
        result = GenericDecoderSetup(&work->generic, &work->decoder, page->width, page->height,
                                     sdTemplate, atBytes, 0, (uint32_t)contextCount);
        if (result != FR_SUCCESS) return result;
    } else if (contextCount != 0) {
        result = MqDecoderAllocate(&work->decoder, (uint32_t)contextCount);
        if (result != FR_SUCCESS) return result;
    }
    if (work->refAgg) {
        result = SetUpRefAgg(work, file);
        if (result != FR_SUCCESS) return result;
    }
    if (!work->isHuffman) {
        MqDecoderSetDataLimit(&work->decoder, dataLength);
        result = MqDecoderInit(&work->decoder, (uint32_t)contextCount, file);
        if (result != FR_SUCCESS) return result;
    }
    bool hasContexts = work->decoder.contexts != nullptr;
    if ((sdFlags & kContextUsed) && usedContexts != nullptr && hasContexts) {
        KernelCopy(work->decoder.contexts, usedContexts, kRetainedGenericContexts);
        KernelCopy(work->decoder.contexts + kDictionaryRefinementContexts,
                   usedContexts + kRetainedGenericContexts,
                   kRetainedContexts - kRetainedGenericContexts);
    }

    result = DecodeHeightClasses(work, file);
    if (result != FR_SUCCESS) return result;
    IntegerCoder iaex = MakeIaxCoder(kIaexWindow);
    result = work->isHuffman ? DecodeHuffmanExportFlags(&work->huffman.reader, work->exportFlags,
                                                        (uint32_t)flagCount)
                             : DecodeExportFlags(&work->decoder, file, &iaex, work->exportFlags,
                                                 (uint32_t)flagCount);
    if (result != FR_SUCCESS) return result;
    result = inputCount == 0
                 ? AppendExportedSymbols(store, work->newSymbols, work->exportFlags, work->newCount,
                                         exportedCount)
                 : AppendExportedWithInputs(store, inputs, work->newSymbols, work->exportFlags,
                                            work->newCount, exportedCount, work->loadWork, page);
    if (result != FR_SUCCESS) return result;
    if (work->isHuffman) {
        // The file goes on after the data, wherever refinements left it.
        const TextHuffmanCoding& h = work->huffman;
        KernelFileSeek(file, (int32_t)((uint64_t)h.dataPosition + h.reader.length),
                       KERNEL_SEEK_SET);
    } else {
        result =
            FinishSegmentData(file, dataLength, work->decoder.bytesRead, &work->decoder, nullptr);
        if (result != FR_SUCCESS) return result;
    }
    if ((sdFlags & kContextRetained) && retainedContexts != nullptr && hasContexts) {
        KernelCopy(retainedContexts, work->decoder.contexts, kRetainedGenericContexts);
        KernelCopy(retainedContexts + kRetainedGenericContexts,
                   work->decoder.contexts + kDictionaryRefinementContexts,
                   kRetainedContexts - kRetainedGenericContexts);
    }
    return FR_SUCCESS;
}

// The tables of a Huffman dictionary's flags: FR_INVALID_FORMAT for a
// reserved selection or a user table that was not referred to.
static FilterResult ChooseDictionaryTables(DictionaryWork* work, uint16_t sdFlags,
                                           const CustomTables* custom) {
    const HuffmanSelection selections[4] = {{2, 3, {4, 5, 0}, &work->deltaHeight},
                                            {4, 3, {2, 3, 0}, &work->deltaWidth},
                                            {6, 1, {1, 0, 0}, &work->bitmapSize},
                                            {7, 1, {1, 0, 0}, &work->aggregateInstances}};
    return ChooseHuffmanTables(sdFlags, selections, 4, custom);
}

// Reads a Huffman dictionary's data after its header into memory (charged
// first), for the reader.
static FilterResult ReadHuffmanData(DictionaryWork* work, int32_t file, uint32_t dataLength) {
    if (dataLength < work->decoder.bytesRead) return FR_INVALID_FORMAT;
    uint32_t length = dataLength - work->decoder.bytesRead;
    FilterResult result =
        ChargeLoadWork(work->loadWork, work->page, (uint64_t)length / kWorkBytesPerUnit);
    if (result != FR_SUCCESS) return result;
    work->huffman.dataPosition = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    work->coded = static_cast<uint8_t*>(JBG2_ALLOC_UNCLEARED((size_t)length + 1, 1));
    if (work->coded == nullptr) return FR_NO_MEMORY;
    result = ReadExact(file, work->coded, length);
    work->huffman.reader = MakeHuffmanBitReader(work->coded, length);
    return result;
}

// Reads the data header and decodes the dictionary (the file at the data's
// first byte).
static FilterResult DecodeDictionaryData(int32_t file, const PageImage* page, uint32_t dataLength,
                                         bool passOverUnsupported, const SymbolStore* inputs,
                                         const CustomTables* tables, SymbolStore* store,
                                         const uint8_t* usedContexts, uint8_t* retainedContexts,
                                         LoadWork* loadWork) {
    if (dataLength == 0) return FR_SUCCESS;
    DictionaryWork work{};
    work.page = page;
    work.loadWork = loadWork;
    uint8_t flagBytes[2];
    FilterResult result = ReadExact(file, flagBytes, 2);
    if (result != FR_SUCCESS) return result;
    work.decoder.bytesRead = 2;
    uint16_t sdFlags = (uint16_t)(flagBytes[0] << 8 | flagBytes[1]);
    // The segment handler passes Huffman and refinement dictionaries over.
    if (passOverUnsupported && (sdFlags & (kSdHuff | kSdRefAgg))) {
        SeekRelative(file, (int64_t)dataLength - 2);
        return FR_SUCCESS;
    }
    work.isHuffman = (sdFlags & kSdHuff) != 0;
    uint8_t sdTemplate = (sdFlags >> 10) & 3;
    int8_t atBytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Huffman dictionaries have no generic bitmaps and so no AT pixels.
    uint32_t atLength = work.isHuffman ? 0 : sdTemplate == 0 ? 8 : 2;
    uint32_t exportedCount = 0;
    if (atLength != 0) result = ReadExact(file, atBytes, atLength);
    work.refAgg = (sdFlags & kSdRefAgg) != 0;
    work.refinement =
        RefinementParams{(uint8_t)((sdFlags >> kRefinementTemplateShift) & 1), {-1, -1, -1, -1}, 0};
    uint32_t refinementAtLength = work.refAgg && work.refinement.grTemplate == 0 ? 4 : 0;
    if (result == FR_SUCCESS && refinementAtLength != 0)
        result = ReadExact(file, work.refinement.at, refinementAtLength);
    if (result == FR_SUCCESS) result = ReadBe32(file, &exportedCount);
    if (result == FR_SUCCESS) result = ReadBe32(file, &work.newCount);
    if (result != FR_SUCCESS) return result;
    work.decoder.bytesRead += atLength + refinementAtLength + 8;
    if (work.isHuffman) {
        result = ChooseDictionaryTables(&work, sdFlags, tables);
        if (result == FR_SUCCESS) result = ReadHuffmanData(&work, file, dataLength);
    }
    if (result == FR_SUCCESS)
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
    return DecodeDictionaryData(file, page, dataLength, true, nullptr, nullptr, store,
                                retainedContexts, retainedContexts, loadWork);
}

FilterResult DecodeSymbolDictionaryData(int32_t file, const PageImage* page, uint32_t dataLength,
                                        const SymbolStore* inputs, const CustomTables* tables,
                                        SymbolStore* store, const uint8_t* usedContexts,
                                        uint8_t* retainedContexts, LoadWork* loadWork) {
    return DecodeDictionaryData(file, page, dataLength, false, inputs, tables, store, usedContexts,
                                retainedContexts, loadWork);
}
