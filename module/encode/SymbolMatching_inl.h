// The end both extractions give an object that qualifies as a symbol: its
// probe is loaded from the packed symbol source, a class within the match
// limit is looked for, small difference blobs are dropped when that is
// allowed (or the match is refused), and the object becomes an occurrence
// of the class found or of a new one. Extract is the extraction's own
// record: it has `store`, `source` (a PackedImage) and `pageNumber`, and
// its file defines AddOccurrence and DropSmallDifferences for it.
#ifndef JBG2_SYMBOL_MATCHING_INL_H
#define JBG2_SYMBOL_MATCHING_INL_H

#include "encode/SymbolClasses.h"
#include "encode/SymbolExtraction.h"
#include "encode/TextureDetection.h"

// What the extractions make of a traced object: a symbol, noise to drop, or
// neither (it stays in the residue). box is the object's inclusive box,
// count its black pixels; dots and specks of a picture stay in the residue
// whole.
struct ObjectKind {
    bool symbol;
    bool noise;
};
inline ObjectKind JudgeObject(const ExtractionSettings& s, const PixelRect& box, uint32_t count) {
    uint32_t w = (uint32_t)(box.right - box.left) + 1, h = (uint32_t)(box.bottom - box.top) + 1;
    bool symbol = s.minPixels <= count && count <= s.maxPixels && s.minWidth <= w &&
                  w <= s.maxWidth && s.minHeight <= h && h <= s.maxHeight;
    bool texture = (symbol || count <= s.noiseMaxPixels) && TextureMapCovers(s.texture, box);
    return ObjectKind{symbol && !texture, !symbol && count <= s.noiseMaxPixels && !texture};
}

// A mark above a glyph (the dot of an i or a j, an accent, the dots of an
// umlaut) is an object of its own, but it belongs to the glyph below it.
// Coded apart, it is an instance on a row of its own, whose place and ID
// cost as much as the glyph's; joined, the two are one symbol. A symbol
// traced is taken as a mark when an object lies just below it, in its
// columns, at most kMarkGapRatio times its height down; the two are joined
// when that object is at least kMarkBelowRatio times as high as the mark,
// the mark's middle column lies over it, neither side of the mark is below
// 1 / kMarkSideShare of that object's height (a speck above a letter is no
// mark), the mark is no taller than kMarkTallnessOf / kMarkTallnessNeeded
// times its width (a comma or a quote that ends a line above the next one
// is no mark, nor is a digit above the next digit of a column), and the
// two together are a symbol.
constexpr int64_t kMarkGapRatio = 2, kMarkBelowRatio = 2, kMarkSideShare = 8;
constexpr int64_t kMarkTallnessOf = 3, kMarkTallnessNeeded = 2; // 3 / 2

// Whether an object judged kind, of inclusive box box, may be a mark: what
// JoinsMark asks of the mark alone, checked before anything is traced below
// it (most letters are taller than a mark may be).
inline bool MayBeMark(const ObjectKind& kind, const PixelRect& box) {
    int64_t width = (int64_t)box.right - box.left + 1, height = (int64_t)box.bottom - box.top + 1;
    return kind.symbol && width >= 2 && height >= 2 &&
           height * kMarkTallnessNeeded <= width * kMarkTallnessOf;
}

// Where the object below a mark of inclusive box is looked for, as a
// rectangle (right and bottom exclusive) within a page of height rows:
// the first untraced black pixel in it, in raster order.
inline PixelRect MarkSearchArea(const PixelRect& box, uint32_t height) {
    // The gap rows JoinsMark allows, and the row below them.
    int64_t rows = kMarkGapRatio * ((int64_t)box.bottom - box.top + 1) + 1;
    int64_t bottom = (int64_t)box.bottom + 1 + rows;
    if (bottom > (int64_t)height) bottom = height;
    return PixelRect{box.left, box.bottom + 1, box.right + 1, (int32_t)bottom};
}

// Whether the mark (inclusive box mark, markCount pixels, one MayBeMark
// takes) joins the object below it (below, belowCount); when it does, *box
// and *count become the two together.
inline bool JoinsMark(const ExtractionSettings& s, const PixelRect& mark, uint32_t markCount,
                      const PixelRect& below, uint32_t belowCount, PixelRect* box,
                      uint32_t* count) {
    int64_t markWidth = (int64_t)mark.right - mark.left + 1;
    int64_t markHeight = (int64_t)mark.bottom - mark.top + 1;
    int64_t belowHeight = (int64_t)below.bottom - below.top + 1;
    int64_t middle = ((int64_t)mark.left + mark.right) / 2;
    int64_t gap = (int64_t)below.top - mark.bottom - 1;
    if (gap < 0 || gap > kMarkGapRatio * markHeight || belowHeight < kMarkBelowRatio * markHeight ||
        markWidth * kMarkSideShare < belowHeight || markHeight * kMarkSideShare < belowHeight ||
        middle < below.left || middle > below.right)
        return false;
    PixelRect joined{mark.left < below.left ? mark.left : below.left, mark.top,
                     mark.right > below.right ? mark.right : below.right, below.bottom};
    uint64_t pixels = (uint64_t)markCount + belowCount;
    if (pixels > 0xFFFFFFFFu || !JudgeObject(s, joined, (uint32_t)pixels).symbol) return false;
    *box = joined;
    *count = (uint32_t)pixels;
    return true;
}

// Whether a pixel next to (x, y) of a width x height page, diagonals
// included, is dropped already (dropped(x, y) says so of a pixel on the
// page): a blob dropped there would join it into a larger one.
template <class Dropped>
bool TouchesDropped(uint32_t width, uint32_t height, int32_t x, int32_t y, Dropped dropped) {
    for (int32_t dy = -1; dy <= 1; ++dy) {
        int32_t yy = y + dy;
        if (yy < 0 || (uint32_t)yy >= height) continue;
        for (int32_t dx = -1; dx <= 1; ++dx) {
            int32_t xx = x + dx;
            if (xx < 0 || (uint32_t)xx >= width || (dx == 0 && dy == 0)) continue;
            if (dropped((uint32_t)xx, (uint32_t)yy)) return true;
        }
    }
    return false;
}

// An occurrence whose difference from a class keeps more than this share of
// its box's pixels (in percent) after the small blobs are dropped founds a
// class of its own, unless it is refined.
constexpr uint64_t kMostKeptPercent = 5;

// The occurrence at rect joins class k, no exact copy of it, and founds a
// latent class of its own pixels (the probe's).
template <class Extract>
FilterResult JoinFoundingLatent(Extract& ex, const PixelRect& rect, uint32_t k) {
    FilterResult result = AddOccurrence(ex, rect, k);
    if (result != FR_SUCCESS) return result;
    ex.occurrences[ex.occurrenceCount - 1].inexact = true;
    ClassStoreCount(ex.store, k, ex.pageNumber);
    uint32_t latent = kNoClass;
    result = ClassStoreAddLatent(ex.store, ex.pageNumber, k, ex.occurrenceCount - 1, &latent);
    if (result == FR_SUCCESS) ex.store->classes[latent].rect = rect;
    return result;
}

template <class Extract>
FilterResult MatchSymbol(Extract& ex, const ExtractionSettings& s, const PixelRect& rect) {
    uint32_t w = (uint32_t)(rect.right - rect.left), h = (uint32_t)(rect.bottom - rect.top);
    FilterResult result = ClassStoreLoadProbePacked(ex.store, &ex.source, rect);
    if (result != FR_SUCCESS) return result;
    uint32_t k = ClassStoreFind(ex.store, s.matchPercent);
    // Refined, an inexact copy that keeps pixels is coded as a refinement;
    // should exact copies of it follow, they and it take a class of their
    // own instead, which costs less than refining each.
    bool latent = FoundsLatentClasses(s);
    if (k != kNoClass && !ex.store->lastLookupExact && latent && s.diffMinPixels == 0)
        return JoinFoundingLatent(ex, rect, k);
    if (k != kNoClass && s.diffMinPixels != 0) {
        bool accepted = false;
        // Refined, what is kept is coded exactly over the class: the
        // occurrence may keep any amount and still join it.
        uint64_t mostKept =
            s.refineMinPixels != 0 ? (uint64_t)w * h : (uint64_t)w * h * kMostKeptPercent / 100;
        result = DropSmallDifferences(ex, rect, k, s.diffMinPixels, mostKept, &accepted);
        if (result != FR_SUCCESS) return result;
        if (!accepted) k = kNoClass;
        if (k != kNoClass && latent && ex.difference.kept != 0)
            return JoinFoundingLatent(ex, rect, k);
    }
    if (k == kNoClass) {
        result = ClassStoreAdd(ex.store, ex.pageNumber, &k);
        if (result != FR_SUCCESS) return result;
        ex.store->classes[k].rect = rect;
        return AddOccurrence(ex, rect, k);
    }
    result = AddOccurrence(ex, rect, k);
    if (result != FR_SUCCESS) return result;
    ClassStoreCount(ex.store, k, ex.pageNumber);
    return FR_SUCCESS;
}

#endif
