// The file header as the load and the file information read it: its bytes
// split into fields, and the check of what the load accepts.
#ifndef JBG2_FILE_HEADER_H
#define JBG2_FILE_HEADER_H

#include "base/Types.h"
#include "jbg2/Format.h"

// The 13-byte file header with its page count in host order.
struct FileHeader {
    uint8_t id[sizeof kJbig2Id];
    uint8_t flags;
    uint32_t pageCount;
};

// Splits the 13 header bytes, converting the page count to host order.
void ParseFileHeader(const uint8_t bytes[kFileHeaderSize], FileHeader* header);
// True for the JBIG2 ID string, flags FILE_SEQUENTIAL alone (sequential,
// page count known) and a page count of 1.
bool CheckFileHeader(const FileHeader* header);

#endif
