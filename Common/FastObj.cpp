// The flood fill: pixels are marked when pushed, so each enters the stack
// once and the stack never holds more entries than the object has pixels.
// The stack starts with 30000 entries of 8 bytes and grows by 30000.
#include "FastObj.h"

static constexpr wchar_t kSourceTag[] = L"Common/FastObj";

namespace {

constexpr uint32_t kStackStep = 30000;

struct Position {
    int32_t x, y;
};

constexpr int32_t kNeighbourX[8] = {-1, 0, 1, 0, -1, -1, 1, 1};
constexpr int32_t kNeighbourY[8] = {0, -1, 0, 1, -1, 1, -1, 1};

// What a variant writes at an object pixel.
struct MarkOne {
    uint8_t value;
    inline void operator()(int32_t x, int32_t y, ByteImage* image) const {
        image->rows[y][x] = value;
    }
};
struct MarkCompanion {
    ByteImage* companion;
    inline void operator()(int32_t x, int32_t y, ByteImage* image) const {
        image->rows[y][x] = 255;
        companion->rows[y][x] = 255;
    }
};
struct MarkTransfer {
    ByteImage* companion;
    ByteImage* target;
    inline void operator()(int32_t x, int32_t y, ByteImage* image) const {
        image->rows[y][x] = 255;
        companion->rows[y][x] = 255;
        target->rows[y][x] = 0;
    }
};

bool CoversImage(const ByteImage* image, const ByteImage* other) {
    return other != nullptr && other->rows != nullptr && other->width >= image->width &&
           other->height >= image->height;
}

template <class Mark>
int32_t Flood(ByteImage* image, const PixelRect* bounds, int32_t seedX, int32_t seedY,
              const Mark& mark, PixelRect* box, uint32_t* count) {
    if (count != nullptr) *count = 0;
    if (image == nullptr || image->rows == nullptr || bounds == nullptr) return kTraceBadArgument;
    // Bounds never reach outside the image.
    int32_t left = bounds->left < 0 ? 0 : bounds->left;
    int32_t top = bounds->top < 0 ? 0 : bounds->top;
    int32_t right = (int64_t)bounds->right > image->width ? (int32_t)image->width : bounds->right;
    int32_t bottom =
        (int64_t)bounds->bottom > image->height ? (int32_t)image->height : bounds->bottom;
    if (seedX < left || seedX >= right || seedY < top || seedY >= bottom ||
        image->rows[seedY][seedX] != 0)
        return kTraceBadArgument;

    PixelRect found{bounds->right, bounds->bottom, 0, 0};
    int32_t result = FR_SUCCESS;
    mark(seedX, seedY, image);
    uint32_t pixels = 1;
    uint32_t room = kStackStep;
    auto* stack = static_cast<Position*>(
        KernelBlockAlloc(kStackStep, sizeof(Position), __LINE__, kSourceTag));
    if (stack == nullptr) {
        result = FR_NO_MEMORY;
    } else {
        uint32_t depth = 0;
        stack[depth++] = Position{seedX, seedY};
        while (depth > 0 && result == FR_SUCCESS) {
            Position p = stack[--depth];
            if (p.x < found.left) found.left = p.x;
            if (p.y < found.top) found.top = p.y;
            if (p.x > found.right) found.right = p.x;
            if (p.y > found.bottom) found.bottom = p.y;
            // Inside the bounds by a margin of one, no neighbour needs a check.
            bool inner = p.x > left && p.x < right - 1 && p.y > top && p.y < bottom - 1;
            for (int n = 0; n < 8; ++n) {
                int32_t nx = p.x + kNeighbourX[n], ny = p.y + kNeighbourY[n];
                if (!inner && (nx < left || nx >= right || ny < top || ny >= bottom)) continue;
                if (image->rows[ny][nx] != 0) continue;
                if (depth == room) {
                    size_t bytes = ((size_t)room + kStackStep) * sizeof(Position);
                    auto* grown = static_cast<Position*>(
                        KernelBlockRealloc(stack, bytes, __LINE__, kSourceTag));
                    if (grown == nullptr) {
                        result = FR_NO_MEMORY;
                        break;
                    }
                    stack = grown;
                    room += kStackStep;
                }
                mark(nx, ny, image);
                stack[depth++] = Position{nx, ny};
                ++pixels;
            }
        }
        KernelBlockFree(stack, __LINE__, kSourceTag);
    }
    if (count != nullptr) *count = pixels;
    if (box != nullptr) *box = found;
    return result;
}

} // namespace

int32_t TraceObject(ByteImage* image, PixelRect* box, const PixelRect* bounds, int32_t x, int32_t y,
                    uint32_t* count) {
    return Flood(image, bounds, x, y, MarkOne{kTraceMark}, box, count);
}

int32_t TraceAndClearObject(ByteImage* image, PixelRect* box, const PixelRect* bounds, int32_t x,
                            int32_t y, uint32_t* count) {
    return Flood(image, bounds, x, y, MarkOne{255}, box, count);
}

int32_t EraseObject(ByteImage* image, ByteImage* companion, const PixelRect* bounds, int32_t x,
                    int32_t y) {
    if (image == nullptr || !CoversImage(image, companion)) return kTraceBadArgument;
    return Flood(image, bounds, x, y, MarkCompanion{companion}, nullptr, nullptr);
}

int32_t TransferObject(ByteImage* image, ByteImage* companion, ByteImage* target,
                       const PixelRect* bounds, int32_t x, int32_t y) {
    if (image == nullptr || !CoversImage(image, companion) || !CoversImage(image, target))
        return kTraceBadArgument;
    return Flood(image, bounds, x, y, MarkTransfer{companion, target}, nullptr, nullptr);
}
