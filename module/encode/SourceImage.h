// The source of a save: the toolkit bitmap, read row by row through the
// request's row source, becomes a working image (one byte per pixel, 0
// black, 255 white).
#ifndef JBG2_SOURCE_IMAGE_H
#define JBG2_SOURCE_IMAGE_H

#include "base/Types.h"
#include "encode/PackedRows.h"
#include "jbg2/ToolkitRecords.h"

// Reads the request's bitmap row by row through its row source into image,
// with ByteImage row 0 the top row of the picture. FR_INVALID_BPP for a
// depth other than 1 (before the toolkit is called), FR_INVALID_PARAMETER
// for a missing bitmap or row source, the row source's own result when it
// fails, FR_NO_MEMORY; on failure the image is left empty.
FilterResult ReadSourceImage(SaveRequest* request, ByteImage* image);

// The request's bitmap open for reading rows in any order, each as a packed
// row in the coders' sense (1 black) with the toolkit's orientation and
// palette undone: rows.read(y) reads row y of the picture (0 the top row)
// through the row source, so the module keeps one row, never the page.
struct SourceRows {
    PackedRows rows;
    SaveRequest* request;
    BitmapDescription description;
    uint8_t* rowBuffer; // the toolkit's
    void* handle;
    uint32_t polarity;
    bool topDown;
    uint8_t* bits; // the row handed out, with kPackedRowPad zero bytes after it
    bool open;
};

// Begins reading: the checks and results of ReadSourceImage before its
// first row. On failure nothing is left open.
FilterResult SourceRowsOpen(SaveRequest* request, SourceRows* source);
// Ends the row source's reading (when open) and releases the row.
void SourceRowsClose(SourceRows* source);

// Reads the request's bitmap whole into a packed image (1 black), with the
// checks and results of ReadSourceImage.
FilterResult ReadPackedSourceImage(SaveRequest* request, PackedImage* image);

// Expands width pixels of a packed row (most significant bit first) into
// bytes, 0 for black and 255 for white. Polarity 1: 0 bits are black;
// polarity 0: 1 bits are black.
void UnpackBitRow(const uint8_t* packed, uint8_t* out, uint32_t width, uint32_t polarity);

#endif
