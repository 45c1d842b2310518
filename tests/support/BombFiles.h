// Small image files whose headers promise huge images: a TIFF of one strip
// (or one tile) holding a few bytes, a PNG of one short IDAT chunk, a JBIG2
// file of one page information segment.
#ifndef JBG2_BOMB_FILES_H
#define JBG2_BOMB_FILES_H

#include "TestSupport.h"

struct TiffBomb {
    uint32_t width = 0, height = 0;
    uint16_t bits = 8;
    uint16_t compression = 1; // COMPRESSION_NONE
    bool tiled = false;       // one 256 x 256 tile instead of one strip
    Bytes data = Bytes(16, 0);
};
// A little-endian classic TIFF, grey, min-is-white.
Bytes TiffBombBytes(const TiffBomb& bomb);

// A grey PNG whose one IDAT chunk holds the zlib stream of `zeros` zero bytes.
Bytes PngBombBytes(uint32_t width, uint32_t height, uint8_t bitDepth, size_t zeros);

// A JBIG2 file of one page: page information of that size and end of page.
Bytes Jbig2PageBombBytes(uint32_t width, uint32_t height);

#endif
