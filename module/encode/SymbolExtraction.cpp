// Symbol extraction in three steps.
//
// The scan walks the page in raster order over a scan copy that consumes
// every object it traces. An object within the size limits is a symbol: its
// rectangle is cleared in the scan and region copies (whatever else lies in
// it belongs to the symbol), its pixels in the symbol source are loaded into
// the class store, and it joins the class of equal size whose bitmap
// differs least, within MatchPercent, or founds a new class with those
// pixels as its bitmap. Other objects are traced again in the region copy,
// which still holds them, and erased from it and from the symbol source.
//
// During the scan the residue image holds only what may be dropped: 0 marks
// the pixels of noise objects and of difference blobs too small to keep,
// 255 everything else.
//
// At the end, classes of one occurrence leave the dictionary (unless they
// are retained). Then the residue is made from what the decoder will draw:
// the retained occurrences' class bitmaps XORed onto a white canvas (the
// spent scan copy), and
//
//     residue = dropped ? white : page XOR canvas.
//
// So the decoded page (canvas XOR residue) equals the page at every pixel
// that was not dropped, however the rectangles of occurrences and of other
// objects overlap. A document keeps one store for all its pages, so that
// classes are matched across pages by the same rules.
#include "encode/SymbolExtraction.h"
#include "base/ByteImage.h"
#include "encode/BaselineAlignment.h"
#include "encode/ObjectTracer.h"
#include "encode/SymbolClasses.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/SymbolExtraction";

namespace {

constexpr uint32_t kGrowStep = 1000;
constexpr uint8_t kWhite = 255;
constexpr uint8_t kDropped = 0; // in the residue during the scan
constexpr uint8_t kBlobDone = 64;

struct Extraction {
    const ByteImage* page;
    ByteImage* residue;
    ByteImage source; // symbols are loaded from it
    ByteImage scan;   // the raster scan consumes it; at the end, the canvas
    ByteImage region; // between two objects the same pixels as the scan copy
    SymbolClassStore* store;
    uint32_t pageNumber;
    ClassInstance* occurrences;
    uint32_t occurrenceCount, occurrenceRoom;
    // Difference of one occurrence from its class, for the blob clean-up.
    ByteImage diff;
    size_t diffBytes;
    uint32_t diffRows;
};

FilterResult AddOccurrence(Extraction& ex, const PixelRect& rect, uint32_t classIndex) {
    if (ex.occurrenceCount == ex.occurrenceRoom) {
        if (ex.occurrenceRoom > 0xFFFFFFFFu - kGrowStep) return FR_NO_MEMORY;
        void* grown = JBG2_REALLOC(ex.occurrences,
                                   ((size_t)ex.occurrenceRoom + kGrowStep) * sizeof(ClassInstance));
        if (grown == nullptr) return FR_NO_MEMORY;
        ex.occurrences = static_cast<ClassInstance*>(grown);
        ex.occurrenceRoom += kGrowStep;
    }
    ex.occurrences[ex.occurrenceCount++] = ClassInstance{rect, classIndex};
    return FR_SUCCESS;
}

// Marks as dropped the blobs of the occurrence's difference from its class
// that have fewer than diffMinPixels pixels. Blobs are 8-connected within
// the occurrence's rectangle.
FilterResult DropSmallDifferences(Extraction& ex, const PixelRect& rect, uint32_t model, int32_t w,
                                  int32_t h, uint32_t diffMinPixels) {
    size_t bytes = (size_t)(uint32_t)w * (uint32_t)h;
    if (bytes > ex.diffBytes) {
        void* grown = JBG2_REALLOC(ex.diff.pixels, bytes);
        if (grown == nullptr) return FR_NO_MEMORY;
        ex.diff.pixels = static_cast<uint8_t*>(grown);
        ex.diffBytes = bytes;
    }
    if ((uint32_t)h > ex.diffRows) {
        void* grown = JBG2_REALLOC(ex.diff.rows, (size_t)(uint32_t)h * sizeof(uint8_t*));
        if (grown == nullptr) return FR_NO_MEMORY;
        ex.diff.rows = static_cast<uint8_t**>(grown);
        ex.diffRows = (uint32_t)h;
    }
    ex.diff.width = (uint32_t)w;
    ex.diff.height = (uint32_t)h;
    const uint64_t* b = ClassBits(ex.store, model);
    uint32_t wordsPerRow = ex.store->classes[model].wordsPerRow;
    for (int32_t r = 0; r < h; ++r, b += wordsPerRow) {
        uint8_t* out = ex.diff.pixels + (size_t)r * (uint32_t)w;
        ex.diff.rows[r] = out;
        const uint8_t* a = ex.source.rows[rect.top + r] + rect.left;
        // 0 where exactly one of the two is black, else 255 (kWhite).
        for (int32_t c = 0; c < w; ++c)
            out[c] = (uint8_t)(((uint32_t)(a[c] == 0) ^ (uint32_t)ClassPixel(b, c)) - 1);
    }
    PixelRect bounds{0, 0, w, h};
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* row = ex.diff.rows[r];
        for (int32_t c = 0; c < w; ++c) {
            const void* differs = memchr(row + c, 0, (size_t)(w - c));
            if (differs == nullptr) break;
            c = (int32_t)(static_cast<const uint8_t*>(differs) - row);
            PixelRect box;
            uint32_t count = 0;
            FilterResult result = TraceObject(&ex.diff, &box, &bounds, c, r, &count);
            if (result != FR_SUCCESS) return result;
            bool drop = count < diffMinPixels;
            for (int32_t y = box.top; y <= box.bottom; ++y) {
                for (int32_t x = box.left; x <= box.right; ++x) {
                    if (ex.diff.rows[y][x] != kTraceMark) continue;
                    ex.diff.rows[y][x] = kBlobDone;
                    if (drop) ex.residue->rows[rect.top + y][rect.left + x] = kDropped;
                }
            }
        }
    }
    return FR_SUCCESS;
}

void ClearRect(ByteImage& image, const PixelRect& rect) {
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        memset(image.rows[y] + rect.left, kWhite, (size_t)(rect.right - rect.left));
    }
}

// Handles the object whose first pixel in raster order is (x, y).
FilterResult HandleObject(Extraction& ex, const ExtractionSettings& s, int32_t x, int32_t y) {
    PixelRect whole{0, 0, (int32_t)ex.page->width, (int32_t)ex.page->height};
    PixelRect box;
    uint32_t count = 0;
    FilterResult result = TraceAndClearObject(&ex.scan, &box, &whole, x, y, &count);
    if (result != FR_SUCCESS) return result;
    PixelRect rect{box.left, box.top, box.right + 1, box.bottom + 1};
    uint32_t w = (uint32_t)(rect.right - rect.left), h = (uint32_t)(rect.bottom - rect.top);
    bool symbol = s.minPixels <= count && count <= s.maxPixels && s.minWidth <= w &&
                  w <= s.maxWidth && s.minHeight <= h && h <= s.maxHeight;
    // Dots and specks of a picture stay in the residue whole.
    bool texture = (symbol || count <= s.noiseMaxPixels) && TextureMapCovers(s.texture, box);
    symbol = symbol && !texture;
    if (!symbol) {
        if (count > s.noiseMaxPixels || texture) {
            return EraseObject(&ex.region, &ex.source, &whole, x, y);
        }
        // Noise: gone from the copies, and marked as dropped in the residue.
        return TransferObject(&ex.region, &ex.source, ex.residue, &whole, x, y);
    }
    ClearRect(ex.scan, rect);
    ClearRect(ex.region, rect);
    result = ClassStoreLoadProbe(ex.store, &ex.source, rect);
    if (result != FR_SUCCESS) return result;
    uint32_t k = ClassStoreFind(ex.store, s.matchPercent);
    if (k == kNoClass) {
        result = ClassStoreAdd(ex.store, ex.pageNumber, &k);
        if (result != FR_SUCCESS) return result;
        return AddOccurrence(ex, rect, k);
    }
    result = AddOccurrence(ex, rect, k);
    if (result != FR_SUCCESS) return result;
    ClassStoreCount(ex.store, k, ex.pageNumber);
    if (s.diffMinPixels == 0) return FR_SUCCESS;
    return DropSmallDifferences(ex, rect, k, (int32_t)w, (int32_t)h, s.diffMinPixels);
}

FilterResult Scan(Extraction& ex, const ExtractionSettings& s) {
    uint32_t width = ex.page->width;
    for (uint32_t y = 0; y < ex.page->height; ++y) {
        const uint8_t* row = ex.scan.rows[y];
        uint32_t x = 0;
        while (x < width) {
            const void* ink = memchr(row + x, 0, width - x);
            if (ink == nullptr) break;
            x = (uint32_t)(static_cast<const uint8_t*>(ink) - row);
            FilterResult result = HandleObject(ex, s, (int32_t)x, (int32_t)y);
            if (result != FR_SUCCESS) return result;
            ++x;
        }
    }
    return FR_SUCCESS;
}

FilterResult Prepare(Extraction& ex, uint32_t width, uint32_t height) {
    FilterResult result = ByteImageAllocate(&ex.source, width, height, 0);
    if (result == FR_SUCCESS) result = ByteImageAllocate(&ex.scan, width, height, 0);
    if (result == FR_SUCCESS) result = ByteImageAllocate(&ex.region, width, height, 0);
    if (result != FR_SUCCESS) return result;
    for (uint32_t y = 0; y < height; ++y) {
        memset(ex.residue->rows[y], kWhite, width);
        memcpy(ex.source.rows[y], ex.page->rows[y], width);
        memcpy(ex.scan.rows[y], ex.page->rows[y], width);
        memcpy(ex.region.rows[y], ex.page->rows[y], width);
    }
    return FR_SUCCESS;
}

void Release(Extraction& ex) {
    ByteImageRelease(&ex.source);
    ByteImageRelease(&ex.scan);
    ByteImageRelease(&ex.region);
    JBG2_FREE(ex.occurrences);
    JBG2_FREE(ex.diff.pixels);
    JBG2_FREE(ex.diff.rows);
}

bool IsImage(const ByteImage* image, uint32_t width, uint32_t height) {
    return image != nullptr && image->rows != nullptr && image->width == width &&
           image->height == height;
}

bool ValidSettings(const ByteImage* page, const ByteImage* residue,
                   const ExtractionSettings* settings) {
    return settings != nullptr && IsImage(page, settings->width, settings->height) &&
           IsImage(residue, settings->width, settings->height) &&
           settings->minPixels <= settings->maxPixels && settings->matchPercent <= 100;
}

} // namespace

FilterResult ExtractPageSymbols(const ByteImage* page, ByteImage* residue,
                                const ExtractionSettings* settings, SymbolClassStore* store,
                                uint32_t pageNumber, ClassInstance** occurrences,
                                uint32_t* occurrenceCount, ByteImage* canvas) {
    if (!ValidSettings(page, residue, settings) || store == nullptr || occurrences == nullptr ||
        occurrenceCount == nullptr)
        return FR_INVALID_PARAMETER;
    *occurrences = nullptr;
    *occurrenceCount = 0;
    Extraction ex{};
    ex.page = page;
    ex.residue = residue;
    ex.store = store;
    ex.pageNumber = pageNumber;
    FilterResult result = Prepare(ex, settings->width, settings->height);
    if (result == FR_SUCCESS) result = Scan(ex, *settings);
    if (result == FR_SUCCESS) {
        *occurrences = ex.occurrences;
        *occurrenceCount = ex.occurrenceCount;
        ex.occurrences = nullptr;
        if (canvas != nullptr) {
            *canvas = ex.scan;
            ex.scan = ByteImage{};
        }
    }
    Release(ex);
    return result;
}

void MakeResidue(const ByteImage* page, ByteImage* residue, ByteImage* canvas,
                 const SymbolClassStore* store, const ClassInstance* occurrences,
                 uint32_t occurrenceCount) {
    uint32_t width = page->width, height = page->height;
    for (uint32_t y = 0; y < height; ++y) memset(canvas->rows[y], 0, width);
    for (uint32_t i = 0; i < occurrenceCount; ++i) {
        const PixelRect& at = occurrences[i].rect;
        uint32_t k = occurrences[i].classIndex;
        // In locals: the byte stores below could otherwise alias the record.
        int32_t w = store->classes[k].width, h = store->classes[k].height;
        uint32_t wordsPerRow = store->classes[k].wordsPerRow;
        const uint64_t* from = ClassBits(store, k);
        for (int32_t r = 0; r < h; ++r, from += wordsPerRow) {
            uint8_t* to = canvas->rows[at.top + r] + at.left;
            for (int32_t c = 0; c < w; ++c) to[c] ^= (uint8_t)ClassPixel(from, c);
        }
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = page->rows[y];
        const uint8_t* drawn = canvas->rows[y];
        uint8_t* out = residue->rows[y];
        for (uint32_t x = 0; x < width; ++x) {
            bool flip = (in[x] == 0) != (drawn[x] != 0);
            out[x] = out[x] != kDropped && flip ? 0 : kWhite;
        }
    }
}

uint32_t KeepDrawnOccurrences(const SymbolClassStore* store, ClassInstance* occurrences,
                              uint32_t occurrenceCount, bool retainSingletons) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < occurrenceCount; ++i) {
        if (!retainSingletons && store->classes[occurrences[i].classIndex].occurrences < 2)
            continue;
        occurrences[kept++] = occurrences[i];
    }
    return kept;
}

FilterResult ExtractSymbols(const ByteImage* page, ByteImage* residue,
                            const ExtractionSettings* settings, HeightClass** heightClasses,
                            uint32_t* heightClassCount, SymbolInstance** instances,
                            uint32_t* instanceCount) {
    if (!ValidSettings(page, residue, settings) || heightClasses == nullptr ||
        heightClassCount == nullptr || instances == nullptr || instanceCount == nullptr)
        return FR_INVALID_PARAMETER;
    *heightClasses = nullptr;
    *heightClassCount = 0;
    *instances = nullptr;
    *instanceCount = 0;

    SymbolClassStore store;
    ClassStoreInit(&store);
    ClassInstance* occurrences = nullptr;
    uint32_t occurrenceCount = 0;
    ByteImage canvas{};
    uint32_t* kept = nullptr;
    FilterResult result = ExtractPageSymbols(page, residue, settings, &store, 1, &occurrences,
                                             &occurrenceCount, &canvas);
    if (result == FR_SUCCESS) {
        AlignmentPage aligned{occurrences, occurrenceCount, settings->width, settings->height};
        result = AlignClasses(&store, &aligned, 1);
    }
    if (result == FR_SUCCESS) {
        bool retain = (settings->flags & kExtractionFlagMask) == kRetainSingletons;
        occurrenceCount = KeepDrawnOccurrences(&store, occurrences, occurrenceCount, retain);
        MakeResidue(page, residue, &canvas, &store, occurrences, occurrenceCount);
        // The retained classes in their order.
        uint32_t keptCount = 0;
        if (store.count != 0) {
            kept = static_cast<uint32_t*>(JBG2_ALLOC(store.count, sizeof(uint32_t)));
            if (kept == nullptr) result = FR_NO_MEMORY;
        }
        for (uint32_t k = 0; k < store.count && result == FR_SUCCESS; ++k) {
            if (retain || store.classes[k].occurrences > 1) kept[keptCount++] = k;
        }
        if (result == FR_SUCCESS && keptCount != 0) {
            result = PrepareDictionary(heightClasses, heightClassCount, &store, kept, keptCount,
                                       instances, instanceCount, occurrences, occurrenceCount);
        }
    }
    if (result != FR_SUCCESS) {
        ReleasePreparedDictionary(heightClasses, heightClassCount, instances, instanceCount);
    }
    JBG2_FREE(kept);
    JBG2_FREE(occurrences);
    ByteImageRelease(&canvas);
    ClassStoreRelease(&store);
    return result;
}
