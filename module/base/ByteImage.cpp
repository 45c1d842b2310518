#include "base/ByteImage.h"

static constexpr wchar_t kSourceTag[] = L"module/base/ByteImage";

FilterResult ByteImageAllocate(ByteImage* image, uint32_t width, uint32_t height, uint8_t fill) {
    *image = ByteImage{};
    uint64_t bytes = (uint64_t)width * height;
    uint64_t arrayBytes = (uint64_t)height * sizeof(uint8_t*);
    if (bytes > kMaxBlockBytes || arrayBytes > kMaxBlockBytes) return FR_NO_MEMORY;
    auto* pixels = static_cast<uint8_t*>(JBG2_ALLOC(height, width));
    if (pixels == nullptr) return FR_NO_MEMORY;
    auto** rows = static_cast<uint8_t**>(JBG2_ALLOC(height, sizeof(uint8_t*)));
    if (rows == nullptr) {
        JBG2_FREE(pixels);
        return FR_NO_MEMORY;
    }
    if (fill != 0) KernelFill(pixels, fill, (size_t)bytes);
    for (uint32_t i = 0; i < height; ++i) rows[i] = pixels + (size_t)i * width;
    image->rows = rows;
    image->pixels = pixels;
    image->width = width;
    image->height = height;
    return FR_SUCCESS;
}

void ByteImageRelease(ByteImage* image) {
    if (image->pixels != nullptr) JBG2_FREE(image->pixels);
    if (image->rows != nullptr) JBG2_FREE(image->rows);
    *image = ByteImage{};
}
