// Symbol extraction in three steps.
//
// The scan walks the page in raster order over a scan copy that consumes
// every object it traces. An object within the size limits is a symbol: its
// rectangle is cleared in the scan and region copies (whatever else lies in
// it belongs to the symbol) and it joins the class of equal size whose
// pixels in the symbol source differ least, within MatchPercent, or founds a
// new class. Other objects are traced again in the region copy, which still
// holds them, and erased from it and from the symbol source.
//
// During the scan the residue image holds only what may be dropped: 0 marks
// the pixels of noise objects and of difference blobs too small to keep,
// 255 everything else.
//
// At the end, classes of one occurrence leave the dictionary (unless they
// are retained) and their rectangles are erased from the symbol source. Then
// the residue is made from what the decoder will draw: the retained
// occurrences' bitmaps, cut from the final symbol source, XORed onto a white
// canvas (the spent scan copy), and
//
//     residue = dropped ? white : page XOR canvas.
//
// So the decoded page (canvas XOR residue) equals the page at every pixel
// that was not dropped, however the rectangles of occurrences, of dropped
// classes and of other objects overlap.
#include "encode/SymbolExtraction.h"
#include "base/ByteImage.h"
#include "encode/ObjectTracer.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/SymbolExtraction";

namespace {

constexpr uint32_t kGrowStep = 1000;
constexpr uint32_t kSizeBucketBits = 12;
constexpr uint32_t kSizeBuckets = 1u << kSizeBucketBits;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint8_t kWhite = 255;
constexpr uint8_t kDropped = 0; // in the residue during the scan
constexpr uint8_t kBlobDone = 64;

// Occurrence count of a class, and the next class in its size bucket.
struct ClassTally {
    uint32_t count;
    uint32_t nextSameSize;
};

struct Extraction {
    const ByteImage* page;
    ByteImage* residue;
    ByteImage source; // symbols are cut from it
    ByteImage scan;   // the raster scan consumes it; at the end, the canvas
    ByteImage region; // between two objects the same pixels as the scan copy
    SymbolClass* classes;
    ClassTally* tallies;
    uint32_t classCount, classRoom;
    ClassInstance* occurrences;
    uint32_t occurrenceCount, occurrenceRoom;
    // Classes by size: first and last class of each bucket, in class order.
    uint32_t* bucketFirst;
    uint32_t* bucketLast;
    // Difference of one occurrence from its class, for the blob clean-up.
    ByteImage diff;
    size_t diffBytes;
    uint32_t diffRows;
};

uint32_t SizeBucket(int32_t w, int32_t h) {
    return ((uint32_t)w * 0x9E3779B1u ^ (uint32_t)h * 0x85EBCA77u) >> (32 - kSizeBucketBits);
}

// The class-match limit (w * h * MatchPercent) / 100 as a signed 32-bit
// value, computed without overflow: exact wherever the quotient fits, and
// wrapped to 32 bits where it does not.
int64_t MatchLimit(uint64_t area, uint32_t matchPercent) {
    uint64_t quotient = area * matchPercent / 100;
    if (quotient <= 0x7FFFFFFFu) return (int64_t)quotient;
    return (int32_t)(uint32_t)quotient;
}

FilterResult Grow(void** block, uint32_t room, size_t entrySize) {
    void* grown = JBG2_REALLOC(*block, ((size_t)room + kGrowStep) * entrySize);
    if (grown == nullptr) return FR_NO_MEMORY;
    *block = grown;
    return FR_SUCCESS;
}

FilterResult AddClass(Extraction& ex, const PixelRect& rect, int32_t w, int32_t h) {
    if (ex.classCount == ex.classRoom) {
        FilterResult result =
            Grow(reinterpret_cast<void**>(&ex.classes), ex.classRoom, sizeof(SymbolClass));
        if (result == FR_SUCCESS) {
            result = Grow(reinterpret_cast<void**>(&ex.tallies), ex.classRoom, sizeof(ClassTally));
        }
        if (result != FR_SUCCESS) return result;
        ex.classRoom += kGrowStep;
    }
    uint32_t k = ex.classCount++;
    ex.classes[k] = SymbolClass{rect, w, h};
    ex.tallies[k] = ClassTally{1, kNone};
    uint32_t bucket = SizeBucket(w, h);
    if (ex.bucketFirst[bucket] == kNone) {
        ex.bucketFirst[bucket] = k;
    } else {
        ex.tallies[ex.bucketLast[bucket]].nextSameSize = k;
    }
    ex.bucketLast[bucket] = k;
    return FR_SUCCESS;
}

FilterResult AddOccurrence(Extraction& ex, const PixelRect& rect, uint32_t classIndex) {
    if (ex.occurrenceCount == ex.occurrenceRoom) {
        FilterResult result = Grow(reinterpret_cast<void**>(&ex.occurrences), ex.occurrenceRoom,
                                   sizeof(ClassInstance));
        if (result != FR_SUCCESS) return result;
        ex.occurrenceRoom += kGrowStep;
    }
    ex.occurrences[ex.occurrenceCount++] = ClassInstance{rect, classIndex};
    return FR_SUCCESS;
}

// Pixels in which two w x h rectangles of the symbol source differ; stops
// counting once the count passes cap and then returns cap + 1.
uint64_t CountDifferences(const ByteImage& source, const PixelRect& a, const PixelRect& b,
                          int32_t w, int32_t h, uint64_t cap) {
    uint64_t differences = 0;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* rowA = source.rows[a.top + r] + a.left;
        const uint8_t* rowB = source.rows[b.top + r] + b.left;
        for (int32_t c = 0; c < w; ++c) differences += (rowA[c] == 0) != (rowB[c] == 0);
        if (differences > cap) return cap + 1;
    }
    return differences;
}

// The class of size w x h whose representative differs least from rect,
// within the limit and in fewer than all pixels; the lowest index among
// equals. kNone when no class qualifies.
uint32_t FindClass(const Extraction& ex, const PixelRect& rect, int32_t w, int32_t h,
                   uint32_t matchPercent) {
    uint64_t area = (uint64_t)(uint32_t)w * (uint32_t)h;
    int64_t limit = MatchLimit(area, matchPercent);
    if (limit < 0 || area == 0) return kNone;
    uint64_t best = area;
    uint32_t found = kNone;
    for (uint32_t k = ex.bucketFirst[SizeBucket(w, h)]; k != kNone;
         k = ex.tallies[k].nextSameSize) {
        const SymbolClass& candidate = ex.classes[k];
        if (candidate.width != w || candidate.height != h) continue;
        uint64_t cap = best - 1 < (uint64_t)limit ? best - 1 : (uint64_t)limit;
        uint64_t d = CountDifferences(ex.source, rect, candidate.rect, w, h, cap);
        if (d <= cap) {
            best = d;
            found = k;
            if (d == 0) break;
        }
    }
    return found;
}

// Marks as dropped the blobs of the occurrence's difference from its class
// that have fewer than diffMinPixels pixels. Blobs are 8-connected within
// the occurrence's rectangle.
FilterResult DropSmallDifferences(Extraction& ex, const PixelRect& rect, const PixelRect& model,
                                  int32_t w, int32_t h, uint32_t diffMinPixels) {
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
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* out = ex.diff.pixels + (size_t)r * (uint32_t)w;
        ex.diff.rows[r] = out;
        const uint8_t* a = ex.source.rows[rect.top + r] + rect.left;
        const uint8_t* b = ex.source.rows[model.top + r] + model.left;
        // 0 where exactly one of the two is black, else 255 (kWhite).
        for (int32_t c = 0; c < w; ++c)
            out[c] = (uint8_t)(((uint32_t)(a[c] == 0) ^ (uint32_t)(b[c] == 0)) - 1);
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
    uint32_t k = FindClass(ex, rect, (int32_t)w, (int32_t)h, s.matchPercent);
    if (k == kNone) {
        result = AddClass(ex, rect, (int32_t)w, (int32_t)h);
        if (result != FR_SUCCESS) return result;
        return AddOccurrence(ex, rect, ex.classCount - 1);
    }
    result = AddOccurrence(ex, rect, k);
    if (result != FR_SUCCESS) return result;
    ex.tallies[k].count++;
    if (s.diffMinPixels == 0) return FR_SUCCESS;
    return DropSmallDifferences(ex, rect, ex.classes[k].rect, (int32_t)w, (int32_t)h,
                                s.diffMinPixels);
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

// Keeps the classes with more than one occurrence (all, with
// RetainSingletons), renumbered densely in their order, and the occurrences
// of kept classes in their order. Dropped classes are erased from the symbol
// source.
void RetainClasses(Extraction& ex, bool retainSingletons) {
    if (retainSingletons) return;
    uint32_t kept = 0;
    for (uint32_t k = 0; k < ex.classCount; ++k) {
        if (ex.tallies[k].count > 1) {
            ex.classes[kept] = ex.classes[k];
            ex.tallies[k].nextSameSize = kept++; // from here on: the new index
        } else {
            ClearRect(ex.source, ex.classes[k].rect);
            ex.tallies[k].nextSameSize = kNone;
        }
    }
    ex.classCount = kept;
    uint32_t occurrences = 0;
    for (uint32_t i = 0; i < ex.occurrenceCount; ++i) {
        uint32_t index = ex.tallies[ex.occurrences[i].classIndex].nextSameSize;
        if (index == kNone) continue;
        ex.occurrences[occurrences].rect = ex.occurrences[i].rect;
        ex.occurrences[occurrences++].classIndex = index;
    }
    ex.occurrenceCount = occurrences;
}

// Draws what the text region will draw onto the spent scan copy (0 white,
// 1 black), then makes the residue from it and the page.
void MakeResidue(Extraction& ex) {
    uint32_t width = ex.page->width, height = ex.page->height;
    ByteImage& canvas = ex.scan;
    for (uint32_t y = 0; y < height; ++y) memset(canvas.rows[y], 0, width);
    for (uint32_t i = 0; i < ex.occurrenceCount; ++i) {
        const PixelRect& at = ex.occurrences[i].rect;
        const SymbolClass& model = ex.classes[ex.occurrences[i].classIndex];
        // In locals: the byte stores below could otherwise alias the record.
        int32_t w = model.width, h = model.height;
        for (int32_t r = 0; r < h; ++r) {
            const uint8_t* from = ex.source.rows[model.rect.top + r] + model.rect.left;
            uint8_t* to = canvas.rows[at.top + r] + at.left;
            for (int32_t c = 0; c < w; ++c) to[c] ^= from[c] == 0;
        }
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* page = ex.page->rows[y];
        const uint8_t* drawn = canvas.rows[y];
        uint8_t* out = ex.residue->rows[y];
        for (uint32_t x = 0; x < width; ++x) {
            bool flip = (page[x] == 0) != (drawn[x] != 0);
            out[x] = out[x] != kDropped && flip ? 0 : kWhite;
        }
    }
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
    ex.classes = static_cast<SymbolClass*>(JBG2_ALLOC(kGrowStep, sizeof(SymbolClass)));
    ex.tallies = static_cast<ClassTally*>(JBG2_ALLOC(kGrowStep, sizeof(ClassTally)));
    ex.occurrences = static_cast<ClassInstance*>(JBG2_ALLOC(kGrowStep, sizeof(ClassInstance)));
    ex.bucketFirst = static_cast<uint32_t*>(JBG2_ALLOC(2 * kSizeBuckets, sizeof(uint32_t)));
    if (ex.classes == nullptr || ex.tallies == nullptr || ex.occurrences == nullptr ||
        ex.bucketFirst == nullptr)
        return FR_NO_MEMORY;
    ex.classRoom = ex.occurrenceRoom = kGrowStep;
    ex.bucketLast = ex.bucketFirst + kSizeBuckets;
    memset(ex.bucketFirst, 0xFF, kSizeBuckets * sizeof(uint32_t));
    return FR_SUCCESS;
}

void Release(Extraction& ex) {
    ByteImageRelease(&ex.source);
    ByteImageRelease(&ex.scan);
    ByteImageRelease(&ex.region);
    JBG2_FREE(ex.classes);
    JBG2_FREE(ex.tallies);
    JBG2_FREE(ex.occurrences);
    JBG2_FREE(ex.bucketFirst);
    JBG2_FREE(ex.diff.pixels);
    JBG2_FREE(ex.diff.rows);
}

bool IsImage(const ByteImage* image, uint32_t width, uint32_t height) {
    return image != nullptr && image->rows != nullptr && image->width == width &&
           image->height == height;
}

} // namespace

FilterResult ExtractSymbols(const ByteImage* page, ByteImage* residue,
                            const ExtractionSettings* settings, HeightClass** heightClasses,
                            uint32_t* heightClassCount, SymbolInstance** instances,
                            uint32_t* instanceCount) {
    if (settings == nullptr || !IsImage(page, settings->width, settings->height) ||
        !IsImage(residue, settings->width, settings->height) || heightClasses == nullptr ||
        heightClassCount == nullptr || instances == nullptr || instanceCount == nullptr ||
        settings->minPixels > settings->maxPixels || settings->matchPercent > 100)
        return FR_INVALID_PARAMETER;
    *heightClasses = nullptr;
    *heightClassCount = 0;
    *instances = nullptr;
    *instanceCount = 0;

    Extraction ex{};
    ex.page = page;
    ex.residue = residue;
    FilterResult result = Prepare(ex, settings->width, settings->height);
    if (result == FR_SUCCESS) result = Scan(ex, *settings);
    if (result == FR_SUCCESS) {
        RetainClasses(ex, (settings->flags & kExtractionFlagMask) == kRetainSingletons);
        MakeResidue(ex);
        if (ex.classCount != 0) {
            result = PrepareDictionary(heightClasses, heightClassCount, &ex.source, ex.classes,
                                       ex.classCount, instances, instanceCount, ex.occurrences,
                                       ex.occurrenceCount);
        }
    }
    if (result != FR_SUCCESS) {
        ReleasePreparedDictionary(heightClasses, heightClassCount, instances, instanceCount);
    }
    Release(ex);
    return result;
}
