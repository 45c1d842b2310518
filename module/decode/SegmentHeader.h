// Reading segment headers and the page-level segments of a file being loaded.
#ifndef JBG2_DEC_SGMS_H
#define JBG2_DEC_SGMS_H

#include "base/FileReading.h"
#include "jbg2/Format.h"

// The segment header as the module keeps it; referred-to segments and
// retention flags are skipped when read.
struct SegmentHeader {
    uint32_t number;
    uint8_t flags; // segment type = flags & 0x3F
    uint32_t pageAssociation;
    uint32_t dataLength; // 0xFFFFFFFF: unknown
};

// Bytes of page information segment data.
constexpr uint32_t kPageInfoDataSize = 19;

// Reads the rest of a segment header after its number and flags: the
// referred-to segments (skipped), the page association and the data length.
FilterResult ReadSegmentHeader(int32_t file, uint32_t segmentNumber, uint8_t flags,
                               uint32_t* pageAssociation, uint32_t* dataLength);

// The page being loaded. Rows are packed, one bit per pixel, most
// significant bit first, 1 = black, PageRowBytes(width) bytes each (always
// at least one spare byte, which holds the default pixel like the rest).
// All fields are 0 and rows null until a page information segment is read.
struct PageImage {
    uint8_t** rows; // one separate block per row
    uint32_t width;
    uint32_t height; // rows, and entries of the row array
    uint32_t xResolution;
    uint32_t yResolution;
    uint32_t defaultCombinationOperator;    // 0 OR, 1 AND, 2 XOR, 3 XNOR
    uint32_t combinationOperatorOverridden; // 1: each region's own operator applies
    uint32_t pageAssociation;
};

// Reads the rest of a segment header, like ReadSegmentHeader, for a segment
// that must belong to the page being decoded: a page association other than
// the page's is FR_INVALID_FORMAT.
FilterResult ReadPageSegmentHeader(int32_t file, uint32_t segmentNumber, uint8_t flags,
                                   const PageImage* page, uint32_t* dataLength);

inline uint32_t PageRowBytes(uint32_t width) {
    return width / 8 + 8;
}

// Releases every row and the row array; the page is left without rows.
void PageRelease(PageImage* page);

// The work one load may do. A small file can declare far more work than any
// real page needs: once a segment's coded data has ended the arithmetic
// decoder goes on with 1-bits, and coded data can make decisions nearly
// free, so counts and sizes alone would let a few kilobytes keep a load busy
// for hours (a text region of four billion instances, thousands of regions
// drawn over one another). Every handler therefore charges what it is about
// to do before doing it, and a load is refused with FR_INVALID_FORMAT once
// its charges pass kWorkPerPagePixel units per pixel of the page plus
// kWorkAllowance. A unit is about one decoded pixel: a pixel decoded or
// combined is 1, 16 bytes of memory set up are 1, each symbol, height class
// and instance (a few integer decodings) is kWorkPerItem. Real files decode
// every pixel of their page once or twice (a text region and a generic
// region over the same page, a dictionary smaller than the page), so the
// rule never refuses one; the allowance covers dictionaries that come
// before the page information and pages of a few pixels.
struct LoadWork {
    uint64_t done; // units charged so far
};

constexpr uint64_t kWorkPerPagePixel = 4;
constexpr uint64_t kWorkAllowance = (uint64_t)1 << 25;
constexpr uint64_t kWorkBytesPerUnit = 16;
constexpr uint64_t kWorkPerItem = 32;
constexpr uint64_t kWorkPerRow = 4;
// The most row buffers of one width a generic decoding sets up: three rows
// of its ring, 128 rows of history for AT pixels and its 16-bit scratch row.
constexpr uint64_t kGenericRowBuffers = 3 + 128 + 2;

// Adds units to the load's work: FR_SUCCESS, or FR_INVALID_FORMAT (nothing
// added) when the total would pass what the page allows.
FilterResult ChargeLoadWork(LoadWork* work, const PageImage* page, uint64_t units);

// The page-level segment handlers. Each starts after the segment number and
// flags byte, which the load driver has read.
//
// Page information: builds the page. A page whose byte size does not fit in
// 32 bits, or that the kernel cannot hold, is FR_NO_MEMORY before any row is
// allocated. A second page information segment once the page has rows is
// FR_INVALID_FORMAT: the regions already drawn would otherwise be lost.
// Each row costs kWorkPerRow units of the load's work, besides its bytes.
FilterResult ReadPageInfo(int32_t file, uint32_t segmentNumber, uint8_t flags, PageImage* page,
                          LoadWork* work);
// End of page: same page association as the page, no data.
FilterResult ReadEndOfPage(int32_t file, uint32_t segmentNumber, uint8_t flags,
                           const PageImage* page);
// End of file: no data.
FilterResult ReadEndOfFile(int32_t file, uint32_t segmentNumber, uint8_t flags);
// Any segment without a handler: passed over by its data length. Another
// page association is FR_INVALID_FORMAT, an unknown length FR_UNSUPPORTED.
FilterResult SkipSegment(int32_t file, uint32_t segmentNumber, uint8_t flags,
                         const PageImage* page);

#endif
