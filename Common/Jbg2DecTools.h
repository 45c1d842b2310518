// Load-side tools: the file header check (and, with the load path, the
// segment end and the composition of regions onto the page).
#ifndef JBG2_DEC_TOOLS_H
#define JBG2_DEC_TOOLS_H

#include "Jbg2Types.h"

constexpr uint32_t kFileHeaderSize = 13;
extern const uint8_t kJbig2Id[8];

// The 13-byte file header with its page count in host order.
struct FileHeader {
    uint8_t id[8];
    uint8_t flags;
    uint32_t pageCount;
};

// Splits the 13 header bytes, converting the page count to host order.
void ParseFileHeader(const uint8_t bytes[kFileHeaderSize], FileHeader* header);
// True for the JBIG2 ID string, flags 0x01 (sequential, page count known)
// and a page count of 1.
bool CheckFileHeader(const FileHeader* header);

#endif
