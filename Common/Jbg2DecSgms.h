// Reading segment headers and the page-level segments of a file being loaded.
#ifndef JBG2_DEC_SGMS_H
#define JBG2_DEC_SGMS_H

#include "FileIo.h"

// The segment header as the module keeps it; referred-to segments and
// retention flags are skipped when read.
struct SegmentHeader {
    uint32_t number;
    uint8_t flags; // segment type = flags & 0x3F
    uint32_t pageAssociation;
    uint32_t dataLength; // 0xFFFFFFFF: unknown
};

constexpr uint32_t kUnknownDataLength = 0xFFFFFFFFu;

// Reads the rest of a segment header after its number and flags: the
// referred-to segments (skipped), the page association and the data length.
FilterResult ReadSegmentHeader(int32_t file, uint32_t segmentNumber, uint8_t flags,
                               uint32_t* pageAssociation, uint32_t* dataLength);

#endif
