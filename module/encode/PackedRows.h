// A page read as packed rows (one bit per pixel, the first pixel in bit 7,
// 1 for black) one row at a time, and what the save does with such rows
// without unpacking the page: finding the inked box, and feeding the box's
// rows to the generic encoder.
#ifndef JBG2_PACKED_ROWS_H
#define JBG2_PACKED_ROWS_H

#include "base/Types.h"
#include "coding/GenericEncoder.h"

// Extra bytes a row handed out by PackedRows can be read past its last
// pixel's byte (all 0), so word-wise readers need no tail check.
constexpr uint32_t kPackedRowPad = 8;

// Row y of width x height pixels: read puts a pointer to the packed row in
// *bits (1 black; bits past the width and the kPackedRowPad bytes after the
// row's (width + 7) / 8 bytes are 0), valid until the next read, or returns
// the failure that stops the caller.
struct PackedRows {
    uint32_t width, height;
    void* context;
    FilterResult (*read)(void* context, uint32_t y, const uint8_t** bits);
};

// A page-sized image held packed: row y is stride bytes from bits + y *
// stride, with kPackedRowPad zero bytes after the last row.
struct PackedImage {
    uint8_t* bits;
    uint32_t width, height;
    size_t stride; // (width + 7) / 8
};

// A cleared width x height image; a byte size past kMaxBlockBytes, or one
// the kernel refuses, is FR_NO_MEMORY with the image left empty.
FilterResult PackedImageAllocate(PackedImage* image, uint32_t width, uint32_t height);
void PackedImageRelease(PackedImage* image);
// The image's rows, read in place; the view reads image, which must outlive it.
PackedRows PackedImageRows(const PackedImage* image);

// Pixel x of a packed row: 1 black.
inline uint32_t PackedPixel(const uint8_t* row, uint32_t x) {
    return row[x / 8] >> (7 - x % 8) & 1;
}

// The first black pixel of a packed row in [x, end), or end: 64 white
// pixels at a time.
uint32_t PackedNextBlack(const uint8_t* row, uint32_t x, uint32_t end);

// Clears pixels [from, to) of a packed row, whole bytes at once.
void PackedClearRun(uint8_t* row, uint32_t from, uint32_t to);
// Sets pixels [from, to) of a packed row.
void PackedSetRun(uint8_t* row, uint32_t from, uint32_t to);

// ORs the black pixels (0) of a working-image row of width pixels into a
// packed row, eight at a time.
void PackBlackRow(const uint8_t* row, uint32_t width, uint8_t* bits);

// A working image (0 black) read as packed rows: each read packs the row
// into a buffer of the view's own, so the image needs no packed copy.
struct WorkingImageRows {
    PackedRows rows;
    const ByteImage* image;
    uint8_t* buffer;
};
// FR_NO_MEMORY when the row buffer cannot be had (nothing is left to release).
FilterResult WorkingImageRowsOpen(const ByteImage* image, WorkingImageRows* view);
void WorkingImageRowsClose(WorkingImageRows* view);

// The box of the black pixels as rows give their first and last black
// pixel, for a packed page and for a working image alike.
struct InkedBox {
    uint32_t left, right = 0, top, bottom = 0;
    bool found = false;
    InkedBox(uint32_t width, uint32_t height) : left(width), top(height) {}
    void Add(uint32_t y, uint32_t firstX, uint32_t lastX) {
        if (firstX < left) left = firstX;
        if (lastX > right) right = lastX;
        if (!found) top = y;
        bottom = y;
        found = true;
    }
    // Right and bottom exclusive; {width, height, -1, -1} when nothing was
    // found. Positions fit in 32 bits; the signed fields wrap past 2^31 and
    // are read back unsigned.
    PixelRect Rect(uint32_t width, uint32_t height) const {
        if (!found) return PixelRect{(int32_t)width, (int32_t)height, -1, -1};
        return PixelRect{(int32_t)left, (int32_t)top, (int32_t)(right + 1), (int32_t)(bottom + 1)};
    }
};

// The box of the black pixels, right and bottom exclusive, found row by
// row; a page without a black pixel gives {width, height, -1, -1} (as
// CropAndInvert does). The read's failure is passed up.
FilterResult FindInkedBox(const PackedRows* rows, PixelRect* box);

// Writes width pixels of a packed row from pixel left on as bytes, 1 for
// black and 0 for white: eight pixels at a time.
void UnpackPackedRow(const uint8_t* bits, uint32_t left, uint32_t width, uint8_t* out);
// The same, one pixel at a time: the plain path the fast one is tested with.
void UnpackPackedRowPlain(const uint8_t* bits, uint32_t left, uint32_t width, uint8_t* out);

// The generic encoder's rows for the box (left, top, width, height) of a
// page of packed rows. The feed reads the page through crop, which must
// outlive it.
struct PackedCrop {
    const PackedRows* page;
    uint32_t left, top, width, height;
};
GenericRowFeed PackedCropFeed(const PackedCrop* crop);

#endif
