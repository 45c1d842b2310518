#include "base/ByteImage.h"

static constexpr wchar_t kSourceTag[] = L"module/base/ByteImage";

// The image with its pixels cleared (fill 0), set to fill, or left as they
// come (filled false).
static FilterResult Allocate(ByteImage* image, uint32_t width, uint32_t height, bool filled,
                             uint8_t fill) {
    *image = ByteImage{};
    uint64_t bytes = (uint64_t)width * height;
    uint64_t arrayBytes = (uint64_t)height * sizeof(uint8_t*);
    if (bytes > kMaxBlockBytes || arrayBytes > kMaxBlockBytes) return FR_NO_MEMORY;
    // Only a fill of 0 is left to the kernel's clearing: any other is
    // written once, here.
    auto* pixels = static_cast<uint8_t*>(filled && fill == 0 ? JBG2_ALLOC(height, width)
                                                             : JBG2_ALLOC_UNCLEARED(height, width));
    if (pixels == nullptr) return FR_NO_MEMORY;
    // Every row pointer is set below.
    auto** rows = static_cast<uint8_t**>(JBG2_ALLOC_UNCLEARED(height, sizeof(uint8_t*)));
    if (rows == nullptr) {
        JBG2_FREE(pixels);
        return FR_NO_MEMORY;
    }
    if (filled && fill != 0) KernelFill(pixels, fill, (size_t)bytes);
    for (uint32_t i = 0; i < height; ++i) rows[i] = pixels + (size_t)i * width;
    image->rows = rows;
    image->pixels = pixels;
    image->width = width;
    image->height = height;
    return FR_SUCCESS;
}

FilterResult ByteImageAllocate(ByteImage* image, uint32_t width, uint32_t height, uint8_t fill) {
    return Allocate(image, width, height, true, fill);
}

FilterResult ByteImageAllocateUnfilled(ByteImage* image, uint32_t width, uint32_t height) {
    return Allocate(image, width, height, false, 0);
}

void ByteImageRelease(ByteImage* image) {
    if (image->pixels != nullptr) JBG2_FREE(image->pixels);
    if (image->rows != nullptr) JBG2_FREE(image->rows);
    *image = ByteImage{};
}
