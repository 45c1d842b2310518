// module/base/: the module's small types, byte images, file reading. Sources
// here include only the kernel and include/jbg2/.
//
// Types and helpers shared by every source of the filter module.
#ifndef JBG2_TYPES_H
#define JBG2_TYPES_H

#include "Kernel.h"
#include "jbg2/FilterResults.h"

#include <stdint.h>

// Every JBIG2 integer is big-endian: reads and writes of byte buffers.
inline uint32_t LoadBe32(const uint8_t* bytes) {
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}
inline void StoreBe32(uint8_t* bytes, uint32_t value) {
    bytes[0] = (uint8_t)(value >> 24);
    bytes[1] = (uint8_t)(value >> 16);
    bytes[2] = (uint8_t)(value >> 8);
    bytes[3] = (uint8_t)value;
}

// Four signed values. Rectangles of objects, occurrences and crops have right
// and bottom exclusive; a tracer's object box is inclusive on all sides.
struct PixelRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Whether a rectangle (right and bottom exclusive) holds a pixel and lies
// within a width x height image.
inline bool RectWithin(const PixelRect& rect, uint32_t width, uint32_t height) {
    return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
           (uint32_t)rect.right <= width && (uint32_t)rect.bottom <= height;
}

// One byte per pixel, as row pointers into one block of width * height
// bytes: row i starts at pixels + i * width. The coders' images hold 1 for
// black and 0 for white; the save side's working images 0 for black and 255
// for white.
struct ByteImage {
    uint8_t** rows;
    uint8_t* pixels;
    uint32_t width;
    uint32_t height;
};

// Kernel calls with this source's line and tag. Every source file that
// allocates defines kSourceTag, a wide string naming it.
#define JBG2_ALLOC(count, size) KernelAlloc((count), (size), __LINE__, kSourceTag)
// A block whose bytes are not cleared: only for buffers written whole
// before they are read.
#define JBG2_ALLOC_UNCLEARED(count, size)                                                          \
    KernelAllocUncleared((count), (size), __LINE__, kSourceTag)
#define JBG2_REALLOC(block, bytes) KernelRealloc((block), (bytes), __LINE__, kSourceTag)
#define JBG2_FREE(block) KernelFree((block), __LINE__, kSourceTag)

#endif
