// The page's rows: the rows the page information declares in one block,
// set to the page's default pixel in one pass; rows a striped page of
// unknown height gains later are blocks of their own. Every row is charged
// to the load's work.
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
        for (uint32_t i = page->blockRows; i < page->height; ++i) {
            if (page->rows[i] != nullptr) JBG2_FREE(page->rows[i]);
        }
        JBG2_FREE(page->rows);
        page->rows = nullptr;
    }
    if (page->block != nullptr) JBG2_FREE(page->block);
    page->block = nullptr;
    page->blockRows = 0;
}

void ParsePageInformation(const uint8_t bytes[kPageInformationSize], PageInformation* info) {
    info->width = LoadBe32(bytes);
    info->height = LoadBe32(bytes + 4);
    info->xResolution = LoadBe32(bytes + 8);
    info->yResolution = LoadBe32(bytes + 12);
    info->flags = bytes[16];
    info->striping = (uint16_t)(bytes[17] << 8 | bytes[18]);
}

// Whether a page of this size can be addressed: its byte size and that of
// its row array must fit in 32 bits (a height of 0xFFFFFFFF, the unknown
// height of a striped page, never gets that far).
static bool PageFits(uint32_t width, uint32_t height) {
    uint64_t arrayBytes = (uint64_t)height * sizeof(uint8_t*);
    uint64_t rowBytes = (uint64_t)height * PageRowBytes(width);
    return arrayBytes <= kMaxBlockBytes && rowBytes <= kMaxBlockBytes &&
           arrayBytes + rowBytes <= kMaxBlockBytes;
}

// Striping field: bit 15 says the page is striped, bits 0-14 give the
// largest stripe.
constexpr uint16_t kPageStriped = 0x8000;

FilterResult ReadPageInfoData(int32_t file, uint32_t pageAssociation, uint32_t dataLength,
                              PageImage* page, LoadWork* work) {
    if (page->rows != nullptr) return FR_INVALID_FORMAT;
    page->pageAssociation = pageAssociation;
    if (dataLength == 0) return FR_SUCCESS;

    uint8_t data[kPageInformationSize];
    FilterResult result = ReadExact(file, data, kPageInformationSize);
    if (result != FR_SUCCESS) return result;
    // Bytes beyond the known ones are passed over, so the next segment
    // header is read from its own place.
    if (dataLength != kUnknownDataLength && dataLength > kPageInformationSize)
        SeekRelative(file, (int64_t)dataLength - kPageInformationSize);
    PageInformation information;
    ParsePageInformation(data, &information);
    uint32_t width = information.width;
    uint32_t height = information.height;
    uint8_t fill = (information.flags & kPageDefaultPixel) ? 0xFF : 0x00;
    bool grows = height == 0xFFFFFFFFu && (information.striping & kPageStriped) != 0;
    if (grows) height = 0;

    if (!PageFits(width, height)) return FR_NO_MEMORY;
    // The block and the row array are allocated before the work is charged,
    // so a page the kernel cannot hold is FR_NO_MEMORY whatever its size. The
    // block needs no clearing: the fill writes all of it.
    uint32_t capacity = grows ? 16 : height;
    uint32_t rowBytes = PageRowBytes(width);
    uint64_t rowBytes64 = (uint64_t)height * rowBytes;
    auto** rows = static_cast<uint8_t**>(JBG2_ALLOC(capacity, sizeof(uint8_t*)));
    auto* block = static_cast<uint8_t*>(JBG2_ALLOC_UNCLEARED((size_t)rowBytes64, 1));
    if (rows == nullptr || block == nullptr) {
        if (rows != nullptr) JBG2_FREE(rows);
        if (block != nullptr) JBG2_FREE(block);
        return FR_NO_MEMORY;
    }
    result =
        ChargeLoadWork(work, page, (uint64_t)height * kWorkPerRow + rowBytes64 / kWorkBytesPerUnit);
    if (result != FR_SUCCESS) {
        JBG2_FREE(rows);
        JBG2_FREE(block);
        return result;
    }
    KernelFill(block, fill, (size_t)rowBytes64);
    for (uint32_t i = 0; i < height; ++i) rows[i] = block + (size_t)i * rowBytes;
    page->block = block;
    page->blockRows = height;
    page->rows = rows;
    page->width = width;
    page->height = height;
    page->rowCapacity = capacity;
    page->fill = fill;
    page->pristine = 1;
    page->unknownHeight = grows ? 1 : 0;
    page->maxStripeSize = information.striping & ~kPageStriped;
    page->stripeStart = 0;
    page->xResolution = information.xResolution;
    page->yResolution = information.yResolution;
    page->defaultCombinationOperator = (information.flags >> kPageOperatorShift) & 3;
    page->combinationOperatorOverridden = (information.flags >> kPageOverrideShift) & 1;
    return FR_SUCCESS;
}

FilterResult PageGrow(PageImage* page, uint32_t height, LoadWork* work) {
    if (page->rows == nullptr || !page->unknownHeight || height <= page->height) return FR_SUCCESS;
    uint32_t rowBytes = PageRowBytes(page->width);
    uint64_t added = (uint64_t)height - page->height;
    uint64_t total = (uint64_t)height * rowBytes;
    if (total > kMaxBlockBytes || (uint64_t)height * sizeof(uint8_t*) > kMaxBlockBytes)
        return FR_NO_MEMORY;
    FilterResult result =
        ChargeLoadWork(work, page, added * kWorkPerRow + added * rowBytes / kWorkBytesPerUnit);
    if (result != FR_SUCCESS) return result;
    if (height > page->rowCapacity) {
        uint64_t capacity = (uint64_t)page->rowCapacity * 2;
        if (capacity < height) capacity = height;
        if (capacity > UINT32_MAX) capacity = UINT32_MAX;
        auto** rows =
            static_cast<uint8_t**>(JBG2_REALLOC(page->rows, (size_t)(capacity * sizeof(uint8_t*))));
        if (rows == nullptr) return FR_NO_MEMORY;
        page->rows = rows;
        page->rowCapacity = (uint32_t)capacity;
    }
    while (page->height < height) {
        uint8_t* row = static_cast<uint8_t*>(JBG2_ALLOC(rowBytes, 1));
        if (row == nullptr) return FR_NO_MEMORY;
        KernelFill(row, page->fill, rowBytes);
        page->rows[page->height++] = row;
    }
    return FR_SUCCESS;
}
