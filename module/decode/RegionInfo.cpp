// The file header check, the end of a region segment's data, region
// composition and the generic region segment handler.
//
// Composition works a page byte at a time: eight region pixels (one byte
// each, 0 or 1) are packed into one byte, first pixel in bit 7 like the
// page's own bits, and combined with the page byte under a mask of the
// columns the region covers. Only the bytes at the region's left and right
// edges, and those the page's right edge cuts, are packed pixel by pixel.
#include "decode/RegionInfo.h"
#include "base/ByteImage.h"
#include "coding/GenericDecoder.h"

#include <string.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "PackEight reads pixel 0 as the low byte");

void ParseFileHeader(const uint8_t bytes[kFileHeaderSize], FileHeader* header) {
    memcpy(header->id, bytes, 8);
    header->flags = bytes[8];
    uint32_t stored;
    memcpy(&stored, bytes + 9, 4);
    header->pageCount = SwapBytes32(stored);
}

bool CheckFileHeader(const FileHeader* header) {
    return memcmp(header->id, kJbig2Id, 8) == 0 && header->flags == 0x01 && header->pageCount == 1;
}

FilterResult ReadRegionInfo(int32_t file, RegionInfo* info, uint32_t* bytesRead) {
    uint8_t bytes[kRegionInfoSize];
    FilterResult result = ReadExact(file, bytes, kRegionInfoSize);
    if (result != FR_SUCCESS) return result;
    *bytesRead += kRegionInfoSize;
    info->width = LoadBe32(bytes);
    info->height = LoadBe32(bytes + 4);
    info->x = LoadBe32(bytes + 8);
    info->y = LoadBe32(bytes + 12);
    info->combinationOperator = bytes[16];
    return info->combinationOperator > COMBINE_REPLACE ? FR_INVALID_FORMAT : FR_SUCCESS;
}

void VisibleRegionSize(const PageImage* page, const RegionInfo* info, uint32_t* width,
                       uint32_t* height) {
    *width = 0;
    *height = 0;
    if (page->rows == nullptr || info->x >= page->width || info->y >= page->height) return;
    uint32_t columns = page->width - info->x, rows = page->height - info->y;
    *width = info->width < columns ? info->width : columns;
    *height = info->height < rows ? info->height : rows;
}

bool RegionSizeFits(const RegionInfo* info) {
    return (uint64_t)info->width * info->height <= kMaxBlockBytes;
}

// One byte of the file; false when the read delivers none.
static bool ReadByte(int32_t file, uint8_t* byte) {
    return KernelFileRead(file, byte, 1) > 0;
}

FilterResult FinishSegmentData(int32_t file, uint32_t dataLength, uint32_t bytesConsumed,
                               const MqDecoder* decoder, uint32_t* rowCount) {
    if (dataLength != kUnknownDataLength) {
        // Negative when the decoder read past the segment's end.
        if (bytesConsumed != dataLength) SeekRelative(file, (int64_t)dataLength - bytesConsumed);
        return FR_SUCCESS;
    }
    // The pair of the last two bytes read; then on to the end marker.
    uint8_t previous = 0, current = 0;
    if (decoder->windowPos < decoder->windowEnd) {
        previous = (uint8_t)decoder->B;
        current = *decoder->windowPos;
    } else {
        SeekRelative(file, -2);
        if (!ReadByte(file, &previous) || !ReadByte(file, &current)) return FR_FILE_READ;
    }
    while (previous != 0xFF || current != 0xAC) {
        previous = current;
        if (!ReadByte(file, &current)) return FR_FILE_READ;
    }
    uint8_t count[4];
    bool complete = true;
    for (uint8_t& byte : count) complete = ReadByte(file, &byte) && complete;
    if (complete && rowCount != nullptr) *rowCount = LoadBe32(count);
    return FR_SUCCESS;
}

// Eight region pixels, first in bit 7: each pixel byte's low bit lands in
// its own bit of the top byte of the product, and no two partial products
// meet, so nothing carries.
static inline uint8_t PackEight(const uint8_t* pixels) {
    uint64_t eight;
    memcpy(&eight, pixels, 8);
    return (uint8_t)((eight * 0x8040201008040201ull) >> 56);
}

template <uint8_t Operator> static inline uint8_t Combine(uint8_t page, uint8_t region) {
    if constexpr (Operator == COMBINE_OR) return page | region;
    if constexpr (Operator == COMBINE_AND) return page & region;
    if constexpr (Operator == COMBINE_XOR) return page ^ region;
    if constexpr (Operator == COMBINE_XNOR) return (uint8_t) ~(page ^ region);
    return region;
}

// Combines one page byte with region bits under a mask of the columns the
// region covers there; the other bits of the byte stay as they are.
template <uint8_t Operator>
static inline void CombineMasked(uint8_t* target, uint8_t bits, uint8_t mask) {
    uint8_t old = *target;
    *target = (uint8_t)((old & ~mask) | (Combine<Operator>(old, bits) & mask));
}

// The region pixels of page columns [from, to) within one page byte, at
// their bits of that byte; source holds the pixel of column from.
static inline uint8_t PackPart(const uint8_t* source, uint32_t from, uint32_t to, uint8_t* mask) {
    uint8_t bits = 0, covered = 0;
    for (uint32_t c = from; c < to; ++c) {
        uint8_t bit = (uint8_t)(0x80u >> (c & 7));
        covered |= bit;
        if (source[c - from]) bits |= bit;
    }
    *mask = covered;
    return bits;
}

// Page columns [x, x1) and rows [y, y1), already clipped to the page; region
// pixel (c, r) lands on page pixel (x + c, y + r). Each row is a partial
// first byte, whole bytes of eight packed pixels, and a partial last byte.
template <uint8_t Operator>
static void ComposeRows(PageImage* page, const uint8_t* const* rows, uint32_t x, uint32_t x1,
                        uint32_t y, uint32_t y1) {
    // Whole page bytes [wholeFrom, wholeTo), empty when the region covers
    // none; the head ends where they start, or at x1. In 64 bits: columns
    // near 2^32 round up past it.
    uint64_t wholeStart = ((uint64_t)x + 7) & ~(uint64_t)7;
    uint32_t wholeFrom = (uint32_t)(wholeStart >> 3), wholeTo = x1 >> 3;
    uint32_t headEnd = wholeStart < x1 ? (uint32_t)wholeStart : x1;
    bool tail = (x1 & 7) != 0 && wholeTo >= wholeFrom;
    for (uint32_t py = y; py < y1; ++py) {
        const uint8_t* source = rows[py - y];
        uint8_t* target = page->rows[py];
        uint8_t mask;
        if (x < headEnd) {
            uint8_t bits = PackPart(source, x, headEnd, &mask);
            CombineMasked<Operator>(target + (x >> 3), bits, mask);
        }
        if (wholeFrom < wholeTo) {
            const uint8_t* eight = source + (headEnd - x);
            for (uint32_t b = wholeFrom; b < wholeTo; ++b, eight += 8)
                target[b] = Combine<Operator>(target[b], PackEight(eight));
        }
        if (tail) {
            uint32_t from = wholeTo * 8;
            uint8_t bits = PackPart(source + (from - x), from, x1, &mask);
            CombineMasked<Operator>(target + wholeTo, bits, mask);
        }
    }
}

void ComposeRegion(PageImage* page, const uint8_t* const* rows, uint32_t x, uint32_t y,
                   uint32_t width, uint32_t height, uint8_t combinationOperator) {
    if (page->rows == nullptr || x >= page->width || y >= page->height) return;
    // Clipped in 64 bits: a region reaching past 2^32 is cut at the page's
    // edge, never wrapped onto its left or top.
    uint64_t endX = (uint64_t)x + width, endY = (uint64_t)y + height;
    uint32_t x1 = endX < page->width ? (uint32_t)endX : page->width;
    uint32_t y1 = endY < page->height ? (uint32_t)endY : page->height;
    if (x1 <= x || y1 <= y) return;
    uint32_t op = page->combinationOperatorOverridden ? combinationOperator
                                                      : page->defaultCombinationOperator;
    switch (op) {
    case COMBINE_OR:
        ComposeRows<COMBINE_OR>(page, rows, x, x1, y, y1);
        break;
    case COMBINE_AND:
        ComposeRows<COMBINE_AND>(page, rows, x, x1, y, y1);
        break;
    case COMBINE_XOR:
        ComposeRows<COMBINE_XOR>(page, rows, x, x1, y, y1);
        break;
    case COMBINE_XNOR:
        ComposeRows<COMBINE_XNOR>(page, rows, x, x1, y, y1);
        break;
    case COMBINE_REPLACE:
        ComposeRows<COMBINE_REPLACE>(page, rows, x, x1, y, y1);
        break;
    default:
        break;
    }
}

namespace {

// Draws a generic region's rows onto the page one at a time.
struct RowComposer {
    PageImage* page;
    const RegionInfo* info;
};

void ComposeDecodedRow(void* context, uint32_t row, const uint8_t* pixels, uint32_t width) {
    auto* composer = static_cast<RowComposer*>(context);
    const RegionInfo* info = composer->info;
    uint64_t y = (uint64_t)info->y + row;
    if (y >= composer->page->height) return;
    ComposeRegion(composer->page, &pixels, info->x, (uint32_t)y, width, 1,
                  info->combinationOperator);
}

} // namespace

FilterResult DecodeGenericRegionSegment(const LoadRequest* request, int32_t file, PageImage* page,
                                        uint32_t segmentNumber, uint8_t flags, LoadWork* work) {
    uint32_t dataLength = 0;
    FilterResult result = ReadPageSegmentHeader(file, segmentNumber, flags, page, &dataLength);
    if (result != FR_SUCCESS) return result;
    if (dataLength == 0) return FR_SUCCESS;

    MqDecoder decoder{};
    RegionInfo info;
    result = ReadRegionInfo(file, &info, &decoder.bytesRead);
    if (result != FR_SUCCESS) return result;
    uint8_t regionFlags = 0;
    result = ReadExact(file, &regionFlags, 1);
    if (result != FR_SUCCESS) return result;
    decoder.bytesRead += 1;
    if (regionFlags & 0x01) {
        // MMR coding: passed over, the page stays as it is. Without a length
        // there is no way past it.
        if (dataLength == kUnknownDataLength) return FR_DECODE_ABORTED;
        SeekRelative(file, (int64_t)dataLength - decoder.bytesRead);
        return FR_SUCCESS;
    }
    uint8_t gbTemplate = (regionFlags >> 1) & 3;
    uint32_t tpgdon = (regionFlags >> 3) & 1;
    int8_t atBytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t atLength = gbTemplate == 0 ? 8 : 2;
    result = ReadExact(file, atBytes, atLength);
    if (result != FR_SUCCESS) return result;
    decoder.bytesRead += atLength;

    // Rows below the page can never reach it, so decoding stops at the page's
    // bottom edge: a region declared millions of rows high costs only the
    // rows that show. Every row is decoded in full, since each pixel's
    // context reaches into the rows above.
    if (!RegionSizeFits(&info)) return FR_NO_MEMORY;
    uint32_t visibleWidth = 0, visibleHeight = 0;
    VisibleRegionSize(page, &info, &visibleWidth, &visibleHeight);
    uint64_t setupBytes = kGenericContexts + kGenericRowBuffers * info.width;
    result = ChargeLoadWork(work, page,
                            (uint64_t)info.width * visibleHeight + setupBytes / kWorkBytesPerUnit);
    if (result != FR_SUCCESS) return result;
    // With a known length every decoded row is drawn, so each goes onto the
    // page as soon as it is decoded and no image of the region is needed
    // (should the segment fail, the load fails and the page is never shown).
    // A region of unknown length ends with its real row count, which comes
    // only after the rows: its rows are kept until then.
    bool known = dataLength != kUnknownDataLength;
    ByteImage region{};
    GenericRegionDecoder generic{};
    if (!known) result = ByteImageAllocate(&region, info.width, visibleHeight, 0);
    if (result == FR_SUCCESS) {
        result = GenericDecoderSetup(&generic, &decoder, info.width, visibleHeight, gbTemplate,
                                     atBytes, tpgdon, kGenericContexts);
    }
    if (result == FR_SUCCESS) {
        // The decoder never takes the next segment's bytes as coded data.
        MqDecoderSetDataLimit(&decoder, dataLength);
        result = MqDecoderInit(&decoder, kGenericContexts, file);
    }
    if (result == FR_SUCCESS && known) {
        RowComposer composer{page, &info};
        GenericRowSink sink{&composer, ComposeDecodedRow};
        result = GenericDecodeRowsToSink(&generic, &sink, file);
    } else if (result == FR_SUCCESS) {
        result = GenericDecodeRows(&generic, region.pixels, info.width, file);
    }
    // Rows past the real row count were decoded from the filler after the
    // end marker and are not drawn.
    uint32_t rowCount = info.height;
    if (result == FR_SUCCESS)
        result = FinishSegmentData(file, dataLength, decoder.bytesRead, &decoder, &rowCount);
    if (result == FR_SUCCESS && !known) {
        uint32_t rows = rowCount < visibleHeight ? rowCount : visibleHeight;
        ComposeRegion(page, region.rows, info.x, info.y, info.width, rows,
                      info.combinationOperator);
    }
    GenericDecoderRelease(&generic);
    ByteImageRelease(&region);
    return result;
}
