/*
 * Lays out segments of a JBIG2 file as bytes, in buffers the caller supplies or in ones allocated
 * here. Segments small enough to be built whole go from a Build function to WriteBuiltSegment,
 * which writes and frees them; both kinds of page information share WritePageInfo. A segment with
 * coded data instead gets its header and region field from the two Write functions, and
 * FinishCodedSegment closes it once its length is known. No state is kept between calls, so
 * segment numbers and their order are up to the caller.
 */
#include "encode/SegmentBuilders.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/SegmentBuilders";

// Stores the pointer even when the allocation fails, so a caller then holds null and
// WriteBuiltSegment has nothing to free.
static FilterResult Allocate(uint8_t** out, uint32_t size) {
    if (out == nullptr) return FR_INVALID_PARAMETER;
    *out = static_cast<uint8_t*>(JBG2_ALLOC(size, 1));
    return *out == nullptr ? FR_NO_MEMORY : FR_SUCCESS;
}

// Every field after the flags has a variable position, so n tracks the next free byte. Segment 300
// referring to two segments on page 1 takes 4 + 1 + 1 + 2 * 2 + 1 + 4 = 15 bytes.
uint32_t WriteSegmentHeader(uint8_t* bytes, uint32_t number, uint8_t type, const uint32_t* referred,
                            uint32_t referredCount, uint32_t page, uint32_t dataLength) {
    bool longPage = page > 0xFF;
    StoreBe32(bytes, number);
    bytes[4] =
        (uint8_t)((type & SEGMENT_TYPE_MASK) | (longPage ? SEGMENT_PAGE_ASSOCIATION_LONG : 0));
    // Referred-to count in the top three bits, no retain bits.
    bytes[5] = (uint8_t)(referredCount << 5);
    uint32_t n = kSegmentNumberSize + 2;
    for (uint32_t i = 0; i < referredCount; ++i) {
        // A referred-to number takes as many bytes as this segment's number
        // needs: 1 up to 256, 2 up to 65536, else 4.
        if (number <= 256) {
            // Nothing is lost by the cast: a segment refers only to lower numbers, so segment 256
            // refers to 255 at most.
            bytes[n++] = (uint8_t)referred[i];
        } else if (number <= 65536) {
            bytes[n++] = (uint8_t)(referred[i] >> 8);
            bytes[n++] = (uint8_t)referred[i];
        } else {
            StoreBe32(bytes + n, referred[i]);
            n += 4;
        }
    }
    // Must agree with the long association bit set in the flags above, from which a reader learns
    // the width of this field.
    if (longPage) {
        StoreBe32(bytes + n, page);
        n += 4;
    } else {
        bytes[n++] = (uint8_t)page;
    }
    StoreBe32(bytes + n, dataLength);
    return n + kSegmentDataLengthSize;
}

void WriteRegionInfo(uint8_t* bytes, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                     uint8_t combinationOperator) {
    StoreBe32(bytes, width);
    StoreBe32(bytes + 4, height);
    StoreBe32(bytes + 8, x);
    StoreBe32(bytes + 12, y);
    bytes[16] = combinationOperator;
}

FilterResult FinishCodedSegment(MqEncoder* encoder, OutputStream* stream, bool endMarker,
                                uint32_t dataHeaderSize) {
    // The order matters: the coder's last bytes come before the marker, and both must be out
    // before the length is patched.
    MqEncoderFlush(encoder, stream);
    FilterResult result = endMarker ? MqEncoderPutMarker(encoder, stream) : FR_SUCCESS;
    // The stream keeps a failed write: the flush reports it even when the
    // marker's bytes did not reach the file themselves.
    FilterResult flushed = StreamFlush(stream);
    // A marker failure takes precedence over the flush's own result.
    if (result == FR_SUCCESS) result = flushed;
    if (result == FR_SUCCESS) result = StreamPatchDataLength(stream, dataHeaderSize);
    return result;
}

// Frees any non-null *bytes even when built is a failure. BuildPageInfoSegment and
// BuildPageInfoFor reject a null page before touching the pointer, so the caller must set it to
// null beforehand.
FilterResult WriteBuiltSegment(FilterResult built, uint8_t** bytes, uint32_t size,
                               OutputStream* stream) {
    FilterResult result = built == FR_SUCCESS ? StreamWriteDirect(*bytes, size, stream) : built;
    if (*bytes != nullptr) JBG2_FREE(*bytes);
    *bytes = nullptr;
    return result;
}

FilterResult BuildFileHeader(uint8_t** out, uint8_t flags, uint32_t pageCount) {
    FilterResult result = Allocate(out, kFileHeaderSize);
    if (result != FR_SUCCESS) return result;
    memcpy(*out, kJbig2Id, sizeof kJbig2Id);
    (*out)[sizeof kJbig2Id] = flags;
    StoreBe32(*out + sizeof kJbig2Id + 1, pageCount);
    return FR_SUCCESS;
}

// Writes the page information segment for association to page into bytes,
// which have room for kLongestSegmentHeaderSize + kPageInformationSize;
// returns its size.
static uint32_t WritePageInfo(uint8_t* bytes, const PageRecord* page, uint32_t segmentNumber,
                              uint32_t association) {
    // The record starts wherever the header ends, which depends on the association's width.
    uint32_t n = WriteSegmentHeader(bytes, segmentNumber, SEGMENT_PAGE_INFORMATION, nullptr, 0,
                                    association, kPageInformationSize);
    uint8_t* record = bytes + n;
    StoreBe32(record, page->width);
    StoreBe32(record + 4, page->height);
    StoreBe32(record + 8, page->xResolution);
    StoreBe32(record + 12, page->yResolution);
    // Default operator XNOR (or OR), operator overridden, plus default
    // pixel and lossless.
    uint8_t defaultOperator = page->orDefault ? COMBINE_OR : COMBINE_XNOR;
    // The two flag fields are ORed in unshifted, so they must already hold their final bit
    // positions.
    record[16] = (uint8_t)(PAGE_OPERATOR_OVERRIDE | defaultOperator << kPageDefaultOperatorShift |
                           page->defaultPixelFlag | page->losslessFlag);
    // No striping.
    record[17] = 0;
    record[18] = 0;
    return n + kPageInformationSize;
}

FilterResult BuildPageInfoSegment(uint8_t** out, const PageRecord* page, uint32_t segmentNumber) {
    if (page == nullptr) return FR_INVALID_PARAMETER;
    // The fixed size holds because kWrittenPage fits the one-byte association; the record's own
    // page number is not used here.
    FilterResult result = Allocate(out, kPageInfoSegmentSize);
    if (result != FR_SUCCESS) return result;
    WritePageInfo(*out, page, segmentNumber, kWrittenPage);
    return FR_SUCCESS;
}

// An end of page or end of file segment: a header with no data.
static FilterResult BuildEmptySegment(uint8_t** out, uint8_t type, uint32_t segmentNumber) {
    FilterResult result = Allocate(out, kEndSegmentSize);
    if (result == FR_SUCCESS)
        WriteSegmentHeader(*out, segmentNumber, type, nullptr, 0, kWrittenPage, 0);
    return result;
}

FilterResult BuildEndOfPageSegment(uint8_t** out, uint32_t segmentNumber) {
    return BuildEmptySegment(out, SEGMENT_END_OF_PAGE, segmentNumber);
}

FilterResult BuildPageInfoFor(uint8_t** out, uint32_t* size, const PageRecord* page,
                              uint32_t segmentNumber) {
    if (out == nullptr || size == nullptr || page == nullptr) return FR_INVALID_PARAMETER;
    // Room for the longest header, so *size is usually less than the allocation: page 7 has an
    // 11-byte header, page 300 a 14-byte one. On failure *size is left unset.
    FilterResult result = Allocate(out, kLongestSegmentHeaderSize + kPageInformationSize);
    if (result != FR_SUCCESS) return result;
    *size = WritePageInfo(*out, page, segmentNumber, page->page != 0 ? page->page : kWrittenPage);
    return FR_SUCCESS;
}

FilterResult BuildEndOfFileSegment(uint8_t** out, uint32_t segmentNumber) {
    return BuildEmptySegment(out, SEGMENT_END_OF_FILE, segmentNumber);
}
