#include "decode/FileHeader.h"

#include <string.h>

void ParseFileHeader(const uint8_t bytes[kFileHeaderSize], FileHeader* header) {
    memcpy(header->id, bytes, sizeof header->id);
    header->flags = bytes[sizeof header->id];
    header->pageCount = LoadBe32(bytes + sizeof header->id + 1);
}

bool CheckFileHeader(const FileHeader* header) {
    return memcmp(header->id, kJbig2Id, sizeof kJbig2Id) == 0 && header->flags == FILE_SEQUENTIAL &&
           header->pageCount == 1;
}
