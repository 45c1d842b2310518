#include "encode/TextureDetection.h"
#include "base/StopRequest.h"
#include "encode/ObjectTracer.h"
#include "encode/PixelWords_inl.h"

#include <math.h>
#include <string.h>

#include <initializer_list>

static constexpr wchar_t kSourceTag[] = L"module/encode/TextureDetection";

namespace {

// Sizes at the reference resolution.
constexpr double kCellPixels = 16;
constexpr double kSmallPixels = 8;
constexpr double kDotPixels = 64;
// What the 3 x 3 cells around a cell must hold for it to be texture:
// small objects, dots, or fine detail: black pixels with no black
// 4-neighbour and corner touches (the diagonal chains of a dither's middle
// tones and the joined dots of a screen, which make large objects).
constexpr uint32_t kSmallPerWindow = 8;
constexpr uint32_t kDotsPerWindow = 40;
constexpr uint32_t kDetailPerWindow = 64;

// value clamped to [low, high]; a ratio that is no number gives low.
uint32_t Clamp(double value, uint32_t low, uint32_t high) {
    if (!(value >= low)) return low;
    if (value >= high) return high;
    return (uint32_t)value;
}

inline void Add(uint16_t* counter, uint32_t more) {
    uint32_t sum = *counter + more;
    *counter = (uint16_t)(sum > 0xFFFFu ? 0xFFFFu : sum);
}
inline void Bump(uint16_t* counter) {
    Add(counter, 1);
}

// The cell index of the centre of an inclusive box inside the page.
inline size_t CellOf(const TextureMap& map, const PixelRect& box) {
    // Positions are inside the page, so the sums fit in 64 bits.
    uint64_t x = ((uint64_t)(uint32_t)box.left + (uint32_t)box.right) / 2;
    uint64_t y = ((uint64_t)(uint32_t)box.top + (uint32_t)box.bottom) / 2;
    uint64_t column = x / map.cellSize, row = y / map.cellSize;
    if (column >= map.columns) column = map.columns - 1;
    if (row >= map.rows) row = map.rows - 1;
    return (size_t)(row * map.columns + column);
}

// The cells around (column, row) that exist: rows and columns, inclusive.
struct Window {
    uint32_t left, top, right, bottom;
};

Window WindowAround(const TextureMap& map, uint32_t column, uint32_t row) {
    return Window{column > 0 ? column - 1 : 0, row > 0 ? row - 1 : 0,
                  column + 1 < map.columns ? column + 1 : column,
                  row + 1 < map.rows ? row + 1 : row};
}

uint32_t WindowSum(const TextureMap& map, const uint16_t* counts, const Window& window) {
    uint32_t sum = 0;
    for (uint32_t r = window.top; r <= window.bottom; ++r) {
        const uint16_t* line = counts + (size_t)r * map.columns;
        for (uint32_t c = window.left; c <= window.right; ++c) sum += line[c];
    }
    return sum;
}

// Pixels of the page inside the window's cells.
uint64_t WindowArea(const TextureMap& map, const Window& window) {
    uint64_t right = (uint64_t)(window.right + 1) * map.cellSize;
    uint64_t bottom = (uint64_t)(window.bottom + 1) * map.cellSize;
    if (right > map.width) right = map.width;
    if (bottom > map.height) bottom = map.height;
    uint64_t left = (uint64_t)window.left * map.cellSize, top = (uint64_t)window.top * map.cellSize;
    return (right > left ? right - left : 0) * (bottom > top ? bottom - top : 0);
}

// True when a window of area pixels whose counts add up to sum holds at
// least perWindow counts for every full window's area: windows cut by the
// page's edges need as many per pixel, and at least three quarters of
// perWindow, so that a few specks on a small image stay dust.
bool DenseSum(const TextureMap& map, uint64_t sum, uint64_t area, uint32_t perWindow) {
    uint64_t fullArea = 9 * (uint64_t)map.cellSize * map.cellSize;
    return area != 0 && 4 * sum >= 3 * (uint64_t)perWindow &&
           sum * fullArea >= (uint64_t)perWindow * area;
}

bool Dense(const TextureMap& map, const uint16_t* counts, const Window& window, uint64_t area,
           uint32_t perWindow) {
    return DenseSum(map, WindowSum(map, counts, window), area, perWindow);
}

// The sums of each column over the rows of the window around row: the
// first half of a 3 x 3 window sum, the columns' half following.
void ColumnSums(const TextureMap& map, const uint16_t* counts, uint32_t row, uint32_t* sums) {
    uint32_t top = row > 0 ? row - 1 : 0, bottom = row + 1 < map.rows ? row + 1 : row;
    for (uint32_t c = 0; c < map.columns; ++c) sums[c] = 0;
    for (uint32_t r = top; r <= bottom; ++r) {
        const uint16_t* line = counts + (size_t)r * map.columns;
        for (uint32_t c = 0; c < map.columns; ++c) sums[c] += line[c];
    }
}

inline uint32_t RowOfSums(const uint32_t* sums, uint32_t column, uint32_t columns) {
    return (column > 0 ? sums[column - 1] : 0) + sums[column] +
           (column + 1 < columns ? sums[column + 1] : 0);
}

// Gives every traced pixel (kTraceMark) back its black.
void Unmark(uint8_t* row, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) row[x] = row[x] == kTraceMark ? 0 : row[x];
}

// A row as bits, 1 for black (a pixel that is not white, traced or not),
// pixel x at bit x % 64 of word x / 64; bits past the width are 0. The row's
// traced pixels get their black back on the way. Eight pixels at a time:
// bit 0 of each byte is 1 for white (255) and 0 for black (0) and traced
// (kTraceMark), and one multiplication gathers the eight; a traced byte is
// the one whose high bit alone is set.
static_assert(kTraceMark == 0x80, "a traced pixel is the high bit alone");
void PackBlackAndUnmark(uint8_t* row, uint32_t width, uint64_t* bits) {
    uint32_t words = (width + 63) / 64;
    uint32_t x = 0;
    for (uint32_t w = 0; w < words; ++w) {
        uint64_t black = 0;
        uint32_t shift = 0;
        for (; shift < 64 && x + 8 <= width; shift += 8, x += 8) {
            uint64_t eight = LoadPixels(row + x);
            uint64_t white = ((eight & kByteOnes) * 0x0102040810204080ull) >> 56;
            black |= (~white & 0xFF) << shift;
            uint64_t traced = eight & ~((eight & kByteLows7) + kByteLows7) & kByteHighs;
            StorePixels(row + x, eight ^ traced);
        }
        for (; shift < 64 && x < width; ++shift, ++x) {
            black |= (uint64_t)(row[x] != 255) << shift;
            if (row[x] == kTraceMark) row[x] = 0;
        }
        bits[w] = black;
    }
}

// Bit x of the result is bit x + 1 of the row (0 past the end), or bit x - 1.
inline uint64_t NextBits(const uint64_t* bits, uint32_t w, uint32_t words) {
    return bits[w] >> 1 | (w + 1 < words ? bits[w + 1] << 63 : 0);
}
inline uint64_t PreviousBits(const uint64_t* bits, uint32_t w) {
    return bits[w] << 1 | (w > 0 ? bits[w - 1] >> 63 : 0);
}

// Counts, per cell of row y, its fine detail: the black pixels none of
// whose four direct neighbours is black, and the diagonal touches with the
// row below (two black pixels that meet only at a corner, where the dots of
// a screen join), each at its left pixel. above and below are null outside
// the image.
void CountDetail(TextureMap& map, const uint64_t* above, const uint64_t* row, const uint64_t* below,
                 uint32_t width, uint32_t y) {
    uint32_t words = (width + 63) / 64;
    uint16_t* counts = map.detailCounts + (size_t)(y / map.cellSize) * map.columns;
    for (uint32_t w = 0; w < words; ++w) {
        uint64_t a = row[w], b = NextBits(row, w, words);
        uint64_t up = above != nullptr ? above[w] : 0;
        uint64_t c = below != nullptr ? below[w] : 0;
        uint64_t d = below != nullptr ? NextBits(below, w, words) : 0;
        uint64_t isolated = a & ~b & ~PreviousBits(row, w) & ~up & ~c;
        uint64_t touches = (a & d & ~b & ~c) | (b & c & ~a & ~d);
        uint32_t base = w * 64;
        for (uint64_t kind : {isolated, touches}) {
            while (kind != 0) {
                // The bits of the first cell that has any, at once.
                uint32_t cell = (base + (uint32_t)__builtin_ctzll(kind)) / map.cellSize;
                uint32_t cellEnd = (cell + 1) * map.cellSize - base;
                uint64_t inCell = cellEnd >= 64 ? kind : kind & (((uint64_t)1 << cellEnd) - 1);
                Add(&counts[cell], (uint32_t)__builtin_popcountll(inCell));
                kind &= ~inCell;
            }
        }
    }
}

} // namespace

FilterResult TextureMapPrepare(TextureMap* map, uint32_t width, uint32_t height, double ratio) {
    *map = TextureMap{};
    double linear = ratio > 0 ? sqrt(ratio) : 0;
    map->cellSize = Clamp(kCellPixels * linear + 0.5, 4, 256);
    map->smallPixels = Clamp(kSmallPixels * ratio + 0.5, 1, 0xFFFFFFFFu);
    map->dotPixels = Clamp(kDotPixels * ratio + 0.5, 1, 0xFFFFFFFFu);
    map->width = width;
    map->height = height;
    // At least one cell, also for an empty page.
    map->columns = width / map->cellSize + (width % map->cellSize != 0 || width == 0);
    map->rows = height / map->cellSize + (height % map->cellSize != 0 || height == 0);
    size_t cells = (size_t)map->columns * map->rows;
    map->smallCounts = static_cast<uint16_t*>(JBG2_ALLOC(cells, sizeof(uint16_t)));
    map->dotCounts = static_cast<uint16_t*>(JBG2_ALLOC(cells, sizeof(uint16_t)));
    map->detailCounts = static_cast<uint16_t*>(JBG2_ALLOC(cells, sizeof(uint16_t)));
    map->texture = static_cast<uint8_t*>(JBG2_ALLOC(cells, 1));
    map->columnSums =
        static_cast<uint32_t*>(JBG2_ALLOC_UNCLEARED(map->columns, 3 * sizeof(uint32_t)));
    if (map->smallCounts == nullptr || map->dotCounts == nullptr || map->detailCounts == nullptr ||
        map->texture == nullptr || map->columnSums == nullptr) {
        TextureMapRelease(map);
        return FR_NO_MEMORY;
    }
    // Kernel blocks come cleared: every count starts at 0.
    return FR_SUCCESS;
}

void TextureMapNote(TextureMap* map, const PixelRect& box, uint32_t count) {
    if (count > map->dotPixels && count > map->smallPixels) return;
    size_t cell = CellOf(*map, box);
    if (count <= map->smallPixels) Bump(&map->smallCounts[cell]);
    if (count <= map->dotPixels) Bump(&map->dotCounts[cell]);
}

void TextureMapFinishPlain(TextureMap* map) {
    size_t cells = (size_t)map->columns * map->rows;
    for (uint32_t row = 0; row < map->rows; ++row) {
        for (uint32_t column = 0; column < map->columns; ++column) {
            Window window = WindowAround(*map, column, row);
            uint64_t area = WindowArea(*map, window);
            bool texture = Dense(*map, map->smallCounts, window, area, kSmallPerWindow) ||
                           Dense(*map, map->dotCounts, window, area, kDotsPerWindow) ||
                           Dense(*map, map->detailCounts, window, area, kDetailPerWindow);
            map->texture[(size_t)row * map->columns + column] = texture;
        }
    }
    // Grown by a cell, which takes in the rim of a picture, where its tones
    // thin out: the small counts are spent and hold the first verdict.
    for (size_t i = 0; i < cells; ++i) map->smallCounts[i] = map->texture[i];
    for (uint32_t row = 0; row < map->rows; ++row) {
        for (uint32_t column = 0; column < map->columns; ++column) {
            Window window = WindowAround(*map, column, row);
            map->texture[(size_t)row * map->columns + column] =
                WindowSum(*map, map->smallCounts, window) != 0;
        }
    }
}

// The same verdicts as TextureMapFinishPlain, with each 3 x 3 sum made of
// the column sums of its row: a few additions a cell instead of 27.
void TextureMapFinish(TextureMap* map) {
    uint32_t columns = map->columns;
    // Per column: the column sums of the three counts.
    uint32_t* sums = map->columnSums;
    if (sums == nullptr) {
        TextureMapFinishPlain(map);
        return;
    }
    uint32_t* small = sums;
    uint32_t* dots = sums + columns;
    uint32_t* detail = sums + 2 * (size_t)columns;
    for (uint32_t row = 0; row < map->rows; ++row) {
        ColumnSums(*map, map->smallCounts, row, small);
        ColumnSums(*map, map->dotCounts, row, dots);
        ColumnSums(*map, map->detailCounts, row, detail);
        for (uint32_t column = 0; column < columns; ++column) {
            Window window = WindowAround(*map, column, row);
            uint64_t area = WindowArea(*map, window);
            bool texture =
                DenseSum(*map, RowOfSums(small, column, columns), area, kSmallPerWindow) ||
                DenseSum(*map, RowOfSums(dots, column, columns), area, kDotsPerWindow) ||
                DenseSum(*map, RowOfSums(detail, column, columns), area, kDetailPerWindow);
            map->texture[(size_t)row * columns + column] = texture;
        }
    }
    // Grown by a cell, as in the plain path.
    size_t cells = (size_t)columns * map->rows;
    for (size_t i = 0; i < cells; ++i) map->smallCounts[i] = map->texture[i];
    for (uint32_t row = 0; row < map->rows; ++row) {
        ColumnSums(*map, map->smallCounts, row, small);
        for (uint32_t column = 0; column < columns; ++column)
            map->texture[(size_t)row * columns + column] = RowOfSums(small, column, columns) != 0;
    }
}

bool TextureMapCovers(const TextureMap* map, const PixelRect& box) {
    if (map == nullptr || map->texture == nullptr) return false;
    // The cells the box touches and one more around them.
    uint32_t c0 = (uint32_t)box.left / map->cellSize, c1 = (uint32_t)box.right / map->cellSize + 1;
    uint32_t r0 = (uint32_t)box.top / map->cellSize, r1 = (uint32_t)box.bottom / map->cellSize + 1;
    c0 = c0 > 0 ? c0 - 1 : 0;
    r0 = r0 > 0 ? r0 - 1 : 0;
    for (uint32_t r = r0; r <= r1 && r < map->rows; ++r)
        for (uint32_t c = c0; c <= c1 && c < map->columns; ++c)
            if (map->texture[(size_t)r * map->columns + c]) return true;
    return false;
}

void TextureMapRelease(TextureMap* map) {
    JBG2_FREE(map->smallCounts);
    JBG2_FREE(map->dotCounts);
    JBG2_FREE(map->detailCounts);
    JBG2_FREE(map->texture);
    JBG2_FREE(map->columnSums);
    *map = TextureMap{};
}

FilterResult FindTexture(ByteImage* image, double ratio, TextureMap* map) {
    *map = TextureMap{};
    // The tracer works in signed 32-bit positions.
    if (image->width > INT32_MAX || image->height > INT32_MAX) return FR_INVALID_PARAMETER;
    FilterResult result = TextureMapPrepare(map, image->width, image->height, ratio);
    if (result != FR_SUCCESS) return result;
    PixelRect bounds{0, 0, (int32_t)image->width, (int32_t)image->height};
    for (uint32_t y = 0; result == FR_SUCCESS && y < image->height; ++y) {
        if ((result = UnlessStopped(result)) != FR_SUCCESS) break;
        const uint8_t* row = image->rows[y];
        uint32_t x = 0;
        while (x < image->width) {
            const void* ink = memchr(row + x, 0, image->width - x);
            if (ink == nullptr) break;
            x = (uint32_t)(static_cast<const uint8_t*>(ink) - row);
            PixelRect box;
            uint32_t count = 0;
            result = TraceObject(image, &box, &bounds, (int32_t)x, (int32_t)y, &count);
            if (result != FR_SUCCESS) break;
            TextureMapNote(map, box, count);
            ++x;
        }
    }
    // Three packed rows, rolling: the one above, the row, the one below.
    uint32_t words = (image->width + 63) / 64;
    uint64_t* packed = static_cast<uint64_t*>(JBG2_ALLOC((size_t)words * 3 + 1, sizeof(uint64_t)));
    if (packed == nullptr && result == FR_SUCCESS) result = FR_NO_MEMORY;
    uint64_t* lines[3] = {packed, packed + words, packed + 2 * (size_t)words};
    if (result == FR_SUCCESS && image->height > 0)
        PackBlackAndUnmark(image->rows[0], image->width, lines[1]);
    for (uint32_t y = 0; y < image->height; ++y) {
        result = UnlessStopped(result);
        if (result != FR_SUCCESS) {
            Unmark(image->rows[y], image->width);
            continue;
        }
        bool last = y + 1 == image->height;
        if (!last) PackBlackAndUnmark(image->rows[y + 1], image->width, lines[2]);
        CountDetail(*map, y > 0 ? lines[0] : nullptr, lines[1], last ? nullptr : lines[2],
                    image->width, y);
        uint64_t* spent = lines[0];
        lines[0] = lines[1];
        lines[1] = lines[2];
        lines[2] = spent;
    }
    JBG2_FREE(packed);
    if (result != FR_SUCCESS) {
        TextureMapRelease(map);
        return result;
    }
    TextureMapFinish(map);
    return FR_SUCCESS;
}

// A packed row (pixel 0 in bit 7 of byte 0) as the detail count's words
// (pixel x at bit x % 64 of word x / 64).
static void PackedRowToWords(const uint8_t* row, uint32_t width, uint64_t* words) {
    uint32_t bytes = (width + 7) / 8, count = (width + 63) / 64;
    for (uint32_t w = 0; w < count; ++w) words[w] = 0;
    for (uint32_t j = 0; j < bytes; ++j)
        words[j / 8] |= (uint64_t)kReverse.values[row[j]] << (8 * (j % 8));
}

FilterResult FindTexturePacked(PackedImage* plane, const PackedImage* black, double ratio,
                               TextureMap* map) {
    *map = TextureMap{};
    uint32_t width = black->width, height = black->height;
    if (width > INT32_MAX || height > INT32_MAX || plane->width != width || plane->height != height)
        return FR_INVALID_PARAMETER;
    FilterResult result = TextureMapPrepare(map, width, height, ratio);
    if (result != FR_SUCCESS) return result;
    for (uint32_t y = 0; result == FR_SUCCESS && y < height; ++y) {
        if ((result = UnlessStopped(result)) != FR_SUCCESS) break;
        const uint8_t* row = plane->bits + (size_t)y * plane->stride;
        for (uint32_t x = PackedNextBlack(row, 0, width); x < width;
             x = PackedNextBlack(row, x + 1, width)) {
            PixelRect box;
            uint32_t count = 0;
            result = TracePackedObject(plane, (int32_t)x, (int32_t)y, &box, &count, nullptr);
            if (result != FR_SUCCESS) break;
            TextureMapNote(map, box, count);
        }
    }
    // Three rows as words, rolling: the one above, the row, the one below.
    uint32_t words = (width + 63) / 64;
    uint64_t* packed = static_cast<uint64_t*>(JBG2_ALLOC((size_t)words * 3 + 1, sizeof(uint64_t)));
    if (packed == nullptr && result == FR_SUCCESS) result = FR_NO_MEMORY;
    if (result != FR_SUCCESS) {
        JBG2_FREE(packed);
        TextureMapRelease(map);
        return result;
    }
    uint64_t* lines[3] = {packed, packed + words, packed + 2 * (size_t)words};
    auto rowOf = [black](uint32_t y) { return black->bits + (size_t)y * black->stride; };
    if (height > 0) PackedRowToWords(rowOf(0), width, lines[1]);
    for (uint32_t y = 0; y < height; ++y) {
        bool last = y + 1 == height;
        if (!last) PackedRowToWords(rowOf(y + 1), width, lines[2]);
        CountDetail(*map, y > 0 ? lines[0] : nullptr, lines[1], last ? nullptr : lines[2], width,
                    y);
        uint64_t* spent = lines[0];
        lines[0] = lines[1];
        lines[1] = lines[2];
        lines[2] = spent;
    }
    JBG2_FREE(packed);
    TextureMapFinish(map);
    return FR_SUCCESS;
}
