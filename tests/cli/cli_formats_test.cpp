// jbg2 encode and decode with PBM, PNG and TIFF files: pixels and
// resolution go through the module and back, multi-page TIFFs give a file
// per page, grey images are thresholded, and compare reads JBIG2 files.
#include "CliSupport.h"

#include "ImageCodecs.h"

#include <tiffio.h>

#include <algorithm>
#include <filesystem>

namespace {

uint16_t TiffCompression(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return 0;
    uint16_t compression = 0;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(tiff);
    return compression;
}

TEST(CliFormats, ImagesGoThroughJbig2AndBackWithTheirResolution) {
    TempDir dir;
    HostImage image = WithResolution(GlyphPage(1, 101, 53), 200, 100);
    const struct {
        const char* in;
        const char* out;
        uint32_t xDpi, yDpi; // in the JBIG2 file
    } cases[] = {
        {"png", "tif", 200, 100},
        {"tif", "png", 200, 100},
        {"tif", "pbm", 200, 100},
        {"pbm", "png", 300, 300}, // a PBM holds no resolution
    };
    for (const auto& c : cases) {
        std::string name = std::string(c.in) + "-" + c.out;
        SCOPED_TRACE(name);
        std::string in = dir.File(name + "." + c.in);
        std::string jb2 = dir.File(name + ".jb2");
        std::string back = dir.File(name + "-back." + c.out);
        WriteImages(in, {image});
        CommandResult r = RunJbg2({"encode", in, jb2});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        HostImage decoded;
        std::string error;
        ASSERT_TRUE(DecodeWithJbig2dec(jb2, false, &decoded, &error)) << error;
        EXPECT_TRUE(decoded.SamePixels(image));
        HostFileInfo info;
        ASSERT_EQ(HostInfo(Module(), jb2, &info), 1);
        EXPECT_EQ(info.xResolution, c.xDpi);
        EXPECT_EQ(info.yResolution, c.yDpi);

        r = RunJbg2({"decode", jb2, back});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<HostImage> pages = ReadImages(back);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_TRUE(pages[0].SamePixels(image));
        bool holdsResolution = std::string(c.out) != "pbm";
        EXPECT_EQ(pages[0].xResolution, holdsResolution ? c.xDpi : 0);
        EXPECT_EQ(pages[0].yResolution, holdsResolution ? c.yDpi : 0);
        if (std::string(c.out) == "tif") {
            EXPECT_EQ(TiffCompression(back), COMPRESSION_CCITTFAX4);
        }
    }

    // --format wins over the extension; a name that says no format is
    // refused before anything is written.
    std::string jb2 = dir.File("png-tif.jb2");
    CommandResult r = RunJbg2({"decode", "--format", "tiff", jb2, dir.File("really-tiff.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TiffCompression(dir.File("really-tiff.png")), COMPRESSION_CCITTFAX4);
    r = RunJbg2({"decode", jb2, dir.File("page.gif")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot tell the image format"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.File("page.gif")));
    r = RunJbg2({"decode", "--format=jpeg", jb2, dir.File("page.jpg")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--format takes pbm, png or tiff"), std::string::npos) << r.err;
}

TEST(CliFormats, EachPageOfATiffBecomesAFile) {
    TempDir dir;
    // Ten pages, so that the numbers take two digits; the resolution of
    // each page goes into its own file.
    std::vector<HostImage> pages;
    for (uint32_t k = 0; k < 10; ++k)
        pages.push_back(WithResolution(GlyphPage(10 + k, 40 + 3 * k, 30 + k), 100 + 10 * k, 300));
    WriteImages(dir.File("scan.tif"), pages);
    CommandResult r = RunJbg2({"encode", dir.File("scan.tif"), dir.File("scan.jb2")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = {"scan.tif"};
    for (int k = 1; k <= 10; ++k) {
        char name[32];
        snprintf(name, sizeof name, "scan-%02d.jb2", k);
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(Listing(dir.path()), expected);
    for (uint32_t k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        char name[32];
        snprintf(name, sizeof name, "scan-%02u.jb2", k + 1);
        HostImage page = DecodedPage(dir.File(name));
        EXPECT_TRUE(page.SamePixels(pages[k]));
        EXPECT_EQ(page.xResolution, 100 + 10 * k);
        EXPECT_EQ(page.yResolution, 300u);
    }
    // A page that cannot be written keeps the others from appearing: here
    // page 7 exists already, there page 2's resolution is out of range.
    for (const std::string& name : expected)
        if (name != "scan.tif" && name != "scan-07.jb2") std::filesystem::remove(dir.File(name));
    r = RunJbg2({"encode", dir.File("scan.tif"), dir.File("scan.jb2")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("scan-07.jb2: already exists (use -f or --force"), std::string::npos)
        << r.err;
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"scan-07.jb2", "scan.tif"}));
    std::filesystem::create_directory(dir.File("two"));
    WriteImages(dir.File("wide.tif"), {pages[0], WithResolution(pages[1], 0x10000, 0x10000)});
    r = RunJbg2({"encode", dir.File("wide.tif"), dir.File("two/wide.jb2")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("wide.tif: page 2: resolution 65536,65536"), std::string::npos) << r.err;
    EXPECT_TRUE(Listing(dir.File("two")).empty()) << "page 1 was written alone";
}

TEST(CliFormats, GreyImagesAreThresholdedWithAWarning) {
    TempDir dir;
    // An 8-bit grey ramp: levels below 128 are black.
    const uint32_t width = 64, height = 3;
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(dir.File("ramp.png"), ExistingFile::Keep, &error)) << error;
    PngWriteLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bitDepth = 8;
    layout.colorType = 0; // grey
    ASSERT_TRUE(WritePngRows(
        &file, layout, 0, 0,
        [](uint32_t y, uint8_t* row) {
            for (uint32_t x = 0; x < width; ++x) row[x] = (uint8_t)(x * 4 + y);
        },
        &error))
        << error;
    ASSERT_TRUE(file.Commit(&error)) << error;
    HostImage expected =
        MakeImage(width, height, [](uint32_t x, uint32_t y) { return x * 4 + y < 128; });

    CommandResult r = RunJbg2({"encode", dir.File("ramp.png"), dir.File("ramp.jb2")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("jbg2: warning: " + dir.File("ramp.png") + ": not a bi-level image; "),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(DecodedPage(dir.File("ramp.jb2")).SamePixels(expected));
}

TEST(CliFormats, CompareAndEncodeTakeJbig2Files) {
    TempDir dir;
    HostImage image = WithResolution(GlyphPage(3, 90, 60), 300, 300);
    WriteImages(dir.File("page.png"), {image});
    ASSERT_EQ(RunJbg2({"encode", "--text", dir.File("page.png"), dir.File("lossy.jb2")}).status, 0);
    ASSERT_EQ(RunJbg2({"encode", dir.File("page.png"), dir.File("exact.jb2")}).status, 0);

    CommandResult same = RunJbg2({"compare", dir.File("exact.jb2"), dir.File("page.png")});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out.rfind("differing pixels: 0 of 5400\n", 0), 0u) << same.out;
    // What compare says of the lossy file is what it says of its decoded page.
    WriteImages(dir.File("lossy.pbm"), {DecodedPage(dir.File("lossy.jb2"))});
    CommandResult lossy = RunJbg2({"compare", dir.File("page.png"), dir.File("lossy.jb2")});
    CommandResult viaPbm = RunJbg2({"compare", dir.File("page.png"), dir.File("lossy.pbm")});
    EXPECT_EQ(lossy.status, 1) << "the default text mode drops the nicks";
    EXPECT_EQ(lossy.status, viaPbm.status);
    EXPECT_EQ(lossy.out, viaPbm.out);

    // A JBIG2 file re-encoded with other options keeps its pixels and resolution.
    CommandResult again =
        RunJbg2({"encode", "--template", "2", dir.File("exact.jb2"), dir.File("again.jb2")});
    ASSERT_EQ(again.status, 0) << again.err;
    HostImage page = DecodedPage(dir.File("again.jb2"));
    EXPECT_TRUE(page.SamePixels(image));
    EXPECT_EQ(page.xResolution, 300u);
}

// PNG and TIFF support is a library of its own that jbg2 loads when it
// first meets such a file: runs with PBM and JBIG2 files never load libpng
// or libtiff, and a tree whose library is broken still handles them and
// says plainly why a PNG cannot be written.
TEST(CliFormats, TheImageLibraryIsLoadedOnlyForPngAndTiff) {
    TempDir dir;
    WriteImages(dir.File("page.pbm"), {GlyphPage(5, 40, 30)});
    CommandResult traced = RunProgram({"env", "LD_DEBUG=libs", JBG2_CLI_PATH, "encode",
                                       dir.File("page.pbm"), dir.File("page.jb2")});
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.err.find("libtiff"), std::string::npos);
    EXPECT_EQ(traced.err.find("libpng"), std::string::npos);
    EXPECT_EQ(traced.err.find("libjbg2images"), std::string::npos);

    namespace fs = std::filesystem;
    fs::path lib = fs::path(JBG2_MODULE_PATH).parent_path();
    fs::create_directories(dir.File("tree/bin"));
    fs::create_directories(dir.File("tree/lib"));
    fs::copy_file(JBG2_CLI_PATH, dir.File("tree/bin/jbg2"));
    fs::permissions(dir.File("tree/bin/jbg2"), fs::perms::owner_all);
    for (const char* name : {"libjbg2flt.so", "libqkernel.so"})
        fs::copy_file(lib / name, dir.File(std::string("tree/lib/") + name));
    // Damaged rather than missing: the build's own library directory is on
    // the program's search path, which would find the real one.
    WriteFileBytes(dir.File("tree/lib/libjbg2images.so"), Bytes(64, 0));
    std::string tool = dir.File("tree/bin/jbg2");
    CommandResult pbm = RunProgram({tool, "decode", dir.File("page.jb2"), dir.File("back.pbm")});
    EXPECT_EQ(pbm.status, 0) << pbm.err;
    CommandResult png = RunProgram({tool, "decode", dir.File("page.jb2"), dir.File("back.png")});
    EXPECT_EQ(png.status, 1);
    EXPECT_NE(png.err.find("PNG and TIFF files need the image library"), std::string::npos)
        << png.err;
    EXPECT_FALSE(FileExists(dir.File("back.png")));
}

TEST(CliFormats, NamesThatSayAnotherFormatAreWarnedOf) {
    TempDir dir;
    HostImage page = GlyphPage(3, 64, 32);
    WriteImages(dir.File("a.pbm"), {page});
    ASSERT_EQ(RunJbg2({"encode", dir.File("a.pbm"), dir.File("a.jb2")}).status, 0);
    const struct {
        std::vector<std::string> args;
        std::string warning; // "" for none
    } cases[] = {
        {{"encode", dir.File("a.pbm"), dir.File("oops.png")},
         "oops.png: the name says PNG, but JBIG2"},
        {{"encode", dir.File("a.pbm"), "-o", dir.File("doc.PDF")}, "doc.PDF: the name says PDF"},
        {{"pdf", dir.File("a.pbm"), "-o", dir.File("x.jb2")},
         "x.jb2: the name says JBIG2, but PDF"},
        {{"decode", "--format", "png", dir.File("a.jb2"), dir.File("x.tif")},
         "x.tif: the name says TIFF, but PNG"},
        {{"decode", "--format", "png", dir.File("a.jb2"), dir.File("x.out")}, ""},
        {{"encode", dir.File("a.pbm"), dir.File("b.jbig2")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        CommandResult r = RunJbg2(c.args);
        EXPECT_EQ(r.status, 0) << r.err << " (the file is written all the same)";
        if (c.warning.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find("jbg2: warning: "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        }
    }
}

TEST(CliFormats, OutDirIsMadeAndTheRatioCountsPixels) {
    // A missing output folder is made when its parent exists. The summary's
    // ratio sets the pages' packed pixels against the JBIG2 bytes, whatever
    // the compression of the image files.
    TempDir dir;
    HostImage page = GlyphPage(4, 800, 400);
    WriteImages(dir.File("a.tif"), {page});
    WriteImages(dir.File("b.pbm"), {page});
    std::string out = dir.File("new");
    CommandResult r = RunJbg2({"encode", "--out-dir", out, dir.File("a.tif"), dir.File("b.pbm")});
    ASSERT_EQ(r.status, 0) << r.err;
    uint64_t coded = ReadFileBytes(out + "/a.jb2").size() + ReadFileBytes(out + "/b.jb2").size();
    char ratio[32];
    snprintf(ratio, sizeof ratio, "ratio %.1f:1", 2.0 * 100 * 400 / (double)coded);
    EXPECT_NE(r.out.find(ratio), std::string::npos) << r.out << " wanted " << ratio;
    r = RunJbg2({"decode", "--out-dir", dir.File("back"), out + "/a.jb2", out + "/b.jb2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(ratio), std::string::npos) << r.out << " wanted " << ratio;
    r = RunJbg2({"decode", "--out-dir", dir.File("no/such"), out + "/a.jb2", out + "/b.jb2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot make the output directory"), std::string::npos) << r.err;
}

TEST(CliFormats, InputsThatAreNoImageSayWhatTheyAre) {
    TempDir dir;
    WriteImages(dir.File("a.pbm"), {GlyphPage(5, 40, 20)});
    ASSERT_EQ(RunJbg2({"pdf", dir.File("a.pbm"), "-o", dir.File("a.pdf")}).status, 0);
    WriteFileBytes(dir.File("t.txt"), Bytes(20, 'x'));
    const struct {
        std::string file, words;
    } cases[] = {
        {dir.File("a.pdf"), ": a PDF file, not an image ('jbg2 decode' writes its JBIG2 images"},
        {dir.File("t.txt"), ": not a PBM, PNG, TIFF or JBIG2 image"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"compare", "encode"}) {
            SCOPED_TRACE(std::string(command) + " " + c.file);
            CommandResult r = RunJbg2({command, c.file, dir.File("out.jb2")});
            // compare, as cmp does, keeps 1 for images that differ.
            EXPECT_EQ(r.status, std::string(command) == "compare" ? 2 : 1);
            EXPECT_NE(r.err.find("jbg2: " + c.file + c.words), std::string::npos) << r.err;
        }
    }
}

} // namespace
