#include "encode/SourceImage.h"
#include "base/ByteImage.h"
#include "encode/ObjectTracer.h"

#include <string.h>

// Mark of an object that survives RemoveSmallObjects while the scan runs.
static constexpr uint8_t kKeepMark = 64;

FilterResult ReadSourceImage(SaveRequest* request, ByteImage* image) {
    *image = ByteImage{};
    if (request->bitsPerPixel != 1) return FR_INVALID_BPP;
    ToolkitBitmap* bitmap = request->bitmap;
    if (bitmap == nullptr || request->rowSourceBegin == nullptr ||
        request->rowSourceRead == nullptr || request->rowSourceEnd == nullptr)
        return FR_INVALID_PARAMETER;

    BitmapDescription description{};
    uint8_t* rowBuffer = nullptr;
    void* handle = nullptr;
    FilterResult result = request->rowSourceBegin(
        bitmap, &description, request->bitsPerPixel, &request->stateWord, &rowBuffer, 1,
        request->passThrough1, request->passThrough2, &handle);
    if (result != FR_SUCCESS) return result;

    // A palette whose entry 0 is black means 0 bits are black.
    const uint8_t* palette = description.palette;
    uint32_t polarity = palette != nullptr && description.paletteEntries > 0 && palette[0] == 0 &&
                                palette[1] == 0 && palette[2] == 0
                            ? 1
                            : 0;
    uint32_t width = description.width, height = description.height;
    if (rowBuffer == nullptr && width != 0 && height != 0) result = FR_INVALID_PARAMETER;
    if (result == FR_SUCCESS) result = ByteImageAllocate(image, width, height, 0);
    // Orientation 1 stores the top row first; otherwise the bottom row is
    // the toolkit's row 0.
    bool topDown = bitmap->orientation == 1;
    for (uint32_t i = 0; result == FR_SUCCESS && i < height; ++i) {
        uint32_t toolkitRow = topDown ? i : height - 1 - i;
        result = request->rowSourceRead(bitmap, &description, rowBuffer, toolkitRow, 1,
                                        request->stateWord, request->passThrough1,
                                        request->passThrough2, handle);
        if (result == FR_SUCCESS) UnpackBitRow(rowBuffer, image->rows[i], width, polarity);
    }
    if (result != FR_SUCCESS) ByteImageRelease(image);
    request->rowSourceEnd(bitmap, &description, &request->stateWord, &rowBuffer, &handle);
    return result;
}

namespace {

// The eight pixels of a packed byte as eight bytes, first pixel first in
// memory: 0xFF where the bit is 1, 0x00 where it is 0.
struct SpreadTable {
    uint64_t values[256];
};

constexpr SpreadTable MakeSpreadTable() {
    SpreadTable table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint64_t spread = 0;
        for (uint32_t bit = 0; bit < 8; ++bit) {
            if (byte >> (7 - bit) & 1) spread |= (uint64_t)0xFF << (8 * bit);
        }
        table.values[byte] = spread;
    }
    return table;
}

constexpr SpreadTable kSpread = MakeSpreadTable();
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "kSpread stores pixel 0 in the low byte");

} // namespace

void UnpackBitRow(const uint8_t* packed, uint8_t* out, uint32_t width, uint32_t polarity) {
    // With polarity 0 a 1 bit is black (0); with polarity 1 a 1 bit is white.
    uint8_t one = polarity ? 255 : 0;
    uint8_t zero = polarity ? 0 : 255;
    uint64_t flip = polarity ? 0 : ~(uint64_t)0;
    uint32_t full = width / 8;
    for (uint32_t i = 0; i < full; ++i) {
        uint64_t eight = kSpread.values[packed[i]] ^ flip;
        memcpy(out + 8 * (size_t)i, &eight, sizeof eight);
    }
    for (uint32_t x = 8 * full; x < width; ++x)
        out[x] = (packed[x / 8] >> (7 - x % 8) & 1) ? one : zero;
}

// Puts every pixel that holds from back to to.
static void ReplaceInBox(ByteImage* image, const PixelRect& box, uint8_t from, uint8_t to) {
    for (int32_t y = box.top; y <= box.bottom; ++y) {
        uint8_t* row = image->rows[y];
        for (int32_t x = box.left; x <= box.right; ++x) {
            if (row[x] == from) row[x] = to;
        }
    }
}

static void ReplaceEverywhere(ByteImage* image, uint8_t from, uint8_t to) {
    if (image->height == 0) return;
    PixelRect all{0, 0, (int32_t)image->width - 1, (int32_t)image->height - 1};
    ReplaceInBox(image, all, from, to);
}

FilterResult RemoveSmallObjects(ByteImage* image, uint32_t threshold) {
    if (threshold == 0) return FR_SUCCESS;
    // The tracer works in signed 32-bit positions.
    if (image->width > INT32_MAX || image->height > INT32_MAX) return FR_INVALID_PARAMETER;
    int32_t width = (int32_t)image->width, height = (int32_t)image->height;
    PixelRect bounds{0, 0, width, height};
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (image->rows[y][x] != 0) continue;
            PixelRect box;
            uint32_t count = 0;
            FilterResult traced = TraceObject(image, &box, &bounds, x, y, &count);
            if (traced != FR_SUCCESS) {
                // A half-traced object would be judged by part of its pixels:
                // give every object not yet erased back its black pixels.
                ReplaceEverywhere(image, kTraceMark, 0);
                ReplaceEverywhere(image, kKeepMark, 0);
                return traced;
            }
            ReplaceInBox(image, box, kTraceMark, count > threshold ? kKeepMark : 255);
        }
    }
    ReplaceEverywhere(image, kKeepMark, 0);
    return FR_SUCCESS;
}

FilterResult CropAndInvert(const ByteImage* image, ByteImage* cropped, PixelRect* rect) {
    *cropped = ByteImage{};
    uint32_t width = image->width, height = image->height;
    // Found box, inclusive; left > right while nothing is found.
    uint32_t left = width, right = 0, top = height, bottom = 0;
    bool found = false;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = image->rows[y];
        const void* first = memchr(row, 0, width);
        if (first == nullptr) continue;
        uint32_t firstX = (uint32_t)(static_cast<const uint8_t*>(first) - row);
        uint32_t lastX = width - 1;
        while (row[lastX] != 0) --lastX;
        if (firstX < left) left = firstX;
        if (lastX > right) right = lastX;
        if (!found) top = y;
        bottom = y;
        found = true;
    }
    if (!found) {
        *rect = PixelRect{(int32_t)width, (int32_t)height, -1, -1};
        return FR_SUCCESS;
    }
    uint32_t w = right - left + 1, h = bottom - top + 1;
    // Positions and sizes fit in 32 bits; the signed fields wrap for widths
    // past 2^31 and are read back unsigned.
    *rect = PixelRect{(int32_t)left, (int32_t)top, (int32_t)(right + 1), (int32_t)(bottom + 1)};
    FilterResult result = ByteImageAllocate(cropped, w, h, 0);
    if (result != FR_SUCCESS) return result;
    for (uint32_t i = 0; i < h; ++i) {
        const uint8_t* from = image->rows[top + i] + left;
        uint8_t* to = cropped->rows[i];
        for (uint32_t j = 0; j < w; ++j) to[j] = from[j] == 0;
    }
    return FR_SUCCESS;
}
