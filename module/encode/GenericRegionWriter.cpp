/*
 * Writes one generic region as an immediate lossless segment: the headers go to the stream first,
 * then the MQ-coded rows. The data length is unknown until coding ends, so the headers carry a
 * placeholder, and the size of the data header travels along to be counted when the length is
 * patched in. WriteGenericRegion works in a fixed order: optional choice of AT pixels and
 * prediction, validation, headers, coded rows. One encoder serves both the choice's trials and the
 * final coding. BuildGenericRegionHeader produces the same header bytes in a buffer of its own.
 */
#include "encode/GenericRegionWriter.h"
#include "coding/GenericCoding.h"
#include "coding/GenericEncoder.h"
#include "coding/MqEncoder.h"
#include "encode/GenericCodingChoice.h"
#include "encode/SegmentBuilders.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/GenericRegionWriter";

// The segment header (for page) and the data header; returns the segment
// header's size. bytes has room for kLongestSegmentHeaderSize plus the
// data header.
static uint32_t WriteGenericHeaders(uint8_t* bytes, uint32_t width, uint32_t height,
                                    uint32_t tpgdon, uint8_t gbTemplate, const int8_t atBytes[8],
                                    uint32_t* dataHeaderLength, uint32_t x, uint32_t y,
                                    uint32_t segmentNumber, uint32_t page) {
    uint32_t headerSize =
        WriteSegmentHeader(bytes, segmentNumber, SEGMENT_IMMEDIATE_LOSSLESS_GENERIC, nullptr, 0,
                           page, kDataLengthPlaceholder);
    uint32_t n = headerSize;
    WriteRegionInfo(bytes + n, width, height, x, y, COMBINE_XOR);
    n += kRegionInfoSize;
    // tpgdon is only tested for non-zero, so a caller may pass the masked flag bit instead of 1,
    // as WriteGenericRegion does.
    bytes[n++] =
        (uint8_t)(gbTemplate << kGenericRegionTemplateShift | (tpgdon ? GENERIC_REGION_TPGDON : 0));
    // Two bytes per AT pixel: GBTEMPLATE 0 has four pixels, so the data header is 17 + 1 + 8 = 26
    // bytes; the others have one, giving 17 + 1 + 2 = 20.
    uint32_t atLength = 2 * GenericAtCount(gbTemplate);
    memcpy(bytes + n, atBytes, atLength);
    *dataHeaderLength = kRegionInfoSize + 1 + atLength;
    return headerSize;
}

FilterResult BuildGenericRegionHeader(uint8_t** out, uint32_t width, uint32_t height,
                                      uint32_t tpgdon, uint8_t gbTemplate, const int8_t atBytes[8],
                                      uint32_t* dataHeaderLength, uint32_t x, uint32_t y,
                                      uint32_t segmentNumber) {
    if (out == nullptr || atBytes == nullptr || dataHeaderLength == nullptr)
        return FR_INVALID_PARAMETER;
    *out = static_cast<uint8_t*>(JBG2_ALLOC(kGenericHeaderAllocated, 1));
    if (*out == nullptr) return FR_NO_MEMORY;
    // The range test comes first, so GenericAtValid sees only templates 0 to 3. On this return
    // dataHeaderLength has not been set.
    if (gbTemplate > 3 || !GenericAtValid(gbTemplate, atBytes)) return FR_INVALID_PARAMETER;
    WriteGenericHeaders(*out, width, height, tpgdon, gbTemplate, atBytes, dataHeaderLength, x, y,
                        segmentNumber, kWrittenPage);
    return FR_SUCCESS;
}

// The size of the region input codes: its packed crop's or its image's.
static void RegionSize(const GenericRegionInput* input, uint32_t* width, uint32_t* height) {
    *width = input->packed != nullptr ? input->packed->width : input->image.width;
    *height = input->packed != nullptr ? input->packed->height : input->image.height;
}

// Codes input's image with an allocated encoder, ends the coded data (FLUSH,
// and the 0xFF 0xAC marker unless input omits it), flushes the stream and
// patches the data length: the coded bytes plus dataHeaderSize.
static FilterResult EncodeGenericRegion(MqEncoder* encoder, OutputStream* stream,
                                        const GenericRegionInput* input, uint32_t dataHeaderSize) {
    const ByteImage& image = input->image;
    uint32_t tpgdon = (input->flags & GENERIC_INPUT_TPGDON) != 0;
    uint32_t width = 0, height = 0;
    RegionSize(input, &width, &height);
    GenericCodingState state;
    FilterResult result =
        GenericStateSetup(&state, width, height, input->gbTemplate, input->atBytes, tpgdon);
    if (result == FR_SUCCESS) {
        // Must come after any trials, which leave the encoder initialised for another coding.
        MqEncoderInit(encoder, GenericContextsUsed(input->gbTemplate));
        if (input->packed != nullptr) {
            result = GenericEncodeFedRows(&state, encoder, stream, PackedCropFeed(input->packed));
        } else {
            // A ByteImage's rows follow each other in one block.
            GenericEncodeRows(&state, encoder, stream, image.pixels, image.width);
        }
    }
    // After a failed setup or row feed the segment is not finished; the headers are already
    // written by then, so the caller has to treat the output as incomplete.
    if (result == FR_SUCCESS) {
        result = FinishCodedSegment(encoder, stream, !(input->flags & GENERIC_INPUT_NO_MARKER),
                                    dataHeaderSize);
    }
    GenericStateRelease(&state);
    return result;
}

FilterResult WriteGenericRegion(const GenericRegionInput* given, OutputStream* stream,
                                uint32_t segmentNumber) {
    if (stream == nullptr) return FR_NO_MEMORY;
    if (given == nullptr) return FR_INVALID_PARAMETER;
    // The choice below edits this copy, so the caller's record stays as given; input points at the
    // copy and therefore sees the chosen values.
    GenericRegionInput chosen = *given;
    const GenericRegionInput* input = &chosen;
    MqEncoder encoder{};
    uint8_t* header = nullptr;
    uint32_t dataHeaderSize = 0;
    uint32_t width = 0, height = 0;
    RegionSize(input, &width, &height);
    // Sized for the largest context count, whatever the template; each coding then initialises
    // just the contexts its template uses.
    FilterResult result = MqEncoderAllocate(&encoder, kGenericContexts);
    if (result == FR_SUCCESS) {
        // Allocated, as a save's failing allocations are counted and tested.
        header = static_cast<uint8_t*>(
            JBG2_ALLOC(kLongestSegmentHeaderSize + kGenericHeaderAllocated, 1));
        if (header == nullptr) result = FR_NO_MEMORY;
    }
    // A template above 3 skips the choice, which would mask it to two bits and choose for a
    // different template; the check below then rejects it.
    if (result == FR_SUCCESS && (chosen.flags & GENERIC_INPUT_CHOOSE_AT) &&
        chosen.gbTemplate <= 3) {
        GenericCodingChoice choice;
        result = ChooseGenericCoding(&chosen, &encoder, &choice);
        memcpy(chosen.atBytes, choice.atBytes, sizeof chosen.atBytes);
        // The given prediction bit is cleared first, so a choice of 0 also takes effect.
        chosen.flags &= ~(uint32_t)GENERIC_INPUT_TPGDON;
        if (choice.tpgdon) chosen.flags |= GENERIC_INPUT_TPGDON;
    }
    // Checked after the choice, because AT pixels that were given but replaced do not matter, and
    // before the first write, so that a rejected region leaves nothing in the stream.
    if (result == FR_SUCCESS &&
        (input->gbTemplate > 3 || !GenericAtValid(input->gbTemplate, input->atBytes)))
        result = FR_INVALID_PARAMETER;
    if (result == FR_SUCCESS) {
        uint32_t headerSize = WriteGenericHeaders(
            header, width, height, input->flags & GENERIC_INPUT_TPGDON, input->gbTemplate,
            input->atBytes, &dataHeaderSize, input->x, input->y, segmentNumber,
            input->page != 0 ? input->page : kWrittenPage);
        // Writes the bytes in use, not the whole buffer, which is allocated for the longest
        // segment header.
        result = StreamWriteDirect(header, headerSize + dataHeaderSize, stream);
    }
    if (result == FR_SUCCESS) result = EncodeGenericRegion(&encoder, stream, input, dataHeaderSize);
    if (header != nullptr) JBG2_FREE(header);
    MqEncoderRelease(&encoder);
    return result;
}
