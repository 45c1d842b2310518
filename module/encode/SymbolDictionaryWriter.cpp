// The dictionary segment: header and data header straight to the file, then
// one MQ-coded stream of height classes (IADH), symbol widths (IADW) each
// followed by its bitmap, an OOB that closes each class, and the export runs
// (IAEX: none left out, then all N), and the data length patched in.
//
// A dictionary of a single symbol is written with that symbol twice. Text
// regions code symbol IDs in 1 bit for one symbol as for two, but decoders
// that follow the standard's rule to the letter read 0 bits for a single
// symbol; with two symbols in the dictionary every decoder reads 1 bit.
#include "encode/SymbolDictionaryWriter.h"
#include "coding/GenericEncoder.h"
#include "coding/IntegerCoder.h"
#include "encode/SegmentBuilders.h"

#include <string.h>

namespace {

constexpr uint32_t kSegmentHeaderSize = 11;

uint32_t DataHeaderSize(uint8_t sdTemplate) {
    return sdTemplate == 0 ? 18 : 12;
}

} // namespace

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

    uint8_t header[kSegmentHeaderSize + 18];
    StoreBe32(header, segmentNumber);
    header[4] = 0x00; // type 0, one-byte page association
    header[5] = 0x00; // no referred-to segments
    header[6] = 1;
    memcpy(header + 7, kDataLengthPlaceholder, 4);
    uint8_t* data = header + kSegmentHeaderSize;
    uint32_t dataHeaderSize = DataHeaderSize(input->sdTemplate);
    uint32_t atLength = dataHeaderSize - 10;
    data[0] = (uint8_t)((input->sdTemplate & 3) << 2); // SDTEMPLATE in bits 10-11
    data[1] = 0;
    memcpy(data + 2, input->atBytes, atLength);
    StoreBe32(data + 2 + atLength, symbolCount); // SDNUMEXSYMS
    StoreBe32(data + 6 + atLength, symbolCount); // SDNUMNEWSYMS
    FilterResult result = StreamWriteDirect(header, kSegmentHeaderSize + dataHeaderSize, stream);
    if (result != FR_SUCCESS) return result;

    MqEncoder encoder{};
    result = MqEncoderAllocate(&encoder, kDictionaryContexts);
    if (result != FR_SUCCESS) return result;
    MqEncoderInit(&encoder, kDictionaryContexts);
    IntegerCoder iadh = MakeIaxCoder(kIadhWindow);
    IntegerCoder iadw = MakeIaxCoder(kIadwWindow);
    IntegerCoder iaex = MakeIaxCoder(kIaexWindow);
    int32_t previousHeight = 0;
    for (uint32_t g = 0; g < input->heightClassCount && result == FR_SUCCESS; ++g) {
        const HeightClass& group = input->heightClasses[g];
        if (group.count != 0 && (group.widths == nullptr || group.bitmaps == nullptr)) {
            result = FR_INVALID_PARAMETER;
            break;
        }
        EncodeInteger(&encoder, &iadh, (int32_t)((uint32_t)group.height - (uint32_t)previousHeight),
                      stream);
        previousHeight = group.height;
        int32_t previousWidth = 0;
        for (uint32_t j = 0; j < group.count; ++j) {
            int32_t width = group.widths[j];
            EncodeInteger(&encoder, &iadw, (int32_t)((uint32_t)width - (uint32_t)previousWidth),
                          stream);
            previousWidth = width;
            result = EncodeSymbolBitmap(&encoder, stream, group.bitmaps[j], (uint32_t)group.height,
                                        (uint32_t)width, input);
            if (result == FR_SUCCESS && twice) {
                EncodeInteger(&encoder, &iadw, 0, stream);
                result = EncodeSymbolBitmap(&encoder, stream, group.bitmaps[j],
                                            (uint32_t)group.height, (uint32_t)width, input);
            }
            if (result != FR_SUCCESS) break;
        }
        if (result == FR_SUCCESS) EncodeOob(&encoder, &iadw, stream);
    }
    if (result == FR_SUCCESS) {
        EncodeInteger(&encoder, &iaex, 0, stream);
        EncodeInteger(&encoder, &iaex, (int32_t)symbolCount, stream);
        MqEncoderFlush(&encoder, stream);
        if ((input->flags & 1) == 0) result = MqEncoderPutMarker(&encoder, stream);
    }
    if (result == FR_SUCCESS) result = StreamFlush(stream);
    if (result == FR_SUCCESS) result = StreamPatchDataLength(stream, dataHeaderSize);
    MqEncoderRelease(&encoder);
    return result;
}
