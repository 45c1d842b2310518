// The page's rows: one block per row, every byte set to the page's default
// pixel, each row charged to the load's work before it is allocated.
#include "decode/PageImage.h"
#include "base/ByteImage.h"
#include "base/FileReading.h"
#include "decode/SegmentHeader.h"
#include "decode/WorkBudget.h"

static constexpr wchar_t kSourceTag[] = L"module/decode/PageImage";

// Page information flags: the default pixel and the combination operators.
constexpr uint8_t kPageDefaultPixel = 0x04;
constexpr uint32_t kPageOperatorShift = 3;
constexpr uint32_t kPageOverrideShift = 6;

void PageRelease(PageImage* page) {
    if (page->rows != nullptr) {
        for (uint32_t i = 0; i < page->height; ++i) {
            if (page->rows[i] != nullptr) JBG2_FREE(page->rows[i]);
        }
        JBG2_FREE(page->rows);
        page->rows = nullptr;
    }
}

void ParsePageInformation(const uint8_t bytes[kPageInformationSize], PageInformation* info) {
    info->width = LoadBe32(bytes);
    info->height = LoadBe32(bytes + 4);
    info->xResolution = LoadBe32(bytes + 8);
    info->yResolution = LoadBe32(bytes + 12);
    info->flags = bytes[16];
    info->striping = (uint16_t)(bytes[17] << 8 | bytes[18]);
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

    uint8_t data[kPageInformationSize];
    result = ReadExact(file, data, kPageInformationSize);
    if (result != FR_SUCCESS) return result;
    // Bytes beyond the known ones are passed over, so the next segment
    // header is read from its own place.
    if (dataLength != kUnknownDataLength && dataLength > kPageInformationSize)
        SeekRelative(file, (int64_t)dataLength - kPageInformationSize);
    PageInformation information;
    ParsePageInformation(data, &information);
    uint32_t width = information.width;
    uint32_t height = information.height;

    if (!PageFits(width, height)) return FR_NO_MEMORY;
    uint64_t rowBytes64 = (uint64_t)height * PageRowBytes(width);
    result =
        ChargeLoadWork(work, page, (uint64_t)height * kWorkPerRow + rowBytes64 / kWorkBytesPerUnit);
    if (result != FR_SUCCESS) return result;
    auto** rows = static_cast<uint8_t**>(JBG2_ALLOC(height, sizeof(uint8_t*)));
    if (rows == nullptr) return FR_NO_MEMORY;
    uint32_t rowBytes = PageRowBytes(width);
    uint8_t fill = (information.flags & kPageDefaultPixel) ? 0xFF : 0x00;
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
    page->xResolution = information.xResolution;
    page->yResolution = information.yResolution;
    page->defaultCombinationOperator = (information.flags >> kPageOperatorShift) & 3;
    page->combinationOperatorOverridden = (information.flags >> kPageOverrideShift) & 1;
    return FR_SUCCESS;
}

FilterResult ReadEndOfPage(int32_t file, uint32_t segmentNumber, uint8_t flags,
                           const PageImage* page) {
    uint32_t dataLength = 0;
    FilterResult result = ReadPageSegmentHeader(file, segmentNumber, flags, page, &dataLength);
    if (result != FR_SUCCESS) return result;
    return dataLength == 0 ? FR_SUCCESS : FR_INVALID_FORMAT;
}
