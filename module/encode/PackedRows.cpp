/*
 * Holds pages at one bit per pixel and hands them out row by row through the PackedRows callback,
 * whether the source is a PackedImage read in place or a working image packed on demand.
 * FindInkedBox scans such rows for the extent of the black pixels, and PackedCropFeed unpacks a
 * box of them to bytes for the generic encoder. The run and search helpers work on single rows.
 * Readers depend on the bits past the width being 0.
 */
#include "encode/PackedRows.h"
#include "base/ByteImage.h"
#include "base/StopRequest.h"
#include "encode/PixelWords_inl.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/PackedRows";

FilterResult PackedImageAllocate(PackedImage* image, uint32_t width, uint32_t height) {
    *image = PackedImage{};
    // Computed in 64 bits so that neither the rounding up of the width nor the product with the
    // height wraps before the size is checked.
    uint64_t stride = ((uint64_t)width + 7) / 8;
    uint64_t bytes = stride * height + kPackedRowPad;
    if (bytes > kMaxBlockBytes) return FR_NO_MEMORY;
    image->bits = static_cast<uint8_t*>(JBG2_ALLOC(1, (size_t)bytes));
    if (image->bits == nullptr) return FR_NO_MEMORY;
    image->width = width;
    image->height = height;
    image->stride = (size_t)stride;
    return FR_SUCCESS;
}

void PackedImageRelease(PackedImage* image) {
    if (image->bits != nullptr) JBG2_FREE(image->bits);
    *image = PackedImage{};
}

static FilterResult ReadImageRow(void* context, uint32_t y, const uint8_t** bits) {
    const PackedImage* image = static_cast<const PackedImage*>(context);
    *bits = image->bits + (size_t)y * image->stride;
    return FR_SUCCESS;
}

PackedRows PackedImageRows(const PackedImage* image) {
    return PackedRows{image->width, image->height, const_cast<PackedImage*>(image), ReadImageRow};
}

uint32_t PackedNextBlack(const uint8_t* row, uint32_t x, uint32_t end) {
    while (x < end) {
        uint32_t shift = x & 7;
        // The word is loaded only on a byte boundary with 64 pixels left, so the load stays inside
        // the row. It is only compared with 0, so byte order does not matter.
        if (shift == 0 && end - x >= 64) {
            uint64_t word;
            memcpy(&word, row + x / 8, sizeof word);
            if (word == 0) {
                x += 64;
                continue;
            }
        }
        // Pixels before x are shifted out of the byte. For x = 10 and a second byte of 0x05, the
        // shift by 2 gives 0x14, whose three leading zeros put the next black pixel at 13.
        uint32_t bits = ((uint32_t)row[x / 8] << shift) & 0xFF; // pixel x in bit 7
        if (bits != 0) {
            x += (uint32_t)__builtin_clz(bits << 24);
            // The byte may hold black pixels beyond end, so the position found is clipped.
            return x < end ? x : end;
        }
        x += 8 - shift;
    }
    return end;
}

// The run's bits cleared, or set.
static void ChangeRun(uint8_t* row, uint32_t from, uint32_t to, bool set) {
    // Also keeps to - 1 below from wrapping when to is 0.
    if (from >= to) return;
    uint32_t first = from / 8, last = (to - 1) / 8;
    // The bits of the first and last bytes from the run's ends on.
    uint8_t head = (uint8_t)(0xFFu >> (from % 8));
    // For to = 11 the last pixel is bit 5 of byte 1, and the shift by 3 leaves 0xE0 in the low
    // byte.
    uint8_t tail = (uint8_t)(0xFF00u >> ((to - 1) % 8 + 1));
    // A run within one byte needs both limits at once: pixels 2 to 4 give 0x3F and 0xF8, which
    // meet in 0x38.
    if (first == last) head &= tail;
    if (set) {
        row[first] |= head;
    } else {
        row[first] &= (uint8_t)~head;
    }
    if (first == last) return;
    memset(row + first + 1, set ? 0xFF : 0, last - first - 1);
    if (set) {
        row[last] |= tail;
    } else {
        row[last] &= (uint8_t)~tail;
    }
}

void PackedClearRun(uint8_t* row, uint32_t from, uint32_t to) {
    ChangeRun(row, from, to, false);
}

void PackedSetRun(uint8_t* row, uint32_t from, uint32_t to) {
    ChangeRun(row, from, to, true);
}

void PackBlackRow(const uint8_t* row, uint32_t width, uint8_t* bits) {
    uint32_t x = 0;
    // Each group of eight pixel bytes becomes one packed byte with its first pixel in bit 7. A
    // width of 13 takes one group here and leaves five pixels to the loop below, which does not
    // touch the last three bits of byte 1.
    for (; x + 8 <= width; x += 8)
        bits[x / 8] |= PackByteOnes(BytesEqual(LoadPixels(row + x), 0) >> 7);
    for (; x < width; ++x)
        if (row[x] == 0) bits[x / 8] |= (uint8_t)(0x80 >> (x % 8));
}

static FilterResult PackWorkingRow(void* context, uint32_t y, const uint8_t** bits) {
    WorkingImageRows* view = static_cast<WorkingImageRows*>(context);
    const ByteImage* image = view->image;
    // PackBlackRow only ORs bits in, so without this the previous row's black pixels would show
    // through. The padding needs no clearing, as nothing is written there after the allocation.
    memset(view->buffer, 0, ((size_t)image->width + 7) / 8);
    PackBlackRow(image->rows[y], image->width, view->buffer);
    *bits = view->buffer;
    return FR_SUCCESS;
}

FilterResult WorkingImageRowsOpen(const ByteImage* image, WorkingImageRows* view) {
    *view = WorkingImageRows{};
    uint64_t bytes = ((uint64_t)image->width + 7) / 8 + kPackedRowPad;
    view->buffer = static_cast<uint8_t*>(JBG2_ALLOC(1, (size_t)bytes));
    if (view->buffer == nullptr) return FR_NO_MEMORY;
    view->image = image;
    // The rows keep the address of view as their context, so the view must stay where it is while
    // they are read.
    view->rows = PackedRows{image->width, image->height, view, PackWorkingRow};
    return FR_SUCCESS;
}

void WorkingImageRowsClose(WorkingImageRows* view) {
    if (view->buffer != nullptr) JBG2_FREE(view->buffer);
    *view = WorkingImageRows{};
}

// The rows of the page from the first with a black pixel to the last, and
// the leftmost and rightmost black pixels over them.
FilterResult FindInkedBox(const PackedRows* rows, PixelRect* box) {
    uint32_t width = rows->width, height = rows->height;
    uint32_t bytes = (uint32_t)(((uint64_t)width + 7) / 8);
    InkedBox inked(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        if (StopRequested()) return FR_INTERRUPTED;
        const uint8_t* bits = nullptr;
        FilterResult result = rows->read(rows->context, y, &bits);
        if (result != FR_SUCCESS) return result;
        uint32_t first = 0;
        while (first < bytes && bits[first] == 0) ++first;
        if (first == bytes) continue;
        // The row has a byte that is not 0, so the search backwards needs no bound. For the bytes
        // 00 14 20, first is 1 and last is 2: three leading zeros give pixel 11 on the left, and
        // five trailing zeros give 16 + 7 - 5 = 18 on the right.
        uint32_t last = bytes - 1;
        while (bits[last] == 0) --last;
        // The first pixel is bit 7: leading zeros count from the left.
        inked.Add(y, 8 * first + (uint32_t)__builtin_clz((uint32_t)bits[first] << 24),
                  8 * last + 7 - (uint32_t)__builtin_ctz(bits[last]));
    }
    *box = inked.Rect(width, height);
    return FR_SUCCESS;
}

// The eight pixels of a packed byte as eight bytes of 0 or 1, pixel 0
// (bit 7) first.
static constexpr SpreadTable kSpread = MakeSpreadTable(true);

void UnpackPackedRow(const uint8_t* bits, uint32_t left, uint32_t width, uint8_t* out) {
    const uint8_t* from = bits + left / 8;
    uint32_t shift = left % 8;
    uint32_t full = width / 8;
    // Output byte group i takes pixels left + 8i .. left + 8i + 7: the low
    // 8 - shift bits of from[i] and the high shift bits of from[i + 1],
    // which is read only when shift is not 0 (so never past the last
    // pixel's byte).
    if (shift == 0) {
        for (uint32_t i = 0; i < full; ++i)
            StorePixels(out + 8 * (size_t)i, kSpread.values[from[i]] & kByteOnes);
    } else {
        for (uint32_t i = 0; i < full; ++i) {
            // With a shift of 3, the bytes 0x1A and 0xC0 give 0xD0 and 0x06, joined as 0xD6; the
            // mask drops the bits of from[i] that were shifted past bit 7.
            uint32_t byte = (uint32_t)(from[i] << shift | from[i + 1] >> (8 - shift)) & 0xFF;
            StorePixels(out + 8 * (size_t)i, kSpread.values[byte] & kByteOnes);
        }
    }
    // The up to seven pixels left over are read one by one, so no byte beyond the last pixel's is
    // touched.
    for (uint32_t x = 8 * full; x < width; ++x) {
        uint32_t at = left + x;
        out[x] = bits[at / 8] >> (7 - at % 8) & 1;
    }
}

void UnpackPackedRowPlain(const uint8_t* bits, uint32_t left, uint32_t width, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x) {
        // The position is held in 64 bits, so left + x cannot wrap.
        uint64_t at = (uint64_t)left + x;
        out[x] = bits[at / 8] >> (7 - at % 8) & 1;
    }
}

static FilterResult FillCropRow(void* context, uint32_t y, uint8_t* pixels) {
    const PackedCrop* crop = static_cast<const PackedCrop*>(context);
    const uint8_t* bits = nullptr;
    FilterResult result = crop->page->read(crop->page->context, crop->top + y, &bits);
    // y counts from the top of the crop. The row is unpacked at once, since the page's pointer
    // holds only until its next read.
    if (result == FR_SUCCESS) UnpackPackedRow(bits, crop->left, crop->width, pixels);
    return result;
}

GenericRowFeed PackedCropFeed(const PackedCrop* crop) {
    return GenericRowFeed{const_cast<PackedCrop*>(crop), FillCropRow};
}
