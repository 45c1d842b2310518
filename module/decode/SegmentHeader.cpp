// Segment headers: the referred-to field comes in a short form (count in
// bits 5-7 of one byte) and a long form (count in the low 29 bits of four
// bytes, then (count + 8) / 8 retention bytes); referred-to numbers take 1, 2
// or 4 bytes depending on this segment's own number.
#include "decode/SegmentHeader.h"
#include "base/ByteImage.h"

static constexpr wchar_t kSourceTag[] = L"module/decode/SegmentHeader";

FilterResult ReadSegmentHeader(int32_t file, uint32_t segmentNumber, uint8_t flags,
                               uint32_t* pageAssociation, uint32_t* dataLength) {
    uint8_t first = 0;
    FilterResult result = ReadExact(file, &first, 1);
    if (result != FR_SUCCESS) return result;
    uint64_t count = first >> 5;
    if (count == 7) {
        uint8_t rest[3];
        result = ReadExact(file, rest, 3);
        if (result != FR_SUCCESS) return result;
        count = ((uint32_t)(first & 0x1F) << 24 | (uint32_t)rest[0] << 16 | (uint32_t)rest[1] << 8 |
                 rest[2]);
        SeekRelative(file, (int64_t)((count + 8) / 8));
    }
    if (count != 0) {
        uint64_t size = segmentNumber <= 256 ? 1 : segmentNumber <= 65536 ? 2 : 4;
        SeekRelative(file, (int64_t)(count * size));
    }
    if (flags & 0x40) {
        result = ReadBe32(file, pageAssociation);
    } else {
        uint8_t page = 0;
        result = ReadExact(file, &page, 1);
        *pageAssociation = page;
    }
    if (result != FR_SUCCESS) return result;
    return ReadBe32(file, dataLength);
}

void PageRelease(PageImage* page) {
    if (page->rows != nullptr) {
        for (uint32_t i = 0; i < page->height; ++i) {
            if (page->rows[i] != nullptr) JBG2_FREE(page->rows[i]);
        }
        JBG2_FREE(page->rows);
        page->rows = nullptr;
    }
}

FilterResult ChargeLoadWork(LoadWork* work, const PageImage* page, uint64_t units) {
    uint64_t area = page->rows != nullptr ? (uint64_t)page->width * page->height : 0;
    uint64_t limit = 0, total = 0;
    if (__builtin_mul_overflow(area, kWorkPerPagePixel, &limit) ||
        __builtin_add_overflow(limit, kWorkAllowance, &limit))
        limit = UINT64_MAX;
    if (__builtin_add_overflow(work->done, units, &total) || total > limit)
        return FR_INVALID_FORMAT;
    work->done = total;
    return FR_SUCCESS;
}

// Whether the kernel can hold a page of this size. The byte size must fit in
// 32 bits; then one probe block of the whole size tells at once whether the
// kernel's cap or the heap allows it, instead of finding out after thousands
// of row allocations (a height of 0xFFFFFFFF, the unknown height of a striped
// page, never gets that far).
static bool PageFits(uint32_t width, uint32_t height) {
    uint64_t arrayBytes = (uint64_t)height * sizeof(uint8_t*);
    uint64_t rowBytes = (uint64_t)height * PageRowBytes(width);
    if (arrayBytes > kMaxBlockBytes || rowBytes > kMaxBlockBytes) return false;
    uint64_t total = arrayBytes + rowBytes;
    if (total > kMaxBlockBytes) return false;
    void* probe = JBG2_ALLOC((size_t)total, 1);
    if (probe == nullptr) return false;
    JBG2_FREE(probe);
    return true;
}

FilterResult ReadPageInfo(int32_t file, uint32_t segmentNumber, uint8_t flags, PageImage* page,
                          LoadWork* work) {
    uint32_t pageAssociation = 0, dataLength = 0;
    FilterResult result =
        ReadSegmentHeader(file, segmentNumber, flags, &pageAssociation, &dataLength);
    if (result != FR_SUCCESS) return result;
    if (page->rows != nullptr) return FR_INVALID_FORMAT;
    page->pageAssociation = pageAssociation;
    if (dataLength == 0) return FR_SUCCESS;

    uint8_t data[kPageInfoDataSize];
    result = ReadExact(file, data, kPageInfoDataSize);
    if (result != FR_SUCCESS) return result;
    // Bytes beyond the 19 known ones are passed over, so the next segment
    // header is read from its own place.
    if (dataLength != kUnknownDataLength && dataLength > kPageInfoDataSize)
        SeekRelative(file, (int64_t)dataLength - kPageInfoDataSize);
    uint32_t width = LoadBe32(data);
    uint32_t height = LoadBe32(data + 4);
    uint8_t pageFlags = data[16];

    if (!PageFits(width, height)) return FR_NO_MEMORY;
    uint64_t rowBytes64 = (uint64_t)height * PageRowBytes(width);
    result =
        ChargeLoadWork(work, page, (uint64_t)height * kWorkPerRow + rowBytes64 / kWorkBytesPerUnit);
    if (result != FR_SUCCESS) return result;
    auto** rows = static_cast<uint8_t**>(JBG2_ALLOC(height, sizeof(uint8_t*)));
    if (rows == nullptr) return FR_NO_MEMORY;
    uint32_t rowBytes = PageRowBytes(width);
    uint8_t fill = (pageFlags & 0x04) ? 0xFF : 0x00;
    for (uint32_t i = 0; i < height; ++i) {
        rows[i] = static_cast<uint8_t*>(JBG2_ALLOC(rowBytes, 1));
        if (rows[i] == nullptr) {
            for (uint32_t j = 0; j < i; ++j) JBG2_FREE(rows[j]);
            JBG2_FREE(rows);
            return FR_NO_MEMORY;
        }
        KernelFill(rows[i], fill, rowBytes);
    }
    page->rows = rows;
    page->width = width;
    page->height = height;
    page->xResolution = LoadBe32(data + 8);
    page->yResolution = LoadBe32(data + 12);
    page->defaultCombinationOperator = (pageFlags >> 3) & 3;
    page->combinationOperatorOverridden = (pageFlags >> 6) & 1;
    return FR_SUCCESS;
}

FilterResult ReadEndOfPage(int32_t file, uint32_t segmentNumber, uint8_t flags,
                           const PageImage* page) {
    uint32_t dataLength = 0;
    FilterResult result = ReadPageSegmentHeader(file, segmentNumber, flags, page, &dataLength);
    if (result != FR_SUCCESS) return result;
    return dataLength == 0 ? FR_SUCCESS : FR_INVALID_FORMAT;
}

FilterResult ReadPageSegmentHeader(int32_t file, uint32_t segmentNumber, uint8_t flags,
                                   const PageImage* page, uint32_t* dataLength) {
    uint32_t pageAssociation = 0;
    FilterResult result =
        ReadSegmentHeader(file, segmentNumber, flags, &pageAssociation, dataLength);
    if (result != FR_SUCCESS) return result;
    return pageAssociation == page->pageAssociation ? FR_SUCCESS : FR_INVALID_FORMAT;
}

FilterResult ReadEndOfFile(int32_t file, uint32_t segmentNumber, uint8_t flags) {
    uint32_t pageAssociation = 0, dataLength = 0;
    FilterResult result =
        ReadSegmentHeader(file, segmentNumber, flags, &pageAssociation, &dataLength);
    if (result != FR_SUCCESS) return result;
    return dataLength == 0 ? FR_SUCCESS : FR_INVALID_FORMAT;
}

FilterResult SkipSegment(int32_t file, uint32_t segmentNumber, uint8_t flags,
                         const PageImage* page) {
    uint32_t dataLength = 0;
    FilterResult result = ReadPageSegmentHeader(file, segmentNumber, flags, page, &dataLength);
    if (result != FR_SUCCESS) return result;
    if (dataLength == kUnknownDataLength) return FR_UNSUPPORTED;
    SeekRelative(file, dataLength);
    return FR_SUCCESS;
}
