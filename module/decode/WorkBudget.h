// The work budget of one load: what a load may spend on decoding, set by the
// page's size, and the charge every segment handler makes before it works.
#ifndef JBG2_WORK_BUDGET_H
#define JBG2_WORK_BUDGET_H

#include "decode/PageImage.h"

// The work one load may do. A small file can declare far more work than any
// real page needs: once a segment's coded data has ended the arithmetic
// decoder goes on with 1-bits, and coded data can make decisions nearly
// free, so counts and sizes alone would let a few kilobytes keep a load busy
// for hours (a text region of four billion instances, thousands of regions
// drawn over one another). Every handler therefore charges what it is about
// to do before doing it, and a load is refused with FR_INVALID_FORMAT once
// its charges pass kWorkPerPagePixel units per pixel of the page plus
// kWorkAllowance. A unit is about one decoded pixel: a pixel decoded or
// combined is 1, 16 bytes of memory set up are 1, each symbol, height class
// and instance (a few integer decodings) is kWorkPerItem. Real files decode
// every pixel of their page once or twice (a text region and a generic
// region over the same page, a dictionary smaller than the page), so the
// rule never refuses one; the allowance covers dictionaries that come
// before the page information and pages of a few pixels.
struct LoadWork {
    uint64_t done; // units charged so far
};

constexpr uint64_t kWorkPerPagePixel = 4;
constexpr uint64_t kWorkAllowance = (uint64_t)1 << 25;
constexpr uint64_t kWorkBytesPerUnit = 16;
constexpr uint64_t kWorkPerItem = 32;
constexpr uint64_t kWorkPerRow = 4;
// The most row buffers of one width a generic decoding sets up: three rows
// of its ring, 128 rows of history for AT pixels and its 16-bit scratch row.
constexpr uint64_t kGenericRowBuffers = 3 + 128 + 2;

// Adds units to the load's work: FR_SUCCESS, FR_INVALID_FORMAT (nothing
// added) when the total would pass what the page allows, or FR_INTERRUPTED
// once a stop was requested.
FilterResult ChargeLoadWork(LoadWork* work, const PageImage* page, uint64_t units);

#endif
