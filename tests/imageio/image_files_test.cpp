// Image files in and out: our PNG and TIFF files read back and read by
// netpbm's converters; files from netpbm and hand-made PNGs read by us.
#include "TestSupport.h"

#include "ImageFiles.h"

#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <sstream>

namespace {

// Fills whole bytes, so padding bits are random as well. At width 37 a row takes five bytes and
// its last three bits lie outside the image; the round trips hold only if those bits do not count
// as pixels. A resolution of 0 stands for unknown.
HostImage RandomImage(uint32_t width, uint32_t height, uint32_t seed, uint32_t xRes = 0,
                      uint32_t yRes = 0) {
    HostImage image;
    EXPECT_TRUE(image.Reset(width, height));
    std::mt19937 random(seed);
    for (uint8_t& byte : image.bits) byte = (uint8_t)random();
    image.xResolution = xRes;
    image.yResolution = yRes;
    return image;
}

// Uses non-fatal checks throughout, so one run reports every property that differs. The resolution
// has to match exactly, including any rounding on the way through a file.
void ExpectSameImage(const HostImage& got, const HostImage& want, const std::string& what) {
    EXPECT_EQ(got.width, want.width) << what;
    EXPECT_EQ(got.height, want.height) << what;
    EXPECT_TRUE(got.SamePixels(want)) << what;
    EXPECT_EQ(got.xResolution, want.xResolution) << what;
    EXPECT_EQ(got.yResolution, want.yResolution) << what;
}

// A failed read is recorded but does not stop the test. Callers therefore assert the number of
// pages before indexing, or use at(0), which throws when there is none.
ImageReadResult ReadOrFail(const std::string& path) {
    ImageReadResult result;
    std::string error;
    EXPECT_TRUE(ReadImageFile(path, ImageFormat::Unknown, &result, &error)) << error;
    return result;
}

// The pages of a PBM stream that a netpbm converter printed.
std::vector<HostImage> PbmPages(const std::string& bytes) {
    ImageReadResult result;
    std::string error;
    // The format is given explicitly, so converter output that is not PBM fails here. A PBM stream
    // may hold several images one after another, which is how a TIFF with several pages arrives.
    EXPECT_TRUE(ReadImageBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                               "converter output", ImageFormat::Pbm, &result, &error))
        << error;
    return result.pages;
}

// Each format is read back by our reader and, for PNG and TIFF, by a netpbm converter as well. The
// second reader matters because an error made alike in our writer and reader would cancel out in
// the round trip.
TEST(ImageFiles, PngAndTiffRoundTripWithResolution) {
    TempDir dir;
    std::string error;
    // The two resolutions differ so that swapped axes would show. PNG stores whole pixels per
    // metre: 300 dpi is 11811.02, kept as 11811, which converts back to 299.9995 and has to be
    // rounded to 300.
    HostImage page = RandomImage(37, 23, 1, 300, 150);
    ASSERT_TRUE(
        WriteImageFile(dir.File("a.png"), ImageFormat::Unknown, {page}, ExistingFile::Keep, &error))
        << error;
    ImageReadResult png = ReadOrFail(dir.File("a.png"));
    ASSERT_EQ(png.pages.size(), 1u);
    ExpectSameImage(png.pages[0], page, "png");
    EXPECT_TRUE(png.warnings.empty());
    // netpbm's converter reads the same pixels (and the resolution as pHYs).
    CommandResult pngtopnm = RunProgram({"pngtopnm", dir.File("a.png")});
    ASSERT_EQ(pngtopnm.status, 0) << pngtopnm.err;
    std::vector<HostImage> fromPng = PbmPages(pngtopnm.out);
    ASSERT_EQ(fromPng.size(), 1u);
    // Only pixels are compared, since the PBM output carries no resolution.
    EXPECT_TRUE(fromPng[0].SamePixels(page));

    // Several pages of different sizes and resolutions, one unknown.
    std::vector<HostImage> pages = {RandomImage(64, 10, 2, 200, 200), RandomImage(9, 70, 3),
                                    RandomImage(1, 1, 4, 72, 72),
                                    RandomImage(1000, 3, 5, 600, 300)};
    ASSERT_TRUE(
        WriteImageFile(dir.File("a.tif"), ImageFormat::Unknown, pages, ExistingFile::Keep, &error))
        << error;
    ImageReadResult tiff = ReadOrFail(dir.File("a.tif"));
    ASSERT_EQ(tiff.pages.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i)
        ExpectSameImage(tiff.pages[i], pages[i], "tiff page " + std::to_string(i + 1));
    EXPECT_TRUE(tiff.warnings.empty());
    // Opened with libtiff directly, because ImageReadResult is not used here to tell how a page
    // was compressed.
    TIFF* file = TIFFOpen(dir.File("a.tif").c_str(), "r");
    ASSERT_NE(file, nullptr);
    // TIFFOpen has already loaded the first directory, so the body runs before the first step.
    // TIFFReadDirectory returns 0 after the last page and ends the loop.
    do {
        // Starting from 0, which is not the Group 4 value, makes a page without the tag fail
        // instead of passing on the value of the page before.
        uint16_t compression = 0;
        TIFFGetField(file, TIFFTAG_COMPRESSION, &compression);
        EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    } while (TIFFReadDirectory(file));
    TIFFClose(file);
    CommandResult tifftopnm = RunProgram({"tifftopnm", "-quiet", dir.File("a.tif")});
    ASSERT_EQ(tifftopnm.status, 0) << tifftopnm.err;
    std::vector<HostImage> fromTiff = PbmPages(tifftopnm.out);
    ASSERT_EQ(fromTiff.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(fromTiff[i].SamePixels(pages[i])) << i;

    // PBM keeps pixels (it has no resolution).
    page.xResolution = page.yResolution = 0;
    ASSERT_TRUE(WriteImageFile(dir.File("a.pbm"), ImageFormat::Unknown, {page}, ExistingFile::Keep,
                               &error));
    // The resolution of page was cleared beforehand, because ExpectSameImage compares it too and a
    // PBM file can only give back 0.
    ExpectSameImage(ReadOrFail(dir.File("a.pbm")).pages.at(0), page, "pbm");
    // An explicit format wins over the name.
    ASSERT_TRUE(
        WriteImageFile(dir.File("png.data"), ImageFormat::Png, {page}, ExistingFile::Keep, &error));
    // A PNG file starts with a non-text byte followed by "PNG", so the letter P stands at index 1.
    EXPECT_EQ(ReadFileBytes(dir.File("png.data")).at(1), 'P');
}

// Reads TIFF files in the layouts that other programs produce: several compressions, both meanings
// of a zero bit, small strips, resolution units, reversed bit order and an appended page.
TEST(ImageFiles, TiffFromNetpbmInEveryLayout) {
    TempDir dir;
    // Width 45 is not a multiple of 8, so the last byte of each row has three padding bits.
    HostImage page = RandomImage(45, 31, 7);
    WriteFileBytes(dir.File("page.pbm"), EncodePbm(page));
    HostImage other = RandomImage(16, 5, 8);
    WriteFileBytes(dir.File("other.pbm"), EncodePbm(other));
    const struct {
        std::vector<std::string> options;
        // The resolution expected after conversion, 0 for unknown. 118.11 per centimetre times
        // 2.54 is 299.9994, which must round to 300. With the unit "none" the numbers give only a
        // ratio, so 300 is expected to read as unknown.
        uint32_t dpi;
    } cases[] = {
        {{"-g4"}, 0},
        {{"-g3", "-2d"}, 0},
        {{"-packbits", "-minisblack"}, 0},
        {{"-none", "-miniswhite", "-rowsperstrip=4"}, 0},
        {{"-lzw", "-xresolution=300", "-yresolution=300"}, 300},
        {{"-g4", "-xresolution=118.11", "-yresolution=118.11", "-resolutionunit=centimeter"}, 300},
        {{"-g4", "-xresolution=300", "-yresolution=300", "-resolutionunit=none"}, 0},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const std::string& option : c.options) what += option + " ";
        std::string path = dir.File("page.tif");
        // The path is reused, so the last round's file is removed first and the read can only see
        // what this command wrote.
        std::filesystem::remove(path);
        std::vector<std::string> command = {"pamtotiff", "-output", path};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.push_back(dir.File("page.pbm"));
        CommandResult made = RunProgram(command);
        ASSERT_EQ(made.status, 0) << what << made.err;
        ImageReadResult result = ReadOrFail(path);
        ASSERT_EQ(result.pages.size(), 1u) << what;
        // The expected resolution goes into page itself, which lets one call check pixels and
        // resolution. It stays there after the loop and is cleared again before the next
        // comparison.
        page.xResolution = page.yResolution = c.dpi;
        ExpectSameImage(result.pages[0], page, what);
        // warnings[0] is evaluated only when the check fails, and then the vector is not empty.
        EXPECT_TRUE(result.warnings.empty()) << what << result.warnings[0];
    }
    // Pixels stored least significant bit first, as some fax software does.
    // (netpbm's -lsb2msb only sets the tag, so the file is made here.)
    std::string lsb = dir.File("lsb.tif");
    TIFF* out = TIFFOpen(lsb.c_str(), "w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    // With this setting a 1 bit is black, as it is in HostImage, so the bits need no inversion.
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    // Puts all rows into one strip, which is why the single write to strip 0 below is the whole
    // image.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, page.height);
    // A copy, because TIFFReverseBits works in place and page is still needed for the comparison.
    Bytes reversed = page.bits;
    TIFFReverseBits(reversed.data(), (tmsize_t)reversed.size());
    // The raw call stores the bytes as given, without encoding them, so the reversed order really
    // ends up in the file. It returns -1 on failure.
    ASSERT_GE(TIFFWriteRawStrip(out, 0, reversed.data(), (tmsize_t)reversed.size()), 0);
    // Closing writes the directory; until then the file cannot be read back.
    TIFFClose(out);
    page.xResolution = page.yResolution = 0;
    ExpectSameImage(ReadOrFail(lsb).pages.at(0), page, "least significant bit first");

    // A second page appended by netpbm.
    std::string path = dir.File("two.tif");
    // Without -append this creates the file; the second command adds its page behind it. The pages
    // differ in size, so mixing them up would be noticed.
    ASSERT_EQ(RunProgram({"pamtotiff", "-g4", "-output", path, dir.File("page.pbm")}).status, 0);
    ASSERT_EQ(
        RunProgram({"pamtotiff", "-g4", "-append", "-output", path, dir.File("other.pbm")}).status,
        0);
    ImageReadResult two = ReadOrFail(path);
    ASSERT_EQ(two.pages.size(), 2u);
    EXPECT_TRUE(two.pages[0].SamePixels(page));
    EXPECT_TRUE(two.pages[1].SamePixels(other));
}

// A PNG written sample by sample, for layouts our writer never makes.
struct TestPng {
    uint32_t width = 0, height = 0;
    // The defaults describe plain 8-bit grey, so a test sets only what departs from it.
    int colorType = PNG_COLOR_TYPE_GRAY;
    int bitDepth = 8;
    bool interlace = false;
    std::vector<png_color> palette;
    std::vector<uint8_t> paletteAlpha; // tRNS for a palette
    // 0 is a valid value to make transparent, so -1 marks "no tRNS chunk".
    int transparentGrey = -1;          // tRNS for grey
    std::vector<uint8_t> samples;      // packed rows as PNG stores them
};

// Writes layout.samples unchanged, with no conversion or check of its own. The vector must hold
// height times the packed row size, because the row pointers lead straight into it. Returns false
// if the file cannot be opened, written or closed.
bool WritePngSamples(const std::string& path, const TestPng& layout) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where setjmp then returns non-zero. The
    // structures and the file are released here because the normal path is never resumed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        return false;
    }
    png_init_io(png, file);
    // The header comes first because the palette and transparency calls that follow depend on its
    // colour type and depth. All of them must precede png_write_info, which writes these chunks to
    // the file.
    png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType,
                 layout.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!layout.palette.empty())
        png_set_PLTE(png, info, layout.palette.data(), (int)layout.palette.size());
    if (!layout.paletteAlpha.empty())
        png_set_tRNS(png, info, layout.paletteAlpha.data(), (int)layout.paletteAlpha.size(),
                     nullptr);
    if (layout.transparentGrey >= 0) {
        png_color_16 grey = {};
        grey.gray = (png_uint_16)layout.transparentGrey;
        png_set_tRNS(png, info, nullptr, 0, &grey);
    }
    png_write_info(png, info);
    // Depends on depth and channels, not just width: four 1-bit pixels take one byte, three 16-bit
    // grey pixels take six.
    size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(layout.height);
    for (uint32_t y = 0; y < layout.height; ++y)
        rows[y] = const_cast<png_bytep>(layout.samples.data() + y * rowBytes);
    // Takes the whole image at once and makes all the passes itself when the layout is interlaced.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only on closing, so the result of fclose decides about
    // success.
    return fclose(file) == 0;
}

// Row-major '#' (black) and '.' (white) for a one-row image.
std::string Pixels(const HostImage& image) {
    // Rows are joined without a separator, so the text shows the shape only for images of one row,
    // as used here.
    std::string text;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) text += image.Get(x, y) ? '#' : '.';
    return text;
}

// Feeds pixels that are neither black nor white through the reader. Transparent parts are laid
// over white, then values below the middle become black. The warning must count only the pixels
// that were not already pure black or white.
TEST(ImageFiles, GreyColourAndAlphaAreThresholdedWithAWarning) {
    TempDir dir;
    // Makes a one-row image with as many columns as there are values, in the default 8-bit grey.
    auto grey8 = [](std::vector<uint8_t> values) {
        TestPng layout;
        layout.width = (uint32_t)values.size();
        layout.height = 1;
        layout.samples = values;
        return layout;
    };
    TestPng rgb;
    rgb.colorType = PNG_COLOR_TYPE_RGB;
    rgb.width = 4;
    rgb.height = 1;
    // Pure red, green, blue and a middle grey. Green is bright enough to become white, red and
    // blue are not, and 128 lies just above the middle: "#.#.". None of the four is black or
    // white, so all count as undecided.
    rgb.samples = {255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128};
    TestPng greyAlpha;
    greyAlpha.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    greyAlpha.width = 4;
    greyAlpha.height = 1;
    // Black over white paper gives 255 minus alpha. Alpha 0 gives white and 255 gives black, both
    // exact. Alpha 128 gives 127, black, and 127 gives 128, white; these two are the undecided
    // pixels.
    greyAlpha.samples = {0, 0, 0, 255, 0, 128, 0, 127}; // (grey, alpha) pairs
    TestPng grey16;
    grey16.bitDepth = 16;
    grey16.width = 3;
    grey16.height = 1;
    // PNG stores 16-bit samples high byte first: 0x7FFF is just below the middle, 0x8000 just
    // above it, and the last is exact black.
    grey16.samples = {0x7F, 0xFF, 0x80, 0x00, 0x00, 0x00};
    TestPng palette;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.bitDepth = 2;
    palette.width = 4;
    palette.height = 1;
    palette.palette = {{0, 0, 0}, {255, 255, 255}, {200, 10, 10}, {0, 0, 0}};
    // Entry 3 is black but fully transparent, so it must come out white. Entry 2, a dark red, is
    // the only undecided colour.
    palette.paletteAlpha = {255, 255, 255, 0};
    palette.samples = {0x1B}; // indices 0 1 2 3
    // Nine columns spread the single row over four of the seven interlace passes, so columns
    // arrive out of order and have to be put back in place. Only 100 and 200 are undecided.
    TestPng interlacedGrey = grey8({0, 255, 0, 255, 255, 0, 0, 100, 200});
    interlacedGrey.interlace = true;
    TestPng bilevelGrey = grey8({0, 255, 255, 0});
    TestPng transparentBit;
    transparentBit.bitDepth = 1;
    transparentBit.width = 4;
    transparentBit.height = 1;
    transparentBit.transparentGrey = 0; // black made transparent: white on paper
    transparentBit.samples = {0x50};    // 0 1 0 1

    const struct {
        const char* name;
        TestPng layout;
        const char* pixels;
        // Counts pixels, not distinct values.
        uint64_t undecided; // 0: no warning
    } cases[] = {
        {"grey 8", grey8({0, 100, 127, 128, 200, 255}), "###...", 4},
        {"grey 8 black and white only", bilevelGrey, "#..#", 0},
        {"grey 16", grey16, "#.#", 2},
        {"rgb", rgb, "#.#.", 4},
        {"grey alpha", greyAlpha, ".##.", 2},
        {"palette with alpha", palette, "#.#.", 1},
        {"interlaced grey", interlacedGrey, "#.#..###.", 2},
        {"1 bit grey with a transparent value", transparentBit, "....", 0},
    };
    for (const auto& c : cases) {
        // The same file is overwritten for each layout, so a failed write has to stop the test
        // before an old picture is read.
        std::string path = dir.File("in.png");
        ASSERT_TRUE(WritePngSamples(path, c.layout)) << c.name;
        ImageReadResult result = ReadOrFail(path);
        ASSERT_EQ(result.pages.size(), 1u) << c.name;
        EXPECT_EQ(Pixels(result.pages[0]), c.pixels) << c.name;
        if (c.undecided == 0) {
            EXPECT_TRUE(result.warnings.empty()) << c.name;
        } else {
            ASSERT_EQ(result.warnings.size(), 1u) << c.name;
            const std::string& warning = result.warnings[0];
            EXPECT_NE(warning.find(path), std::string::npos) << warning;
            std::ostringstream count;
            // The text before the number anchors it: 4 cannot match inside 14. Stopping at "pixel"
            // accepts singular and plural alike.
            count << "image; " << c.undecided << " pixel";
            EXPECT_NE(warning.find(count.str()), std::string::npos) << c.name << ": " << warning;
            EXPECT_NE(warning.find("thresholded at 50 %"), std::string::npos) << warning;
        }
    }

    // TIFF alpha, straight or premultiplied: grey 80 under alpha 200 is black
    // on white when straight (63 + 55), white when premultiplied (80 + 55).
    const struct {
        const char* name;
        uint16_t samples, photometric, extra;
        const char* pixels;
    } alphas[] = {
        {"grey, straight alpha", 2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA, "#"},
        {"colour, straight alpha", 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, "#"},
        {"colour, premultiplied alpha", 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, "."},
    };
    for (const auto& c : alphas) {
        std::string path = dir.File("alpha.tif");
        TIFF* out = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 1);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, c.photometric);
        // This tag takes a count and a pointer to that many values. It tells the reader whether
        // the last sample is straight or premultiplied alpha.
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, &c.extra);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Holds red, green, blue and alpha. With two samples per pixel only the first two bytes
        // are written, so the alpha has to move to index 1.
        uint8_t row[4] = {80, 80, 80, 200};
        if (c.samples == 2) row[1] = 200;
        ASSERT_GE(TIFFWriteScanline(out, row, 0, 0), 0);
        TIFFClose(out);
        ImageReadResult result = ReadOrFail(path);
        ASSERT_EQ(result.pages.size(), 1u) << c.name;
        EXPECT_EQ(Pixels(result.pages[0]), c.pixels) << c.name;
        EXPECT_EQ(result.warnings.size(), 1u) << c.name;
    }

    // Grey TIFF pages go the same way, with the page named.
    HostImage bits = RandomImage(8, 2, 9);
    WriteFileBytes(dir.File("bits.pbm"), EncodePbm(bits));
    // A plain-text PGM with the values 10 and 200: one dark, one light, neither exact, hence "#."
    // and two pixels in the warning.
    WriteFileBytes(dir.File("grey.pgm"), Bytes{'P', '2', ' ', '2', ' ', '1', ' ', '2', '5', '5',
                                               ' ', '1', '0', ' ', '2', '0', '0', '\n'});
    std::string path = dir.File("mixed.tif");
    ASSERT_EQ(RunProgram({"pamtotiff", "-output", path, dir.File("bits.pbm")}).status, 0);
    ASSERT_EQ(RunProgram({"pamtotiff", "-append", "-output", path, dir.File("grey.pgm")}).status,
              0);
    ImageReadResult mixed = ReadOrFail(path);
    ASSERT_EQ(mixed.pages.size(), 2u);
    EXPECT_TRUE(mixed.pages[0].SamePixels(bits));
    EXPECT_EQ(Pixels(mixed.pages[1]), "#.");
    // The bi-level first page must add no warning; the only one names page 2.
    ASSERT_EQ(mixed.warnings.size(), 1u);
    EXPECT_NE(mixed.warnings[0].find("(page 2): not a bi-level image; 2 pixels"), std::string::npos)
        << mixed.warnings[0];
}

// Each broken file must be refused with a message that starts with its path, return no pages and
// print nothing. The damaged copies are made from good files, so a single defect separates each
// from a readable one.
TEST(ImageFiles, BadFilesAreRefusedWithAMessageAndNothingPrinted) {
    TempDir dir;
    std::string error;
    HostImage page = RandomImage(50, 40, 11, 300, 300);
    ASSERT_TRUE(WriteImageFile(dir.File("good.png"), ImageFormat::Unknown, {page},
                               ExistingFile::Keep, &error));
    ASSERT_TRUE(WriteImageFile(dir.File("good.tif"), ImageFormat::Unknown, {page, page},
                               ExistingFile::Keep, &error));
    Bytes png = ReadFileBytes(dir.File("good.png"));
    Bytes tiff = ReadFileBytes(dir.File("good.tif"));
    // Keeps the first size bytes; size must not exceed the length of the input.
    auto cut = [](const Bytes& bytes, size_t size) {
        return Bytes(bytes.begin(), bytes.begin() + size);
    };
    Bytes badCrc = png;
    badCrc[20] ^= 0x01; // inside IHDR: its checksum no longer matches
    Bytes badIfd = tiff;
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory. Four equal bytes give
    // the same huge offset in either byte order.
    for (int i = 4; i < 8; ++i) badIfd[i] = 0xF0; // the first directory lies past the end
    Bytes pngHeaderOnly = cut(png, 8);
    // IHDR (bytes 16-28, checksum after) promising 60000x60000 pixels.
    Bytes huge = png;
    // Width starts at byte 16 and height at byte 20, both high byte first: 0x0000EA60 is 60000.
    for (int i : {16, 20}) {
        huge[i] = 0;
        huge[i + 1] = 0;
        huge[i + 2] = 0xEA;
        huge[i + 3] = 0x60;
    }
    // The checksum covers the chunk type and its data, 4 + 13 = 17 bytes from offset 12, and is
    // stored high byte first at 29. It is renewed so that the file passes the checksum test and is
    // refused for its size instead.
    uint32_t crc = (uint32_t)crc32(0, &huge[12], 17);
    for (int i = 0; i < 4; ++i) huge[29 + i] = (uint8_t)(crc >> (24 - 8 * i));

    const struct {
        const char* name;
        Bytes bytes;
        const char* words;
    } cases[] = {
        {"empty", {}, "empty file"},
        {"text", Bytes(40, 'x'), "not a PBM, PNG or TIFF image"},
        {"png signature only", pngHeaderOnly, "bad PNG file"},
        {"png cut in the pixels", cut(png, png.size() - 30), "bad PNG file"},
        {"png with a bad checksum", badCrc, "bad PNG file"},
        {"png far larger than its data", huge, "too short for 60000x60000 pixels"},
        {"tiff cut in the header", cut(tiff, 6), "bad TIFF file"},
        {"tiff with its directory out of the file", badIfd, "bad TIFF file"},
        {"tiff cut in the second page", cut(tiff, tiff.size() - 40), "page"},
        {"pbm promising more than it holds",
         Bytes{'P', '4', ' ', '9', '9', '9', '9', '9', ' ', '9', '9', '9', '9', '9', '\n', 0},
         "ends early"},
        {"pbm whose second image is broken",
         Bytes{'P', '1', ' ', '1', ' ', '1', ' ', '1', '\n', 'P', '7'}, "image 2: not a PBM image"},
    };
    for (const auto& c : cases) {
        // The name has no extension, so the format has to be told from the contents.
        std::string path = dir.File("bad");
        WriteFileBytes(path, c.bytes);
        ImageReadResult result;
        // By default libpng and libtiff print their own messages to the error output. The capture
        // spans just the read, to show that none of them gets through.
        testing::internal::CaptureStderr();
        bool ok = ReadImageFile(path, ImageFormat::Unknown, &result, &error);
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.name;
        // Holds even where the first page or image was intact, as in the TIFF cut in its second
        // page: a failed read hands over no partial result.
        EXPECT_TRUE(result.pages.empty()) << c.name;
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.name << ": " << error;
        EXPECT_NE(error.find(c.words), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(printed, "") << c.name;
    }
    // A missing file and a directory both have to fail with the path in front, like damaged files.
    for (const std::string& path : {dir.File("missing.png"), dir.path()}) {
        ImageReadResult result;
        EXPECT_FALSE(ReadImageFile(path, ImageFormat::Unknown, &result, &error)) << path;
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    }
}

// A refused write must leave the directory as it was, whether the fault shows in the name, the
// number of pages, or only at a later page.
TEST(ImageFiles, WritesThatCannotSucceedLeaveNoFile) {
    TempDir dir;
    std::string error;
    HostImage page = RandomImage(10, 10, 12);
    HostImage empty;
    const struct {
        std::string path;
        ImageFormat format;
        std::vector<HostImage> pages;
        const char* words;
    } cases[] = {
        {dir.File("a.gif"), ImageFormat::Unknown, {page}, "cannot tell the image format"},
        {dir.File("a.png"), ImageFormat::Unknown, {page, page}, "holds one"},
        {dir.File("a.pbm"), ImageFormat::Unknown, {}, "no image"},
        {dir.File("a.png"), ImageFormat::Unknown, {empty}, "cannot be 0x0"},
        {dir.File("a.tif"), ImageFormat::Unknown, {page, empty}, "cannot be 0x0"},
        {dir.File("no/such/dir/a.tif"), ImageFormat::Unknown, {page}, "no such file"},
    };
    for (const auto& c : cases) {
        // Replace is passed so that an existing file can never be the reason for the refusal.
        EXPECT_FALSE(WriteImageFile(c.path, c.format, c.pages, ExistingFile::Replace, &error))
            << c.path;
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a file was left behind";

    // An existing file is kept unless replacing was asked for.
    Bytes old = {'o', 'l', 'd'};
    WriteFileBytes(dir.File("a.tif"), old);
    // The page itself is valid, so only the existing file stands in the way.
    EXPECT_FALSE(WriteImageFile(dir.File("a.tif"), ImageFormat::Unknown, {page}, ExistingFile::Keep,
                                &error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    // Here replacing is allowed but the second page is empty. The old bytes must survive, so the
    // target may not be touched before all pages are known to be writable.
    EXPECT_FALSE(WriteImageFile(dir.File("a.tif"), ImageFormat::Unknown, {page, empty},
                                ExistingFile::Replace, &error));
    EXPECT_EQ(ReadFileBytes(dir.File("a.tif")), old);
    ASSERT_TRUE(WriteImageFile(dir.File("a.tif"), ImageFormat::Unknown, {page},
                               ExistingFile::Replace, &error))
        << error;
    EXPECT_TRUE(ReadOrFail(dir.File("a.tif")).pages.at(0).SamePixels(page));
    // One entry means that the successful replacement left nothing beside a.tif, such as a
    // temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Letter case does not matter, and an unknown name gives Unknown, not an error.
TEST(ImageFiles, FormatNames) {
    EXPECT_EQ(ImageFormatFromPath("scan.PNG"), ImageFormat::Png);
    // Only a dot in the last path component counts: "dir.v2" does not disturb the result here, and
    // "dir.png" below does not supply one.
    EXPECT_EQ(ImageFormatFromPath("dir.v2/scan.tif"), ImageFormat::Tiff);
    EXPECT_EQ(ImageFormatFromPath("dir.png/scan"), ImageFormat::Unknown);
    EXPECT_EQ(ImageFormatFromName("TIFF"), ImageFormat::Tiff);
    EXPECT_EQ(ImageFormatFromName("pbm"), ImageFormat::Pbm);
    EXPECT_EQ(ImageFormatFromName("jpeg"), ImageFormat::Unknown);
}

} // namespace
