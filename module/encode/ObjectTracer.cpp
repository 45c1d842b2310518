// The flood fill works a run of pixels at a time: a popped position is
// widened to the whole run of object pixels on its row, the run is marked
// at once, and the rows above and below are scanned, one pixel beyond each
// end for the diagonal neighbours, for the runs that touch it; each such
// run is pushed once as a new position. Marking changes the pixels, so a
// position whose pixel is no longer 0 when popped is passed over, and the
// image itself is the visited set. The set of marked pixels, the count and
// the box are those of any 8-connected fill.
//
// Runs are found eight pixels at a time: a word of eight pixel bytes is
// tested at once (is any pixel not 0; is any pixel 0), so the scans compare
// against the bounds once per word, and pixel by pixel only for the last
// few pixels before a bound.
//
// Pending positions first go to a small stack on the call's own frame,
// which holds any glyph-sized object, so tracing the thousands of small
// objects of a page costs no allocation. An object that needs more takes
// the kernel stack of 30000 entries of 8 bytes, grown by 30000 at a time.
#include "encode/ObjectTracer.h"
#include "encode/PixelWords_inl.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/ObjectTracer";

namespace {

constexpr uint32_t kStackStep = 30000;
constexpr uint32_t kLocalEntries = 2048;

struct Position {
    int32_t x, y;
};

// What a variant writes over a run [from, to) of row y.
// Changes(v): whether the variant moves a pixel of value v off it, which the
// fill needs, as the image is its own visited set.
struct MarkOne {
    uint8_t value;
    bool Changes(uint8_t from) const { return value != from; }
    inline void operator()(ByteImage* image, int32_t y, int32_t from, int32_t to) const {
        memset(image->rows[y] + from, value, (size_t)(to - from));
    }
};
struct MarkCompanion {
    ByteImage* companion;
    bool Changes(uint8_t from) const { return from != 255; }
    inline void operator()(ByteImage* image, int32_t y, int32_t from, int32_t to) const {
        memset(image->rows[y] + from, 255, (size_t)(to - from));
        memset(companion->rows[y] + from, 255, (size_t)(to - from));
    }
};
struct MarkTransfer {
    ByteImage* companion;
    ByteImage* target;
    bool Changes(uint8_t from) const { return from != 255; }
    inline void operator()(ByteImage* image, int32_t y, int32_t from, int32_t to) const {
        memset(image->rows[y] + from, 255, (size_t)(to - from));
        memset(companion->rows[y] + from, 255, (size_t)(to - from));
        memset(target->rows[y] + from, 0, (size_t)(to - from));
    }
};

// Sets the run to value in image and to 255 in companion.
struct MarkAndErase {
    uint8_t value;
    ByteImage* companion;
    bool Changes(uint8_t from) const { return value != from; }
    inline void operator()(ByteImage* image, int32_t y, int32_t from, int32_t to) const {
        memset(image->rows[y] + from, value, (size_t)(to - from));
        memset(companion->rows[y] + from, 255, (size_t)(to - from));
    }
};

// Sets the run to value in image and clears it in a packed companion.
struct MarkAndErasePacked {
    uint8_t value;
    PackedImage* companion;
    bool Changes(uint8_t from) const { return value != from; }
    inline void operator()(ByteImage* image, int32_t y, int32_t from, int32_t to) const {
        memset(image->rows[y] + from, value, (size_t)(to - from));
        PackedClearRun(companion->bits + (size_t)y * companion->stride, (uint32_t)from,
                       (uint32_t)to);
    }
};

bool CoversImage(const ByteImage* image, const ByteImage* other) {
    return other != nullptr && other->rows != nullptr && other->width >= image->width &&
           other->height >= image->height;
}

// The pending positions: the frame's own entries first, then the kernel's.
struct TraceStack {
    Position local[kLocalEntries];
    Position* entries = local;
    Position* heap = nullptr;
    uint32_t room = kLocalEntries;
    uint32_t depth = 0;

    ~TraceStack() {
        if (heap != nullptr) KernelBlockFree(heap, __LINE__, kSourceTag);
    }
    // False when the kernel cannot give or grow the stack.
    bool Push(int32_t x, int32_t y) {
        if (depth == room && !Grow()) return false;
        entries[depth++] = Position{x, y};
        return true;
    }
    bool Grow() {
        Position* grown;
        if (heap == nullptr) {
            grown = static_cast<Position*>(
                KernelBlockAlloc(kStackStep, sizeof(Position), __LINE__, kSourceTag));
            if (grown == nullptr) return false;
            KernelCopy(grown, local, sizeof local);
            room = kStackStep;
        } else {
            size_t bytes = ((size_t)room + kStackStep) * sizeof(Position);
            grown = static_cast<Position*>(KernelBlockRealloc(heap, bytes, __LINE__, kSourceTag));
            if (grown == nullptr) return false;
            room += kStackStep;
        }
        heap = entries = grown;
        return true;
    }
};

constexpr uint64_t kOnes = kByteOnes;
constexpr uint64_t kHighs = kByteHighs;

inline uint64_t LoadWord(const uint8_t* pixels) {
    return LoadPixels(pixels);
}

// A row as the scans see it: its pixels and the image's width. A word may be
// read wherever it lies inside the row, also past the scan's own bound; what
// lies beyond the bound only moves the result, which is clamped to it.
// The object's pixels hold value; pattern is value in every byte, so that a
// word XORed with it has a 0 byte exactly where a pixel is the object's.
struct RowView {
    const uint8_t* pixels;
    int32_t width;
    uint8_t value;
    uint64_t pattern;
};

inline RowView ViewOf(const uint8_t* pixels, int32_t width, uint8_t value) {
    return RowView{pixels, width, value, value * kOnes};
}

// The end of the run of object pixels that starts at x: the first column
// in [x, end) whose pixel is not the object's, or end.
inline int32_t RunEnd(RowView row, int32_t x, int32_t end) {
    for (; x < end && x <= row.width - 8; x += 8) {
        uint64_t word = LoadWord(row.pixels + x) ^ row.pattern;
        if (word != 0) {
            int32_t found = x + __builtin_ctzll(word) / 8;
            return found < end ? found : end;
        }
    }
    while (x < end && row.pixels[x] == row.value) ++x;
    return x < end ? x : end;
}

// The start of the run of object pixels that ends just before x: the
// smallest column in [begin, x] from which the pixels up to x are all the
// object's.
inline int32_t RunStart(RowView row, int32_t x, int32_t begin) {
    for (; x > begin && x >= 8; x -= 8) {
        uint64_t word = LoadWord(row.pixels + x - 8) ^ row.pattern;
        if (word != 0) {
            int32_t found = x - __builtin_clzll(word) / 8;
            return found > begin ? found : begin;
        }
    }
    while (x > begin && row.pixels[x - 1] == row.value) --x;
    return x > begin ? x : begin;
}

// The first column in [x, end) whose pixel is the object's, or end. The
// lowest byte the zero test flags is always a zero byte.
inline int32_t NextObjectPixel(RowView row, int32_t x, int32_t end) {
    for (; x < end && x <= row.width - 8; x += 8) {
        uint64_t word = LoadWord(row.pixels + x) ^ row.pattern;
        uint64_t zeros = (word - kOnes) & ~word & kHighs;
        if (zeros != 0) {
            int32_t found = x + __builtin_ctzll(zeros) / 8;
            return found < end ? found : end;
        }
    }
    while (x < end && row.pixels[x] != row.value) ++x;
    return x < end ? x : end;
}

// Pushes one position for every run of object pixels of row y within
// [from, to). False when the stack cannot take one.
inline bool PushRuns(TraceStack& stack, RowView row, int32_t y, int32_t from, int32_t to) {
    for (int32_t x = NextObjectPixel(row, from, to); x < to;
         x = NextObjectPixel(row, RunEnd(row, x, to), to)) {
        if (!stack.Push(x, y)) return false;
    }
    return true;
}

template <class Mark>
FilterResult Flood(ByteImage* image, const PixelRect* bounds, int32_t seedX, int32_t seedY,
                   const Mark& mark, PixelRect* box, uint32_t* count, uint8_t value = 0) {
    if (count != nullptr) *count = 0;
    if (image == nullptr || image->rows == nullptr || bounds == nullptr)
        return FR_INVALID_PARAMETER;
    // Bounds never reach outside the image.
    int32_t left = bounds->left < 0 ? 0 : bounds->left;
    int32_t top = bounds->top < 0 ? 0 : bounds->top;
    int32_t right = (int64_t)bounds->right > image->width ? (int32_t)image->width : bounds->right;
    int32_t bottom =
        (int64_t)bounds->bottom > image->height ? (int32_t)image->height : bounds->bottom;
    int32_t width = image->width > INT32_MAX ? INT32_MAX : (int32_t)image->width;
    if (seedX < left || seedX >= right || seedY < top || seedY >= bottom ||
        image->rows[seedY][seedX] != value || !mark.Changes(value))
        return FR_INVALID_PARAMETER;

    PixelRect found{bounds->right, bounds->bottom, 0, 0};
    FilterResult result = FR_SUCCESS;
    uint32_t pixels = 0;
    TraceStack stack;
    stack.Push(seedX, seedY);
    while (stack.depth > 0) {
        Position p = stack.entries[--stack.depth];
        uint8_t* row = image->rows[p.y];
        if (row[p.x] != value) continue; // marked since it was pushed
        int32_t from = RunStart(ViewOf(row, width, value), p.x, left);
        int32_t to = RunEnd(ViewOf(row, width, value), p.x + 1, right);
        mark(image, p.y, from, to);
        pixels += (uint32_t)(to - from);
        if (from < found.left) found.left = from;
        if (to - 1 > found.right) found.right = to - 1;
        if (p.y < found.top) found.top = p.y;
        if (p.y > found.bottom) found.bottom = p.y;
        // The runs of the rows above and below that touch this one, corners
        // included.
        int32_t scanFrom = from > left ? from - 1 : from;
        int32_t scanTo = to < right ? to + 1 : to;
        if ((p.y > top && !PushRuns(stack, ViewOf(image->rows[p.y - 1], width, value), p.y - 1,
                                    scanFrom, scanTo)) ||
            (p.y + 1 < bottom && !PushRuns(stack, ViewOf(image->rows[p.y + 1], width, value),
                                           p.y + 1, scanFrom, scanTo))) {
            result = FR_NO_MEMORY;
            break;
        }
    }
    if (count != nullptr) *count = pixels;
    if (box != nullptr) *box = found;
    return result;
}

} // namespace

FilterResult TraceObject(ByteImage* image, PixelRect* box, const PixelRect* bounds, int32_t x,
                         int32_t y, uint32_t* count) {
    return Flood(image, bounds, x, y, MarkOne{kTraceMark}, box, count);
}

FilterResult TraceAndClearObject(ByteImage* image, PixelRect* box, const PixelRect* bounds,
                                 int32_t x, int32_t y, uint32_t* count) {
    return Flood(image, bounds, x, y, MarkOne{255}, box, count);
}

FilterResult EraseObject(ByteImage* image, ByteImage* companion, const PixelRect* bounds, int32_t x,
                         int32_t y) {
    if (image == nullptr || !CoversImage(image, companion)) return FR_INVALID_PARAMETER;
    return Flood(image, bounds, x, y, MarkCompanion{companion}, nullptr, nullptr);
}

FilterResult TransferObject(ByteImage* image, ByteImage* companion, ByteImage* target,
                            const PixelRect* bounds, int32_t x, int32_t y) {
    if (image == nullptr || !CoversImage(image, companion) || !CoversImage(image, target))
        return FR_INVALID_PARAMETER;
    return Flood(image, bounds, x, y, MarkTransfer{companion, target}, nullptr, nullptr);
}

FilterResult TraceObjectWith(ByteImage* image, PixelRect* box, const PixelRect* bounds, int32_t x,
                             int32_t y, uint32_t* count, uint8_t mark) {
    return Flood(image, bounds, x, y, MarkOne{mark}, box, count);
}

FilterResult RemarkObject(ByteImage* image, ByteImage* companion, const PixelRect* bounds,
                          int32_t x, int32_t y, uint8_t from, uint8_t to) {
    if (image == nullptr || !CoversImage(image, companion)) return FR_INVALID_PARAMETER;
    return Flood(image, bounds, x, y, MarkAndErase{to, companion}, nullptr, nullptr, from);
}

FilterResult RemarkObjectOnly(ByteImage* image, const PixelRect* bounds, int32_t x, int32_t y,
                              uint8_t from, uint8_t to) {
    return Flood(image, bounds, x, y, MarkOne{to}, nullptr, nullptr, from);
}

FilterResult RemarkObjectPacked(ByteImage* image, PackedImage* companion, const PixelRect* bounds,
                                int32_t x, int32_t y, uint8_t from, uint8_t to) {
    if (image == nullptr || companion == nullptr || companion->bits == nullptr ||
        companion->width < image->width || companion->height < image->height)
        return FR_INVALID_PARAMETER;
    return Flood(image, bounds, x, y, MarkAndErasePacked{to, companion}, nullptr, nullptr, from);
}

// The flood fill on a packed plane: the same runs, found a byte (eight
// pixels) at a time, and the plane's set bits are the object pixels not
// yet visited: each run is cleared as it is taken.
namespace {

// The first column in [x, end) whose bit is clear, or end.
inline int32_t PackedRunEnd(const uint8_t* row, int32_t x, int32_t end) {
    while (x < end) {
        uint32_t shift = (uint32_t)x & 7;
        uint32_t bits = ((uint32_t)row[x >> 3] << shift) & 0xFF; // pixel x in bit 7
        uint32_t ones = (uint32_t)__builtin_clz(~(bits << 24));
        if (ones < 8 - shift) {
            x += (int32_t)ones;
            return x < end ? x : end;
        }
        x += (int32_t)(8 - shift);
    }
    return end;
}

// The smallest column in [begin, x] from which the bits up to x are all set.
inline int32_t PackedRunStart(const uint8_t* row, int32_t x, int32_t begin) {
    while (x > begin) {
        uint32_t last = (uint32_t)x - 1;
        uint32_t inByte = (last & 7) + 1;
        uint32_t bits = (uint32_t)row[last >> 3] >> (8 - inByte); // pixel last in bit 0
        uint32_t ones = (uint32_t)__builtin_ctz(~bits);
        if (ones < inByte) {
            x -= (int32_t)ones;
            return x > begin ? x : begin;
        }
        x -= (int32_t)inByte;
    }
    return begin;
}

// The first column in [x, end) whose bit is set, or end.
inline int32_t PackedNextSet(const uint8_t* row, int32_t x, int32_t end) {
    while (x < end) {
        uint32_t shift = (uint32_t)x & 7;
        uint32_t bits = ((uint32_t)row[x >> 3] << shift) & 0xFF;
        if (bits != 0) {
            x += __builtin_clz(bits << 24);
            return x < end ? x : end;
        }
        x += (int32_t)(8 - shift);
    }
    return end;
}

inline bool PushPackedRuns(TraceStack& stack, const uint8_t* row, int32_t y, int32_t from,
                           int32_t to) {
    for (int32_t x = PackedNextSet(row, from, to); x < to;
         x = PackedNextSet(row, PackedRunEnd(row, x, to), to)) {
        if (!stack.Push(x, y)) return false;
    }
    return true;
}

FilterResult KeepRun(PackedRuns* runs, int32_t y, int32_t from, int32_t to) {
    if (runs->count == runs->room) {
        uint64_t room = runs->room == 0 ? 64 : (uint64_t)runs->room * 2;
        if (room > 0xFFFFFFFFu / sizeof(PackedRun)) return FR_NO_MEMORY;
        void* grown = JBG2_REALLOC(runs->runs, (size_t)room * sizeof(PackedRun));
        if (grown == nullptr) return FR_NO_MEMORY;
        runs->runs = static_cast<PackedRun*>(grown);
        runs->room = (uint32_t)room;
    }
    runs->runs[runs->count++] = PackedRun{y, from, to};
    return FR_SUCCESS;
}

} // namespace

FilterResult TracePackedObject(PackedImage* plane, int32_t seedX, int32_t seedY, PixelRect* box,
                               uint32_t* count, PackedRuns* runs) {
    *count = 0;
    if (runs != nullptr) runs->count = 0;
    if (plane->width > INT32_MAX || plane->height > INT32_MAX) return FR_INVALID_PARAMETER;
    int32_t width = (int32_t)plane->width, height = (int32_t)plane->height;
    if (seedX < 0 || seedX >= width || seedY < 0 || seedY >= height) return FR_INVALID_PARAMETER;
    auto rowOf = [plane](int32_t y) { return plane->bits + (size_t)(uint32_t)y * plane->stride; };
    if (!PackedPixel(rowOf(seedY), (uint32_t)seedX)) return FR_INVALID_PARAMETER;

    PixelRect found{width, height, 0, 0};
    FilterResult result = FR_SUCCESS;
    uint32_t pixels = 0;
    TraceStack stack;
    stack.Push(seedX, seedY);
    while (stack.depth > 0) {
        Position p = stack.entries[--stack.depth];
        uint8_t* row = rowOf(p.y);
        if (!PackedPixel(row, (uint32_t)p.x)) continue; // taken since it was pushed
        int32_t from = PackedRunStart(row, p.x, 0);
        int32_t to = PackedRunEnd(row, p.x + 1, width);
        PackedClearRun(row, (uint32_t)from, (uint32_t)to);
        if (runs != nullptr && (result = KeepRun(runs, p.y, from, to)) != FR_SUCCESS) break;
        pixels += (uint32_t)(to - from);
        if (from < found.left) found.left = from;
        if (to - 1 > found.right) found.right = to - 1;
        if (p.y < found.top) found.top = p.y;
        if (p.y > found.bottom) found.bottom = p.y;
        int32_t scanFrom = from > 0 ? from - 1 : from;
        int32_t scanTo = to < width ? to + 1 : to;
        if ((p.y > 0 && !PushPackedRuns(stack, rowOf(p.y - 1), p.y - 1, scanFrom, scanTo)) ||
            (p.y + 1 < height &&
             !PushPackedRuns(stack, rowOf(p.y + 1), p.y + 1, scanFrom, scanTo))) {
            result = FR_NO_MEMORY;
            break;
        }
    }
    *count = pixels;
    *box = found;
    return result;
}

void PackedRunsRelease(PackedRuns* runs) {
    if (runs->runs != nullptr) JBG2_FREE(runs->runs);
    *runs = PackedRuns{};
}
