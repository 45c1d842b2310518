// Rows coded by an independent Group 4 encoder (libtiff), for the MMR tests
// and benchmarks. Needs only libtiff.
#ifndef JBG2_GROUP4_ROWS_H
#define JBG2_GROUP4_ROWS_H

#include <cstdint>
#include <vector>

// The rows (one byte per pixel, 1 black) coded by libtiff as one Group 4
// strip, 0 bits white, read back raw; it ends with an end of facsimile
// block. Empty when libtiff fails.
std::vector<uint8_t> Group4CodedBytes(uint32_t width, uint32_t height,
                                      const std::vector<uint8_t>& pixels);

// Group 4 coded rows (one strip) decoded by libtiff: one byte per pixel,
// 1 black; empty when libtiff fails.
std::vector<uint8_t> Group4DecodedPixels(uint32_t width, uint32_t height,
                                         const std::vector<uint8_t>& coded);

#endif
