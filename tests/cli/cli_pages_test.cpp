// Files of several pages and embedded streams through jbg2: info lists the
// pages, decode writes each (or one TIFF of all, or the one --page names)
// as jbig2dec decodes them, encode takes every page of a JBIG2 input, and
// pages or globals that are not there are clear errors. The multi-page
// files are built here from the pages of our own one-page files.
#include "CliSupport.h"
#include "LoadSupport.h"

#include <filesystem>

namespace {

// One sequential file of the pages of one-page files: their segments in
// turn, renumbered to keep increasing, page k's associated with page k, the
// header's page count the number of files, one end of file at the end.
Bytes JoinPages(const std::vector<std::string>& files) {
    ByteWriter joined;
    joined.Raw(FileHeaderBytes(0x01, (uint32_t)files.size()));
    uint32_t number = 0;
    for (size_t k = 0; k < files.size(); ++k) {
        JbigFile file = ParseJbigFile(ReadFileBytes(files[k]));
        for (size_t i = 0; i < file.segments.size(); ++i) {
            const SegmentLocation& segment = file.segments[i];
            if (segment.type == 51) continue; // end of file
            SetSegmentNumber(&file, i, number++);
            SetSegmentPage(&file, i, (uint32_t)k + 1);
            joined.Raw(Bytes(file.bytes.begin() + segment.start,
                             file.bytes.begin() + segment.dataOffset + segment.dataSize));
        }
    }
    joined.Raw(SegmentHeaderBytes(number, 51, 0, 0));
    return joined.bytes;
}

// Three pages of different sizes and resolutions, in a TIFF, encoded by
// jbg2 into one file per page, and joined into book.jb2.
struct Book {
    TempDir dir;
    std::vector<HostImage> pages;
    std::string path = dir.File("book.jb2");
    Book() {
        for (uint32_t k = 0; k < 3; ++k)
            pages.push_back(
                WithResolution(GlyphPage(20 + k, 50 + 7 * k, 40 - 5 * k), 200, 100 + k));
        WriteImages(dir.File("scan.tif"), pages);
        CommandResult r = RunJbg2({"encode", dir.File("scan.tif"), dir.File("scan.jb2")});
        EXPECT_EQ(r.status, 0) << r.err;
        WriteFileBytes(path, JoinPages({dir.File("scan-1.jb2"), dir.File("scan-2.jb2"),
                                        dir.File("scan-3.jb2")}));
    }
};

void ExpectSamePages(const std::vector<HostImage>& got, const std::vector<HostImage>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_TRUE(got[k].SamePixels(want[k])) << "page " << k + 1;
    }
}

TEST(CliPages, InfoListsThePages) {
    SKIP_WITHOUT_PAGE_LOADING();
    Book book;
    CommandResult r = RunJbg2({"info", book.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("organisation:   sequential\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pages:          3 (declared: 3)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("page 2:         57 x 35, resolution 200 x 101, not striped"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("page 3:         64 x 30"), std::string::npos) << r.out;
}

TEST(CliPages, DecodeWritesEveryPageAsJbig2decDoes) {
    SKIP_WITHOUT_PAGE_LOADING();
    Book book;
    CommandResult r = RunJbg2({"decode", book.path, book.dir.File("out.pbm")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<HostImage> separate;
    for (const char* name : {"out-1.pbm", "out-2.pbm", "out-3.pbm"}) {
        std::vector<HostImage> one = ReadImages(book.dir.File(name));
        ASSERT_EQ(one.size(), 1u) << name;
        separate.push_back(one[0]);
    }
    ExpectSamePages(separate, book.pages);
    EXPECT_FALSE(FileExists(book.dir.File("out.pbm")));

    // One TIFF of every page, with each page's resolution.
    r = RunJbg2({"decode", book.path, book.dir.File("all.tif")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<HostImage> tiff = ReadImages(book.dir.File("all.tif"));
    ExpectSamePages(tiff, book.pages);
    ASSERT_EQ(tiff.size(), 3u);
    EXPECT_EQ(tiff[2].yResolution, 102u);

    // One page by its number.
    r = RunJbg2({"decode", "--page", "2", book.path, book.dir.File("two.pbm")});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectSamePages(ReadImages(book.dir.File("two.pbm")), {book.pages[1]});
    r = RunJbg2({"decode", "--page=4", book.path, book.dir.File("four.pbm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(book.path + ": no page 4 (the file has pages 1-3)"), std::string::npos)
        << r.err;
    EXPECT_FALSE(FileExists(book.dir.File("four.pbm")));

    // jbig2dec writes the pages one after the other in one PBM stream.
    CommandResult peer =
        RunProgram({"jbig2dec", "-t", "pbm", "-o", book.dir.File("peer.pbm"), book.path});
    ASSERT_EQ(peer.status, 0) << peer.err;
    ExpectSamePages(ReadImages(book.dir.File("peer.pbm")), book.pages);

    // Page 2's generic region marked as one of twelve adaptive template
    // pixels: refused with its segment, and no page of the file is written.
    Bytes marked = ReadFileBytes(book.path);
    JbigFile file = ParseJbigFile(marked);
    size_t region = 0;
    for (size_t i = 0; i < file.segments.size(); ++i) {
        if ((file.segments[i].type == 38 || file.segments[i].type == 39) && region++ == 1)
            marked[file.segments[i].dataOffset + 17] = 0x10;
    }
    WriteFileBytes(book.dir.File("marked.jb2"), marked);
    r = RunJbg2({"decode", book.dir.File("marked.jb2"), book.dir.File("marked.pbm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(book.dir.File("marked.jb2") + ": page 2: segment "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" is not supported\n"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(book.dir.File("marked-1.pbm")));
}

TEST(CliPages, EncodeAndCompareTakeEveryPageOfAJbig2Input) {
    SKIP_WITHOUT_PAGE_LOADING();
    Book book;
    CommandResult r = RunJbg2({"encode", book.path, book.dir.File("again.jb2")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<HostImage> again;
    for (const char* name : {"again-1.jb2", "again-2.jb2", "again-3.jb2"})
        again.push_back(DecodedPage(book.dir.File(name)));
    ExpectSamePages(again, book.pages);
    EXPECT_EQ(again[1].yResolution, 101u);
    r = RunJbg2({"compare", book.path, book.dir.File("scan.tif")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(CliPages, EmbeddedStreamsWithAndWithoutGlobals) {
    SKIP_WITHOUT_PAGE_LOADING();
    TempDir dir;
    HostImage page = WithResolution(GlyphPage(5, 90, 60), 300, 300);
    WriteImages(dir.File("page.pbm"), {page});
    ASSERT_EQ(RunJbg2({"encode", "--no-header", dir.File("page.pbm"), dir.File("bare.jb2")}).status,
              0);
    CommandResult r = RunJbg2({"decode", "--embedded", dir.File("bare.jb2"), dir.File("bare.pbm")});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectSamePages(ReadImages(dir.File("bare.pbm")), {page});

    // A text-mode page split as a PDF holds it: the symbol dictionary, of
    // page 0, in the globals; the rest in the page stream.
    ASSERT_EQ(RunJbg2({"encode", "--text", "--lossless", "--no-fallback", dir.File("page.pbm"),
                       dir.File("text.jb2")})
                  .status,
              0);
    JbigFile text = ParseJbigFile(ReadFileBytes(dir.File("text.jb2")));
    Bytes globals, stream;
    for (size_t i = 0; i < text.segments.size(); ++i) {
        const SegmentLocation& segment = text.segments[i];
        if (segment.type == 51) continue;
        if (segment.type == 0) SetSegmentPage(&text, i, 0);
        Bytes& into = segment.type == 0 ? globals : stream;
        into.insert(into.end(), text.bytes.begin() + segment.start,
                    text.bytes.begin() + segment.dataOffset + segment.dataSize);
    }
    ASSERT_FALSE(globals.empty());
    WriteFileBytes(dir.File("globals.jb2"), globals);
    WriteFileBytes(dir.File("stream.jb2"), stream);
    r = RunJbg2({"decode", "--globals", dir.File("globals.jb2"), dir.File("stream.jb2"),
                 dir.File("stream.pbm")});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectSamePages(ReadImages(dir.File("stream.pbm")), {page});
    CommandResult peer = RunProgram({"jbig2dec", "-t", "pbm", "-o", dir.File("peer.pbm"),
                                     dir.File("globals.jb2"), dir.File("stream.jb2")});
    ASSERT_EQ(peer.status, 0) << peer.err;
    ExpectSamePages(ReadImages(dir.File("peer.pbm")), {page});
    r = RunJbg2({"info", "--globals", dir.File("globals.jb2"), dir.File("stream.jb2")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("page 1:         90 x 60"), std::string::npos) << r.out;
}

// These hold with any module: the tool checks them before it decodes.
TEST(CliPages, PagesAndGlobalsThatAreNotThere) {
    TempDir dir;
    WriteImages(dir.File("page.pbm"), {GlyphPage(2, 30, 20)});
    ASSERT_EQ(RunJbg2({"encode", dir.File("page.pbm"), dir.File("one.jb2")}).status, 0);
    CommandResult r = RunJbg2({"decode", "--page", "2", dir.File("one.jb2"), dir.File("out.pbm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir.File("one.jb2") + ": no page 2 ("), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.File("out.pbm")));
    r = RunJbg2({"decode", "--page", "1", dir.File("one.jb2"), dir.File("out.pbm")});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* bad : {"0", "-1", "x", "4294967296"}) {
        r = RunJbg2({"decode", "--page", bad, dir.File("one.jb2"), dir.File("bad.pbm")});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--page takes a page number"), std::string::npos) << r.err;
    }
    r = RunJbg2(
        {"decode", "--globals", dir.File("missing.jb2"), dir.File("one.jb2"), dir.File("g.pbm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find(dir.File("missing.jb2") + ": cannot open the file (error FR_FILE_OPEN, -10)"),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(FileExists(dir.File("g.pbm")));
}

} // namespace
