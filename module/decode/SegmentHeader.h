// Reading segment headers after the number and flags byte, for the handlers
// that start at a segment's header.
#ifndef JBG2_SEGMENT_HEADER_H
#define JBG2_SEGMENT_HEADER_H

#include "decode/PageImage.h"

// The referred-to segment count from the first byte of its field, reading
// the three further bytes of the long form (after which the retain bits
// follow; *longForm says so).
FilterResult ReadReferredToCount(int32_t file, uint8_t first, uint64_t* count, bool* longForm);

// Reads the rest of a segment header after its number and flags: the
// referred-to segments (skipped), the page association and the data length
// (kUnknownDataLength: unknown).
FilterResult ReadSegmentHeader(int32_t file, uint32_t segmentNumber, uint8_t flags,
                               uint32_t* pageAssociation, uint32_t* dataLength);

// Reads the rest of a segment header, like ReadSegmentHeader, for a segment
// that must belong to the page being decoded: a page association other than
// the page's is FR_INVALID_FORMAT.
FilterResult ReadPageSegmentHeader(int32_t file, uint32_t segmentNumber, uint8_t flags,
                                   const PageImage* page, uint32_t* dataLength);

// Reads the rest of a segment header like ReadPageSegmentHeader, for a
// segment whose data can be passed only by its length: an unknown length is
// FR_INVALID_FORMAT.
FilterResult ReadKnownLengthSegmentHeader(int32_t file, uint32_t segmentNumber, uint8_t flags,
                                          const PageImage* page, uint32_t* dataLength);

#endif
