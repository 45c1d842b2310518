// Exact reads and long relative seeks over kernel file handles.
#ifndef JBG2_FILE_READING_H
#define JBG2_FILE_READING_H

#include "base/Types.h"

// Reads exactly count bytes: FR_SUCCESS, or FR_FILE_READ on a short read.
FilterResult ReadExact(int32_t file, void* buffer, uint32_t count);
// Reads a big-endian 32-bit value.
FilterResult ReadBe32(int32_t file, uint32_t* value);
// Moves the file position by a 64-bit offset from the current position (the
// kernel takes 32-bit offsets, so a long move goes in steps).
void SeekRelative(int32_t file, int64_t offset);

#endif
