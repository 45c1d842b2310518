// PDF pages from embedded JBIG2 streams, checked by real PDF readers: poppler
// (pdftoppm), MuPDF (mutool) and qpdf.
#include "PbmFile.h"
#include "TestSupport.h"

#include "PdfWriter.h"
#include "SegmentWalker.h"
#include "jbg2/Format.h"

#include <filesystem>

namespace {

// The embedded form of a sequential one-page JBIG2 file: its segments without
// the file header, the end of page and the end of file.
Bytes EmbeddedStreamOf(const Bytes& file) {
    // Copies each wanted segment whole, header and data, in file order. The walk starts just past
    // the file header and hands over the offset at which each segment header begins; returning
    // true carries it on to the next.
    Bytes stream;
    uint64_t end = WalkSequentialSegments(
        file.data(), file.size(), kFileHeaderSize,
        [&](const SegmentHeaderFields& header, uint64_t start) {
            if (header.type != SEGMENT_END_OF_PAGE && header.type != SEGMENT_END_OF_FILE)
                stream.insert(stream.end(), file.begin() + (long)start,
                              file.begin() + (long)(start + header.size + header.dataLength));
            return true;
        });
    // The walk returns the offset it reached, which equals the file's size only if the segments
    // fill the file exactly. EXPECT is used because ASSERT cannot stand in a function that returns
    // a value.
    EXPECT_EQ(end, file.size()) << "a segment of unknown length, or one cut short";
    return stream;
}

// Records a failure but goes on, returning the image as ReadPbm left it, so the caller's
// comparison still runs on it.
HostImage ReadPbmOrFail(const std::string& path) {
    HostImage image;
    std::string error;
    EXPECT_TRUE(ReadPbm(path, &image, &error)) << error;
    return image;
}

// The size is that of the shared bitmap and must match the JBIG2 page inside the stream. A
// resolution of 0 means that none is known.
PdfPage SerenityPage(uint32_t xResolution, uint32_t yResolution) {
    PdfPage page;
    page.width = 399;
    page.height = 400;
    page.xResolution = xResolution;
    page.yResolution = yResolution;
    page.jbig2 = EmbeddedStreamOf(ReadFileBytes(SharedPath("conformance/serenity/bitmap.jbig2")));
    return page;
}

TEST(PdfWriter, PagesRenderToTheSourcePixelsInPopplerAndMupdf) {
    SKIP_WITHOUT_SHARED("conformance/serenity/bitmap.jbig2");
    TempDir dir;
    HostImage expected = ReadPbmOrFail(SharedPath("conformance/serenity/bitmap.pbm"));
    // Page 1 has no resolution (laid out at 300 dpi), page 2 has 150 dpi,
    // page 3 a different resolution per axis.
    std::vector<PdfPage> pages = {SerenityPage(0, 0), SerenityPage(150, 150),
                                  SerenityPage(200, 100)};
    // The file header takes 13 bytes: 8 of signature, 1 of flags and 4 of page count. The end of
    // page is a bare segment header of 11 bytes, so 289 remain.
    ASSERT_EQ(pages[0].jbig2.size(), 313u - 13 - 11); // header and end of page dropped
    std::string pdf = dir.File("out.pdf");
    std::string error;
    ASSERT_TRUE(WritePdf(pdf, pages, ExistingFile::Keep, &error)) << error;

    CommandResult check = RunProgram({"qpdf", "--check", pdf});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos)
        << check.out;

    // Each page is rendered at the resolution it was laid out with, so one image pixel falls on
    // one output pixel. That is what allows an exact comparison; at another resolution the
    // renderers would have to scale.
    const struct {
        int page;
        std::string xDpi, yDpi;
    } renders[] = {{1, "300", "300"}, {2, "150", "150"}, {3, "200", "100"}};
    for (const auto& r : renders) {
        std::string number = std::to_string(r.page);
        std::string prefix = dir.File("poppler" + number);
        // With -mono the output is a PBM, and -singlefile leaves the page number out of its name,
        // so the result is found at the prefix plus .pbm.
        CommandResult poppler = RunProgram({"pdftoppm", "-mono", "-rx", r.xDpi, "-ry", r.yDpi, "-f",
                                            number, "-l", number, "-singlefile", pdf, prefix});
        ASSERT_EQ(poppler.status, 0) << poppler.err;
        EXPECT_TRUE(ReadPbmOrFail(prefix + ".pbm").SamePixels(expected)) << "page " << number;
        if (r.xDpi != r.yDpi) continue; // mutool draws at one resolution for both axes
        std::string mupdfOut = dir.File("mupdf" + number + ".pbm");
        CommandResult mupdf =
            RunProgram({"mutool", "draw", "-q", "-r", r.xDpi, "-o", mupdfOut, pdf, number});
        ASSERT_EQ(mupdf.status, 0) << mupdf.err;
        EXPECT_TRUE(ReadPbmOrFail(mupdfOut).SamePixels(expected)) << "page " << number;
    }

    std::string again = dir.File("again.pdf");
    // The same pages go to a second path and must give the same bytes, so nothing that depends on
    // the output path may get into the file.
    ASSERT_TRUE(WritePdf(again, pages, ExistingFile::Keep, &error)) << error;
    EXPECT_EQ(ReadFileBytes(again), ReadFileBytes(pdf)) << "output is not deterministic";
}

// A size is pixels x 72 / dpi, given as the largest value with four decimals that is still below
// the exact one. So 399 pixels at 300 dpi, exactly 95.76, become 95.7599, while 1 pixel at 7 dpi,
// 10.285714..., is just cut to 10.2857. Zero stays 0. The last case gives 309237645240 before the
// step down, too much for 32-bit arithmetic.
TEST(PdfWriter, PageSizesInPoints) {
    const struct {
        uint32_t pixels, dpi;
        const char* points;
    } cases[] = {
        {399, 300, "95.7599"}, {2550, 300, "611.9999"}, {100, 72, "99.9999"},
        {1, 7, "10.2857"},     {0, 300, "0"},           {4294967295u, 1, "309237645239.9999"},
    };
    for (const auto& c : cases) EXPECT_EQ(PdfPoints(c.pixels, c.dpi), c.points);
}

std::vector<std::string> DirectoryEntries(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted to be comparable with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PdfWriter, AFailedWriteLeavesNoFileAndKeepsTheOldOne) {
    SKIP_WITHOUT_SHARED("conformance/serenity/bitmap.jbig2");
    TempDir dir;
    std::string error;
    std::vector<PdfPage> good = {SerenityPage(0, 0)};
    // Has a size but no JBIG2 data, which is what makes it empty to the writer.
    PdfPage empty;
    empty.width = 10;
    empty.height = 10;
    // The bad page comes second, so the error has to count pages from 1, and the good page before
    // it must not leave a partial file behind.
    std::vector<PdfPage> bad = {SerenityPage(0, 0), empty};

    EXPECT_FALSE(WritePdf(dir.File("missing/out.pdf"), good, ExistingFile::Keep, &error));
    EXPECT_NE(error.find("no such file or directory"), std::string::npos) << error;

    std::string target = dir.File("out.pdf");
    EXPECT_FALSE(WritePdf(target, bad, ExistingFile::Replace, &error));
    EXPECT_NE(error.find("page 2 is empty"), std::string::npos) << error;
    EXPECT_FALSE(FileExists(target));
    // A document without pages is refused as well, and again no file may appear.
    EXPECT_FALSE(WritePdf(target, {}, ExistingFile::Replace, &error));
    EXPECT_FALSE(FileExists(target));

    Bytes old = {'o', 'l', 'd'};
    WriteFileBytes(target, old);
    EXPECT_FALSE(WritePdf(target, good, ExistingFile::Keep, &error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    // Replace permits overwriting, yet a failed write must leave the old bytes alone, so the
    // target may not be truncated before the new document is complete.
    EXPECT_FALSE(WritePdf(target, bad, ExistingFile::Replace, &error));
    EXPECT_EQ(ReadFileBytes(target), old);
    // The folder must hold the target and nothing else after the failures above, which would
    // reveal a temporary file under any name.
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"out.pdf"})
        << "temporary files left behind";

    ASSERT_TRUE(WritePdf(target, good, ExistingFile::Replace, &error)) << error;
    // A PDF begins with %PDF and the old content with o, so the first byte is enough to show that
    // the file was replaced.
    EXPECT_EQ(ReadFileBytes(target)[0], '%');
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"out.pdf"});
}

} // namespace
