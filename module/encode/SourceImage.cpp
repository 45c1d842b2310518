#include "encode/SourceImage.h"
#include "base/ByteImage.h"
#include "base/StopRequest.h"
#include "encode/PixelWords_inl.h"

#include <string.h>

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
    // Every row is unpacked below before anything reads it.
    if (result == FR_SUCCESS) result = ByteImageAllocateUnfilled(image, width, height);
    // Orientation 1 stores the top row first; otherwise the bottom row is
    // the toolkit's row 0.
    bool topDown = bitmap->orientation == 1;
    for (uint32_t i = 0; result == FR_SUCCESS && i < height; ++i) {
        if ((result = UnlessStopped(result)) != FR_SUCCESS) break;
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

// The eight pixels of a packed byte as eight bytes, pixel 0 (bit 7) first.
static constexpr SpreadTable kSpread = MakeSpreadTable(true);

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
