// jbg2 info and jbg2 decode on PDF files: what jbg2 pdf writes reads back
// to its input pixels, the images of a PDF are named as pages are, and
// hostile PDFs end with a clear message.
#include "CliSupport.h"
#include "PdfSupport.h"

#include <filesystem>

namespace {

// Sends three pages from two input files through jbg2 pdf and back through info and decode. Both
// option sets are lossless, so the comparison can demand identical pixels. Pages are numbered
// across the inputs: the TIFF gives pages 1 and 2, and one.pbm gives page 3.
TEST(CliPdfInput, WhatJbg2PdfWritesDecodesToItsInput) {
    TempDir dir;
    std::vector<HostImage> pages = {GlyphPage(1, 160, 120), GlyphPage(2, 95, 77),
                                    GlyphPage(3, 130, 90)};
    WriteImages(dir.File("two.tif"), {pages[0], pages[1]});
    WriteImages(dir.File("one.pbm"), {pages[2]});
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--text", "--lossless"}}) {
        // The name goes into every output path, so the two rounds don't overwrite each other, and
        // text.pdf is still there for the batch decode after the loop.
        std::string name = options.empty() ? "generic" : "text";
        SCOPED_TRACE(name);
        std::string pdf = dir.File(name + ".pdf");
        std::vector<std::string> arguments = {"pdf"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {dir.File("two.tif"), dir.File("one.pbm"), "-o", pdf});
        ASSERT_EQ(RunJbg2(arguments).status, 0);

        CommandResult info = RunJbg2({"info", pdf});
        ASSERT_EQ(info.status, 0) << info.err;
        // rfind with position 0 matches only at the start, so the image count and the line for
        // page 1 must open the output.
        EXPECT_EQ(info.out.rfind("JBIG2 images:   3\npage 1:         object ", 0), 0u) << info.out;
        EXPECT_NE(info.out.find(", 95x77, "), std::string::npos) << info.out;

        std::string out = dir.File(name + ".pbm");
        CommandResult decode = RunJbg2({"decode", pdf, out});
        ASSERT_EQ(decode.status, 0) << decode.err;
        for (size_t page = 0; page < pages.size(); ++page) {
            // A PDF of several images doesn't decode to the name given: generic.pbm becomes
            // generic-1.pbm to generic-3.pbm, counted from 1 while the loop counts from 0.
            std::vector<HostImage> back =
                ReadImages(dir.File(name + "-" + std::to_string(page + 1) + ".pbm"));
            ASSERT_EQ(back.size(), 1u) << page;
            EXPECT_TRUE(back[0].SamePixels(pages[page])) << page;
        }
    }
    // With --out-dir, DIR/NAME-N.EXT; PNG as asked.
    std::string out = dir.File("out");
    // A single-page input next to the three-page PDF shows both naming rules in one run: one.png
    // gets no number, the pages of text.pdf do.
    ASSERT_EQ(RunJbg2({"encode", dir.File("one.pbm"), dir.File("one.jb2")}).status, 0);
    std::filesystem::create_directory(out);
    CommandResult batch = RunJbg2({"decode", "-q", "--format", "png", "--out-dir", out,
                                   dir.File("text.pdf"), dir.File("one.jb2")});
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(Listing(out),
              (std::vector<std::string>{"one.png", "text-1.png", "text-2.png", "text-3.png"}));
}

// The PDF reader is a library of its own, loaded only for a PDF.
TEST(CliPdfInput, LibqpdfIsLoadedOnlyForPdfs) {
    TempDir dir;
    WriteImages(dir.File("page.pbm"), {GlyphPage(5, 40, 30)});
    ASSERT_EQ(RunJbg2({"encode", dir.File("page.pbm"), dir.File("page.jb2")}).status, 0);
    ASSERT_EQ(RunJbg2({"pdf", dir.File("page.pbm"), "-o", dir.File("page.pdf")}).status, 0);
    // LD_DEBUG=libs makes the dynamic loader report its library searches on stderr, so the error
    // text shows which libraries the run looked for.
    CommandResult jbig2 = RunProgram({"env", "LD_DEBUG=libs", JBG2_CLI_PATH, "decode",
                                      dir.File("page.jb2"), dir.File("back.pbm")});
    ASSERT_EQ(jbig2.status, 0) << jbig2.err;
    EXPECT_EQ(jbig2.err.find("libqpdf"), std::string::npos);
    EXPECT_EQ(jbig2.err.find("libjbg2pdf"), std::string::npos);
    CommandResult pdf = RunProgram({"env", "LD_DEBUG=libs", JBG2_CLI_PATH, "decode",
                                    dir.File("page.pdf"), dir.File("pdf.pbm")});
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    // This also backs the checks above: the trace does name libqpdf when it is loaded, so its
    // absence from the first run means something.
    EXPECT_NE(pdf.err.find("libqpdf"), std::string::npos);
}

TEST(CliPdfInput, HostilePdfsEndWithAClearMessage) {
    TempDir dir;
    PdfBuilder mixed;
    AddCatalog(&mixed);
    int good = mixed.AddStream(ImageEntries(16, 8, "", 0), BlankPageStream(16, 8));
    // Thirty bytes of 0xEE stand in for JBIG2 data. The good image shares the page, so the case
    // shows that one failing image doesn't stop the other from being written, though the exit
    // status is still 1.
    int bad = mixed.AddStream(ImageEntries(16, 8, "", 0), Bytes(30, 0xEE));
    SetPage(&mixed, {good, bad});
    PdfBuilder none;
    AddCatalog(&none);
    SetPage(&none, {});
    Bytes garbage = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x', 'y', 'z'};
    const struct {
        const char* name;
        Bytes pdf;
        std::vector<std::string> options; // before the command
        int status;
        // Text that stderr must contain. An empty string is found in any output, so those cases
        // check only the status and the file count.
        const char* message;
        // Number of files expected in the case's output directory, failed runs included. The bomb
        // case must write none: its 64M limit is 64 * 1024 * 1024 = 67108864 bytes, the figure in
        // its message.
        size_t written;
    } cases[] = {
        {"bomb",
         InflatingPdf(1024),
         {"--max-memory", "64M"},
         1,
         "bomb.pdf: object 4: its data decodes to more than 67108864 bytes, the limit that "
         "--max-memory sets",
         0},
        {"loop", FormLoopPdf(), {}, 0, "", 1},
        {"many", ManyImagesPdf(2000), {}, 0, "", 2000},
        {"mixed", mixed.Build(), {}, 1, "mixed.pdf: object 5: ", 1},
        {"none", none.Build(), {}, 1, "none.pdf: a PDF file with no JBIG2 images", 0},
        {"garbage", garbage, {}, 1, "garbage.pdf", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string pdf = dir.File(std::string(c.name) + ".pdf");
        WriteFileBytes(pdf, c.pdf);
        // Each case gets an empty directory of its own, so the listing counts only what that run
        // wrote.
        std::string out = dir.File(c.name);
        std::filesystem::create_directory(out);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"decode", "--out-dir", out, pdf});
        CommandResult r = RunJbg2(arguments);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Listing(out).size(), c.written);
    }
    // Reuses none.pdf from the loop: having no images is an error for decode, but a normal answer
    // with status 0 for info.
    CommandResult info = RunJbg2({"info", dir.File("none.pdf")});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "JBIG2 images:   none\n");
}

} // namespace
