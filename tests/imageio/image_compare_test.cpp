// Comparing images: the blob search against a plain flood fill, and
// jbg2 compare run as a program.
#include "TestSupport.h"

#include "ImageCompare.h"
#include "ImageFiles.h"

#include <png.h>

#include <deque>
#include <filesystem>
#include <random>

namespace {

// Row length is taken from rows[0] alone, so the rows have to be equally long: the loop indexes
// each of them up to that width. A '#' becomes a set (black) pixel and other characters become
// white. No rows at all gives a request for a 0x0 image.
HostImage FromArt(const std::vector<std::string>& rows) {
    HostImage image;
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
    // compiles only in functions returning void.
    EXPECT_TRUE(image.Reset(rows.empty() ? 0 : (uint32_t)rows[0].size(), (uint32_t)rows.size()));
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) image.Set(x, y, rows[y][x] == '#');
    return image;
}

// Draws each pixel black with probability density. The seed is the only source of randomness, so a
// failing case can be repeated from its seed. The mask for the last byte of a row covers just the
// unused low bits: width 130 leaves 130 & 7 = 2 used bits, and 0xFF >> 2 = 0x3F sets the other
// six. A width divisible by 8 has no padding and is left alone.
HostImage Random(uint32_t width, uint32_t height, double density, uint32_t seed) {
    HostImage image;
    EXPECT_TRUE(image.Reset(width, height));
    std::mt19937 random(seed);
    std::bernoulli_distribution black(density);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) image.Set(x, y, black(random));
    // Padding bits are set to show that they are not counted.
    if (width & 7)
        for (uint32_t y = 0; y < height; ++y) image.Row(y)[image.stride - 1] |= 0xFF >> (width & 7);
    return image;
}

// The plain answer: flood fill from every differing pixel.
struct Blobs {
    // Counts pixels over all blobs, so it equals the sum of sizes.
    uint64_t differing = 0;
    std::vector<uint64_t> sizes; // largest first
};

// Scans in row order and starts a breadth-first fill at each differing pixel that no earlier fill
// reached. Slow but simple enough to serve as the reference for CompareImages. Both images must
// have the same size, since a's width and height bound the reads from b as well.
Blobs FloodFill(const HostImage& a, const HostImage& b) {
    Blobs result;
    // The cast comes before the multiplication so that the product is formed in size_t, not in 32
    // bits.
    std::vector<uint8_t> seen((size_t)a.width * a.height, 0);
    auto differs = [&](uint32_t x, uint32_t y) { return a.Get(x, y) != b.Get(x, y); };
    for (uint32_t y = 0; y < a.height; ++y) {
        for (uint32_t x = 0; x < a.width; ++x) {
            if (!differs(x, y)) continue;
            // Counted before the seen test; after it, only the first pixel of each blob would be
            // counted.
            ++result.differing;
            if (seen[(size_t)y * a.width + x]) continue;
            uint64_t size = 0;
            std::deque<std::pair<uint32_t, uint32_t>> queue = {{x, y}};
            // Pixels are marked when they are queued, not when they are taken out. Otherwise a
            // pixel with several neighbours in the queue would be queued by each of them and
            // counted more than once.
            seen[(size_t)y * a.width + x] = 1;
            while (!queue.empty()) {
                auto [px, py] = queue.front();
                queue.pop_front();
                ++size;
                // All eight neighbours are visited, so pixels that touch only at a corner belong
                // to one blob. The offset 0,0 is the pixel itself, which is already marked and is
                // skipped.
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Signed 64-bit arithmetic lets column 0 minus 1 become -1 and fail the
                        // range check instead of wrapping to a huge unsigned value.
                        int64_t nx = (int64_t)px + dx, ny = (int64_t)py + dy;
                        if (nx < 0 || ny < 0 || nx >= a.width || ny >= a.height) continue;
                        size_t index = (size_t)ny * a.width + (size_t)nx;
                        if (seen[index] || !differs((uint32_t)nx, (uint32_t)ny)) continue;
                        seen[index] = 1;
                        queue.push_back({(uint32_t)nx, (uint32_t)ny});
                    }
                }
            }
            result.sizes.push_back(size);
        }
    }
    // Sorting through reverse iterators in ascending order leaves the vector itself in descending
    // order, so sizes[0] is the largest blob.
    std::sort(result.sizes.rbegin(), result.sizes.rend());
    return result;
}

// Checks the counts of CompareImages against FloodFill on random masks. The widths fall on and off
// byte boundaries, and the densities run from no difference at all to every pixel differing.
TEST(ImageCompare, BlobsMatchAFloodFill) {
    const struct {
        uint32_t width, height;
        double density;
    } cases[] = {
        {1, 1, 0.5},    {7, 3, 0.5},    {64, 64, 0.05}, {64, 64, 0.4}, {130, 57, 0.5},
        {130, 57, 0.7}, {300, 5, 0.97}, {33, 200, 0.2}, {17, 17, 1.0}, {40, 40, 0.0},
    };
    // The seed moves on with every repeat, not just every case. Ten cases of three repeats use
    // seeds 1 to 30 for the images and 1001 to 1030 for the masks, so an image and its mask never
    // share a seed.
    uint32_t seed = 1;
    for (const auto& c : cases) {
        for (int repeat = 0; repeat < 3; ++repeat, ++seed) {
            HostImage a = Random(c.width, c.height, 0.5, seed);
            HostImage mask = Random(c.width, c.height, c.density, seed + 1000);
            HostImage b = a;
            // XOR makes b differ from a exactly where the mask is black. The padding bits are set
            // in both a and the mask, so they come out clear in b: the two images differ in their
            // padding too, and a comparison of whole bytes would count too many pixels.
            for (size_t i = 0; i < b.bits.size(); ++i) b.bits[i] ^= mask.bits[i];
            ImageDifference got = CompareImages(a, b);
            Blobs want = FloodFill(a, b);
            ASSERT_TRUE(got.sameSize);
            EXPECT_EQ(got.differing, want.differing) << c.width << "x" << c.height;
            // With no differing pixel there is no blob to index, and the expected size is 0. Only
            // the size is checked here because FloodFill keeps no positions; BlobShapes checks
            // those.
            EXPECT_EQ(got.blobPixels, want.sizes.empty() ? 0 : want.sizes[0])
                << c.width << "x" << c.height << " density " << c.density;
        }
    }
}

// Compares drawn shapes with a blank image, so the drawing is itself the map of differences. The
// shapes aim at what a row-by-row search can get wrong: diagonal contact, parts that join only
// further down, and a largest blob that is finished before a smaller one.
TEST(ImageCompare, BlobShapes) {
    const struct {
        const char* name;
        std::vector<std::string> art; // '#' differs
        uint64_t differing, blob;
        // The box edges are inclusive: a diagonal across 4x4 pixels gives 0, 0, 3, 3. In the case
        // with one-pixel gaps six blobs of size 1 tie, and the expected box 0, 0, 0, 0 pins the
        // choice to the top left one.
        uint32_t left, top, right, bottom;
    } cases[] = {
        {"diagonal chain", {"#...", ".#..", "..#.", "...#"}, 4, 4, 0, 0, 3, 3},
        {"anti-diagonal", {"...#", "..#.", ".#..", "#..."}, 4, 4, 0, 0, 3, 3},
        {"arms joined at the bottom",
         {"#...#.##", "#...#...", "#...#...", "#####..."},
         13,
         11,
         0,
         0,
         4,
         3},
        {"a larger blob that ends first",
         {"###..#", "###..#", ".....#", ".....#", ".....#"},
         11,
         6,
         0,
         0,
         2,
         1},
        {"gaps of one pixel separate", {"#.#.#", ".....", "#.#.#"}, 6, 1, 0, 0, 0, 0},
        {"a spiral",
         {"#######", "......#", "#####.#", "#...#.#", "#.###.#", "#.....#", "#######"},
         31,
         31,
         0,
         0,
         6,
         6},
    };
    for (const auto& c : cases) {
        HostImage a = FromArt(c.art);
        HostImage b;
        // Relies on Reset leaving all pixels white, so that exactly the '#' pixels of a differ.
        ASSERT_TRUE(b.Reset(a.width, a.height));
        ImageDifference got = CompareImages(a, b);
        EXPECT_EQ(got.differing, c.differing) << c.name;
        EXPECT_EQ(got.blobPixels, c.blob) << c.name;
        EXPECT_EQ(got.blobLeft, c.left) << c.name;
        EXPECT_EQ(got.blobTop, c.top) << c.name;
        EXPECT_EQ(got.blobRight, c.right) << c.name;
        EXPECT_EQ(got.blobBottom, c.bottom) << c.name;
    }
    // 3x2 and 2x3 hold the same number of pixels, so comparing areas would not tell them apart.
    HostImage wide, tall;
    ASSERT_TRUE(wide.Reset(3, 2));
    ASSERT_TRUE(tall.Reset(2, 3));
    EXPECT_FALSE(CompareImages(wide, tall).sameSize);
}

// The format follows from the extension of the path. A failed ASSERT leaves only this helper; the
// calling test goes on.
void WriteImage(const std::string& path, const std::vector<HostImage>& pages) {
    std::string error;
    ASSERT_TRUE(WriteImageFile(path, ImageFormat::Unknown, pages, ExistingFile::Replace, &error))
        << error;
}

// The RGB pixels of a PNG file, read by libpng on its own.
std::vector<uint8_t> ReadRgb(const std::string& path, uint32_t* width, uint32_t* height) {
    png_image image = {};
    // libpng's simplified API requires a zeroed structure with the version filled in before the
    // first call.
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> pixels;
    // On failure the result is empty and width and height are not written, so callers have to
    // initialise them and check the size of the result.
    if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
    // Must be set between the two read calls: it selects the conversion to three bytes per pixel,
    // and PNG_IMAGE_SIZE below is computed from it.
    image.format = PNG_FORMAT_RGB;
    pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps, which the index (y * width + x) * 3 in the
    // test below depends on.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
    *width = image.width;
    *height = image.height;
    return pixels;
}

TEST(CliCompare, IdenticalDifferingAndTheDiffPicture) {
    TempDir dir;
    HostImage a = FromArt({"##..", "#..#", "...."});
    HostImage b = FromArt({"#.#.", "#..#", "...."});
    // PNG can carry the resolution and PBM cannot, so the first comparison also shows that a
    // different resolution does not count as a difference.
    a.xResolution = a.yResolution = 200;
    WriteImage(dir.File("a.pbm"), {a});
    WriteImage(dir.File("a.png"), {a});
    WriteImage(dir.File("b.tif"), {b});

    // The exit status is 0 for equal images, 1 for differing ones and 2 for a problem, as the
    // tests below confirm.
    CommandResult same = RunJbg2({"compare", dir.File("a.pbm"), dir.File("a.png")});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "differing pixels: 0 of 12\nlargest blob:     0 pixels\n");
    EXPECT_EQ(same.err, "");

    std::string diff = dir.File("diff.png");
    // The top rows are "##.." and "#.#.", so columns 1 and 2 of row 0 differ: 2 of 12 pixels,
    // 16.667 %. They are neighbours and therefore form one blob.
    CommandResult differ =
        RunJbg2({"compare", dir.File("a.png"), dir.File("b.tif"), "--diff", diff});
    EXPECT_EQ(differ.status, 1) << differ.err;
    EXPECT_EQ(differ.out, "differing pixels: 2 of 12 (16.667 %)\n"
                          "largest blob:     2 pixels, x 1-2, y 0-0\n");
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb = ReadRgb(diff, &width, &height);
    // Fatal, because colour() below indexes rgb without a check and a failed read leaves it empty.
    ASSERT_EQ(rgb.size(), 4u * 3 * 3);
    ASSERT_EQ(width, 4u);
    auto colour = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &rgb[(y * width + x) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(colour(0, 0), (std::vector<int>{kDiffBoth.r, kDiffBoth.g, kDiffBoth.b}));
    EXPECT_EQ(colour(1, 0), (std::vector<int>{255, 0, 0})); // only in A: red
    EXPECT_EQ(colour(2, 0), (std::vector<int>{0, 0, 255})); // only in B: blue
    EXPECT_EQ(colour(3, 0), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(colour(3, 1), (std::vector<int>{kDiffBoth.r, kDiffBoth.g, kDiffBoth.b}));
    EXPECT_EQ(colour(3, 2), (std::vector<int>{255, 255, 255}));
    ImageReadResult picture;
    std::string error;
    ASSERT_TRUE(ReadImageFile(diff, ImageFormat::Unknown, &picture, &error)) << error;
    EXPECT_EQ(picture.pages.at(0).xResolution, 200u) << "A's resolution";

    // The picture is not replaced without --force.
    Bytes before = ReadFileBytes(diff);
    // The two images are equal, so the status 2 can come only from the refused picture.
    CommandResult kept = RunJbg2({"compare", dir.File("a.png"), dir.File("a.pbm"), "--diff", diff});
    EXPECT_EQ(kept.status, 2);
    EXPECT_NE(kept.err.find("already exists (use -f or --force"), std::string::npos) << kept.err;
    EXPECT_EQ(ReadFileBytes(diff), before);
    // The earlier picture showed one red and one blue pixel; this pair has no difference, so
    // changed bytes prove that the file was rewritten. The run also covers an option ahead of the
    // images and the --diff=name spelling.
    CommandResult forced =
        RunJbg2({"compare", "--force", dir.File("a.png"), dir.File("a.pbm"), "--diff=" + diff});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(ReadFileBytes(diff), before);
}

TEST(CliCompare, SizesPagesAndProblems) {
    TempDir dir;
    HostImage small = FromArt({"#.", ".#"});
    HostImage wide = FromArt({"#..", ".#."});
    HostImage other = FromArt({"##", ".#"});
    WriteImage(dir.File("small.pbm"), {small});
    WriteImage(dir.File("wide.pbm"), {wide});
    WriteImage(dir.File("two.tif"), {small, small});
    WriteImage(dir.File("two-changed.tif"), {small, other});
    WriteFileBytes(dir.File("sample.jb2"), FileHeaderBytes());
    HostImage grey = FromArt({"#."});
    // A plain-text PGM of 2x1 pixels with the values 9 and 255. The 9 is nearly black but not
    // black, which makes it the one pixel that the warning counts.
    WriteFileBytes(dir.File("grey.pgm"), Bytes{'P', '2', ' ', '2', ' ', '1', ' ', '2', '5', '5',
                                               ' ', '9', ' ', '2', '5', '5', '\n'});
    CommandResult made = RunProgram({"pnmtopng", dir.File("grey.pgm")});
    ASSERT_EQ(made.status, 0);
    // The PNG arrives on the converter's standard output, so the captured text is copied byte for
    // byte into a file.
    WriteFileBytes(dir.File("grey.png"), Bytes(made.out.begin(), made.out.end()));
    WriteImage(dir.File("grey-as-bits.pbm"), {grey});

    // Different sizes count as a difference, status 1, not as a problem, and no picture is
    // written.
    CommandResult sizes = RunJbg2(
        {"compare", dir.File("small.pbm"), dir.File("wide.pbm"), "--diff", dir.File("sizes.png")});
    EXPECT_EQ(sizes.status, 1);
    EXPECT_EQ(sizes.out, "sizes differ: A is 2x2, B is 3x2\n");
    EXPECT_FALSE(FileExists(dir.File("sizes.png")));

    std::string diff = dir.File("pages.png");
    // A PNG holds one image, so with several pages the page number goes into the name: pages.png
    // becomes pages-1.png and pages-2.png. Page 1 gets its picture although nothing differs there.
    CommandResult pages =
        RunJbg2({"compare", dir.File("two.tif"), dir.File("two-changed.tif"), "--diff", diff});
    EXPECT_EQ(pages.status, 1) << pages.err;
    EXPECT_EQ(pages.out, "page 1: differing pixels: 0 of 4\n"
                         "page 1: largest blob:     0 pixels\n"
                         "page 2: differing pixels: 1 of 4 (25.000 %)\n"
                         "page 2: largest blob:     1 pixel, x 1-1, y 0-0\n");
    EXPECT_TRUE(FileExists(dir.File("pages-1.png")));
    EXPECT_TRUE(FileExists(dir.File("pages-2.png")));
    CommandResult count = RunJbg2({"compare", dir.File("two.tif"), dir.File("small.pbm")});
    EXPECT_EQ(count.status, 1);
    // rfind with position 0 finds the text only at the very start, so this is a prefix test and
    // leaves the rest of the output open.
    EXPECT_EQ(count.out.rfind("page counts differ: A has 2, B has 1\n", 0), 0u) << count.out;

    CommandResult thresholded =
        RunJbg2({"compare", dir.File("grey.png"), dir.File("grey-as-bits.pbm")});
    // Thresholding turns 9 into black and 255 into white, which matches the bitmap. The warning
    // goes to the error output and leaves the status at 0.
    EXPECT_EQ(thresholded.status, 0) << thresholded.err;
    EXPECT_NE(thresholded.err.find("jbg2: warning: " + dir.File("grey.png") +
                                   ": not a bi-level image; 1 pixel"),
              std::string::npos)
        << thresholded.err;

    // Each of these command lines must end with status 2, which keeps a failed run distinct from
    // images that differ, and must print the given words on the error output.
    const struct {
        std::vector<std::string> arguments;
        const char* words;
    } problems[] = {
        {{"compare", dir.File("small.pbm")}, "needs exactly two images"},
        {{"compare", dir.File("small.pbm"), dir.File("small.pbm"), dir.File("small.pbm")},
         "needs exactly two images"},
        {{"compare", "--frob", dir.File("small.pbm"), dir.File("small.pbm")}, "unknown option"},
        {{"compare", dir.File("small.pbm"), dir.File("small.pbm"), "--diff"},
         "--diff needs a file name"},
        {{"compare", dir.File("small.pbm"), dir.File("missing.pbm")}, "no such file"},
        // A JBIG2 file is decoded through the module, which finds this one cut short.
        {{"compare", dir.File("sample.jb2"), dir.File("small.pbm")}, "FR_FILE_READ"},
        {{"compare", dir.File("small.pbm"), dir.File("small.pbm"), "--diff",
          dir.File("no/dir/d.png")},
         "no such file"},
    };
    for (const auto& p : problems) {
        CommandResult r = RunJbg2(p.arguments);
        EXPECT_EQ(r.status, 2) << p.words;
        EXPECT_NE(r.err.find(p.words), std::string::npos) << r.err;
    }
    // Help that was asked for is a success, so it goes to standard output with status 0.
    CommandResult help = RunJbg2({"compare", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: jbg2 compare", 0), 0u);
}

} // namespace
