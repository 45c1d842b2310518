/*
 * Removes small black objects from a page and cuts out its inked box. Both removal functions trace
 * each object, then keep it if it has more pixels than the threshold or the texture map covers its
 * box. The byte version, where 0 is black, marks objects inside the image itself, while the packed
 * version traces on a copy and clears runs in the page. CropAndInvert also reads 0 as black but
 * hands back 1 for black, the form a generic region's image takes.
 */
#include "encode/ImageCleanup.h"
#include "base/ByteImage.h"
#include "base/StopRequest.h"
#include "encode/ObjectTracer.h"
#include "encode/TextureDetection.h"

#include <string.h>

// Mark of an object that survives RemoveSmallObjects while the scan runs.
static constexpr uint8_t kKeepMark = 64;

// Puts every pixel that holds from back to to.
static void ReplaceInBox(ByteImage* image, const PixelRect& box, uint8_t from, uint8_t to) {
    // The box's right and bottom edges are inclusive.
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

FilterResult RemoveSmallObjects(ByteImage* image, uint32_t threshold, const TextureMap* texture) {
    if (threshold == 0) return FR_SUCCESS;
    // The tracer works in signed 32-bit positions.
    if (image->width > INT32_MAX || image->height > INT32_MAX) return FR_INVALID_PARAMETER;
    int32_t width = (int32_t)image->width, height = (int32_t)image->height;
    PixelRect bounds{0, 0, width, height};
    for (int32_t y = 0; y < height; ++y) {
        // Kept objects still hold kKeepMark on this return, so the image must not be used
        // afterwards.
        if (StopRequested()) return FR_INTERRUPTED; // the page is given up
        for (int32_t x = 0; x < width; ++x) {
            // Objects already judged hold kKeepMark or 255, so their later rows do not start
            // another trace.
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
            // With a threshold of 10, an object of 10 pixels is erased unless texture covers it,
            // and one of 11 stays.
            bool keep = count > threshold || TextureMapCovers(texture, box);
            // No trace marks remain from earlier objects, so those inside the box belong to this
            // one, even where boxes overlap.
            ReplaceInBox(image, box, kTraceMark, keep ? kKeepMark : 255);
        }
    }
    ReplaceEverywhere(image, kKeepMark, 0);
    return FR_SUCCESS;
}

FilterResult RemoveSmallObjectsPacked(PackedImage* page, uint32_t threshold,
                                      const TextureMap* texture) {
    if (threshold == 0) return FR_SUCCESS;
    if (page->width > INT32_MAX || page->height > INT32_MAX) return FR_INVALID_PARAMETER;
    PackedImage untraced{};
    FilterResult result = PackedImageAllocate(&untraced, page->width, page->height);
    if (result != FR_SUCCESS) return result;
    // One block copy relies on both images having the same stride, as they have the same width.
    memcpy(untraced.bits, page->bits, page->stride * page->height);
    PackedRuns runs{};
    for (uint32_t y = 0; result == FR_SUCCESS && y < page->height; ++y) {
        if ((result = UnlessStopped(result)) != FR_SUCCESS) break;
        const uint8_t* row = untraced.bits + (size_t)y * untraced.stride;
        for (uint32_t x = PackedNextBlack(row, 0, page->width); x < page->width;
             x = PackedNextBlack(row, x + 1, page->width)) {
            PixelRect box;
            uint32_t count = 0;
            // Tracing touches only the copy. The page changes just by clearing whole objects, so a
            // failure or stop needs no undoing, though objects already cleared stay cleared.
            result = TracePackedObject(&untraced, (int32_t)x, (int32_t)y, &box, &count, &runs);
            if (result != FR_SUCCESS) break;
            if (count > threshold || TextureMapCovers(texture, box)) continue;
            for (uint32_t i = 0; i < runs.count; ++i) {
                const PackedRun& run = runs.runs[i];
                PackedClearRun(page->bits + (size_t)(uint32_t)run.y * page->stride,
                               (uint32_t)run.from, (uint32_t)run.to);
            }
        }
    }
    // The run list is reused from object to object and released once here, which every exit from
    // the loops reaches.
    PackedRunsRelease(&runs);
    PackedImageRelease(&untraced);
    return result;
}

FilterResult CropAndInvert(const ByteImage* image, ByteImage* cropped, PixelRect* rect) {
    *cropped = ByteImage{};
    uint32_t width = image->width, height = image->height;
    InkedBox inked(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        if (StopRequested()) return FR_INTERRUPTED;
        const uint8_t* row = image->rows[y];
        const void* first = memchr(row, 0, width);
        if (first == nullptr) continue;
        // The row holds a black pixel, so the search from the right ends at the latest on that
        // one. A width of 0 never gets here, as memchr then finds nothing.
        uint32_t lastX = width - 1;
        while (row[lastX] != 0) --lastX;
        // A row 255 255 0 255 0 255 adds first 2 and last 4.
        inked.Add(y, (uint32_t)(static_cast<const uint8_t*>(first) - row), lastX);
    }
    *rect = inked.Rect(width, height);
    // A page without black pixels is a success with an empty crop, so callers must check for that.
    if (!inked.found) return FR_SUCCESS;
    uint32_t left = inked.left, top = inked.top;
    // Both edges are inclusive, hence the + 1: left 2 and right 4 make a width of 3.
    uint32_t w = inked.right - left + 1, h = inked.bottom - top + 1;
    // Every pixel is written below.
    FilterResult result = ByteImageAllocateUnfilled(cropped, w, h);
    if (result != FR_SUCCESS) return result;
    for (uint32_t i = 0; i < h; ++i) {
        if (StopRequested()) return FR_INTERRUPTED; // the caller releases the crop
        const uint8_t* from = image->rows[top + i] + left;
        uint8_t* to = cropped->rows[i];
        // Any non-zero value counts as white and becomes 0.
        for (uint32_t j = 0; j < w; ++j) to[j] = from[j] == 0;
    }
    return FR_SUCCESS;
}
