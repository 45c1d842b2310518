// jbg2 pdf, run as a program: poppler and MuPDF render every page to the
// pixels the module decodes from the same coding (the source pixels when it
// is lossless), qpdf finds the file sound, and a failed run leaves nothing.
#include "CliSupport.h"

#include <filesystem>

namespace {

// "x.jb2" -> "x-2.jb2": the file jbg2 encode writes for page 2 of a few.
std::string PagePathOf(const std::string& jb2, int page) {
    return jb2.substr(0, jb2.size() - 4) + "-" + std::to_string(page) + ".jb2";
}

// Inputs of four pages: a two-page TIFF (300 and 150 dpi), a PNG of a
// resolution per axis, and a PBM (no resolution: 300 dpi) 833 rows high,
// a height at which an exact page size makes poppler add a row.
struct Inputs {
    TempDir dir;
    std::vector<HostImage> pages = {
        WithResolution(GlyphPage(1, 160, 120), 300, 300),
        WithResolution(GlyphPage(2, 95, 77), 150, 150),
        WithResolution(GlyphPage(3, 130, 90), 200, 100),
        GlyphPage(4, 41, 833),
    };
    std::vector<std::string> files = {dir.File("two.tif"), dir.File("one.png"),
                                      dir.File("tall.pbm")};
    Inputs() {
        WriteImages(files[0], {pages[0], pages[1]});
        WriteImages(files[1], {pages[2]});
        WriteImages(files[2], {pages[3]});
    }
};

TEST(CliPdf, PagesRenderExactlyInPopplerAndMupdf) {
    Inputs in;
    const struct {
        std::vector<std::string> options;
        bool lossless;
    } modes[] = {{{}, true}, {{"--text", "--lossless"}, true}, {{"--text"}, false}};
    for (const auto& mode : modes) {
        std::string name = mode.options.empty() ? "generic" : mode.options.back();
        SCOPED_TRACE(name);
        std::string pdf = in.dir.File(name + ".pdf");
        std::vector<std::string> arguments = {"pdf"};
        arguments.insert(arguments.end(), mode.options.begin(), mode.options.end());
        arguments.insert(arguments.end(), in.files.begin(), in.files.end());
        arguments.insert(arguments.end(), {"-o", pdf});
        CommandResult r = RunJbg2(arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("pdf: 3 files, 4 pages, ", 0), 0u) << r.out;

        CommandResult check = RunProgram({"qpdf", "--check", pdf});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos);

        // What jbg2 encode writes with the same options, decoded by the
        // module, is what each page must show.
        std::vector<HostImage> expected;
        for (size_t k = 0; k < in.files.size(); ++k) {
            std::string jb2 = in.dir.File(name + std::to_string(k) + ".jb2");
            std::vector<std::string> encode = {"encode"};
            encode.insert(encode.end(), mode.options.begin(), mode.options.end());
            encode.insert(encode.end(), {in.files[k], jb2});
            ASSERT_EQ(RunJbg2(encode).status, 0);
            if (k == 0) {
                expected.push_back(DecodedPage(PagePathOf(jb2, 1)));
                expected.push_back(DecodedPage(PagePathOf(jb2, 2)));
            } else {
                expected.push_back(DecodedPage(jb2));
            }
        }
        // Lossy text mode classifies the symbols of the whole document at
        // once: its pages are what the PDF's own streams decode to.
        if (!mode.lossless) {
            std::string decoded = in.dir.File(name + "-pdf.tif");
            ASSERT_EQ(RunJbg2({"decode", "-f", pdf, decoded}).status, 0);
            for (size_t page = 0; page < in.pages.size(); ++page) {
                std::vector<HostImage> images =
                    ReadImages(in.dir.File(name + "-pdf-" + std::to_string(page + 1) + ".tif"));
                ASSERT_EQ(images.size(), 1u);
                expected[page] = images[0];
            }
        }
        for (size_t page = 0; page < in.pages.size(); ++page) {
            SCOPED_TRACE(page + 1);
            if (mode.lossless) {
                EXPECT_TRUE(expected[page].SamePixels(in.pages[page]));
            }
            uint32_t x, y;
            ResolutionOrDefault(in.pages[page], 300, &x, &y);
            Renders renders = RenderPdfPage(pdf, (int)page + 1, x, y);
            EXPECT_TRUE(renders.poppler.SamePixels(expected[page]))
                << "poppler: " << renders.poppler.width << "x" << renders.poppler.height;
            if (renders.haveMupdf) {
                EXPECT_TRUE(renders.mupdf.SamePixels(expected[page]))
                    << "mupdf: " << renders.mupdf.width << "x" << renders.mupdf.height;
            }
        }
        // Any number of jobs writes the same file.
        arguments.insert(arguments.end(), {"--force", "--jobs", "1"});
        ASSERT_EQ(RunJbg2(arguments).status, 0);
        Bytes one = ReadFileBytes(pdf);
        arguments.back() = "3";
        ASSERT_EQ(RunJbg2(arguments).status, 0);
        EXPECT_EQ(ReadFileBytes(pdf), one);
    }
}

// Text mode codes the pages as one document and each on its own, and keeps
// the smaller: pages that draw the same glyphs share a JBIG2Globals stream,
// unrelated pages come out page by page. Either way each page decodes as
// poppler renders it.
TEST(CliPdf, TextModeKeepsTheSmallerOfDocumentAndPages) {
    TempDir dir;
    const struct {
        const char* name;
        std::vector<HostImage> pages;
        bool shared;
    } cases[] = {
        {"same glyphs", {ShapesPage(5, 40, 1, 300, 200), ShapesPage(5, 40, 2, 300, 200)}, true},
        {"unrelated", {ShapesPage(6, 40, 1, 300, 200), ShapesPage(7, 40, 2, 300, 200)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"pdf", "-v", "-f", "--text"};
        for (size_t k = 0; k < c.pages.size(); ++k) {
            std::string file = dir.File("p" + std::to_string(k) + ".pbm");
            WriteImages(file, {WithResolution(c.pages[k], 300, 300)});
            arguments.push_back(file);
        }
        std::string pdf = dir.File("out.pdf");
        arguments.insert(arguments.end(), {"-o", pdf});
        CommandResult r = RunJbg2(arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        Bytes file = ReadFileBytes(pdf);
        bool shared =
            std::string(file.begin(), file.end()).find("/JBIG2Globals") != std::string::npos;
        EXPECT_EQ(shared, c.shared);
        EXPECT_EQ(r.out.find("coded page by page: ") != std::string::npos, !c.shared) << r.out;
        ASSERT_EQ(RunJbg2({"decode", "-f", pdf, dir.File("d.pbm")}).status, 0);
        for (size_t k = 0; k < c.pages.size(); ++k) {
            SCOPED_TRACE(k + 1);
            HostImage decoded = ReadImages(dir.File("d-" + std::to_string(k + 1) + ".pbm"))[0];
            EXPECT_TRUE(RenderPdfPage(pdf, (int)k + 1, 300, 300).poppler.SamePixels(decoded));
        }
    }
}

TEST(CliPdf, NothingIsWrittenUnlessEveryInputIsCoded) {
    Inputs in;
    std::string pdf = in.dir.File("out.pdf");
    WriteFileBytes(in.dir.File("bad.png"), Bytes(50, 'x'));
    std::vector<std::string> withBad = {"pdf",       in.files[0], in.dir.File("bad.png"),
                                        in.files[1], "-o",        pdf};
    CommandResult r = RunJbg2(withBad);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.png: not a PBM, PNG, TIFF or JBIG2 image"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(pdf + ": not written"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(pdf));

    // An existing file is kept: refused without --force, and kept with it
    // when the run fails.
    Bytes old = {'o', 'l', 'd'};
    WriteFileBytes(pdf, old);
    r = RunJbg2({"pdf", in.files[1], "-o", pdf});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already exists (use -f or --force"), std::string::npos) << r.err;
    withBad.push_back("-f");
    EXPECT_EQ(RunJbg2(withBad).status, 1);
    EXPECT_EQ(ReadFileBytes(pdf), old);
    std::vector<std::string> entries = Listing(in.dir.path());
    EXPECT_EQ(entries,
              (std::vector<std::string>{"bad.png", "one.png", "out.pdf", "tall.pbm", "two.tif"}))
        << "temporary files left behind";
    r = RunJbg2({"pdf", "--force", in.files[1], "--output=" + pdf});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(pdf)[0], '%');

    const struct {
        std::vector<std::string> arguments;
        const char* words;
    } usage[] = {
        {{"pdf", in.files[1]}, "pdf needs the file to write: -o OUT.pdf"},
        {{"pdf", "-o", pdf}, "pdf takes one or more images"},
        {{"pdf", "--no-header", in.files[1], "-o", pdf}, "unknown option '--no-header'"},
        {{"pdf", "--jobs", "0", in.files[1], "-o", pdf}, "--jobs takes a positive number"},
        {{"pdf", "--match", "5", in.files[1], "-o", pdf}, "--match applies to text mode only"},
    };
    for (const auto& u : usage) {
        CommandResult bad = RunJbg2(u.arguments);
        EXPECT_EQ(bad.status, 2) << u.words;
        EXPECT_NE(bad.err.find(u.words), std::string::npos) << bad.err;
    }
    CommandResult help = RunJbg2({"pdf", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: jbg2 pdf", 0), 0u);
    EXPECT_NE(help.out.find("--text"), std::string::npos);
}

} // namespace
