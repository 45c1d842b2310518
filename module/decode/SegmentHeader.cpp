// Segment headers: the referred-to field comes in a short form (count in
// bits 5-7 of one byte) and a long form (count in the low 29 bits of four
// bytes, then (count + 8) / 8 retention bytes); referred-to numbers take 1, 2
// or 4 bytes depending on this segment's own number.
#include "decode/SegmentHeader.h"
#include "base/FileReading.h"
#include "jbg2/Format.h"

FilterResult ReadReferredToCount(int32_t file, uint8_t first, uint64_t* count, bool* longForm) {
    *count = first >> 5;
    *longForm = *count == kReferredToLongForm;
    if (!*longForm) return FR_SUCCESS;
    uint8_t rest[3];
    FilterResult result = ReadExact(file, rest, 3);
    if (result != FR_SUCCESS) return result;
    *count = ((uint32_t)(first & 0x1F) << 24 | (uint32_t)rest[0] << 16 | (uint32_t)rest[1] << 8 |
              rest[2]);
    return FR_SUCCESS;
}

FilterResult ReadSegmentHeader(int32_t file, uint32_t segmentNumber, uint8_t flags,
                               uint32_t* pageAssociation, uint32_t* dataLength) {
    uint8_t first = 0;
    FilterResult result = ReadExact(file, &first, 1);
    if (result != FR_SUCCESS) return result;
    uint64_t count = 0;
    bool longForm = false;
    result = ReadReferredToCount(file, first, &count, &longForm);
    if (result != FR_SUCCESS) return result;
    if (longForm) SeekRelative(file, (int64_t)((count + 8) / 8));
    if (count != 0) {
        uint64_t size = segmentNumber <= 256 ? 1 : segmentNumber <= 65536 ? 2 : 4;
        SeekRelative(file, (int64_t)(count * size));
    }
    if (flags & SEGMENT_PAGE_ASSOCIATION_LONG) {
        result = ReadBe32(file, pageAssociation);
    } else {
        uint8_t page = 0;
        result = ReadExact(file, &page, 1);
        *pageAssociation = page;
    }
    if (result != FR_SUCCESS) return result;
    return ReadBe32(file, dataLength);
}

FilterResult ReadPageSegmentHeader(int32_t file, uint32_t segmentNumber, uint8_t flags,
                                   const PageImage* page, uint32_t* dataLength) {
    uint32_t pageAssociation = 0;
    FilterResult result =
        ReadSegmentHeader(file, segmentNumber, flags, &pageAssociation, dataLength);
    if (result != FR_SUCCESS) return result;
    return pageAssociation == page->pageAssociation ? FR_SUCCESS : FR_INVALID_FORMAT;
}

FilterResult ReadKnownLengthSegmentHeader(int32_t file, uint32_t segmentNumber, uint8_t flags,
                                          const PageImage* page, uint32_t* dataLength) {
    FilterResult result = ReadPageSegmentHeader(file, segmentNumber, flags, page, dataLength);
    if (result != FR_SUCCESS) return result;
    return *dataLength == kUnknownDataLength ? FR_INVALID_FORMAT : FR_SUCCESS;
}
