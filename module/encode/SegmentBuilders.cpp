#include "encode/SegmentBuilders.h"
#include "coding/GenericCoding.h"
#include "coding/GenericEncoder.h"
#include "decode/RegionInfo.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/SegmentBuilders";

const uint8_t kDataLengthPlaceholder[4] = {0x00, 0x00, 0x80, 0xB9};

static FilterResult Allocate(uint8_t** out, uint32_t size) {
    if (out == nullptr) return FR_INVALID_PARAMETER;
    *out = static_cast<uint8_t*>(JBG2_ALLOC(size, 1));
    return *out == nullptr ? FR_NO_MEMORY : FR_SUCCESS;
}

// Segment header with no referred-to segments and a one-byte page association 1.
static void WriteShortSegmentHeader(uint8_t* bytes, uint32_t number, uint8_t flags,
                                    uint32_t dataLength) {
    StoreBe32(bytes, number);
    bytes[4] = flags;
    bytes[5] = 0x00;
    bytes[6] = 1;
    StoreBe32(bytes + 7, dataLength);
}

FilterResult BuildFileHeader(uint8_t** out, uint8_t flags, uint32_t pageCount) {
    FilterResult result = Allocate(out, kFileHeaderSize);
    if (result != FR_SUCCESS) return result;
    memcpy(*out, kJbig2Id, 8);
    (*out)[8] = flags;
    StoreBe32(*out + 9, pageCount);
    return FR_SUCCESS;
}

FilterResult BuildPageInfoSegment(uint8_t** out, const PageRecord* page, uint32_t segmentNumber) {
    if (page == nullptr) return FR_INVALID_PARAMETER;
    FilterResult result = Allocate(out, kPageInfoSegmentSize);
    if (result != FR_SUCCESS) return result;
    uint8_t* bytes = *out;
    WriteShortSegmentHeader(bytes, segmentNumber, 0x30, 19);
    StoreBe32(bytes + 11, page->width);
    StoreBe32(bytes + 15, page->height);
    StoreBe32(bytes + 19, page->xResolution);
    StoreBe32(bytes + 23, page->yResolution);
    // Default operator XNOR, operator overridden, plus default pixel and lossless.
    bytes[27] = (uint8_t)(0x58 | page->defaultPixelFlag | page->losslessFlag);
    bytes[28] = 0;
    bytes[29] = 0;
    return FR_SUCCESS;
}

FilterResult BuildEndOfPageSegment(uint8_t** out, uint32_t segmentNumber) {
    FilterResult result = Allocate(out, kEndSegmentSize);
    if (result == FR_SUCCESS) WriteShortSegmentHeader(*out, segmentNumber, 0x31, 0);
    return result;
}

FilterResult BuildEndOfFileSegment(uint8_t** out, uint32_t segmentNumber) {
    FilterResult result = Allocate(out, kEndSegmentSize);
    if (result == FR_SUCCESS) WriteShortSegmentHeader(*out, segmentNumber, 0x33, 0);
    return result;
}

FilterResult BuildGenericRegionHeader(uint8_t** out, uint32_t width, uint32_t height,
                                      uint32_t tpgdon, uint8_t gbTemplate, const int8_t atBytes[8],
                                      uint32_t* dataHeaderLength, uint32_t x, uint32_t y,
                                      uint32_t segmentNumber) {
    if (atBytes == nullptr || dataHeaderLength == nullptr) return FR_INVALID_PARAMETER;
    FilterResult result = Allocate(out, kGenericHeaderAllocated);
    if (result != FR_SUCCESS) return result;
    if (gbTemplate > 3 || !GenericAtValid(gbTemplate, atBytes)) return FR_INVALID_PARAMETER;
    uint8_t* bytes = *out;
    StoreBe32(bytes, segmentNumber);
    bytes[4] = 0x27;
    bytes[5] = 0x00;
    bytes[6] = 1;
    memcpy(bytes + 7, kDataLengthPlaceholder, 4);
    StoreBe32(bytes + 11, width);
    StoreBe32(bytes + 15, height);
    StoreBe32(bytes + 19, x);
    StoreBe32(bytes + 23, y);
    bytes[27] = 0x02; // external combination operator XOR
    bytes[28] = (uint8_t)(gbTemplate << 1 | (tpgdon ? 0x08 : 0));
    uint32_t atLength = 2 * GenericAtCount(gbTemplate);
    memcpy(bytes + 29, atBytes, atLength);
    *dataHeaderLength = 17 + 1 + atLength;
    return FR_SUCCESS;
}

FilterResult EncodeGenericRegion(MqEncoder* encoder, OutputStream* stream,
                                 const GenericRegionInput* input, uint32_t dataHeaderSize) {
    const ByteImage& image = input->image;
    uint32_t tpgdon = (input->flags & GENERIC_INPUT_TPGDON) != 0;
    GenericCodingState state;
    FilterResult result = GenericStateSetup(&state, image.width, image.height, input->gbTemplate,
                                            input->atBytes, tpgdon);
    if (result == FR_SUCCESS) {
        MqEncoderInit(encoder, GenericContextsUsed(input->gbTemplate));
        // A ByteImage's rows follow each other in one block.
        GenericEncodeRows(&state, encoder, stream, image.pixels, image.width);
        MqEncoderFlush(encoder, stream);
        if (!(input->flags & GENERIC_INPUT_NO_MARKER)) result = MqEncoderPutMarker(encoder, stream);
        // The stream keeps a failed write: the flush reports it even when
        // the marker's bytes did not reach the file themselves.
        FilterResult flushed = StreamFlush(stream);
        if (result == FR_SUCCESS) result = flushed;
        if (result == FR_SUCCESS) result = StreamPatchDataLength(stream, dataHeaderSize);
    }
    GenericStateRelease(&state);
    return result;
}

FilterResult WriteGenericRegion(const GenericRegionInput* input, OutputStream* stream,
                                uint32_t segmentNumber) {
    if (stream == nullptr) return FR_NO_MEMORY;
    if (input == nullptr) return FR_INVALID_PARAMETER;
    MqEncoder encoder{};
    uint8_t* header = nullptr;
    uint32_t dataHeaderSize = 0;
    const ByteImage& image = input->image;
    FilterResult result = MqEncoderAllocate(&encoder, kGenericContexts);
    if (result == FR_SUCCESS) {
        result = BuildGenericRegionHeader(
            &header, image.width, image.height, input->flags & GENERIC_INPUT_TPGDON,
            input->gbTemplate, input->atBytes, &dataHeaderSize, input->x, input->y, segmentNumber);
    }
    if (result == FR_SUCCESS) result = StreamWriteDirect(header, 11 + dataHeaderSize, stream);
    if (result == FR_SUCCESS) result = EncodeGenericRegion(&encoder, stream, input, dataHeaderSize);
    if (header != nullptr) JBG2_FREE(header);
    MqEncoderRelease(&encoder);
    return result;
}
