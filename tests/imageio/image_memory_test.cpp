// Input images and the memory limit: headers that promise more pixels than
// their data holds, or than the limit allows, are refused before anything is
// allocated, with a message naming the file (and the limit where it is the
// cause); genuine files that compress as well as their coding can still read.
#include "BombFiles.h"
#include "ImageFiles.h"
#include "KernelTesting.h"

#include <tiffio.h>

namespace {

// 67108864 bytes, the cap for cases that must fail on their header or must read in full. The raw
// pixels of a 30000 x 30000 grey image come to 900000000 bytes, far past it, while a 6000 x 6000
// bilevel page needs 750 x 6000 = 4500000.
constexpr uint64_t k64M = (uint64_t)64 << 20;

// What is left of one read once its images are gone. The page count is kept for a refused read
// too, so that a test can tell that no half-read page was handed out.
struct Refusal {
    std::string error;
    bool read = false;
    size_t pages = 0;
};

// Reads the bytes as a file called name while the kernel's byte cap is set. No format is given, so
// the reader has to work it out. The images die with result on return, so a caller that counts
// kernel blocks afterwards sees just what the read left behind. A cap of 0 is used below as one
// that refuses nothing.
Refusal ReadUnder(uint64_t cap, const std::string& name, const Bytes& bytes) {
    KernelFaultGuard guard;
    KernelSetByteCap(cap);
    ImageReadResult result;
    Refusal r;
    r.read =
        ReadImageBytes(bytes.data(), bytes.size(), name, ImageFormat::Unknown, &result, &r.error);
    r.pages = result.pages.size();
    return r;
}

// Goes by the string's length, not by a terminator, so the 100 zero bytes that the p4.pbm case
// appends reach the reader.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST(ImageMemory, HeadersPromisingMoreThanTheDataHoldsAreRefused) {
    Bytes deflated = PngBombBytes(1, 1, 8, 100000); // a real deflate stream
    // Skips what precedes the first compressed byte of a PNG whose IDAT follows its IHDR: 8 bytes
    // of signature, 25 of IHDR and 8 of IDAT length and type make 41. The 40 bytes taken are the
    // start of valid deflate data, so the zip.tif case cannot be turned down for a garbled stream
    // alone.
    Bytes zip(deflated.begin() + 41, deflated.begin() + 81);
    // The sizes lie on both sides of what 32 bits hold: 30000 x 30000 is 900000000 pixels, 120000
    // x 120000 is 14400000000. The 4000000000 x 4000000000 of p4.pbm makes 1.6e19 pixels, which
    // fits an unsigned 64-bit count but not a signed one. A size worked out in too narrow a type
    // would wrap and could look small enough to pass.
    const struct {
        const char* name;
        Bytes bytes;
        // A piece of the expected message, not the whole; the file name in front is checked apart
        // from it.
        const char* says;
    } kCases[] = {
        {"grey30k.tif", TiffBombBytes({30000, 30000}), "cannot hold 30000 x 30000 pixels"},
        {"grey120k.tif", TiffBombBytes({120000, 120000}), "cannot hold 120000 x 120000 pixels"},
        {"bw180k.tif", TiffBombBytes({180000, 180000, 1}), "cannot hold 180000 x 180000 pixels"},
        {"g4.tif", TiffBombBytes({180000, 180000, 1, COMPRESSION_CCITTFAX4}), "cannot hold"},
        {"g3.tif", TiffBombBytes({30000, 30000, 1, COMPRESSION_CCITTFAX3}), "cannot hold"},
        {"lzw.tif", TiffBombBytes({30000, 30000, 8, COMPRESSION_LZW}), "cannot hold"},
        {"packbits.tif", TiffBombBytes({30000, 30000, 8, COMPRESSION_PACKBITS}), "cannot hold"},
        {"zip.tif", TiffBombBytes({30000, 30000, 8, COMPRESSION_ADOBE_DEFLATE, false, zip}),
         "cannot hold"},
        {"tiled.tif", TiffBombBytes({30000, 30000, 8, COMPRESSION_NONE, true}), "cannot hold"},
        // JPEG has no ratio to rely on: the limit stops it.
        {"jpeg.tif", TiffBombBytes({30000, 30000, 8, COMPRESSION_JPEG}),
         "30000 x 30000 image needs 4.3 GiB, more than --max-memory 64M allows"},
        {"huge.png", PngBombBytes(30000, 30000, 8, 1000), "too short for 30000x30000 pixels"},
        {"p4.pbm", Text("P4\n4000000000 4000000000\n" + std::string(100, '\0')), "ends early"},
        {"p1.pbm", Text("P1\n100000 100000\n" + std::string(100, '0')), "ends early"},
    };
    for (const auto& c : kCases) {
        Refusal r = ReadUnder(k64M, c.name, c.bytes);
        EXPECT_FALSE(r.read) << c.name;
        EXPECT_EQ(r.pages, 0u) << c.name;
        // Searching backwards from position 0 can match just at the start, so this asks whether
        // the message begins with the file's name.
        EXPECT_EQ(r.error.rfind(std::string(c.name) + ": ", 0), 0u) << r.error;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << c.name << ": " << r.error;
        // Must be 0 in every round, or blocks of one refused file would be blamed on the next.
        EXPECT_EQ(KernelLiveBlocks(), 0u);
    }
}

TEST(ImageMemory, ImagesPastTheLimitAreRefusedNamingIt) {
    TempDir dir;
    HostImage page;
    ASSERT_TRUE(page.Reset(1000, 1000));
    page.Set(3, 4, true);
    std::string error;
    for (const char* name : {"page.pbm", "page.png", "page.tif"}) {
        // With the format left Unknown, the extension of the name is what tells the three files
        // apart.
        ASSERT_TRUE(WriteImageFile(dir.File(name), ImageFormat::Unknown, {page}, ExistingFile::Keep,
                                   &error))
            << error;
        Bytes bytes = ReadFileBytes(dir.File(name));
        // The cap is 65536 bytes. A row of 1000 pixels takes 125 bytes, so the bitmap takes
        // 125000, which is 122.07 KiB and is reported rounded up as 123. The number is the same
        // for the three formats because it is the size of the decoded image, not of the file.
        Refusal r = ReadUnder(64 << 10, name, bytes);
        EXPECT_FALSE(r.read) << name;
        EXPECT_EQ(r.error, std::string(name) +
                               ": 1000 x 1000 image needs 123 KiB, more than --max-memory 64K "
                               "allows")
            << name;
        // The same bytes must read with a cap of 0 and with 1 MiB, which shows that the refusal
        // above came from the limit and not from a fault in the file.
        for (uint64_t cap : {(uint64_t)0, (uint64_t)1 << 20}) {
            r = ReadUnder(cap, name, bytes);
            EXPECT_TRUE(r.read) << name << ": " << r.error;
        }
    }
    // Two images that fit one at a time, not together: the second names
    // what the first holds.
    HostImage small;
    // A row of 600 pixels takes 75 bytes, so one image takes 45000 bytes, reported as 44 KiB. One
    // fits in 64 KiB; two need 90000 bytes and do not, but they fit in the 128 KiB of the last
    // check.
    ASSERT_TRUE(small.Reset(600, 600));
    Bytes two = EncodePbm(small), second = EncodePbm(small);
    // PBM images may simply follow one another in a file, so joining the two encodings gives a
    // valid file of two images.
    two.insert(two.end(), second.begin(), second.end());
    Refusal r = ReadUnder(64 << 10, "two.pbm", two);
    EXPECT_FALSE(r.read);
    EXPECT_EQ(r.error, "two.pbm: image 2: 600 x 600 image needs 44 KiB besides the 44 KiB of the "
                       "images before it, more than --max-memory 64K allows");
    EXPECT_TRUE(ReadUnder(128 << 10, "two.pbm", two).read);
}

// A blank page in one strip through libtiff, in the given coding.
void WriteBlankTiff(const std::string& path, uint32_t width, uint32_t height, uint16_t bits,
                    uint16_t compression) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    // ASSERT macros return from the function they stand in, which must therefore return void. A
    // failure here ends this helper, not the test that called it.
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    // Makes 0 stand for white at 1 and at 8 bits per sample alike, so the zero rows written below
    // are a blank page.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // With the whole page in one strip the coder starts just once, which gives it its best ratio
    // and so the hardest case for the check on short data.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    // This setting belongs to the deflate codec, and libtiff knows it only once the compression
    // tag has been set, so it has to come after that call. Level 9 is zlib's strongest.
    if (compression == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 9);
    // Bytes in a packed row, rounded up: 750 for 6000 pixels of 1 bit, 2000 for 2000 pixels of 8
    // bits.
    std::vector<uint8_t> row((width * bits + 7) / 8, 0);
    for (uint32_t y = 0; y < height; ++y) ASSERT_GE(TIFFWriteScanline(tiff, row.data(), y, 0), 0);
    // Closing writes out the pending strip and the directory; before this the file cannot be read
    // back as a TIFF.
    TIFFClose(tiff);
}

TEST(ImageMemory, FilesThatCompressAsWellAsTheirCodingCanStillRead) {
    // Blank pages are what each coding packs best; none may be taken for
    // a header whose data is too short.
    TempDir dir;
    const struct {
        uint32_t width, height;
        uint16_t bits, compression;
    } kCases[] = {
        {6000, 6000, 1, COMPRESSION_CCITTFAX4}, {6000, 6000, 1, COMPRESSION_CCITTFAX3},
        {6000, 6000, 1, COMPRESSION_CCITTRLE},  {6000, 6000, 1, COMPRESSION_LZW},
        {2000, 2000, 8, COMPRESSION_LZW},       {2000, 2000, 8, COMPRESSION_ADOBE_DEFLATE},
        {2000, 2000, 8, COMPRESSION_PACKBITS},  {6000, 6000, 1, COMPRESSION_PACKBITS},
    };
    for (const auto& c : kCases) {
        // One path serves each case, since opening with "w" truncates what the round before left.
        std::string path = dir.File("blank.tif");
        WriteBlankTiff(path, c.width, c.height, c.bits, c.compression);
        Refusal r = ReadUnder(k64M, "blank.tif", ReadFileBytes(path));
        EXPECT_TRUE(r.read) << c.compression << " " << c.bits << ": " << r.error;
        EXPECT_EQ(r.pages, 1u);
    }
    // A row of 20000 one-bit pixels takes 2500 bytes and a filter byte, so 2501 x 2000 is exactly
    // the data the header promises. The huge.png case above has 1000 bytes where 30001 x 30000 are
    // needed.
    Refusal png = ReadUnder(k64M, "blank.png", PngBombBytes(20000, 2000, 1, 2501 * 2000));
    EXPECT_TRUE(png.read) << png.error;
}

} // namespace
