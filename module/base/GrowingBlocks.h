// Blocks of entries that grow as they fill, by doubling, so that filling
// one entry at a time costs linear time in copies.
#ifndef JBG2_GROWING_BLOCKS_H
#define JBG2_GROWING_BLOCKS_H

#include "base/Types.h"

#include <stddef.h>

// Grows a block of room entries of entrySize bytes to hold at least need
// (from 64 entries, doubling): FR_NO_MEMORY, with the block as it was, when
// the memory cannot be had or the size would overflow.
FilterResult GrowBlock(void** block, size_t* room, size_t need, size_t entrySize);

#endif
