// Allocation and release of ByteImage records.
#ifndef JBG2_BYTE_IMAGE_H
#define JBG2_BYTE_IMAGE_H

#include "base/Types.h"

// The largest byte size the module allocates for one block: sizes taken from
// a file must fit in 32 bits, whatever the kernel's cap allows.
constexpr uint64_t kMaxBlockBytes = 0xFFFFFFFFu;

// Allocates a width x height image with every pixel set to fill. A byte size
// that does not fit in 32 bits, or that the kernel refuses, is FR_NO_MEMORY
// with the image left empty.
FilterResult ByteImageAllocate(ByteImage* image, uint32_t width, uint32_t height, uint8_t fill);

// As ByteImageAllocate, but the pixels are left as the heap gives them: for
// an image its caller writes whole before reading any of it.
FilterResult ByteImageAllocateUnfilled(ByteImage* image, uint32_t width, uint32_t height);

// Releases the pixel block, then the row array; the image is left empty.
void ByteImageRelease(ByteImage* image);

#endif
