// The end of the MMR-coded rows of a generic region of unknown data length:
// they end with an end of facsimile block (the rest of its last byte zero),
// then the two bytes 0x00 0x00 and the region's four-byte row count.
// Sixteen zero bits in a row never occur inside MMR codes, which is what
// makes those two bytes a marker; the rows are decoded to their end of
// facsimile block all the same, so that the marker is looked for only where
// the codes end.
#ifndef JBG2_MMR_REGION_END_H
#define JBG2_MMR_REGION_END_H

#include "decode/WorkBudget.h"

// Finds the end of MMR-coded rows that start at the file's position, for a
// region of `width` columns and at most `height` rows: *length gets the
// bytes from there to after the row count (the coded rows with their end of
// facsimile block, a last partly used byte counted whole, the marker and the
// count), and *rowCount the count; the file is left after it. The codes are
// decoded but no row is drawn; what is read and decoded is charged to *work
// against `page`. FR_INVALID_FORMAT for codes that match nothing, rows that
// end without an end of facsimile block, a file that ends before it or
// inside the marker or the row count, and two bytes after it other than the
// marker; FR_NO_MEMORY when the coded bytes or the decoder's lists cannot be
// allocated.
FilterResult FindMmrRegionEnd(int32_t file, uint32_t width, uint32_t height, LoadWork* work,
                              const PageImage* page, uint32_t* length, uint32_t* rowCount);

#endif
