// The source of a save: the toolkit bitmap, read row by row through the
// request's row source, becomes a working image (one byte per pixel, 0
// black, 255 white).
#ifndef JBG2_SOURCE_IMAGE_H
#define JBG2_SOURCE_IMAGE_H

#include "base/Types.h"
#include "jbg2/ToolkitRecords.h"

// Reads the request's bitmap row by row through its row source into image,
// with ByteImage row 0 the top row of the picture. FR_INVALID_BPP for a
// depth other than 1 (before the toolkit is called), FR_INVALID_PARAMETER
// for a missing bitmap or row source, the row source's own result when it
// fails, FR_NO_MEMORY; on failure the image is left empty.
FilterResult ReadSourceImage(SaveRequest* request, ByteImage* image);

// Expands width pixels of a packed row (most significant bit first) into
// bytes, 0 for black and 255 for white. Polarity 1: 0 bits are black;
// polarity 0: 1 bits are black.
void UnpackBitRow(const uint8_t* packed, uint8_t* out, uint32_t width, uint32_t polarity);

#endif
