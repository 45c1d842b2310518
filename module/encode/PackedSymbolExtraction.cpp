// Symbol extraction on packed planes, for a page read as packed rows: the
// same scan, classes, drops and residue as ExtractSymbols on a working image
// (the plain path tests hold it to), in a bit per pixel per plane instead
// of a byte per pixel. The working image's marks become three planes:
//
//     untraced   black pixels no object has taken yet (the scan's 0s)
//     source     the symbol source: the page less the objects that are no
//                symbols
//     dropped    the pixels that may be dropped (2 and 254), a row held
//                only once something on it is dropped: drops are rare
//
// An object is traced by clearing its bits in the untraced plane, and its
// runs are listed, so it needs no mark of its own: what the working image
// does with its 3s is done over the runs. After the scan the untraced plane
// is clear and serves as the canvas the kept occurrences are drawn on; the
// source is released, and the page is read once more for the residue:
//
//     residue = dropped ? white : page XOR canvas.
//
// Refined, the classes of three occurrences or more then take their
// majority bitmaps from the source before it is released, and where
// anything may be dropped the differences' drops are judged again against
// them: the scan keeps its noise drops apart for that.
//
// A document's page takes the scan alone, into the document's store, and
// keeps its drops as runs; its residue is made in its second pass, from
// the page read again, by the same drawing and XOR. Refined, it keeps its
// noise drops alone: the others are judged again in the second pass, when
// the classes hold the majority of their occurrences over the pages.
#include "base/ByteImage.h"
#include "base/StopRequest.h"
#include "encode/BaselineAlignment.h"
#include "encode/ClassMajority.h"
#include "encode/ObjectTracer.h"
#include "encode/SymbolClasses.h"
#include "encode/SymbolExtraction.h"
#include "encode/SymbolMatching_inl.h"
#include "encode/TextureDetection.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/PackedSymbolExtraction";

namespace {

// The dropped plane, row by row: a row is allocated (cleared) at its first
// drop; a row never allocated holds no drop.
struct DroppedRows {
    uint8_t** rows;
    uint32_t width, height;
};

FilterResult DroppedRowsPrepare(DroppedRows* plane, uint32_t width, uint32_t height) {
    *plane = DroppedRows{};
    plane->rows = static_cast<uint8_t**>(JBG2_ALLOC(height, sizeof(uint8_t*)));
    if (plane->rows == nullptr) return FR_NO_MEMORY;
    plane->width = width;
    plane->height = height;
    return FR_SUCCESS;
}

// Row y, allocated when it is not yet.
FilterResult DroppedRow(DroppedRows* plane, uint32_t y, uint8_t** row) {
    if (plane->rows[y] == nullptr) {
        plane->rows[y] =
            static_cast<uint8_t*>(JBG2_ALLOC(((size_t)plane->width + 7) / 8 + kPackedRowPad, 1));
        if (plane->rows[y] == nullptr) return FR_NO_MEMORY;
    }
    *row = plane->rows[y];
    return FR_SUCCESS;
}

void DroppedRowsRelease(DroppedRows* plane) {
    if (plane->rows != nullptr) {
        for (uint32_t y = 0; y < plane->height; ++y)
            if (plane->rows[y] != nullptr) JBG2_FREE(plane->rows[y]);
        JBG2_FREE(plane->rows);
    }
    *plane = DroppedRows{};
}

struct Planes {
    PackedImage untraced, source;
    DroppedRows dropped;
    // The noise drops alone, when the occurrences' drops are judged again
    // once their classes have their majority bitmaps (rows: null otherwise).
    DroppedRows noise;
    PackedRuns runs;      // of the object just traced
    PackedRuns belowRuns; // of the object below a mark (JoinMarkBelow)
    SymbolClassStore* store;
    uint32_t pageNumber; // the occurrences are tallied on
    ClassInstance* occurrences;
    uint32_t occurrenceCount, occurrenceRoom;
    DifferenceScratch difference;
    // The classes take their majority bitmaps (TakeMajorities, or a
    // document's between its passes): the noise drops are kept apart.
    bool majorities;
};

uint8_t* RowOf(const PackedImage& image, int32_t y) {
    return image.bits + (size_t)(uint32_t)y * image.stride;
}

FilterResult AddOccurrence(Planes& ex, const PixelRect& rect, uint32_t classIndex) {
    return AppendOccurrence(&ex.occurrences, &ex.occurrenceCount, &ex.occurrenceRoom, rect,
                            classIndex);
}

bool PlaneTouchesDropped(const void* marks, int32_t x, int32_t y) {
    const DroppedRows& dropped = *static_cast<const DroppedRows*>(marks);
    return TouchesDropped(
        dropped.width, dropped.height, x, y, [&dropped](uint32_t xx, uint32_t yy) {
            return dropped.rows[yy] != nullptr && PackedPixel(dropped.rows[yy], xx);
        });
}

// ExtractSymbols' clean-up of small difference blobs, dropped on the plane.
FilterResult DropSmallDifferences(Planes& ex, const PixelRect& rect, uint32_t model,
                                  uint32_t diffMinPixels, uint64_t mostKept, bool* accepted) {
    FilterResult result =
        JudgeDifferences(&ex.difference, &ex.source, ex.store, rect, model, diffMinPixels, mostKept,
                         PlaneTouchesDropped, &ex.dropped, accepted);
    if (result != FR_SUCCESS || !*accepted) return result;
    const ByteImage& diff = ex.difference.diff;
    for (uint32_t y = 0; y < diff.height; ++y) {
        uint8_t* dropped = nullptr;
        for (uint32_t x = 0; x < diff.width; ++x) {
            if (diff.rows[y][x] != kDifferenceDropped) continue;
            if (dropped == nullptr) {
                result = DroppedRow(&ex.dropped, (uint32_t)rect.top + y, &dropped);
                if (result != FR_SUCCESS) return result;
            }
            PackedSetRun(dropped, (uint32_t)rect.left + x, (uint32_t)rect.left + x + 1);
        }
    }
    return FR_SUCCESS;
}

// A mark just traced (inclusive box *box, *count pixels) and the object
// below it, when the two join: that object is traced too, and *box and
// *count become the two together. An object that does not join is given
// back to the untraced plane.
FilterResult JoinMarkBelow(Planes& ex, const ExtractionSettings& s, PixelRect* box,
                           uint32_t* count) {
    PixelRect area = MarkSearchArea(*box, ex.untraced.height);
    for (int32_t y = area.top; y < area.bottom; ++y) {
        uint8_t* row = RowOf(ex.untraced, y);
        uint32_t x = PackedNextBlack(row, (uint32_t)area.left, (uint32_t)area.right);
        if (x >= (uint32_t)area.right) continue;
        PixelRect below;
        uint32_t belowCount = 0;
        FilterResult result =
            TracePackedObject(&ex.untraced, (int32_t)x, y, &below, &belowCount, &ex.belowRuns);
        if (result != FR_SUCCESS || JoinsMark(s, *box, *count, below, belowCount, box, count))
            return result;
        for (uint32_t i = 0; i < ex.belowRuns.count; ++i) {
            const PackedRun& run = ex.belowRuns.runs[i];
            PackedSetRun(RowOf(ex.untraced, run.y), (uint32_t)run.from, (uint32_t)run.to);
        }
        return FR_SUCCESS;
    }
    return FR_SUCCESS;
}

// Handles the object whose first pixel in raster order is (x, y).
FilterResult HandleObject(Planes& ex, const ExtractionSettings& s, int32_t x, int32_t y) {
    PixelRect box;
    uint32_t count = 0;
    FilterResult result = TracePackedObject(&ex.untraced, x, y, &box, &count, &ex.runs);
    if (result != FR_SUCCESS) return result;
    ObjectKind kind = JudgeObject(s, box, count);
    if (MayBeMark(kind, box) && (result = JoinMarkBelow(ex, s, &box, &count)) != FR_SUCCESS)
        return result;
    PixelRect rect{box.left, box.top, box.right + 1, box.bottom + 1};
    if (!kind.symbol) {
        // Gone from the symbol source; noise is marked as dropped, unless
        // it touches a pixel dropped already (a difference blob of an
        // occurrence traced before it): the two would change a larger blob.
        for (uint32_t i = 0; i < ex.runs.count && kind.noise; ++i) {
            const PackedRun& run = ex.runs.runs[i];
            for (int32_t xx = run.from; xx < run.to && kind.noise; ++xx)
                if (PlaneTouchesDropped(&ex.dropped, xx, run.y)) kind.noise = false;
        }
        for (uint32_t i = 0; i < ex.runs.count; ++i) {
            const PackedRun& run = ex.runs.runs[i];
            PackedClearRun(RowOf(ex.source, run.y), (uint32_t)run.from, (uint32_t)run.to);
            if (!kind.noise) continue;
            uint8_t* dropped = nullptr;
            FilterResult held = DroppedRow(&ex.dropped, (uint32_t)run.y, &dropped);
            if (held != FR_SUCCESS) return held;
            PackedSetRun(dropped, (uint32_t)run.from, (uint32_t)run.to);
            if (ex.noise.rows == nullptr) continue;
            if ((held = DroppedRow(&ex.noise, (uint32_t)run.y, &dropped)) != FR_SUCCESS)
                return held;
            PackedSetRun(dropped, (uint32_t)run.from, (uint32_t)run.to);
        }
        return FR_SUCCESS;
    }
    // Every black pixel of the rectangle not taken yet is the symbol's.
    for (int32_t r = rect.top; r < rect.bottom; ++r)
        PackedClearRun(RowOf(ex.untraced, r), (uint32_t)rect.left, (uint32_t)rect.right);
    return MatchSymbol(ex, s, rect);
}

FilterResult Scan(Planes& ex, const ExtractionSettings& s) {
    uint32_t width = ex.untraced.width;
    for (uint32_t y = 0; y < ex.untraced.height; ++y) {
        if (StopRequested()) return FR_INTERRUPTED;
        const uint8_t* row = RowOf(ex.untraced, (int32_t)y);
        for (uint32_t x = PackedNextBlack(row, 0, width); x < width;
             x = PackedNextBlack(row, x + 1, width)) {
            FilterResult result = HandleObject(ex, s, (int32_t)x, (int32_t)y);
            if (result != FR_SUCCESS) return result;
        }
    }
    return FR_SUCCESS;
}

// The page's rows into image (allocated, of the page's size).
FilterResult ReadRows(const PackedRows* page, PackedImage* image) {
    for (uint32_t y = 0; y < page->height; ++y) {
        if (StopRequested()) return FR_INTERRUPTED;
        const uint8_t* bits = nullptr;
        FilterResult result = page->read(page->context, y, &bits);
        if (result != FR_SUCCESS) return result;
        memcpy(RowOf(*image, (int32_t)y), bits, image->stride);
    }
    return FR_SUCCESS;
}

// The page's rows into the source plane, and the untraced plane a copy.
FilterResult ReadPlanes(const PackedRows* page, Planes& ex) {
    FilterResult result = ReadRows(page, &ex.source);
    if (result == FR_SUCCESS)
        memcpy(ex.untraced.bits, ex.source.bits, ex.source.stride * page->height);
    return result;
}

// The scan's classes cut as ExtractSymbols cuts them: the classes of one
// occurrence are erased from the source (unless retained), each kept
// class's bitmap is cut from what remains over its first rectangle.
FilterResult RecutClasses(Planes& ex, bool retain, const uint8_t* averaged) {
    SymbolClassStore& store = *ex.store;
    for (uint32_t k = 0; k < store.count; ++k) {
        if (retain || store.classes[k].occurrences > 1) continue;
        const PixelRect& rect = store.classes[k].rect;
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            PackedClearRun(RowOf(ex.source, y), (uint32_t)rect.left, (uint32_t)rect.right);
    }
    for (uint32_t k = 0; k < store.count; ++k) {
        if ((!retain && store.classes[k].occurrences < 2) || (averaged != nullptr && averaged[k]))
            continue;
        FilterResult result = ClassStoreRecutPacked(&store, k, &ex.source, store.classes[k].rect);
        if (result != FR_SUCCESS) return result;
    }
    return FR_SUCCESS;
}

// The page XOR the listed occurrences' bitmaps, in canvas (page-sized,
// overwritten): the occurrences drawn on it cleared, then each row of the
// page read again and XORed in.
FilterResult XorPageOverOccurrences(const PackedRows* page, const SymbolClassStore* store,
                                    const ClassInstance* occurrences, uint32_t occurrenceCount,
                                    PackedImage* canvas) {
    memset(canvas->bits, 0, canvas->stride * canvas->height);
    // An occurrence of another size than its class is not drawn: its
    // pixels stay in the residue, from which its refinement takes them.
    for (uint32_t i = 0; i < occurrenceCount; ++i)
        DrawClassPacked(canvas, store, occurrences[i].classIndex, occurrences[i].rect);
    for (uint32_t y = 0; y < page->height; ++y) {
        if (StopRequested()) return FR_INTERRUPTED;
        const uint8_t* bits = nullptr;
        FilterResult result = page->read(page->context, y, &bits);
        if (result != FR_SUCCESS) return result;
        uint8_t* out = RowOf(*canvas, (int32_t)y);
        for (size_t i = 0; i < canvas->stride; ++i) out[i] ^= bits[i];
    }
    return FR_SUCCESS;
}

// The residue in residue: the kept occurrences drawn on the (clear)
// untraced plane, the page read again, the dropped pixels cleared. The
// plane becomes the residue.
FilterResult MakeResidueFromRows(const PackedRows* page, Planes& ex, uint32_t occurrenceCount,
                                 PackedImage* residue) {
    PackedImage& canvas = ex.untraced;
    FilterResult result =
        XorPageOverOccurrences(page, ex.store, ex.occurrences, occurrenceCount, &canvas);
    for (uint32_t y = 0; result == FR_SUCCESS && y < canvas.height; ++y) {
        if ((result = UnlessStopped(result)) != FR_SUCCESS) break;
        const uint8_t* dropped = ex.dropped.rows[y];
        if (dropped == nullptr) continue;
        uint8_t* out = RowOf(canvas, (int32_t)y);
        for (size_t i = 0; i < canvas.stride; ++i) out[i] &= (uint8_t)~dropped[i];
    }
    if (result != FR_SUCCESS) return result;
    *residue = canvas;
    canvas = PackedImage{};
    return FR_SUCCESS;
}

// Each drawn occurrence listed, in page order, drops the small blobs of its
// difference from its class's bitmap on the dropped plane, under the rules
// of the scan.
FilterResult JudgeOccurrenceDrops(Planes& ex, const ClassInstance* occurrences, uint32_t count,
                                  uint32_t diffMinPixels, bool retain) {
    const SymbolClassStore& store = *ex.store;
    for (uint32_t i = 0; i < count; ++i) {
        const ClassInstance& o = occurrences[i];
        const StoredClass& c = store.classes[o.classIndex];
        if ((!retain && c.occurrences < 2) || !SameSizeAsClass(c, o)) continue;
        uint64_t area = (uint64_t)c.width * (uint32_t)c.height;
        bool accepted = false;
        FilterResult result =
            DropSmallDifferences(ex, o.rect, o.classIndex, diffMinPixels, area, &accepted);
        if (result != FR_SUCCESS) return result;
    }
    return FR_SUCCESS;
}

// The difference drops judged again, after the classes' bitmaps changed:
// the dropped plane becomes the noise drops alone, and each drawn
// occurrence drops what its difference from its class's bitmap now allows.
FilterResult JudgeDropsAgain(Planes& ex, const ExtractionSettings& s, bool retain) {
    DroppedRowsRelease(&ex.dropped);
    ex.dropped = ex.noise;
    ex.noise = DroppedRows{};
    return JudgeOccurrenceDrops(ex, ex.occurrences, ex.occurrenceCount, s.diffMinPixels, retain);
}

// The classes of enough occurrences take their majority bitmaps, cut from
// the whole symbol source; the others are cut as RecutClasses cuts them.
// Where pixels may be dropped, the drops are judged again against them.
FilterResult TakeMajorities(Planes& ex, const ExtractionSettings& s, bool retain) {
    SymbolClassStore& store = *ex.store;
    uint8_t* averaged = nullptr;
    if (store.count != 0) {
        averaged = static_cast<uint8_t*>(JBG2_ALLOC(store.count, 1));
        if (averaged == nullptr) return FR_NO_MEMORY;
    }
    FilterResult result =
        TakeMajorityBitmaps(&store, ex.occurrences, ex.occurrenceCount, &ex.source, averaged);
    if (result == FR_SUCCESS && ex.noise.rows != nullptr) result = JudgeDropsAgain(ex, s, retain);
    if (result == FR_SUCCESS) result = RecutClasses(ex, retain, averaged);
    JBG2_FREE(averaged);
    return result;
}

void Release(Planes& ex) {
    PackedImageRelease(&ex.untraced);
    PackedImageRelease(&ex.source);
    DroppedRowsRelease(&ex.dropped);
    DroppedRowsRelease(&ex.noise);
    PackedRunsRelease(&ex.runs);
    PackedRunsRelease(&ex.belowRuns);
    JBG2_FREE(ex.occurrences);
    DifferenceScratchRelease(&ex.difference);
}

// The planes of the page and the scan of it into ex.store (whose classes
// carry over from earlier pages), the occurrences tallied on pageNumber.
// Pictures are kept whole where anything may be dropped: their objects are
// traced on the untraced plane, which is then read again.
FilterResult ScanPage(const PackedRows* page, double ratio, const ExtractionSettings& settings,
                      uint32_t pageNumber, Planes& ex) {
    ex.pageNumber = pageNumber;
    ExtractionSettings s = settings;
    TextureMap texture{};
    uint32_t width = page->width, height = page->height;
    FilterResult result = PackedImageAllocate(&ex.source, width, height);
    if (result == FR_SUCCESS) result = PackedImageAllocate(&ex.untraced, width, height);
    if (result == FR_SUCCESS) result = ReadPlanes(page, ex);
    s.texture = nullptr;
    if (result == FR_SUCCESS && (s.noiseMaxPixels != 0 || s.diffMinPixels != 0)) {
        result = FindTexturePacked(&ex.untraced, &ex.source, ratio, &texture);
        if (result == FR_SUCCESS)
            memcpy(ex.untraced.bits, ex.source.bits, ex.source.stride * height);
        s.texture = &texture;
    }
    if (result == FR_SUCCESS) result = DroppedRowsPrepare(&ex.dropped, width, height);
    if (result == FR_SUCCESS && ex.majorities && s.diffMinPixels != 0)
        result = DroppedRowsPrepare(&ex.noise, width, height);
    if (result == FR_SUCCESS) result = Scan(ex, s);
    TextureMapRelease(&texture);
    return result;
}

// The end of the run of set pixels of a packed row that starts at x.
uint32_t SetRunEnd(const uint8_t* row, uint32_t x, uint32_t width) {
    while (x < width && PackedPixel(row, x)) ++x;
    return x;
}

// The dropped plane's runs, row by row: counted, then listed.
FilterResult CollectDropRuns(const DroppedRows& dropped, DropRun** runs, uint32_t* runCount) {
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t count = 0;
        for (uint32_t y = 0; y < dropped.height; ++y) {
            if (StopRequested()) return FR_INTERRUPTED;
            const uint8_t* row = dropped.rows[y];
            if (row == nullptr) continue;
            for (uint32_t x = PackedNextBlack(row, 0, dropped.width); x < dropped.width;
                 x = PackedNextBlack(row, x, dropped.width)) {
                uint32_t end = SetRunEnd(row, x, dropped.width);
                if (pass == 1) (*runs)[count] = DropRun{y, x, end - x};
                ++count;
                x = end;
            }
        }
        if (pass == 0) {
            *runCount = count;
            if (count == 0) return FR_SUCCESS;
            *runs = static_cast<DropRun*>(JBG2_ALLOC(count, sizeof(DropRun)));
            if (*runs == nullptr) return FR_NO_MEMORY;
        }
    }
    return FR_SUCCESS;
}

bool ValidRowSettings(const PackedRows* page, const ExtractionSettings* settings) {
    return page != nullptr && settings != nullptr && page->width == settings->width &&
           page->height == settings->height && page->width <= INT32_MAX &&
           page->height <= INT32_MAX && settings->minPixels <= settings->maxPixels &&
           settings->matchPercent <= 100;
}

} // namespace

FilterResult ExtractSymbolsFromRows(const PackedRows* page, double ratio,
                                    const ExtractionSettings* settings, PackedImage* residue,
                                    HeightClass** heightClasses, uint32_t* heightClassCount,
                                    SymbolInstance** instances, uint32_t* instanceCount,
                                    OccurrenceRefinements* refinements) {
    if (!ValidRowSettings(page, settings) || residue == nullptr || heightClasses == nullptr ||
        heightClassCount == nullptr || instances == nullptr || instanceCount == nullptr)
        return FR_INVALID_PARAMETER;
    if (refinements != nullptr) *refinements = OccurrenceRefinements{};
    *residue = PackedImage{};
    *heightClasses = nullptr;
    *heightClassCount = 0;
    *instances = nullptr;
    *instanceCount = 0;

    SymbolClassStore store;
    ClassStoreInit(&store);
    Planes ex{};
    ex.store = &store;
    // Refined, the classes take their majority bitmaps.
    ex.majorities = refinements != nullptr && settings->refineMinPixels != 0;
    uint32_t* kept = nullptr;
    FilterResult result = ScanPage(page, ratio, *settings, 1, ex);
    bool retain = (settings->flags & kExtractionFlagMask) == kRetainSingletons;
    if (result == FR_SUCCESS) PromoteLatentClasses(&store, ex.occurrences, ex.occurrenceCount, 1);
    if (result == FR_SUCCESS && settings->refineMinPixels != 0 && !retain)
        result = RehomeSingletons(&store, ex.occurrences, ex.occurrenceCount, 1,
                                  settings->matchPercent, kNearSizeReach, kRehomeLeastOccurrences);
    if (result == FR_SUCCESS) {
        result = ex.majorities ? TakeMajorities(ex, *settings, retain)
                               : RecutClasses(ex, retain, nullptr);
    }
    // Every class is cut: the source is no longer needed.
    PackedImageRelease(&ex.source);
    uint32_t occurrenceCount = 0;
    if (result == FR_SUCCESS) {
        occurrenceCount = KeepDrawnOccurrences(&store, ex.occurrences, ex.occurrenceCount, retain);
        result = MakeResidueFromRows(page, ex, occurrenceCount, residue);
    }
    if (result == FR_SUCCESS && settings->alignBaselines) {
        AlignmentPage one{ex.occurrences, occurrenceCount, page->width, page->height};
        result = AlignClasses(&store, &one, 1);
    }
    if (result == FR_SUCCESS && refinements != nullptr && settings->refineMinPixels != 0)
        result = RefineOccurrences(&store, ex.occurrences, occurrenceCount, residue,
                                   settings->refineMinPixels, refinements);
    PackedImageRelease(&ex.untraced);
    DroppedRowsRelease(&ex.dropped);
    if (result == FR_SUCCESS) {
        // The retained classes in their order.
        uint32_t keptCount = 0;
        if (store.count != 0) {
            kept = static_cast<uint32_t*>(JBG2_ALLOC(store.count, sizeof(uint32_t)));
            if (kept == nullptr) result = FR_NO_MEMORY;
        }
        for (uint32_t k = 0; k < store.count && result == FR_SUCCESS; ++k)
            if (retain || store.classes[k].occurrences > 1) kept[keptCount++] = k;
        if (result == FR_SUCCESS && keptCount != 0) {
            result = PrepareDictionary(heightClasses, heightClassCount, &store, kept, keptCount,
                                       instances, instanceCount, ex.occurrences, occurrenceCount);
        }
    }
    if (result != FR_SUCCESS) {
        ReleasePreparedDictionary(heightClasses, heightClassCount, instances, instanceCount);
        PackedImageRelease(residue);
        ReleaseOccurrenceRefinements(refinements);
    }
    JBG2_FREE(kept);
    Release(ex);
    ClassStoreRelease(&store);
    return result;
}

FilterResult ExtractPageSymbolsFromRows(const PackedRows* page, double ratio,
                                        const ExtractionSettings* settings, SymbolClassStore* store,
                                        uint32_t pageNumber, ClassInstance** occurrences,
                                        uint32_t* occurrenceCount, DropRun** runs,
                                        uint32_t* runCount, DropRun** noiseRuns,
                                        uint32_t* noiseRunCount) {
    if (!ValidRowSettings(page, settings) || store == nullptr || occurrences == nullptr ||
        occurrenceCount == nullptr || runs == nullptr || runCount == nullptr)
        return FR_INVALID_PARAMETER;
    *occurrences = nullptr;
    *occurrenceCount = 0;
    *runs = nullptr;
    *runCount = 0;
    bool noise = noiseRuns != nullptr && noiseRunCount != nullptr;
    if (noise) {
        *noiseRuns = nullptr;
        *noiseRunCount = 0;
    }
    Planes ex{};
    ex.store = store;
    ex.majorities = noise;
    FilterResult result = ScanPage(page, ratio, *settings, pageNumber, ex);
    if (result == FR_SUCCESS) result = CollectDropRuns(ex.dropped, runs, runCount);
    // Without a noise plane nothing but noise was dropped.
    if (result == FR_SUCCESS && noise)
        result = CollectDropRuns(ex.noise.rows != nullptr ? ex.noise : ex.dropped, noiseRuns,
                                 noiseRunCount);
    if (result == FR_SUCCESS) {
        *occurrences = ex.occurrences;
        *occurrenceCount = ex.occurrenceCount;
        ex.occurrences = nullptr;
    } else {
        JBG2_FREE(*runs);
        *runs = nullptr;
        *runCount = 0;
        if (noise) {
            JBG2_FREE(*noiseRuns);
            *noiseRuns = nullptr;
            *noiseRunCount = 0;
        }
    }
    Release(ex);
    return result;
}

FilterResult MakeResidueFromRows(const PackedRows* page, const SymbolClassStore* store,
                                 const ClassInstance* occurrences, uint32_t occurrenceCount,
                                 const DropRun* runs, uint32_t runCount, PackedImage* residue) {
    if (page == nullptr || store == nullptr || residue == nullptr ||
        (occurrences == nullptr && occurrenceCount != 0) || (runs == nullptr && runCount != 0))
        return FR_INVALID_PARAMETER;
    *residue = PackedImage{};
    FilterResult result = PackedImageAllocate(residue, page->width, page->height);
    if (result == FR_SUCCESS)
        result = XorPageOverOccurrences(page, store, occurrences, occurrenceCount, residue);
    for (uint32_t i = 0; result == FR_SUCCESS && i < runCount; ++i) {
        const DropRun& run = runs[i];
        if (run.y >= page->height || run.x > page->width || run.length > page->width - run.x) {
            result = FR_INVALID_PARAMETER;
            break;
        }
        PackedClearRun(RowOf(*residue, (int32_t)run.y), run.x, run.x + run.length);
    }
    if (result != FR_SUCCESS) PackedImageRelease(residue);
    return result;
}

FilterResult JudgePageDropsFromRows(const PackedRows* page, SymbolClassStore* store,
                                    const ClassInstance* occurrences, uint32_t occurrenceCount,
                                    const DropRun* noise, uint32_t noiseCount,
                                    uint32_t diffMinPixels, bool retainSingletons, DropRun** runs,
                                    uint32_t* runCount) {
    if (page == nullptr || store == nullptr || runs == nullptr || runCount == nullptr ||
        (occurrences == nullptr && occurrenceCount != 0) || (noise == nullptr && noiseCount != 0))
        return FR_INVALID_PARAMETER;
    *runs = nullptr;
    *runCount = 0;
    uint32_t width = page->width, height = page->height;
    for (uint32_t i = 0; i < occurrenceCount; ++i)
        if (occurrences[i].classIndex >= store->count ||
            !RectWithin(occurrences[i].rect, width, height))
            return FR_INVALID_PARAMETER;
    Planes ex{};
    ex.store = store;
    FilterResult result = PackedImageAllocate(&ex.source, width, height);
    if (result == FR_SUCCESS) result = ReadRows(page, &ex.source);
    if (result == FR_SUCCESS) result = DroppedRowsPrepare(&ex.dropped, width, height);
    for (uint32_t i = 0; result == FR_SUCCESS && i < noiseCount; ++i) {
        const DropRun& run = noise[i];
        if (run.y >= height || run.x > width || run.length > width - run.x) {
            result = FR_INVALID_PARAMETER;
            break;
        }
        uint8_t* row = nullptr;
        if ((result = DroppedRow(&ex.dropped, run.y, &row)) == FR_SUCCESS)
            PackedSetRun(row, run.x, run.x + run.length);
    }
    if (result == FR_SUCCESS)
        result =
            JudgeOccurrenceDrops(ex, occurrences, occurrenceCount, diffMinPixels, retainSingletons);
    if (result == FR_SUCCESS) result = CollectDropRuns(ex.dropped, runs, runCount);
    if (result != FR_SUCCESS) {
        JBG2_FREE(*runs);
        *runs = nullptr;
        *runCount = 0;
    }
    Release(ex);
    return result;
}
