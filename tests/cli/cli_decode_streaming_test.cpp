// Decoding a JBIG2 file to an image file hands the module's rows straight to
// the writer. These tests hold that path to the whole-image one: the same
// bytes for every format and page shape, no output and no temporary file
// when the load or the write fails.
#include "CliSupport.h"
#include "HostPages.h"
#include "ImageRowSink.h"
#include "LoadSupport.h"
#include "jbg2/FilterResults.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

Bytes PageWith(const Pixels& pixels, uint32_t xRes, uint32_t yRes) {
    FileBuilder file;
    file.Segment(48, 1, PageInfoData(pixels.width, pixels.height, xRes, yRes));
    file.Generic(pixels, 0, 0);
    return file.EndOfPage().EndOfFile().bytes();
}

// A page of unknown height, in two stripes of 16 rows, the second cut at 9.
Bytes StripedPage(uint32_t width) {
    Pixels top = RandomPixels(7, width, 16, 30), bottom = RandomPixels(8, width, 9, 30);
    FileBuilder file;
    file.Segment(48, 1, PageInfoData(width, 0xFFFFFFFFu, 300, 300, 0, 0x8000 | 16));
    file.Generic(top, 0, 0);
    file.Segment(50, 1, ByteWriter().Be32(15).bytes);
    file.Generic(bottom, 0, 16);
    file.Segment(50, 1, ByteWriter().Be32(24).bytes);
    return file.EndOfPage().EndOfFile().bytes();
}

// The bytes the whole-image path writes: the page decoded into a HostImage,
// then written by WriteImageFile.
Bytes WholeImageBytes(const std::string& jb2, const std::string& out) {
    HostPageSource source;
    source.path = jb2;
    std::vector<HostImage> pages;
    std::string error;
    HostFileDescription description;
    EXPECT_EQ(HostDescribeFile(Module(), source, &description, nullptr), FR_SUCCESS);
    for (const PageDescription& page : description.pages) {
        pages.emplace_back();
        EXPECT_EQ(HostLoadPage(Module(), source, page.pageNumber, {}, &pages.back(), nullptr),
                  FR_SUCCESS);
    }
    EXPECT_TRUE(WriteImageFile(out, ImageFormat::Unknown, pages, ExistingFile::Replace, &error))
        << error;
    return ReadFileBytes(out);
}

TEST(DecodeStreaming, EveryFormatAndPageShapeGivesTheWholeImageBytes) {
    struct Shape {
        const char* name;
        Bytes file;
    };
    const Shape shapes[] = {
        {"one pixel", PageWith(RandomPixels(1, 1, 1, 100), 300, 300)},
        {"odd width, two resolutions", PageWith(RandomPixels(2, 77, 41, 40), 300, 150)},
        {"no resolution", PageWith(RandomPixels(3, 64, 30, 50), 0, 0)},
        // Larger than the PBM writer's buffer and libpng's, so rows go out
        // in several writes.
        {"large", PageWith(RandomPixels(4, 2403, 1201, 10, true), 600, 600)},
        {"striped, unknown height", StripedPage(53)},
    };
    TempDir dir;
    for (const Shape& shape : shapes) {
        std::string jb2 = dir.File("in.jb2");
        WriteFileBytes(jb2, shape.file);
        for (const char* extension : {".pbm", ".png", ".tif"}) {
            SCOPED_TRACE(std::string(shape.name) + " " + extension);
            std::string streamed = dir.File(std::string("streamed") + extension);
            CommandResult r = RunJbg2({"decode", "--force", jb2, streamed});
            ASSERT_EQ(r.status, 0) << r.err;
            Bytes whole = WholeImageBytes(jb2, dir.File(std::string("whole") + extension));
            ASSERT_FALSE(whole.empty());
            EXPECT_TRUE(ReadFileBytes(streamed) == whole);
        }
    }
}

TEST(DecodeStreaming, AMultiPageTiffAndOnePageOfItMatchTheWholeImagePath) {
    TempDir dir;
    std::string a = dir.File("a.pbm"), b = dir.File("b.pbm"), jb2 = dir.File("two.jb2");
    WriteImages(a, {WithResolution(GlyphPage(1, 301, 200), 300, 300)});
    WriteImages(b, {WithResolution(GlyphPage(2, 180, 97), 200, 100)});
    CommandResult r = RunJbg2({"encode", "-o", jb2, a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunJbg2({"decode", jb2, dir.File("all.tif")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFileBytes(dir.File("all.tif")) == WholeImageBytes(jb2, dir.File("w.tif")));
    r = RunJbg2({"decode", "--page", "2", jb2, dir.File("second.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<HostImage> pages = ReadImages(dir.File("all.tif"));
    ASSERT_EQ(pages.size(), 2u);
    std::vector<HostImage> second = ReadImages(dir.File("second.png"));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(second[0].SamePixels(pages[1]));
    std::vector<HostImage> original = ReadImages(b);
    EXPECT_TRUE(second[0].SamePixels(original[0]));
}

TEST(DecodeStreaming, AFailedLoadLeavesNoOutputAndNoTemporary) {
    TempDir dir;
    Bytes page = PageWith(RandomPixels(5, 200, 120, 30), 300, 300);
    // Cut inside the region's coded data; and a file of three pages cut in
    // the last, so that the first two were written before it fails.
    Bytes cut(page.begin(), page.begin() + (long)page.size() - 30);
    WriteFileBytes(dir.File("cut.jb2"), cut);
    for (const char* extension : {".pbm", ".png", ".tif"}) {
        SCOPED_TRACE(extension);
        std::string out = dir.File(std::string("out") + extension);
        CommandResult r = RunJbg2({"decode", dir.File("cut.jb2"), out});
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(FileExists(out));
    }
    std::string a = dir.File("a.pbm");
    WriteImages(a, {GlyphPage(3, 150, 90)});
    ASSERT_EQ(RunJbg2({"encode", "-o", dir.File("three.jb2"), a, a, a}).status, 0);
    Bytes three = ReadFileBytes(dir.File("three.jb2"));
    three.resize(three.size() - 40);
    WriteFileBytes(dir.File("bad.jb2"), three);
    CommandResult r = RunJbg2({"decode", dir.File("bad.jb2"), dir.File("page.pbm")});
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> left = Listing(dir.path());
    EXPECT_EQ(left, (std::vector<std::string>{"a.pbm", "bad.jb2", "cut.jb2", "three.jb2"}));
}

// The output's own descriptor swapped for /dev/full: every write the
// writer makes fails as on a full disk.
TEST(DecodeStreaming, AFullDiskIsReportedAndNothingIsLeft) {
    TempDir dir;
    std::string jb2 = dir.File("in.jb2");
    WriteFileBytes(jb2, PageWith(RandomPixels(6, 2403, 1201, 20), 300, 300));
    HostPageSource source;
    source.path = jb2;
    for (ImageFormat format : {ImageFormat::Pbm, ImageFormat::Png, ImageFormat::Tiff}) {
        SCOPED_TRACE(ImageFormatName(format));
        std::string out = dir.File(std::string("out.") + ImageFormatName(format));
        {
            OutputFile file;
            std::string error;
            ASSERT_TRUE(file.Open(out, ExistingFile::Keep, &error)) << error;
            int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(full, 0);
            ASSERT_GE(dup2(full, file.fd()), 0);
            close(full);
            // A TIFF writer meets the full disk at its header already.
            std::unique_ptr<ImageRowWriter> writer = OpenImageRowWriter(&file, format, &error);
            if (writer) {
                ImageRowSink sink(writer.get(), 0, 1);
                int32_t result = HostLoadPageRows(Module(), source, 0, {}, &sink, nullptr);
                EXPECT_FALSE(result == FR_SUCCESS && sink.End(&error) && writer->Finish(&error));
                if (sink.failed()) error = sink.error();
            }
            EXPECT_NE(error.find("no space left on device"), std::string::npos) << error;
        }
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"in.jb2"});
    }
}

} // namespace
