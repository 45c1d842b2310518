// The segments of a saved file that the writers build whole in memory: the
// file header, page information, end of page and end of file; and the pieces
// the other segments are made of: the segment header, the region segment
// information field and the end of the coded data.
#ifndef JBG2_SEGMENT_BUILDERS_H
#define JBG2_SEGMENT_BUILDERS_H

#include "base/Types.h"
#include "coding/MqEncoder.h"
#include "encode/OutputStream.h"
#include "jbg2/Format.h"

// What the page information segment says about a saved page.
struct PageRecord {
    uint32_t width;
    uint32_t height;
    uint32_t xResolution;
    uint32_t yResolution;
    uint8_t defaultPixelFlag; // PAGE_DEFAULT_PIXEL_ONE or 0
    uint8_t losslessFlag;     // PAGE_EVENTUALLY_LOSSLESS or 0
    uint32_t page = 0;        // page number; 0 for the single page of a save
    bool orDefault = false;   // default operator OR (else XNOR), regions may override it
};

// The page every written segment belongs to: a save writes one page.
constexpr uint32_t kWrittenPage = 1;
constexpr uint32_t kPageInfoSegmentSize = kShortSegmentHeaderSize + kPageInformationSize;
constexpr uint32_t kEndSegmentSize = kShortSegmentHeaderSize;
// The data length written in a segment's header until the true one is known.
constexpr uint32_t kDataLengthPlaceholder = 0x000080B9u;

// The longest header WriteSegmentHeader writes: kShortReferredToLimit
// four-byte referred-to numbers and a four-byte page association.
constexpr uint32_t kLongestSegmentHeaderSize =
    kSegmentNumberSize + 2 + 4 * kShortReferredToLimit + 4 + kSegmentDataLengthSize;

// Writes a segment header into bytes and returns its size: the number, the
// flags byte (type, and the long page association when page is above 255),
// the count of referredCount referred-to segments (at most
// kShortReferredToLimit, none retained), their numbers in 1, 2 or 4 bytes as
// the segment's own number requires, the page association and the data
// length. bytes has room for kLongestSegmentHeaderSize.
uint32_t WriteSegmentHeader(uint8_t* bytes, uint32_t number, uint8_t type, const uint32_t* referred,
                            uint32_t referredCount, uint32_t page, uint32_t dataLength);

// Writes the region segment information field (kRegionInfoSize bytes).
void WriteRegionInfo(uint8_t* bytes, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                     uint8_t combinationOperator);

// Ends a segment's coded data: FLUSH, the 0xFF 0xAC marker when endMarker is
// set, the stream flushed, and the data length patched in (the coded bytes
// plus dataHeaderSize). The first failure is the result.
FilterResult FinishCodedSegment(MqEncoder* encoder, OutputStream* stream, bool endMarker,
                                uint32_t dataHeaderSize);

// Writes the bytes a builder made (when built is FR_SUCCESS) straight to the
// stream and releases them, whatever the write did; the first failure is
// the result.
FilterResult WriteBuiltSegment(FilterResult built, uint8_t** bytes, uint32_t size,
                               OutputStream* stream);

// Each builder allocates its buffer (FR_NO_MEMORY), fills it and hands it
// back; the caller writes it and releases it with KernelFree. A null out
// pointer is FR_INVALID_PARAMETER.
FilterResult BuildFileHeader(uint8_t** out, uint8_t flags, uint32_t pageCount);
FilterResult BuildPageInfoSegment(uint8_t** out, const PageRecord* page, uint32_t segmentNumber);
FilterResult BuildEndOfPageSegment(uint8_t** out, uint32_t segmentNumber);
// A document's page information: for the record's page, whose number sets
// the header's size (size gets the segment's).
FilterResult BuildPageInfoFor(uint8_t** out, uint32_t* size, const PageRecord* page,
                              uint32_t segmentNumber);
FilterResult BuildEndOfFileSegment(uint8_t** out, uint32_t segmentNumber);

#endif
