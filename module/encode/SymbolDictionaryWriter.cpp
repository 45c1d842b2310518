// The dictionary segment: header and data header straight to the file, then
// one MQ-coded stream of height classes (IADH), symbol widths (IADW) each
// followed by its bitmap, an OOB that closes each class, and the export runs
// (IAEX: none left out, then all N), and the data length patched in.
//
// A dictionary of a single symbol is written with that symbol twice. Text
// regions code symbol IDs in 1 bit for one symbol as for two, but some
// decoders read 0 bits when the dictionary holds a single symbol; with two
// symbols in the dictionary every decoder reads 1 bit.
#include "encode/SymbolDictionaryWriter.h"
#include "base/StopRequest.h"
#include "coding/GenericCoding.h"
#include "coding/GenericEncoder.h"
#include "coding/IntegerCoder.h"
#include "coding/MqEncoder.h"
#include "encode/SegmentBuilders.h"
#include "jbg2/Format.h"

#include <string.h>

namespace {

// The data header: the flags (SDTEMPLATE in bits 10-11, everything else 0),
// the AT bytes (four pixels for SDTEMPLATE 0, one otherwise), SDNUMEXSYMS
// and SDNUMNEWSYMS.
constexpr uint32_t kDictionaryFlagsSize = 2;
constexpr uint32_t kSdTemplateShift = 10;
constexpr uint32_t kLongestDataHeaderSize = kDictionaryFlagsSize + 8 + 4 + 4;

uint32_t DataHeaderSize(uint8_t sdTemplate) {
    return sdTemplate == 0 ? kLongestDataHeaderSize : kLongestDataHeaderSize - 6;
}

// Writes the segment header, with a placeholder data length, and the data
// header straight to the file; returns the data header's size in dataHeaderSize.
FilterResult WriteDictionaryHeader(const SymbolDictionaryInput* input, uint32_t symbolCount,
                                   OutputStream* stream, uint32_t segmentNumber,
                                   uint32_t* dataHeaderSize) {
    uint8_t header[kLongestSegmentHeaderSize + kLongestDataHeaderSize];
    uint32_t page = input->global ? 0 : input->page != 0 ? input->page : kWrittenPage;
    uint32_t n = WriteSegmentHeader(header, segmentNumber, SEGMENT_SYMBOL_DICTIONARY, nullptr, 0,
                                    page, kDataLengthPlaceholder);
    uint8_t* data = header + n;
    *dataHeaderSize = DataHeaderSize(input->sdTemplate);
    uint32_t atLength = *dataHeaderSize - kDictionaryFlagsSize - 8;
    uint16_t flags = (uint16_t)((input->sdTemplate & 3u) << kSdTemplateShift);
    data[0] = (uint8_t)(flags >> 8);
    data[1] = (uint8_t)flags;
    memcpy(data + kDictionaryFlagsSize, input->atBytes, atLength);
    StoreBe32(data + kDictionaryFlagsSize + atLength, symbolCount);     // SDNUMEXSYMS
    StoreBe32(data + kDictionaryFlagsSize + atLength + 4, symbolCount); // SDNUMNEWSYMS
    return StreamWriteDirect(header, n + *dataHeaderSize, stream);
}

// Codes one symbol bitmap with the dictionary's template and AT pixels; the
// encoder runs on from the previous symbol.
FilterResult EncodeSymbolBitmap(MqEncoder* encoder, OutputStream* stream, const uint8_t* bitmap,
                                uint32_t height, uint32_t width,
                                const SymbolDictionaryInput* input) {
    if (encoder == nullptr || stream == nullptr || input == nullptr ||
        (bitmap == nullptr && (uint64_t)width * height != 0))
        return FR_INVALID_PARAMETER;
    if (input->sdTemplate > 3 || !GenericAtValid(input->sdTemplate, input->atBytes))
        return FR_INVALID_PARAMETER;
    // A fresh row state per symbol: rows above it and columns beside it read
    // 0, while the encoder and its contexts run on from the previous symbol.
    GenericCodingState state;
    FilterResult result =
        GenericStateSetup(&state, width, height, input->sdTemplate, input->atBytes, 0);
    if (result == FR_SUCCESS) GenericEncodeRows(&state, encoder, stream, bitmap, width);
    GenericStateRelease(&state);
    return result;
}

// Codes the height classes: each class's height difference, then each
// symbol's width difference and bitmap (twice over when twice is set), and
// the OOB that ends the class.
FilterResult EncodeHeightClasses(MqEncoder* encoder, OutputStream* stream,
                                 const SymbolDictionaryInput* input, bool twice) {
    IntegerCoder iadh = MakeIaxCoder(kIadhWindow);
    IntegerCoder iadw = MakeIaxCoder(kIadwWindow);
    int32_t previousHeight = 0;
    for (uint32_t g = 0; g < input->heightClassCount; ++g) {
        const HeightClass& group = input->heightClasses[g];
        if (group.count != 0 && (group.widths == nullptr || group.bitmaps == nullptr))
            return FR_INVALID_PARAMETER;
        EncodeInteger(encoder, &iadh, (int32_t)((uint32_t)group.height - (uint32_t)previousHeight),
                      stream);
        previousHeight = group.height;
        int32_t previousWidth = 0;
        for (uint32_t j = 0; j < group.count; ++j) {
            if (StopRequested()) return FR_INTERRUPTED;
            int32_t width = group.widths[j];
            EncodeInteger(encoder, &iadw, (int32_t)((uint32_t)width - (uint32_t)previousWidth),
                          stream);
            previousWidth = width;
            FilterResult result = EncodeSymbolBitmap(
                encoder, stream, group.bitmaps[j], (uint32_t)group.height, (uint32_t)width, input);
            if (result == FR_SUCCESS && twice) {
                EncodeInteger(encoder, &iadw, 0, stream);
                result = EncodeSymbolBitmap(encoder, stream, group.bitmaps[j],
                                            (uint32_t)group.height, (uint32_t)width, input);
            }
            if (result != FR_SUCCESS) return result;
        }
        EncodeOob(encoder, &iadw, stream);
    }
    return FR_SUCCESS;
}

} // namespace

FilterResult WriteSymbolDictionary(const SymbolDictionaryInput* input, OutputStream* stream,
                                   uint32_t segmentNumber) {
    if (input == nullptr || stream == nullptr ||
        (input->heightClasses == nullptr && input->heightClassCount != 0))
        return FR_INVALID_PARAMETER;
    uint32_t symbolCount = 0;
    for (uint32_t g = 0; g < input->heightClassCount; ++g) {
        symbolCount += input->heightClasses[g].count;
    }
    bool twice = symbolCount == 1;
    if (twice) symbolCount = 2;

    uint32_t dataHeaderSize = 0;
    FilterResult result =
        WriteDictionaryHeader(input, symbolCount, stream, segmentNumber, &dataHeaderSize);
    if (result != FR_SUCCESS) return result;

    MqEncoder encoder{};
    result = MqEncoderAllocate(&encoder, kDictionaryContexts);
    if (result != FR_SUCCESS) return result;
    MqEncoderInit(&encoder, kDictionaryContexts);
    result = EncodeHeightClasses(&encoder, stream, input, twice);
    if (result == FR_SUCCESS) {
        // The export flags: a run of no symbols left out, then all of them.
        IntegerCoder iaex = MakeIaxCoder(kIaexWindow);
        EncodeInteger(&encoder, &iaex, 0, stream);
        EncodeInteger(&encoder, &iaex, (int32_t)symbolCount, stream);
        result = FinishCodedSegment(
            &encoder, stream, (input->flags & DICTIONARY_INPUT_NO_MARKER) == 0, dataHeaderSize);
    }
    MqEncoderRelease(&encoder);
    return result;
}
