// The page being loaded and the page information segment that builds it.
#ifndef JBG2_PAGE_IMAGE_H
#define JBG2_PAGE_IMAGE_H

#include "base/Types.h"
#include "jbg2/Format.h"

struct LoadWork;

// The page being loaded. Rows are packed, one bit per pixel, most
// significant bit first, 1 = black, PageRowBytes(width) bytes each (always
// at least one spare byte, which holds the default pixel like the rest).
// All fields are 0 and rows null until a page information segment is read.
struct PageImage {
    uint8_t** rows; // rows below blockRows in block, each later one a block of its own
    uint32_t width;
    uint32_t height; // rows, and entries of the row array
    uint32_t xResolution;
    uint32_t yResolution;
    uint32_t defaultCombinationOperator;    // 0 OR, 1 AND, 2 XOR, 3 XNOR
    uint32_t combinationOperatorOverridden; // 1: each region's own operator applies
    uint32_t pageAssociation;
    // A striped page of unknown height grows as its stripes end: rowCapacity
    // entries of the row array exist, rows beyond height are not allocated.
    uint32_t rowCapacity;
    uint8_t fill;           // every byte of a new row: the default pixel
    uint8_t unknownHeight;  // 1: the height grows with the stripes
    uint32_t maxStripeSize; // the striping field's maximum stripe size
    uint32_t stripeStart;   // the first row of the current stripe
    uint8_t* block;         // the rows of the page information's height, one after another
    uint32_t blockRows;
    // 1 while every byte of every row is still fill: nothing drawn yet.
    // Whatever writes the rows clears it.
    uint8_t pristine;
};

inline uint32_t PageRowBytes(uint32_t width) {
    return width / 8 + 8;
}

// Releases every row and the row array; the page is left without rows.
void PageRelease(PageImage* page);

// The page information segment's data as stored, in host order.
struct PageInformation {
    uint32_t width;
    uint32_t height;
    uint32_t xResolution;
    uint32_t yResolution;
    uint8_t flags;
    uint16_t striping;
};

// Splits the kPageInformationSize bytes of a page information segment's data.
void ParsePageInformation(const uint8_t bytes[kPageInformationSize], PageInformation* info);

// Page information: builds the page from its data (the file at the data's
// first byte). A page whose byte size does not fit in 32 bits, or that the
// kernel cannot hold, is FR_NO_MEMORY before any row is allocated. A second
// page information segment once the page has rows is FR_INVALID_FORMAT: the
// regions already drawn would otherwise be lost. Each row costs kWorkPerRow
// units of the load's work, besides its bytes. A height of 0xFFFFFFFF with
// striping starts a page of no rows that PageGrow extends.
FilterResult ReadPageInfoData(int32_t file, uint32_t pageAssociation, uint32_t dataLength,
                              PageImage* page, LoadWork* work);
// Extends a page of unknown height to `height` rows of its default pixel,
// charging the rows to the load's work; a smaller height changes nothing.
FilterResult PageGrow(PageImage* page, uint32_t height, LoadWork* work);

#endif
