// Save preprocessing: the toolkit bitmap becomes a working image (one byte
// per pixel, 0 black, 255 white), small specks can be erased from it, and
// the image that becomes a generic region is cut to its inked box and turned
// into the coders' sense (1 black, 0 white).
#ifndef JBG2_ENC_UTIL_H
#define JBG2_ENC_UTIL_H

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

// Erases every 8-connected black object of at most threshold pixels
// (threshold 0 erases nothing). FR_NO_MEMORY when the tracer cannot get or
// grow its stack: objects erased by then stay erased, every other object is
// left whole, so no object is ever erased in part.
FilterResult RemoveSmallObjects(ByteImage* image, uint32_t threshold);

// Finds the bounding box of the pixels that are 0 and copies it into
// cropped, 1 where the source is 0 and 0 elsewhere; rect gets the box with
// right and bottom exclusive. An image without a 0 pixel gives no cropped
// image (left empty), FR_SUCCESS, and rect {width, height, -1, -1}.
FilterResult CropAndInvert(const ByteImage* image, ByteImage* cropped, PixelRect* rect);

#endif
