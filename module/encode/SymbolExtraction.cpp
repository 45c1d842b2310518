// Symbol extraction in three steps.
//
// The scan walks the page in raster order and marks the page itself as it
// consumes its objects; a packed copy, the symbol source, keeps the pixels symbols
// are loaded from. A page pixel holds one of
//
//     0    black, not yet traced        255  white
//     3    black, of the object just traced
//     1    black, consumed              2    black, consumed and dropped
//                                       254  white and dropped
//
// so the scan looks for 0 alone, and a traced object can be traced again
// from its 3s. An object within the size limits is a symbol: every 0 and 3
// of its rectangle becomes 1 (whatever else lies in it belongs to the
// symbol), its pixels in the symbol source are loaded into the class store,
// and it joins the class of equal size whose bitmap differs least, within
// MatchPercent, or founds a new class with those pixels as its bitmap.
// Other objects are traced again from their 3s and erased from the symbol
// source; noise becomes 2, what stays in the residue 1. Difference blobs
// too small to keep become 2 or 254.
//
// At the end of the scan the page is given back its 0s and 255s, and the
// dropped marks go to the residue image: 0 for a pixel that may be dropped,
// 255 elsewhere. Then classes of one occurrence leave the dictionary
// (unless they are retained), and the residue is made from what the
// decoder will draw, the retained occurrences' class bitmaps XORed together
// (canvas):
//
//     residue = dropped ? white : page XOR canvas.
//
// So the decoded page (canvas XOR residue) equals the page at every pixel
// that was not dropped, however the rectangles of occurrences and of other
// objects overlap. A document keeps one store for all its pages, so that
// classes are matched across pages by the same rules.
#include "encode/SymbolExtraction.h"
#include "base/ByteImage.h"
#include "base/StopRequest.h"
#include "encode/ObjectTracer.h"
#include "encode/PixelWords_inl.h"
#include "encode/SymbolClasses.h"
#include "encode/SymbolMatching_inl.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/SymbolExtraction";

namespace {

constexpr uint32_t kGrowStep = 1000;
constexpr uint8_t kWhite = 255;
constexpr uint8_t kDropped = 0; // in the residue's dropped marks
// The page's marks during the scan (see above).
constexpr uint8_t kUntraced = 0;
constexpr uint8_t kConsumed = 1;
constexpr uint8_t kConsumedDropped = 2;
constexpr uint8_t kTracing = 3;
constexpr uint8_t kWhiteDropped = 254;

struct Extraction {
    ByteImage page;     // the caller's pixels, marked while the scan runs
    PackedImage source; // symbols are loaded from it (1 black)
    SymbolClassStore* store;
    uint32_t pageNumber;
    ClassInstance* occurrences;
    uint32_t occurrenceCount, occurrenceRoom;
    DifferenceScratch difference;
};

FilterResult AddOccurrence(Extraction& ex, const PixelRect& rect, uint32_t classIndex) {
    return AppendOccurrence(&ex.occurrences, &ex.occurrenceCount, &ex.occurrenceRoom, rect,
                            classIndex);
}

// A page pixel marked as dropped: white stays white, black stays black.
inline uint8_t Dropped(uint8_t pixel) {
    return pixel >= kWhiteDropped ? kWhiteDropped : kConsumedDropped;
}

bool IsDropped(uint8_t pixel) {
    return pixel == kConsumedDropped || pixel == kWhiteDropped;
}

bool PageTouchesDropped(const void* marks, int32_t x, int32_t y) {
    const ByteImage& page = *static_cast<const ByteImage*>(marks);
    return TouchesDropped(page.width, page.height, x, y, [&page](uint32_t xx, uint32_t yy) {
        return IsDropped(page.rows[yy][xx]);
    });
}

// JudgeDifferences on the page's marks: an accepted occurrence's small blobs
// are marked dropped on the page.
FilterResult DropSmallDifferences(Extraction& ex, const PixelRect& rect, uint32_t model,
                                  uint32_t diffMinPixels, uint64_t mostKept, bool* accepted) {
    FilterResult result =
        JudgeDifferences(&ex.difference, &ex.source, ex.store, rect, model, diffMinPixels, mostKept,
                         PageTouchesDropped, &ex.page, accepted);
    if (result != FR_SUCCESS || !*accepted) return result;
    const ByteImage& diff = ex.difference.diff;
    for (uint32_t y = 0; y < diff.height; ++y) {
        uint8_t* page = ex.page.rows[(uint32_t)rect.top + y] + rect.left;
        for (uint32_t x = 0; x < diff.width; ++x)
            if (diff.rows[y][x] == kDifferenceDropped) page[x] = Dropped(page[x]);
    }
    return FR_SUCCESS;
}

// Every black pixel of the rectangle not consumed yet (0, or 3 of the
// object just traced) becomes consumed: the rectangle is the symbol's.
void ConsumeRect(ByteImage& page, const PixelRect& rect) {
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        uint8_t* row = page.rows[y];
        int32_t x = rect.left;
        for (; x + 8 <= rect.right; x += 8) {
            uint64_t word = LoadPixels(row + x);
            uint64_t taken = SpreadHighs(BytesEqual(word, kUntraced) | BytesEqual(word, kTracing));
            StorePixels(row + x, (word & ~taken) | (taken & (kConsumed * kByteOnes)));
        }
        for (; x < rect.right; ++x) {
            uint8_t v = row[x];
            row[x] = v == kUntraced || v == kTracing ? kConsumed : v;
        }
    }
}

// A mark just traced (inclusive box *box, *count pixels, marked kTracing)
// and the object below it, when the two join: that object is traced with
// the same mark, and *box and *count become the two together. An object
// that does not join is given back untraced.
FilterResult JoinMarkBelow(Extraction& ex, const ExtractionSettings& s, PixelRect* box,
                           uint32_t* count) {
    PixelRect area = MarkSearchArea(*box, ex.page.height);
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const uint8_t* row = ex.page.rows[y];
        for (int32_t x = area.left; x < area.right; ++x) {
            if (row[x] != kUntraced) continue;
            PixelRect whole{0, 0, (int32_t)ex.page.width, (int32_t)ex.page.height};
            PixelRect below;
            uint32_t belowCount = 0;
            FilterResult result =
                TraceObjectWith(&ex.page, &below, &whole, x, y, &belowCount, kTracing);
            if (result != FR_SUCCESS || JoinsMark(s, *box, *count, below, belowCount, box, count))
                return result;
            return RemarkObjectOnly(&ex.page, &whole, x, y, kTracing, kUntraced);
        }
    }
    return FR_SUCCESS;
}

// Handles the object whose first pixel in raster order is (x, y).
FilterResult HandleObject(Extraction& ex, const ExtractionSettings& s, int32_t x, int32_t y) {
    PixelRect whole{0, 0, (int32_t)ex.page.width, (int32_t)ex.page.height};
    PixelRect box;
    uint32_t count = 0;
    FilterResult result = TraceObjectWith(&ex.page, &box, &whole, x, y, &count, kTracing);
    if (result != FR_SUCCESS) return result;
    ObjectKind kind = JudgeObject(s, box, count);
    if (MayBeMark(kind, box) && (result = JoinMarkBelow(ex, s, &box, &count)) != FR_SUCCESS)
        return result;
    PixelRect rect{box.left, box.top, box.right + 1, box.bottom + 1};
    if (!kind.symbol) {
        // Gone from the symbol source; noise is marked as dropped, unless
        // it touches a pixel dropped already (a difference blob of an
        // occurrence traced before it): the two would change a larger blob.
        for (int32_t yy = box.top; yy <= box.bottom && kind.noise; ++yy) {
            for (int32_t xx = box.left; xx <= box.right && kind.noise; ++xx) {
                if (ex.page.rows[yy][xx] == kTracing && PageTouchesDropped(&ex.page, xx, yy))
                    kind.noise = false;
            }
        }
        return RemarkObjectPacked(&ex.page, &ex.source, &whole, x, y, kTracing,
                                  kind.noise ? kConsumedDropped : kConsumed);
    }
    ConsumeRect(ex.page, rect);
    return MatchSymbol(ex, s, rect);
}

FilterResult Scan(Extraction& ex, const ExtractionSettings& s) {
    uint32_t width = ex.page.width;
    for (uint32_t y = 0; y < ex.page.height; ++y) {
        if (StopRequested()) return FR_INTERRUPTED;
        const uint8_t* row = ex.page.rows[y];
        uint32_t x = 0;
        while (x < width) {
            const void* ink = memchr(row + x, kUntraced, width - x);
            if (ink == nullptr) break;
            x = (uint32_t)(static_cast<const uint8_t*>(ink) - row);
            FilterResult result = HandleObject(ex, s, (int32_t)x, (int32_t)y);
            if (result != FR_SUCCESS) return result;
            ++x;
        }
    }
    return FR_SUCCESS;
}

// Gives the page back its 0s and 255s and, unless residue is null, writes
// the dropped marks there (0 dropped, 255 elsewhere). Every mark but the
// white ones is a black pixel, also after a scan that failed halfway. A stop
// request leaves the rest as it is: the page is given up.
static_assert((kWhiteDropped & 0x80) && !(kConsumedDropped & 0x80) && !(kTracing & 0x80),
              "white marks and only they have the high bit");
static_assert((kConsumedDropped & 3) == 2 && (kWhiteDropped & 3) == 2 && (kUntraced & 3) != 2 &&
                  (kConsumed & 3) != 2 && (kTracing & 3) != 2 && (kWhite & 3) != 2,
              "dropped marks and only they end in the bits 10");
// Where the dropped marks go: a working image (0 dropped, 255 elsewhere), a
// packed image (1 dropped, 0 elsewhere), or nowhere (both null).
struct DroppedMarks {
    ByteImage* bytes;
    PackedImage* bits;
};

void RestorePage(ByteImage& page, DroppedMarks out) {
    for (uint32_t y = 0; y < page.height; ++y) {
        if (StopRequested()) return;
        uint8_t* row = page.rows[y];
        uint8_t* marks = out.bytes != nullptr ? out.bytes->rows[y] : nullptr;
        uint8_t* bits =
            out.bits != nullptr ? out.bits->bits + (size_t)y * out.bits->stride : nullptr;
        uint32_t x = 0;
        for (; x + 8 <= page.width; x += 8) {
            uint64_t word = LoadPixels(row + x);
            uint64_t dropped = (word >> 1) & ~word & kByteOnes;
            if (marks != nullptr) StorePixels(marks + x, ~(dropped * 0xFF));
            if (bits != nullptr) bits[x / 8] = PackByteOnes(dropped);
            StorePixels(row + x, SpreadHighs(word & kByteHighs));
        }
        for (; x < page.width; ++x) {
            uint8_t v = row[x];
            bool dropped = v == kConsumedDropped || v == kWhiteDropped;
            if (marks != nullptr) marks[x] = dropped ? kDropped : kWhite;
            if (bits != nullptr && dropped) bits[x / 8] |= (uint8_t)(0x80 >> (x % 8));
            row[x] = v >= kWhiteDropped ? kWhite : 0;
        }
    }
}

FilterResult Prepare(Extraction& ex) {
    FilterResult result = PackedImageAllocate(&ex.source, ex.page.width, ex.page.height);
    if (result != FR_SUCCESS) return result;
    for (uint32_t y = 0; y < ex.page.height; ++y) {
        if (StopRequested()) return FR_INTERRUPTED;
        PackBlackRow(ex.page.rows[y], ex.page.width, ex.source.bits + (size_t)y * ex.source.stride);
    }
    return FR_SUCCESS;
}

void Release(Extraction& ex) {
    PackedImageRelease(&ex.source);
    JBG2_FREE(ex.occurrences);
    DifferenceScratchRelease(&ex.difference);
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

FilterResult AppendOccurrence(ClassInstance** list, uint32_t* count, uint32_t* room,
                              const PixelRect& rect, uint32_t classIndex) {
    if (*count == *room) {
        // The list doubles (from kGrowStep entries), so a page of many
        // objects costs linear time in copies.
        uint64_t grownRoom = *room == 0 ? kGrowStep : (uint64_t)*room * 2;
        if (grownRoom > 0xFFFFFFFFu) grownRoom = 0xFFFFFFFFu;
        if (grownRoom == *room) return FR_NO_MEMORY;
        void* grown = JBG2_REALLOC(*list, (size_t)grownRoom * sizeof(ClassInstance));
        if (grown == nullptr) return FR_NO_MEMORY;
        *list = static_cast<ClassInstance*>(grown);
        *room = (uint32_t)grownRoom;
    }
    (*list)[(*count)++] = ClassInstance{rect, classIndex};
    return FR_SUCCESS;
}

// The difference of the rectangle of source from class model, 0 where
// exactly one of the two is black, else 255, in the scratch image (grown as
// needed).
static FilterResult LoadDifference(DifferenceScratch* scratch, const PackedImage* source,
                                   const SymbolClassStore* store, const PixelRect& rect,
                                   uint32_t model) {
    uint32_t w = (uint32_t)(rect.right - rect.left), h = (uint32_t)(rect.bottom - rect.top);
    ByteImage& diff = scratch->diff;
    size_t bytes = (size_t)w * h;
    if (bytes > scratch->bytes) {
        void* grown = JBG2_REALLOC(diff.pixels, bytes);
        if (grown == nullptr) return FR_NO_MEMORY;
        diff.pixels = static_cast<uint8_t*>(grown);
        scratch->bytes = bytes;
    }
    if (h > scratch->rows) {
        void* grown = JBG2_REALLOC(diff.rows, (size_t)h * sizeof(uint8_t*));
        if (grown == nullptr) return FR_NO_MEMORY;
        diff.rows = static_cast<uint8_t**>(grown);
        scratch->rows = h;
    }
    diff.width = w;
    diff.height = h;
    const uint64_t* b = ClassBits(store, model);
    uint32_t wordsPerRow = store->classes[model].wordsPerRow;
    for (uint32_t r = 0; r < h; ++r, b += wordsPerRow) {
        uint8_t* out = diff.pixels + (size_t)r * w;
        diff.rows[r] = out;
        const uint8_t* a = source->bits + (size_t)((uint32_t)rect.top + r) * source->stride;
        for (uint32_t c = 0; c < w; ++c)
            out[c] = (uint8_t)((PackedPixel(a, (uint32_t)rect.left + c) ^
                                (uint32_t)ClassPixel(b, (int32_t)c)) -
                               1);
    }
    return FR_SUCCESS;
}

// Whether the rectangle of source (of class model's size) holds the
// class's bitmap exactly, compared a row of words at a time; false also
// for a class too wide for the row kept on the stack.
static bool SameAsClass(const PackedImage* source, const SymbolClassStore* store,
                        const PixelRect& rect, uint32_t model) {
    constexpr uint32_t kMostWords = 16;
    const StoredClass& c = store->classes[model];
    uint32_t w = (uint32_t)(rect.right - rect.left), h = (uint32_t)(rect.bottom - rect.top);
    if (c.wordsPerRow > kMostWords || w != (uint32_t)c.width || h != (uint32_t)c.height)
        return false;
    const uint64_t* b = ClassBits(store, model);
    uint64_t row[kMostWords];
    for (uint32_t r = 0; r < h; ++r, b += c.wordsPerRow) {
        RectRowWords(source->bits, source->stride, rect, r, c.wordsPerRow, row);
        for (uint32_t j = 0; j < c.wordsPerRow; ++j)
            if (row[j] != b[j]) return false;
    }
    return true;
}

FilterResult JudgeDifferences(DifferenceScratch* scratch, const PackedImage* source,
                              const SymbolClassStore* store, const PixelRect& rect, uint32_t model,
                              uint32_t diffMinPixels, uint64_t mostKept,
                              bool (*touchesDropped)(const void* context, int32_t x, int32_t y),
                              const void* context, bool* accepted) {
    // An exact copy has no difference: nothing to keep or drop.
    if (SameAsClass(source, store, rect, model)) {
        scratch->diff.width = scratch->diff.height = 0;
        scratch->kept = 0;
        *accepted = true;
        return FR_SUCCESS;
    }
    FilterResult result = LoadDifference(scratch, source, store, rect, model);
    if (result != FR_SUCCESS) return result;
    ByteImage& diff = scratch->diff;
    int32_t w = (int32_t)diff.width, h = (int32_t)diff.height;
    PixelRect bounds{0, 0, w, h};
    uint64_t kept = 0;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* row = diff.rows[r];
        for (int32_t c = 0; c < w; ++c) {
            const void* differs = memchr(row + c, 0, (size_t)(w - c));
            if (differs == nullptr) break;
            c = (int32_t)(static_cast<const uint8_t*>(differs) - row);
            PixelRect box;
            uint32_t count = 0;
            result = TraceObject(&diff, &box, &bounds, c, r, &count);
            if (result != FR_SUCCESS) return result;
            bool drop = count < diffMinPixels;
            for (int32_t y = box.top; y <= box.bottom && drop; ++y) {
                for (int32_t x = box.left; x <= box.right && drop; ++x) {
                    if (diff.rows[y][x] == kTraceMark &&
                        touchesDropped(context, rect.left + x, rect.top + y))
                        drop = false;
                }
            }
            if (!drop) kept += count;
            for (int32_t y = box.top; y <= box.bottom; ++y) {
                for (int32_t x = box.left; x <= box.right; ++x) {
                    if (diff.rows[y][x] == kTraceMark)
                        diff.rows[y][x] = drop ? kDifferenceDropped : kDifferenceKept;
                }
            }
        }
    }
    scratch->kept = kept;
    *accepted = kept <= mostKept;
    return FR_SUCCESS;
}

void DifferenceScratchRelease(DifferenceScratch* scratch) {
    JBG2_FREE(scratch->diff.pixels);
    JBG2_FREE(scratch->diff.rows);
    *scratch = DifferenceScratch{};
}

namespace {

// ExtractPageSymbols with the marks going to out; a packed image for them
// is allocated only when the scan has succeeded.
FilterResult ExtractPageTo(const ByteImage* page, DroppedMarks out,
                           const ExtractionSettings* settings, SymbolClassStore* store,
                           uint32_t pageNumber, ClassInstance** occurrences,
                           uint32_t* occurrenceCount, PackedImage* source) {
    *occurrences = nullptr;
    *occurrenceCount = 0;
    Extraction ex{};
    // The record is the caller's; its pixels are marked and given back.
    ex.page = *page;
    ex.store = store;
    ex.pageNumber = pageNumber;
    FilterResult result = Prepare(ex);
    if (result == FR_SUCCESS) {
        result = Scan(ex, *settings);
        if (result == FR_SUCCESS && out.bits != nullptr)
            result = PackedImageAllocate(out.bits, page->width, page->height);
        RestorePage(ex.page, result == FR_SUCCESS ? out : DroppedMarks{});
        result = UnlessStopped(result);
    }
    if (result == FR_SUCCESS) {
        *occurrences = ex.occurrences;
        *occurrenceCount = ex.occurrenceCount;
        ex.occurrences = nullptr;
        if (source != nullptr) {
            *source = ex.source;
            ex.source = PackedImage{};
        }
    }
    Release(ex);
    return result;
}

} // namespace

FilterResult ExtractPageSymbols(const ByteImage* page, ByteImage* residue,
                                const ExtractionSettings* settings, SymbolClassStore* store,
                                uint32_t pageNumber, ClassInstance** occurrences,
                                uint32_t* occurrenceCount, ByteImage* canvas, PackedImage* source) {
    if (!ValidSettings(page, residue, settings) || store == nullptr || occurrences == nullptr ||
        occurrenceCount == nullptr)
        return FR_INVALID_PARAMETER;
    if (canvas != nullptr) *canvas = ByteImage{};
    return ExtractPageTo(page, DroppedMarks{residue, nullptr}, settings, store, pageNumber,
                         occurrences, occurrenceCount, source);
}

namespace {

// Eight pixels of a class row (pixel x of the byte at bit x) as bytes.
constexpr SpreadTable kSpread = MakeSpreadTable(false);

// A dropped pixel in the residue while the occurrences are drawn: any value
// but 0 and 255 would do, and its complement (254) is white as well.
constexpr uint8_t kDroppedHeld = 1;

// Flips (XOR 255) the residue's pixels where the class bitmap is black; an
// occurrence of another size is not drawn.
void DrawClass(ByteImage* residue, const SymbolClassStore* store, uint32_t k, const PixelRect& at) {
    if (!SameSizeAsClass(store->classes[k], ClassInstance{at, k})) return;
    // In locals: the byte stores below could otherwise alias the record.
    uint32_t w = (uint32_t)store->classes[k].width, h = (uint32_t)store->classes[k].height;
    uint32_t wordsPerRow = store->classes[k].wordsPerRow;
    const uint64_t* from = ClassBits(store, k);
    for (uint32_t r = 0; r < h; ++r, from += wordsPerRow) {
        uint8_t* to = residue->rows[(uint32_t)at.top + r] + at.left;
        const auto* bytes = reinterpret_cast<const uint8_t*>(from);
        uint32_t c = 0;
        for (; c + 8 <= w; c += 8) {
            uint64_t eight;
            memcpy(&eight, to + c, sizeof eight);
            eight ^= kSpread.values[bytes[c / 8]];
            memcpy(to + c, &eight, sizeof eight);
        }
        for (; c < w; ++c) to[c] ^= (uint8_t)(0u - (uint32_t)ClassPixel(from, (int32_t)c));
    }
}

} // namespace

void MakeResidue(const ByteImage* page, ByteImage* residue, ByteImage*,
                 const SymbolClassStore* store, const ClassInstance* occurrences,
                 uint32_t occurrenceCount) {
    uint32_t width = page->width, height = page->height;
    // The page where nothing is dropped: the residue before any drawing.
    for (uint32_t y = 0; y < height; ++y) {
        if (StopRequested()) return; // the operation reports the stop
        const uint8_t* in = page->rows[y];
        uint8_t* out = residue->rows[y];
        uint32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            uint64_t white = SpreadHighs(NonZeroBytes(LoadPixels(in + x)));
            uint64_t dropped = SpreadHighs(BytesEqual(LoadPixels(out + x), kDropped));
            StorePixels(out + x, (white & ~dropped) | (dropped & (kDroppedHeld * kByteOnes)));
        }
        for (; x < width; ++x) out[x] = out[x] == kDropped ? kDroppedHeld : in[x] == 0 ? 0 : kWhite;
    }
    // Drawing a black pixel flips the residue: black where page XOR canvas.
    for (uint32_t i = 0; i < occurrenceCount; ++i)
        DrawClass(residue, store, occurrences[i].classIndex, occurrences[i].rect);
    for (uint32_t y = 0; y < height; ++y) {
        if (StopRequested()) return;
        uint8_t* out = residue->rows[y];
        uint32_t x = 0;
        for (; x + 8 <= width; x += 8)
            StorePixels(out + x, SpreadHighs(NonZeroBytes(LoadPixels(out + x))));
        for (; x < width; ++x) out[x] = out[x] == 0 ? 0 : kWhite;
    }
}

void MakeResidueOnCanvas(const ByteImage* page, ByteImage* residue, ByteImage* canvas,
                         const SymbolClassStore* store, const ClassInstance* occurrences,
                         uint32_t occurrenceCount) {
    uint32_t width = page->width, height = page->height;
    for (uint32_t y = 0; y < height; ++y) memset(canvas->rows[y], 0, width);
    for (uint32_t i = 0; i < occurrenceCount; ++i) {
        const PixelRect& at = occurrences[i].rect;
        uint32_t k = occurrences[i].classIndex;
        if (!SameSizeAsClass(store->classes[k], occurrences[i])) continue;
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

void DrawClassPacked(PackedImage* image, const SymbolClassStore* store, uint32_t k,
                     const PixelRect& at) {
    if (!SameSizeAsClass(store->classes[k], ClassInstance{at, k})) return;
    uint32_t w = (uint32_t)store->classes[k].width, h = (uint32_t)store->classes[k].height;
    uint32_t wordsPerRow = store->classes[k].wordsPerRow;
    uint32_t bytes = (w + 7) / 8, shift = (uint32_t)at.left % 8;
    const uint64_t* from = ClassBits(store, k);
    for (uint32_t r = 0; r < h; ++r, from += wordsPerRow) {
        uint8_t* to =
            image->bits + ((size_t)(uint32_t)at.top + r) * image->stride + (uint32_t)at.left / 8;
        const auto* classBytes = reinterpret_cast<const uint8_t*>(from);
        for (uint32_t j = 0; j < bytes; ++j) {
            uint32_t eight = kReverse.values[classBytes[j]];
            to[j] ^= (uint8_t)(eight >> shift);
            if (shift != 0) to[j + 1] ^= (uint8_t)(eight << (8 - shift));
        }
    }
}

namespace {

// MakeResidue on packed images: residue holds the dropped marks (1) and
// gets page XOR canvas where nothing is dropped, on a packed canvas of its
// own. FR_NO_MEMORY when the canvas cannot be had, residue untouched.
FilterResult MakeResiduePacked(const ByteImage* page, PackedImage* residue,
                               const SymbolClassStore* store, const ClassInstance* occurrences,
                               uint32_t occurrenceCount) {
    PackedImage canvas{};
    FilterResult result = PackedImageAllocate(&canvas, page->width, page->height);
    if (result != FR_SUCCESS) return result;
    for (uint32_t y = 0; y < page->height; ++y)
        PackBlackRow(page->rows[y], page->width, canvas.bits + (size_t)y * canvas.stride);
    for (uint32_t i = 0; i < occurrenceCount; ++i)
        DrawClassPacked(&canvas, store, occurrences[i].classIndex, occurrences[i].rect);
    size_t bytes = canvas.stride * canvas.height;
    for (size_t i = 0; i < bytes; ++i) residue->bits[i] = canvas.bits[i] & ~residue->bits[i];
    PackedImageRelease(&canvas);
    return FR_SUCCESS;
}

// Whitens a rectangle of a packed image.
void ClearRect(PackedImage& image, const PixelRect& rect) {
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        PackedClearRun(image.bits + (size_t)(uint32_t)y * image.stride, (uint32_t)rect.left,
                       (uint32_t)rect.right);
}

} // namespace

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

namespace {

// ExtractSymbols with the residue made in out's image (its dropped marks
// first, then the residue itself).
FilterResult ExtractSymbolsTo(const ByteImage* page, DroppedMarks out,
                              const ExtractionSettings* settings, HeightClass** heightClasses,
                              uint32_t* heightClassCount, SymbolInstance** instances,
                              uint32_t* instanceCount) {
    *heightClasses = nullptr;
    *heightClassCount = 0;
    *instances = nullptr;
    *instanceCount = 0;

    SymbolClassStore store;
    ClassStoreInit(&store);
    ClassInstance* occurrences = nullptr;
    uint32_t occurrenceCount = 0;
    PackedImage source{};
    uint32_t* kept = nullptr;
    FilterResult result =
        ExtractPageTo(page, out, settings, &store, 1, &occurrences, &occurrenceCount, &source);
    bool retain = (settings->flags & kExtractionFlagMask) == kRetainSingletons;
    if (result == FR_SUCCESS) {
        // A page's own dictionary: the classes of one occurrence leave it and
        // are erased from the symbol source, and each kept class's bitmap is
        // cut from what remains over the rectangle of its first occurrence.
        for (uint32_t k = 0; k < store.count; ++k)
            if (!retain && store.classes[k].occurrences < 2)
                ClearRect(source, store.classes[k].rect);
        for (uint32_t k = 0; k < store.count && result == FR_SUCCESS; ++k)
            if (retain || store.classes[k].occurrences > 1)
                result = ClassStoreRecutPacked(&store, k, &source, store.classes[k].rect);
    }
    // The classes' bitmaps are all cut: the source is no longer needed.
    PackedImageRelease(&source);
    if (result == FR_SUCCESS) {
        occurrenceCount = KeepDrawnOccurrences(&store, occurrences, occurrenceCount, retain);
        if (out.bits != nullptr) {
            result = MakeResiduePacked(page, out.bits, &store, occurrences, occurrenceCount);
        } else {
            MakeResidue(page, out.bytes, nullptr, &store, occurrences, occurrenceCount);
        }
    }
    if (result == FR_SUCCESS) {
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
        if (out.bits != nullptr) PackedImageRelease(out.bits);
    }
    JBG2_FREE(kept);
    JBG2_FREE(occurrences);
    ClassStoreRelease(&store);
    return result;
}

bool ValidOutputs(HeightClass** heightClasses, uint32_t* heightClassCount,
                  SymbolInstance** instances, uint32_t* instanceCount) {
    return heightClasses != nullptr && heightClassCount != nullptr && instances != nullptr &&
           instanceCount != nullptr;
}

} // namespace

FilterResult ExtractSymbols(const ByteImage* page, ByteImage* residue,
                            const ExtractionSettings* settings, HeightClass** heightClasses,
                            uint32_t* heightClassCount, SymbolInstance** instances,
                            uint32_t* instanceCount) {
    if (!ValidSettings(page, residue, settings) ||
        !ValidOutputs(heightClasses, heightClassCount, instances, instanceCount))
        return FR_INVALID_PARAMETER;
    return ExtractSymbolsTo(page, DroppedMarks{residue, nullptr}, settings, heightClasses,
                            heightClassCount, instances, instanceCount);
}

FilterResult ExtractSymbolsPacked(const ByteImage* page, PackedImage* residue,
                                  const ExtractionSettings* settings, HeightClass** heightClasses,
                                  uint32_t* heightClassCount, SymbolInstance** instances,
                                  uint32_t* instanceCount) {
    if (residue == nullptr) return FR_INVALID_PARAMETER;
    *residue = PackedImage{};
    // The packed residue has the page's size by construction.
    ByteImage sized{};
    sized.rows = page != nullptr ? page->rows : nullptr;
    sized.width = settings != nullptr ? settings->width : 0;
    sized.height = settings != nullptr ? settings->height : 0;
    if (!ValidSettings(page, &sized, settings) ||
        !ValidOutputs(heightClasses, heightClassCount, instances, instanceCount))
        return FR_INVALID_PARAMETER;
    return ExtractSymbolsTo(page, DroppedMarks{nullptr, residue}, settings, heightClasses,
                            heightClassCount, instances, instanceCount);
}
