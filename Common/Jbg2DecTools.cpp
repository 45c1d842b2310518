#include "Jbg2DecTools.h"

#include <string.h>

const uint8_t kJbig2Id[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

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
