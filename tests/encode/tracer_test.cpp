// Connected-object tracing: 8-connectivity, bounds, the variants'
// marks and reports, stack growth and the stack failures.
#include "Picture.h"
#include "TestSupport.h"

#include "base/ByteImage.h"
#include "encode/ObjectTracer.h"
#include "encode/PackedRows.h"

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Checks the object tracers by letting them work on small pictures, random pictures and very large
// combs, and comparing pixels, counts and boxes with known answers. In working images 0 is black,
// so a trace consumes an object by overwriting its zeros, and a later scan over the same image
// finds only what is left. Drawn pictures give hand-made expectations, and a simple fill and the
// byte-per-pixel tracer act as references for the random ones. The kernel test hooks count
// allocations or make one fail, and are reset after each armed failure so that it does not reach
// the next case.
class TracerTest : public KernelCheckedTest {};

// A bar with one-pixel teeth below it: tracing it from the bar keeps one
// position per tooth pending at once.
void DrawComb(ByteImage* image, uint32_t x0, uint32_t y0, uint32_t teeth) {
    // The bar is 2 * teeth pixels wide and each tooth adds two pixels, 4 * teeth in all: 40000
    // teeth make 160000 black pixels. The image must have at least x0 + 2 * teeth columns and y0 +
    // 3 rows, because nothing is clipped here.
    for (uint32_t x = 0; x < 2 * teeth; ++x) {
        image->rows[y0][x0 + x] = 0;
        // Teeth stand on even offsets only, so a white column separates neighbours and each tooth
        // is a run of its own, reached through the bar.
        if (x % 2 == 0) image->rows[y0 + 1][x0 + x] = image->rows[y0 + 2][x0 + x] = 0;
    }
}

// Ends every row with a newline, the last one too, to give the form in which Picture::Text()
// returns an image. In these strings '#' is 0, '*' the trace mark, '.' 255, and '?' stands for a
// filler value such as 77.
std::string Lines(std::initializer_list<const char*> rows) {
    std::string text;
    for (const char* row : rows) text.append(row).append("\n");
    return text;
}

// Bounds exclude their right and bottom edges while the reported box includes them. In "bounds cut
// the object", bounds {1, 0, 4, 2} admit columns 1 to 3 of rows 0 and 1. Only the three pixels of
// row 0 are black there, so the count is 3 and the box {1, 0, 3, 0}, and the rest of the ring
// stays '#'.
TEST_F(TracerTest, TracesEightConnectedObjectsInsideTheBounds) {
    const struct {
        const char* name;
        std::initializer_list<const char*> picture;
        PixelRect bounds; // right 0: the whole image
        int32_t x, y;
        uint32_t count;
        PixelRect box;
        std::initializer_list<const char*> after;
    } cases[] = {
        {"single pixel", {"...", ".#.", "..."}, {}, 1, 1, 1, {1, 1, 1, 1}, {"...", ".*.", "..."}},
        {"corners touch",
         {"#...", ".#..", "..#.", ".#.."},
         {},
         0,
         0,
         4,
         {0, 0, 2, 3},
         {"*...", ".*..", "..*.", ".*.."}},
        {"a white gap separates",
         {"#.#", "...", "#.."},
         {},
         0,
         0,
         1,
         {0, 0, 0, 0},
         {"*.#", "...", "#.."}},
        {"bounds cut the object",
         {"#####", "#...#", "#####"},
         {1, 0, 4, 2},
         2,
         0,
         3,
         {1, 0, 3, 0},
         {"#***#", "#...#", "#####"}},
        {"a ring around a hole",
         {"####", "#..#", "####"},
         {},
         3,
         2,
         10,
         {0, 0, 3, 2},
         {"****", "*..*", "****"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p(c.picture);
        // A right edge of 0 would admit no column, so it is free to mean "no bounds given" in the
        // table.
        PixelRect bounds = c.bounds.right == 0 ? p.All() : c.bounds;
        PixelRect box{};
        uint32_t count = 0;
        EXPECT_EQ(TraceObject(&p.image, &box, &bounds, c.x, c.y, &count), FR_SUCCESS);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(box.left, c.box.left);
        EXPECT_EQ(box.top, c.box.top);
        EXPECT_EQ(box.right, c.box.right);
        EXPECT_EQ(box.bottom, c.box.bottom);
        // Comparing the whole picture also shows that white pixels and black pixels outside the
        // object or the bounds kept their values.
        EXPECT_EQ(p.Text(), Lines(c.after));
    }
}

TEST_F(TracerTest, VariantsMarkTheirImages) {
    std::initializer_list<const char*> picture = {"##..#", ".#...", "...##"};
    Picture clearImage(picture);
    PixelRect bounds = clearImage.All();
    PixelRect box{};
    uint32_t count = 0;
    // The seed (1, 1) is the object's last pixel in raster order, so the trace has to go up and
    // left to find all three. Clearing writes white instead of the trace mark, and the other two
    // objects stay black.
    EXPECT_EQ(TraceAndClearObject(&clearImage.image, &box, &bounds, 1, 1, &count), FR_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(clearImage.Text(), Lines({"....#", ".....", "...##"}));

    // The companion starts as the same picture, so the erased object must vanish from both images
    // and leave them equal.
    Picture erase(picture), companion(picture);
    EXPECT_EQ(EraseObject(&erase.image, &companion.image, &bounds, 4, 0), FR_SUCCESS);
    EXPECT_EQ(erase.Text(), Lines({"##...", ".#...", "...##"}));
    EXPECT_EQ(companion.Text(), erase.Text());

    // The target is filled with 77, neither black nor white, so that each pixel the transfer
    // writes stands out from those it leaves alone.
    Picture source(picture), companion2(5, 3, 255), target(5, 3, 77);
    EXPECT_EQ(TransferObject(&source.image, &companion2.image, &target.image, &bounds, 3, 2),
              FR_SUCCESS);
    EXPECT_EQ(source.Text(), Lines({"##..#", ".#...", "....."}));
    EXPECT_EQ(target.Text(), Lines({"?????", "?????", "???##"}))
        << "0 exactly at the object's pixels, the rest untouched";

    // A seed that is not black, or a missing image: 87 and nothing changes.
    Picture p(picture);
    // A count other than 0 beforehand shows that the refused call itself sets it to 0.
    count = 5;
    EXPECT_EQ(TraceObject(&p.image, &box, &bounds, 2, 0, &count), FR_INVALID_PARAMETER);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(TraceObject(nullptr, &box, &bounds, 0, 0, &count), FR_INVALID_PARAMETER);
    EXPECT_EQ(EraseObject(&p.image, nullptr, &bounds, 0, 0), FR_INVALID_PARAMETER);
    // A mark that is the object's own value would never end the fill.
    EXPECT_EQ(TraceObjectWith(&p.image, &box, &bounds, 0, 0, &count, 0), FR_INVALID_PARAMETER);
    // Here the value looked for and the new mark are both 0, so a marked pixel would still look
    // unvisited.
    EXPECT_EQ(RemarkObject(&p.image, &companion.image, &bounds, 0, 0, 0, 0), FR_INVALID_PARAMETER);
    EXPECT_EQ(RemarkObject(&p.image, &companion.image, &bounds, 0, 0, 3, 1), FR_INVALID_PARAMETER)
        << "the seed does not hold the value";
    // One comparison serves all the refused calls on p: had any of them marked a pixel before
    // returning, it would show here.
    EXPECT_EQ(p.Text(), Lines(picture));
}

// The plain rule: a pixel-by-pixel 8-connected fill within the bounds,
// marking value; returns the count and the inclusive box.
uint32_t FillOneByOne(std::vector<uint8_t>& pixels, int32_t width, const PixelRect& b, int32_t x,
                      int32_t y, uint8_t value, PixelRect* box) {
    // The seed is marked without a look at its old value, so the caller must pass a black one. The
    // value must not be 0, or marked pixels would be taken again without end. The bounds must lie
    // inside the image, since they are the only guard on the index.
    std::vector<std::pair<int32_t, int32_t>> pending{{x, y}};
    pixels[(size_t)y * width + x] = value;
    *box = PixelRect{x, y, x, y};
    uint32_t count = 1;
    while (!pending.empty()) {
        auto [px, py] = pending.back();
        pending.pop_back();
        // The step (0, 0) looks at the pixel itself, which is already marked and therefore
        // skipped.
        for (int32_t dy = -1; dy <= 1; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
                int32_t nx = px + dx, ny = py + dy;
                if (nx < b.left || nx >= b.right || ny < b.top || ny >= b.bottom) continue;
                uint8_t& pixel = pixels[(size_t)ny * width + nx];
                if (pixel != 0) continue;
                // Marking when a pixel is pushed, not when it is popped, lets each pixel enter the
                // list once, so the count is exact.
                pixel = value;
                ++count;
                box->left = std::min(box->left, nx);
                box->right = std::max(box->right, nx);
                box->top = std::min(box->top, ny);
                box->bottom = std::max(box->bottom, ny);
                pending.push_back({nx, ny});
            }
        }
    }
    return count;
}

// Runs are scanned eight pixels at a time: every object of random pictures,
// traced in raster order within random bounds, must come out as the plain
// fill makes it, in every variant's images.
TEST_F(TracerTest, RunScansEqualThePlainFill) {
    std::mt19937 random(11);
    // The variant repeats every 5 rounds and the oversized bounds every 4, so each variant gets 12
    // rounds, 3 of them with bounds beyond the image.
    for (int round = 0; round < 60; ++round) {
        // Widths from 1 to 70 give rows shorter than one eight-pixel step, rows of several steps
        // and rows with a remainder.
        int32_t width = 1 + (int32_t)(random() % 70), height = 1 + (int32_t)(random() % 12);
        uint32_t density = 20 + random() % 70;
        Picture picture((uint32_t)width, (uint32_t)height, 255);
        std::vector<uint8_t> expected((size_t)width * height);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // White pixels take every value the callers leave behind.
                uint8_t white = (uint8_t)(random() % 4 == 0 ? 128 : random() % 3 == 0 ? 64 : 255);
                uint8_t pixel = random() % 100 < density ? 0 : white;
                picture.image.rows[y][x] = pixel;
                expected[(size_t)y * width + x] = pixel;
            }
        }
        // On very narrow or low pictures these bounds can come out empty, for example left 2 and
        // right 1 at width 1. The loops below then trace nothing, and the final check expects
        // untouched images.
        PixelRect bounds{(int32_t)(random() % 3), (int32_t)(random() % 2),
                         width - (int32_t)(random() % 3), height - (int32_t)(random() % 2)};
        if (round % 4 == 0) bounds = PixelRect{-5, -5, width + 9, height + 9};
        // Only the plain fill gets the clipped rectangle, as it indexes without further checks.
        // The tracers are handed the raw bounds and have to clip them to the image themselves.
        PixelRect clipped{std::max(bounds.left, 0), std::max(bounds.top, 0),
                          std::min(bounds.right, width), std::min(bounds.bottom, height)};
        Picture companion((uint32_t)width, (uint32_t)height, 7);
        Picture target((uint32_t)width, (uint32_t)height, 9);
        // Kept from before the first fill, to tell at the end which pixels were black and have
        // been consumed.
        const std::vector<uint8_t> initial = expected;
        int variant = round % 5;
        for (int32_t y = clipped.top; y < clipped.bottom; ++y) {
            for (int32_t x = clipped.left; x < clipped.right; ++x) {
                // Skips white pixels and those of objects already traced, so each object is
                // started once, from its first pixel in raster order.
                if (picture.image.rows[y][x] != 0) continue;
                // The value the variant leaves in the picture: the trace mark, the caller's own 3,
                // or 255 where the object is cleared. None is 0, as the plain fill requires.
                uint8_t mark = variant == 0 ? kTraceMark : variant == 4 ? 3 : 255;
                PixelRect want{};
                uint32_t wantCount = FillOneByOne(expected, width, clipped, x, y, mark, &want);
                PixelRect box{};
                uint32_t count = 0;
                if (variant == 0) {
                    ASSERT_EQ(TraceObject(&picture.image, &box, &bounds, x, y, &count), FR_SUCCESS);
                } else if (variant == 1) {
                    ASSERT_EQ(TraceAndClearObject(&picture.image, &box, &bounds, x, y, &count),
                              FR_SUCCESS);
                } else if (variant == 2) {
                    ASSERT_EQ(EraseObject(&picture.image, &companion.image, &bounds, x, y),
                              FR_SUCCESS);
                } else if (variant == 3) {
                    ASSERT_EQ(TransferObject(&picture.image, &companion.image, &target.image,
                                             &bounds, x, y),
                              FR_SUCCESS);
                } else {
                    ASSERT_EQ(TraceObjectWith(&picture.image, &box, &bounds, x, y, &count, 3),
                              FR_SUCCESS);
                }
                // Variants 2 and 3 return neither a count nor a box, so only their images can be
                // compared.
                if (variant < 2 || variant == 4) {
                    EXPECT_EQ(count, wantCount) << "round " << round << " at " << x << "," << y;
                    EXPECT_EQ(box.left, want.left);
                    EXPECT_EQ(box.top, want.top);
                    EXPECT_EQ(box.right, want.right);
                    EXPECT_EQ(box.bottom, want.bottom);
                }
                // Checked after every object and over the whole picture, bounds or not, so a stray
                // write is reported at the object that caused it.
                for (int32_t r = 0; r < height; ++r) {
                    for (int32_t c = 0; c < width; ++c) {
                        ASSERT_EQ(picture.image.rows[r][c], expected[(size_t)r * width + c])
                            << "round " << round << ", pixel " << c << "," << r;
                    }
                }
                if (variant != 4) continue;
                // Traced again from its 3s, the object becomes 1 and leaves
                // the companion, and nothing else moves.
                ASSERT_EQ(RemarkObject(&picture.image, &companion.image, &bounds, x, y, 3, 1),
                          FR_SUCCESS);
                // Replacing every 3 touches this object alone: the picture starts with 0, 64, 128
                // and 255 only, and earlier objects have already gone from 3 to 1.
                std::replace(expected.begin(), expected.end(), (uint8_t)3, (uint8_t)1);
                for (int32_t r = 0; r < height; ++r) {
                    for (int32_t c = 0; c < width; ++c)
                        ASSERT_EQ(picture.image.rows[r][c], expected[(size_t)r * width + c]);
                }
            }
        }
        // The companion takes 255, and the target 0, at exactly the pixels
        // the fills consumed.
        for (int32_t r = 0; r < height && variant >= 2; ++r) {
            for (int32_t c = 0; c < width; ++c) {
                size_t i = (size_t)r * width + c;
                // Black at the start and no longer black now. Objects outside the bounds are still
                // 0 in both and must have left the companion at 7 and the target at 9.
                bool consumed = initial[i] == 0 && expected[i] != 0;
                ASSERT_EQ(companion.image.rows[r][c], consumed ? 255 : 7) << c << "," << r;
                if (variant == 3) {
                    ASSERT_EQ(target.image.rows[r][c], consumed ? 0 : 9);
                }
            }
        }
    }
}

TEST_F(TracerTest, StackGrowsForLargeObjects) {
    // A comb of 40000 teeth keeps far more than 30000 positions pending.
    Picture p(80000, 3, 255);
    DrawComb(&p.image, 0, 0, 40000);
    PixelRect bounds = p.All();
    PixelRect box{};
    uint32_t count = 0;
    KernelTestReset();
    // The seed lies inside the bar, so the trace has to spread both ways to reach columns 0 and
    // 79999.
    EXPECT_EQ(TraceObject(&p.image, &box, &bounds, 12345, 0, &count), FR_SUCCESS);
    EXPECT_GE(KernelTestAllocationCalls(), 2u) << "the stack was grown";
    // 80000 pixels of bar and 40000 teeth of two pixels each.
    EXPECT_EQ(count, 160000u);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    // The last tooth stands in column 79998, and it is the bar that reaches 79999.
    EXPECT_EQ(box.right, 79999);
    EXPECT_EQ(box.bottom, 2);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 80000; ++x)
            ASSERT_EQ(p.image.rows[y][x], y == 0 || x % 2 == 0 ? 128 : 255);
}

TEST_F(TracerTest, StackFailures) {
    // A glyph-sized object needs no stack from the kernel at all.
    Picture small(40, 40, 0);
    PixelRect smallBounds = small.All();
    PixelRect box{};
    uint32_t count = 0;
    // With the very first allocation set to fail, success proves that the trace asked for none.
    KernelTestFailAllocation(1);
    EXPECT_EQ(TraceObject(&small.image, &box, &smallBounds, 3, 4, &count), FR_SUCCESS);
    EXPECT_EQ(count, 1600u);
    KernelTestReset();

    // A large object whose kernel stack is refused (1), or cannot grow (2):
    // part of it is marked, the rest stays black, the count says how much
    // was marked and the box covers what was visited.
    for (uint64_t failing : {1u, 2u}) {
        SCOPED_TRACE(failing);
        Picture q(80000, 3, 255);
        DrawComb(&q.image, 0, 0, 40000);
        PixelRect bounds = q.All();
        KernelTestFailAllocation(failing);
        EXPECT_EQ(TraceObject(&q.image, &box, &bounds, 0, 0, &count), FR_NO_MEMORY);
        // Disarmed before the checks, so that the failure cannot hit the next round's images.
        KernelTestReset();
        uint32_t marked = 0, black = 0;
        for (uint32_t y = 0; y < 3; ++y) {
            for (uint32_t x = 0; x < 80000; ++x) {
                marked += q.image.rows[y][x] == 128;
                black += q.image.rows[y][x] == 0;
            }
        }
        // The count must stay truthful after a failure, because it tells the caller how much of
        // the object has been marked.
        EXPECT_EQ(marked, count);
        EXPECT_GT(marked, 1u);
        EXPECT_GT(black, 0u);
        // Every pixel of the comb is either marked or still black, so none was lost or given
        // another value when the trace broke off.
        EXPECT_EQ(marked + black, 160000u);
        EXPECT_LE(box.left, box.right);
        EXPECT_LE(box.top, box.bottom);
    }
}

// Tracing on a packed plane takes the same objects as on a working image:
// the same pixels (cleared from the plane), count and box, and runs that
// cover the object exactly, on random pages of several densities and
// widths that are no multiple of 8; a seed that is not set is refused.
TEST_F(TracerTest, PackedPlaneTracesTheSameObjects) {
    const struct {
        uint32_t width, height, percent;
    } pages[] = {{1, 1, 100}, {13, 7, 40}, {64, 5, 55}, {70, 33, 45}, {131, 40, 60}};
    std::mt19937 random(17);
    for (const auto& size : pages) {
        Picture bytes(size.width, size.height, 255);
        PackedImage plane{};
        ASSERT_EQ(PackedImageAllocate(&plane, size.width, size.height), FR_SUCCESS);
        for (uint32_t y = 0; y < size.height; ++y)
            for (uint32_t x = 0; x < size.width; ++x)
                if (random() % 100 < size.percent) {
                    bytes.image.rows[y][x] = 0;
                    // The leftmost pixel is the highest bit, and a set bit is black, the reverse
                    // of the working image where black is 0. Pixel x = 10 is in byte 1 under the
                    // mask 0x80 >> 2 = 0x20. Only black pixels are written, so the plane must
                    // start out clear.
                    plane.bits[(size_t)y * plane.stride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
                }
        PixelRect bounds{0, 0, (int32_t)size.width, (int32_t)size.height};
        // One list serves all objects of a page and is released once after the last. Its count
        // must describe the latest object alone, or the covered total below would not match.
        PackedRuns runs{};
        for (uint32_t y = 0; y < size.height; ++y) {
            for (uint32_t x = 0; x < size.width; ++x) {
                // The working image decides where objects start. This suits the plane too, since
                // both are checked to hold the same untraced pixels after every object.
                if (bytes.image.rows[y][x] != 0) continue;
                PixelRect box{}, packedBox{};
                uint32_t count = 0, packedCount = 0;
                ASSERT_EQ(TraceObject(&bytes.image, &box, &bounds, (int32_t)x, (int32_t)y, &count),
                          FR_SUCCESS);
                ASSERT_EQ(TracePackedObject(&plane, (int32_t)x, (int32_t)y, &packedBox,
                                            &packedCount, &runs),
                          FR_SUCCESS);
                ASSERT_EQ(packedCount, count) << x << "," << y;
                ASSERT_EQ(std::vector<int32_t>(
                              {packedBox.left, packedBox.top, packedBox.right, packedBox.bottom}),
                          std::vector<int32_t>({box.left, box.top, box.right, box.bottom}));
                uint32_t covered = 0;
                for (uint32_t i = 0; i < runs.count; ++i) {
                    // A run leaves out its end: from 3 to 7 covers columns 3 to 6, four pixels.
                    for (int32_t c = runs.runs[i].from; c < runs.runs[i].to; ++c) {
                        ASSERT_EQ(bytes.image.rows[runs.runs[i].y][c], kTraceMark);
                        ++covered;
                    }
                }
                ASSERT_EQ(covered, count) << "the runs are the object's pixels, each once";
                // Both have taken the object: the plane's bits are the
                // working image's untraced pixels.
                for (uint32_t yy = 0; yy < size.height; ++yy)
                    for (uint32_t xx = 0; xx < size.width; ++xx)
                        ASSERT_EQ(PackedPixel(plane.bits + (size_t)yy * plane.stride, xx) != 0,
                                  bytes.image.rows[yy][xx] == 0);
                // The same seed again: its bit was cleared with the object, so it no longer marks
                // a black pixel.
                ASSERT_EQ(TracePackedObject(&plane, (int32_t)x, (int32_t)y, &packedBox,
                                            &packedCount, nullptr),
                          FR_INVALID_PARAMETER);
            }
        }
        PackedRunsRelease(&runs);
        PackedImageRelease(&plane);
    }
}

} // namespace
