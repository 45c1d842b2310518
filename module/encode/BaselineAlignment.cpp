#include "encode/BaselineAlignment.h"

#include <stdlib.h>
#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/BaselineAlignment";

namespace {

// Ends are counted per column stripe so that the lines of two columns side
// by side do not mix; a stripe looks at its neighbours too.
constexpr uint32_t kStripeWidth = 128;
// The least number of occurrences ending on a row that makes it a baseline.
constexpr uint32_t kLeastEnds = 3;
// How many times more ends a row below a glyph must have than its own rows
// for the glyph to be taken as raised above that row.
constexpr uint64_t kRaisedRatio = 3;
// The share of occurrences whose depth the common depth covers, in 1/1000.
constexpr uint64_t kCoveredPerMille = 980;
// The padding is kept when it brings the rows the occurrences end on down
// to kJoinedRowsOf / kJoinedRowsNeeded of what they were, or fewer.
constexpr uint64_t kJoinedRowsOf = 4, kJoinedRowsNeeded = 5;

struct ClassDepth {
    uint32_t classIndex;
    int32_t depth;
};

int CompareDepths(const void* a, const void* b) {
    const auto* x = static_cast<const ClassDepth*>(a);
    const auto* y = static_cast<const ClassDepth*>(b);
    if (x->classIndex != y->classIndex) return x->classIndex < y->classIndex ? -1 : 1;
    return x->depth < y->depth ? -1 : x->depth > y->depth;
}

// Occurrences ending on each row of each stripe of one page.
struct EndCounts {
    uint32_t* counts; // stripes rows of height entries
    uint32_t stripes, height;

    uint32_t Around(uint32_t stripe, uint32_t row) const {
        uint32_t sum = counts[(size_t)stripe * height + row];
        if (stripe > 0) sum += counts[(size_t)(stripe - 1) * height + row];
        if (stripe + 1 < stripes) sum += counts[(size_t)(stripe + 1) * height + row];
        return sum;
    }
};

uint32_t StripeOf(const PixelRect& r) {
    return (uint32_t)(((int64_t)r.left + r.right) / 2) / kStripeWidth;
}

// The baseline of an occurrence: the row of its own rows where most
// occurrences end (the lowest among equals), unless a row below it, within
// three times its larger side, has more than kRaisedRatio times as many: then the
// glyph is a mark raised above its line (a hyphen, a quote), and that row
// is its baseline.
bool FindBaseline(const EndCounts& ends, const PixelRect& r, uint32_t* baseline) {
    uint32_t stripe = StripeOf(r);
    uint32_t own = 0, ownRow = 0;
    for (uint32_t y = (uint32_t)r.top; y < (uint32_t)r.bottom; ++y) {
        uint32_t count = ends.Around(stripe, y);
        if (count >= own) {
            own = count;
            ownRow = y;
        }
    }
    uint64_t size = (uint64_t)(r.bottom - r.top);
    if ((uint64_t)(r.right - r.left) > size) size = (uint64_t)(r.right - r.left);
    uint64_t last = (uint64_t)r.bottom + 3 * size;
    if (last > ends.height) last = ends.height;
    uint32_t below = 0, belowRow = 0;
    for (uint32_t y = (uint32_t)r.bottom; y < (uint32_t)last; ++y) {
        uint32_t count = ends.Around(stripe, y);
        if (count > below) {
            below = count;
            belowRow = y;
        }
    }
    if (below >= kLeastEnds && (uint64_t)below > (uint64_t)own * kRaisedRatio) {
        *baseline = belowRow;
        return true;
    }
    *baseline = ownRow;
    return own >= kLeastEnds;
}

// The depth of every occurrence of one page whose baseline can be found.
FilterResult MeasurePage(const AlignmentPage& page, ClassDepth* depths, uint64_t* count) {
    EndCounts ends{};
    ends.stripes = page.width / kStripeWidth + 1;
    ends.height = page.height;
    ends.counts =
        static_cast<uint32_t*>(JBG2_ALLOC((size_t)ends.stripes * page.height, sizeof(uint32_t)));
    if (ends.counts == nullptr) return FR_NO_MEMORY;
    memset(ends.counts, 0, (size_t)ends.stripes * page.height * sizeof(uint32_t));
    for (uint32_t i = 0; i < page.occurrenceCount; ++i) {
        const PixelRect& r = page.occurrences[i].rect;
        ++ends.counts[(size_t)StripeOf(r) * page.height + (uint32_t)(r.bottom - 1)];
    }
    for (uint32_t i = 0; i < page.occurrenceCount; ++i) {
        const ClassInstance& occurrence = page.occurrences[i];
        uint32_t baseline = 0;
        if (!FindBaseline(ends, occurrence.rect, &baseline)) continue;
        depths[(*count)++] = ClassDepth{occurrence.classIndex,
                                        (int32_t)((int64_t)occurrence.rect.bottom - 1 - baseline)};
    }
    JBG2_FREE(ends.counts);
    return FR_SUCCESS;
}

// The depth at most kMostPadding that the given share of the occurrences
// does not pass (negative depths count as 0).
int32_t CommonDepth(const ClassDepth* depths, uint64_t count) {
    uint64_t histogram[kMostPadding + 2] = {};
    for (uint64_t i = 0; i < count; ++i) {
        int32_t d = depths[i].depth;
        ++histogram[d < 0 ? 0 : d > (int32_t)kMostPadding ? kMostPadding + 1 : (uint32_t)d];
    }
    uint64_t covered = 0;
    for (uint32_t d = 0; d <= kMostPadding; ++d) {
        covered += histogram[d];
        if (covered * 1000 >= count * kCoveredPerMille) return (int32_t)d;
    }
    return (int32_t)kMostPadding;
}

// Calls found(k, mode) for every class of the list with its most frequent
// value (the one nearest 0 among equals); sorts the list.
template <typename Found> void ForEachMode(ClassDepth* values, uint64_t count, Found found) {
    qsort(values, (size_t)count, sizeof(ClassDepth), CompareDepths);
    for (uint64_t i = 0; i < count;) {
        uint32_t k = values[i].classIndex;
        int32_t mode = values[i].depth;
        uint64_t modeRun = 0;
        while (i < count && values[i].classIndex == k) {
            uint64_t run = 0;
            int32_t value = values[i].depth;
            while (i < count && values[i].classIndex == k && values[i].depth == value) {
                ++run;
                ++i;
            }
            uint32_t size = (uint32_t)(value < 0 ? -(int64_t)value : value);
            uint32_t modeSize = (uint32_t)(mode < 0 ? -(int64_t)mode : mode);
            if (run > modeRun || (run == modeRun && size < modeSize)) {
                modeRun = run;
                mode = value;
            }
        }
        found(k, mode);
    }
}

// An occurrence as its text region codes it: the row of its padded bottom
// and its left and right edges.
struct Placed {
    int64_t row;
    int32_t left, right;
    uint32_t classIndex;
};

int ComparePlaced(const void* a, const void* b) {
    const auto* x = static_cast<const Placed*>(a);
    const auto* y = static_cast<const Placed*>(b);
    if (x->row != y->row) return x->row < y->row ? -1 : 1;
    return x->left < y->left ? -1 : x->left > y->left;
}

// The page's occurrences in the order a text region codes them: by the row
// of their bottom edge (padded, or not), left to right. Null when the list
// cannot be had; the caller releases it.
Placed* SortedPlacements(const SymbolClassStore* store, const AlignmentPage& page, bool padded) {
    auto* placed = static_cast<Placed*>(JBG2_ALLOC(page.occurrenceCount, sizeof(Placed)));
    if (placed == nullptr) return nullptr;
    for (uint32_t i = 0; i < page.occurrenceCount; ++i) {
        const ClassInstance& o = page.occurrences[i];
        uint32_t pad = padded ? store->classes[o.classIndex].padBelow : 0;
        placed[i] = Placed{(int64_t)o.rect.bottom + pad, o.rect.left, o.rect.right, o.classIndex};
    }
    qsort(placed, page.occurrenceCount, sizeof(Placed), ComparePlaced);
    return placed;
}

// The gap after every occurrence of one page that has a neighbour on its
// right along its row, no farther than a third of its height.
FilterResult MeasureGaps(const SymbolClassStore* store, const AlignmentPage& page, ClassDepth* gaps,
                         uint64_t* count) {
    if (page.occurrenceCount < 2) return FR_SUCCESS;
    Placed* placed = SortedPlacements(store, page, true);
    if (placed == nullptr) return FR_NO_MEMORY;
    for (uint32_t i = 0; i + 1 < page.occurrenceCount; ++i) {
        const Placed& a = placed[i];
        const Placed& b = placed[i + 1];
        if (a.row != b.row) continue;
        int64_t gap = (int64_t)b.left - a.right;
        int64_t most = (int64_t)store->classes[a.classIndex].height / 3;
        if (gap < 0 || gap > most) continue;
        gaps[(*count)++] = ClassDepth{a.classIndex, (int32_t)gap};
    }
    JBG2_FREE(placed);
    return FR_SUCCESS;
}

// Adds the number of distinct rows the page's occurrences end on, padded
// or not, to rows.
FilterResult CountRows(const SymbolClassStore* store, const AlignmentPage& page, bool padded,
                       uint64_t* rows) {
    if (page.occurrenceCount == 0) return FR_SUCCESS;
    Placed* placed = SortedPlacements(store, page, padded);
    if (placed == nullptr) return FR_NO_MEMORY;
    *rows += 1;
    for (uint32_t i = 1; i < page.occurrenceCount; ++i) *rows += placed[i].row != placed[i - 1].row;
    JBG2_FREE(placed);
    return FR_SUCCESS;
}

} // namespace

FilterResult AlignClasses(SymbolClassStore* store, const AlignmentPage* pages, uint32_t pageCount) {
    if (store == nullptr || (pages == nullptr && pageCount != 0)) return FR_INVALID_PARAMETER;
    uint64_t total = 0;
    for (uint32_t p = 0; p < pageCount; ++p) {
        const AlignmentPage& page = pages[p];
        if (page.occurrences == nullptr && page.occurrenceCount != 0) return FR_INVALID_PARAMETER;
        for (uint32_t i = 0; i < page.occurrenceCount; ++i) {
            if (page.occurrences[i].classIndex >= store->count ||
                !RectWithin(page.occurrences[i].rect, page.width, page.height))
                return FR_INVALID_PARAMETER;
        }
        total += page.occurrenceCount;
    }
    if (total == 0) return FR_SUCCESS;
    if (total > (size_t)-1 / sizeof(ClassDepth)) return FR_NO_MEMORY;
    auto* depths = static_cast<ClassDepth*>(JBG2_ALLOC((size_t)total, sizeof(ClassDepth)));
    if (depths == nullptr) return FR_NO_MEMORY;
    uint64_t count = 0;
    FilterResult result = FR_SUCCESS;
    for (uint32_t p = 0; p < pageCount && result == FR_SUCCESS; ++p)
        result = MeasurePage(pages[p], depths, &count);
    if (result == FR_SUCCESS && count != 0) {
        int32_t common = CommonDepth(depths, count);
        ForEachMode(depths, count, [&](uint32_t k, int32_t mode) {
            int64_t pad = (int64_t)common - mode;
            store->classes[k].padBelow = pad < 0 || pad > (int64_t)kMostPadding ? 0 : (uint32_t)pad;
        });
        // Worth it only where it joins rows: skewed scan lines, whose
        // bottoms drift along the line, keep their rows however padded.
        uint64_t plain = 0, padded = 0;
        for (uint32_t p = 0; p < pageCount && result == FR_SUCCESS; ++p) {
            result = CountRows(store, pages[p], false, &plain);
            if (result == FR_SUCCESS) result = CountRows(store, pages[p], true, &padded);
        }
        if (result == FR_SUCCESS && padded * kJoinedRowsNeeded > plain * kJoinedRowsOf) {
            for (uint32_t p = 0; p < pageCount; ++p)
                for (uint32_t i = 0; i < pages[p].occurrenceCount; ++i)
                    store->classes[pages[p].occurrences[i].classIndex].padBelow = 0;
            JBG2_FREE(depths);
            return FR_SUCCESS;
        }
        // The gaps that follow each class along the aligned rows.
        count = 0;
        for (uint32_t p = 0; p < pageCount && result == FR_SUCCESS; ++p)
            result = MeasureGaps(store, pages[p], depths, &count);
        if (result == FR_SUCCESS) {
            ForEachMode(depths, count, [&](uint32_t k, int32_t mode) {
                store->classes[k].padRight = mode < 0 ? 0 : (uint32_t)mode;
            });
        }
    }
    JBG2_FREE(depths);
    return result;
}
