// The word dictionary segment: header and data header straight to the file,
// then one MQ-coded stream of height classes (IADH), per symbol its width
// difference (IADW), its part count (IAAI) and its parts as a small text
// region, an OOB that closes each class, the export runs (IAEX: the inputs
// left out, then all new symbols), and the data length patched in.
#include "encode/WordDictionaryWriter.h"
#include "base/StopRequest.h"
#include "coding/IntegerCoder.h"
#include "coding/MqEncoder.h"
#include "encode/SegmentBuilders.h"
#include "jbg2/Format.h"

#include <string.h>

namespace {

// The data header: the flags (SDREFAGG set, SDTEMPLATE and SDRTEMPLATE 0),
// the generic AT bytes SDTEMPLATE 0 carries (nominal; no symbol is coded
// generically), the refinement AT bytes (nominal), SDNUMEXSYMS and
// SDNUMNEWSYMS.
constexpr uint16_t kWordDictionaryFlags = 0x0002;
constexpr int8_t kNominalGenericAt[8] = {3, -1, -3, -1, 2, -2, -2, -2};
constexpr int8_t kNominalRefinementAt[4] = {-1, -1, -1, -1};
constexpr uint32_t kDataHeaderSize = 2 + 8 + 4 + 4 + 4;

bool InputValid(const WordDictionaryInput* input) {
    if (input->symbols == nullptr || input->count == 0 || input->inputCount == 0 ||
        input->referredCount == 0 || input->referredCount > kMostWordInputs)
        return false;
    if ((uint64_t)input->inputCount + input->count > 0x7FFFFFFFu) return false;
    for (uint32_t i = 0; i < input->count; ++i) {
        const AggregateSymbol& symbol = input->symbols[i];
        if (symbol.parts == nullptr || symbol.partCount < 2 || symbol.width <= 0 ||
            symbol.height <= 0 || (i != 0 && symbol.height < input->symbols[i - 1].height))
            return false;
        for (uint32_t k = 0; k < symbol.partCount; ++k)
            if (symbol.parts[k].symbol >= input->inputCount + i) return false;
    }
    return true;
}

FilterResult WriteWordDictionaryHeader(const WordDictionaryInput* input, OutputStream* stream,
                                       uint32_t segmentNumber) {
    uint8_t header[kLongestSegmentHeaderSize + kDataHeaderSize];
    uint32_t page = input->global ? 0 : input->page != 0 ? input->page : kWrittenPage;
    uint32_t n =
        WriteSegmentHeader(header, segmentNumber, SEGMENT_SYMBOL_DICTIONARY, input->referred,
                           input->referredCount, page, kDataLengthPlaceholder);
    uint8_t* data = header + n;
    data[0] = (uint8_t)(kWordDictionaryFlags >> 8);
    data[1] = (uint8_t)kWordDictionaryFlags;
    memcpy(data + 2, kNominalGenericAt, 8);
    memcpy(data + 10, kNominalRefinementAt, 4);
    StoreBe32(data + 14, input->count); // SDNUMEXSYMS
    StoreBe32(data + 18, input->count); // SDNUMNEWSYMS
    return StreamWriteDirect(header, n + kDataHeaderSize, stream);
}

// Codes the height classes: each class's height difference, then per
// symbol its width difference, its part count and its parts, and the OOB
// that ends the class.
FilterResult EncodeWordClasses(MqEncoder* encoder, OutputStream* stream,
                               const WordDictionaryInput* input, AggregateCoders* parts) {
    IntegerCoder iadh = MakeIaxCoder(kIadhWindow);
    IntegerCoder iadw = MakeIaxCoder(kIadwWindow);
    IntegerCoder iaai = MakeIaxCoder(kIaaiWindow);
    int32_t previousHeight = 0, previousWidth = 0;
    for (uint32_t i = 0; i < input->count; ++i) {
        if (StopRequested()) return FR_INTERRUPTED;
        const AggregateSymbol& symbol = input->symbols[i];
        if (i == 0 || symbol.height != previousHeight) {
            if (i != 0) EncodeOob(encoder, &iadw, stream);
            EncodeInteger(encoder, &iadh, symbol.height - previousHeight, stream);
            previousHeight = symbol.height;
            previousWidth = 0;
        }
        EncodeInteger(encoder, &iadw, symbol.width - previousWidth, stream);
        previousWidth = symbol.width;
        EncodeInteger(encoder, &iaai, (int32_t)symbol.partCount, stream);
        FilterResult result =
            EncodeAggregateInstances(encoder, parts, symbol.parts, symbol.partCount, stream);
        if (result != FR_SUCCESS) return result;
    }
    EncodeOob(encoder, &iadw, stream);
    return FR_SUCCESS;
}

} // namespace

FilterResult WriteWordDictionary(const WordDictionaryInput* input, OutputStream* stream,
                                 uint32_t segmentNumber) {
    if (input == nullptr || stream == nullptr || !InputValid(input)) return FR_INVALID_PARAMETER;
    // Part IDs are numbered over the inputs and the new symbols, in
    // SBSYMCODELEN bits; their contexts follow the others in the store.
    uint32_t codeLength = SymbolCodeLength(input->inputCount + input->count);
    uint64_t contextCount = (uint64_t)kDictionaryIaidWindow + ((uint64_t)1 << codeLength);
    if (contextCount > 0xFFFFFFFFu) return FR_NO_MEMORY;
    MqEncoder encoder{};
    FilterResult result = MqEncoderAllocate(&encoder, (uint32_t)contextCount);
    if (result != FR_SUCCESS) return result;
    result = WriteWordDictionaryHeader(input, stream, segmentNumber);
    if (result == FR_SUCCESS) {
        MqEncoderInit(&encoder, (uint32_t)contextCount);
        AggregateCoders parts = MakeAggregateCoders(codeLength);
        result = EncodeWordClasses(&encoder, stream, input, &parts);
    }
    if (result == FR_SUCCESS) {
        IntegerCoder iaex = MakeIaxCoder(kIaexWindow);
        EncodeInteger(&encoder, &iaex, (int32_t)input->inputCount, stream);
        EncodeInteger(&encoder, &iaex, (int32_t)input->count, stream);
        result = FinishCodedSegment(
            &encoder, stream, (input->flags & DICTIONARY_INPUT_NO_MARKER) == 0, kDataHeaderSize);
    }
    MqEncoderRelease(&encoder);
    return result;
}
