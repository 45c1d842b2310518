#include "encode/SourceImage.h"
#include "base/ByteImage.h"
#include "base/StopRequest.h"
#include "encode/PixelWords_inl.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/SourceImage";

// Row y of the picture through the toolkit into the packed row, 1 black,
// the bits past the width cleared.
static FilterResult ReadPackedRow(void* context, uint32_t y, const uint8_t** bits) {
    SourceRows* source = static_cast<SourceRows*>(context);
    SaveRequest* request = source->request;
    uint32_t width = source->rows.width, height = source->rows.height;
    uint32_t toolkitRow = source->topDown ? y : height - 1 - y;
    FilterResult result = request->rowSourceRead(
        request->bitmap, &source->description, source->rowBuffer, toolkitRow, 1, request->stateWord,
        request->passThrough1, request->passThrough2, source->handle);
    if (result != FR_SUCCESS) return result;
    uint32_t bytes = (uint32_t)(((uint64_t)width + 7) / 8);
    // With polarity 0 a 1 bit is black already; with polarity 1 a 0 bit is.
    uint8_t* __restrict to = source->bits;
    const uint8_t* __restrict from = source->rowBuffer;
    if (source->polarity) {
        for (uint32_t i = 0; i < bytes; ++i) to[i] = (uint8_t)~from[i];
    } else if (bytes != 0) {
        memcpy(to, from, bytes);
    }
    if (width % 8 != 0) to[bytes - 1] &= (uint8_t)(0xFF00u >> (width % 8));
    *bits = source->bits;
    return FR_SUCCESS;
}

// The row source begun and the bitmap's description taken; the packed row
// is allocated only when packed is set.
static FilterResult BeginReading(SaveRequest* request, SourceRows* source, bool packed) {
    *source = SourceRows{};
    if (request->bitsPerPixel != 1) return FR_INVALID_BPP;
    ToolkitBitmap* bitmap = request->bitmap;
    if (bitmap == nullptr || request->rowSourceBegin == nullptr ||
        request->rowSourceRead == nullptr || request->rowSourceEnd == nullptr)
        return FR_INVALID_PARAMETER;

    source->request = request;
    FilterResult result = request->rowSourceBegin(
        bitmap, &source->description, request->bitsPerPixel, &request->stateWord,
        &source->rowBuffer, 1, request->passThrough1, request->passThrough2, &source->handle);
    if (result != FR_SUCCESS) return result;
    source->open = true;

    // A palette whose entry 0 is black means 0 bits are black.
    const uint8_t* palette = source->description.palette;
    source->polarity = palette != nullptr && source->description.paletteEntries > 0 &&
                               palette[0] == 0 && palette[1] == 0 && palette[2] == 0
                           ? 1
                           : 0;
    uint32_t width = source->description.width, height = source->description.height;
    if (source->rowBuffer == nullptr && width != 0 && height != 0) result = FR_INVALID_PARAMETER;
    // Orientation 1 stores the top row first; otherwise the bottom row is
    // the toolkit's row 0.
    source->topDown = bitmap->orientation == 1;
    if (result == FR_SUCCESS && packed) {
        // Written whole by every read before it is handed out; the padding
        // stays clear.
        uint64_t bytes = ((uint64_t)width + 7) / 8 + kPackedRowPad;
        source->bits = static_cast<uint8_t*>(JBG2_ALLOC(1, (size_t)bytes));
        if (source->bits == nullptr) result = FR_NO_MEMORY;
    }
    source->rows = PackedRows{width, height, source, ReadPackedRow};
    if (result != FR_SUCCESS) SourceRowsClose(source);
    return result;
}

FilterResult SourceRowsOpen(SaveRequest* request, SourceRows* source) {
    return BeginReading(request, source, true);
}

void SourceRowsClose(SourceRows* source) {
    if (source->bits != nullptr) JBG2_FREE(source->bits);
    if (source->open) {
        SaveRequest* request = source->request;
        request->rowSourceEnd(request->bitmap, &source->description, &request->stateWord,
                              &source->rowBuffer, &source->handle);
    }
    *source = SourceRows{};
}

FilterResult ReadPackedSourceImage(SaveRequest* request, PackedImage* image) {
    *image = PackedImage{};
    SourceRows source;
    FilterResult result = SourceRowsOpen(request, &source);
    if (result != FR_SUCCESS) return result;
    result = PackedImageAllocate(image, source.rows.width, source.rows.height);
    for (uint32_t y = 0; result == FR_SUCCESS && y < source.rows.height; ++y) {
        if ((result = UnlessStopped(result)) != FR_SUCCESS) break;
        const uint8_t* bits = nullptr;
        result = source.rows.read(source.rows.context, y, &bits);
        if (result == FR_SUCCESS)
            memcpy(image->bits + (size_t)y * image->stride, bits, image->stride);
    }
    if (result != FR_SUCCESS) PackedImageRelease(image);
    SourceRowsClose(&source);
    return result;
}

FilterResult ReadSourceImage(SaveRequest* request, ByteImage* image) {
    *image = ByteImage{};
    SourceRows source;
    FilterResult result = BeginReading(request, &source, false);
    if (result != FR_SUCCESS) return result;
    uint32_t width = source.rows.width, height = source.rows.height;
    // Every row is unpacked below before anything reads it.
    result = ByteImageAllocateUnfilled(image, width, height);
    for (uint32_t i = 0; result == FR_SUCCESS && i < height; ++i) {
        if ((result = UnlessStopped(result)) != FR_SUCCESS) break;
        uint32_t toolkitRow = source.topDown ? i : height - 1 - i;
        result = request->rowSourceRead(request->bitmap, &source.description, source.rowBuffer,
                                        toolkitRow, 1, request->stateWord, request->passThrough1,
                                        request->passThrough2, source.handle);
        if (result == FR_SUCCESS)
            UnpackBitRow(source.rowBuffer, image->rows[i], width, source.polarity);
    }
    if (result != FR_SUCCESS) ByteImageRelease(image);
    SourceRowsClose(&source);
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
