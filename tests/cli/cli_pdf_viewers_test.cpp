// jbg2 pdf's pages as the viewers people read PDFs with show them: pdf.js
// with its JavaScript JBIG2 decoder (what its releases before the
// WebAssembly one use, and its fallback where WebAssembly is missing), with
// its WebAssembly decoder, and PDFium compiled to WebAssembly, rendering
// the page at one pixel per image pixel. Each page must show exactly what
// the module decodes from the same PDF, and that is the input itself when
// the mode keeps every pixel.
//
// The viewers are npm packages pinned in tests/viewers (package-lock.json),
// installed into tests/viewers/node_modules by `make deps`; the node script
// there writes what each viewer shows as PBM files.
#include "CliSupport.h"
#include "ImageCompare.h"

#include <filesystem>

namespace {

// pdfium-image is PDFium's decoding of the image, pdfium its rendering of
// the page at one pixel per image pixel.
const char* const kViewers[] = {"pdfjs-js", "pdfjs-wasm", "pdfium-image", "pdfium"};

// The pages a PDF is made from: made here, or real scans of ../shared/scans.
enum class Source { OnePage, SeveralPages, Scans };

// One PDF of the viewer tests, a line of kCases. Text mode of the made
// pages writes one JBIG2Globals stream that every page refers to; the
// viewers and the module's decoding of the PDF take it from the image
// dictionaries.
struct PdfCase {
    const char* name;
    std::vector<std::string> options; // jbg2 pdf's coding options
    Source source;
    bool lossless; // every page shows its input exactly
};

const PdfCase kCases[] = {
    {"generic_one", {}, Source::OnePage, true},
    {"generic_several", {}, Source::SeveralPages, true},
    {"generic_scans", {}, Source::Scans, true},
    {"text_one", {"--text"}, Source::OnePage, false},
    {"text_several", {"--text"}, Source::SeveralPages, false},
    {"text_scans", {"--text"}, Source::Scans, false},
    {"text_lossless_one", {"--text", "--lossless"}, Source::OnePage, true},
    {"text_lossless_several", {"--text", "--lossless"}, Source::SeveralPages, true},
    {"text_lossless_scans", {"--text", "--lossless"}, Source::Scans, true},
};

// A few real pages: a fax page, a book page at 300 dpi and a dense one.
const char* const kScans[] = {"scans/ccitt-1.png", "scans/kant-02.png",
                              "scans/huckfinn-c02-22.png"};

std::string ViewersDir() {
    return JBG2_VIEWERS_DIR;
}

// The input files of a case and the pages they hold, in page order.
struct CaseInputs {
    std::vector<std::string> files;
    std::vector<HostImage> pages;
};

// Made pages with symbols (glyph copies), of widths that end inside a
// byte, at equal and unequal resolutions; the several-page set adds a page
// of specks alone (no symbol), a blank one and three pages of the same 40
// glyphs. PDFium computes the image's
// place on the page in single precision, and for some sizes (301 x 203 at
// 300 dpi, 95 x 130 at 150) a band of the rendered page is then a row or a
// column off whether the page is as large as the image or a ten-thousandth
// of a point smaller (which poppler needs): these pages are of sizes it
// renders in place.
CaseInputs MadeInputs(const TempDir& dir, Source source) {
    CaseInputs in;
    std::vector<HostImage> pages = {WithResolution(GlyphPage(1, 301, 200), 300, 300)};
    if (source == Source::SeveralPages) {
        HostImage specks;
        EXPECT_TRUE(specks.Reset(77, 45));
        for (uint32_t i = 0; i < 5; ++i) specks.Set(3 + 15 * i, 4 + 9 * i, true);
        HostImage blank;
        EXPECT_TRUE(blank.Reset(64, 40));
        pages.push_back(WithResolution(GlyphPage(2, 170, 97), 200, 100));
        pages.push_back(WithResolution(specks, 150, 150));
        pages.push_back(WithResolution(blank, 300, 300));
        pages.push_back(WithResolution(GlyphPage(3, 93, 130), 150, 150));
        // Three pages that draw the same 40 glyphs: the document shares them.
        for (uint32_t layout = 1; layout <= 3; ++layout)
            pages.push_back(WithResolution(ShapesPage(5, 40, layout, 300, 200), 300, 300));
    }
    for (size_t k = 0; k < pages.size(); ++k) {
        in.files.push_back(dir.File("page" + std::to_string(k) + ".png"));
        WriteImages(in.files.back(), {pages[k]});
    }
    in.pages = pages;
    return in;
}

CaseInputs ScanInputs() {
    CaseInputs in;
    for (const char* scan : kScans) {
        in.files.push_back(SharedPath(scan));
        std::vector<HostImage> pages = ReadImages(in.files.back());
        EXPECT_EQ(pages.size(), 1u) << scan;
        in.pages.insert(in.pages.end(), pages.begin(), pages.end());
    }
    return in;
}

// Page files OUT-1.pbm, OUT-2.pbm, ... (OUT itself for a single one with
// `alone`), read in order.
std::vector<HostImage> NumberedPages(const std::string& out, size_t count, bool alone) {
    std::vector<HostImage> pages;
    for (size_t n = 1; n <= count; ++n) {
        std::string file =
            alone && count == 1 ? out + ".pbm" : out + "-" + std::to_string(n) + ".pbm";
        std::vector<HostImage> read = ReadImages(file);
        if (read.size() != 1) return {};
        pages.push_back(read[0]);
    }
    return pages;
}

std::string Differences(const HostImage& shown, const HostImage& expected) {
    if (shown.width != expected.width || shown.height != expected.height) {
        return "shown " + std::to_string(shown.width) + "x" + std::to_string(shown.height) +
               ", expected " + std::to_string(expected.width) + "x" +
               std::to_string(expected.height);
    }
    ImageDifference d = CompareImages(shown, expected);
    return std::to_string(d.differing) + " pixels differ";
}

void PrintTo(const PdfCase& c, std::ostream* out) {
    *out << c.name;
}

class CliPdfViewers : public ::testing::TestWithParam<std::tuple<PdfCase, const char*>> {};

TEST_P(CliPdfViewers, EveryPageShowsWhatTheModuleDecodes) {
    const PdfCase& c = std::get<0>(GetParam());
    const std::string viewer = std::get<1>(GetParam());
    if (c.source == Source::Scans) {
        SKIP_WITHOUT_SHARED(kScans[0]);
    }
    ASSERT_TRUE(std::filesystem::exists(ViewersDir() + "/node_modules/pdfjs-dist"))
        << "the viewer packages are not installed in " << ViewersDir()
        << "/node_modules: make deps installs them (tools/install-viewers.sh)";

    TempDir dir;
    CaseInputs in = c.source == Source::Scans ? ScanInputs() : MadeInputs(dir, c.source);
    ASSERT_FALSE(in.pages.empty());
    std::string pdf = dir.File("case.pdf");
    std::vector<std::string> arguments = {"pdf", "-q"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), in.files.begin(), in.files.end());
    arguments.insert(arguments.end(), {"-o", pdf});
    CommandResult made = RunJbg2(arguments);
    ASSERT_EQ(made.status, 0) << made.err;
    // Text mode keeps the smaller of the pages coded as one document and
    // each on its own: the made pages, glyphs in common, share a
    // JBIG2Globals stream; the scans, unrelated pages, are coded apart.
    Bytes file = ReadFileBytes(pdf);
    bool shared = std::string(file.begin(), file.end()).find("/JBIG2Globals") != std::string::npos;
    bool text = !c.options.empty() && c.options[0] == "--text";
    EXPECT_EQ(shared, text && c.source == Source::SeveralPages) << "JBIG2Globals";

    CommandResult decoded = RunJbg2({"decode", pdf, dir.File("module.pbm")});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    std::vector<HostImage> expected = NumberedPages(dir.File("module"), in.pages.size(), true);
    ASSERT_EQ(expected.size(), in.pages.size());

    CommandResult shown =
        RunProgram({"node", ViewersDir() + "/decode-pdf.mjs", viewer, pdf, dir.File(viewer)});
    ASSERT_EQ(shown.status, 0) << viewer << ": " << shown.err;
    std::vector<HostImage> pages = NumberedPages(dir.File(viewer), in.pages.size(), false);
    ASSERT_EQ(pages.size(), in.pages.size()) << viewer << " did not show every page";
    for (size_t k = 0; k < pages.size(); ++k) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        if (c.lossless) {
            EXPECT_TRUE(expected[k].SamePixels(in.pages[k]))
                << "module: " << Differences(expected[k], in.pages[k]);
        }
        EXPECT_TRUE(pages[k].SamePixels(expected[k]))
            << viewer << ": " << Differences(pages[k], expected[k]);
    }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<PdfCase, const char*>>& info) {
    std::string viewer = std::get<1>(info.param);
    for (char& ch : viewer)
        if (ch == '-') ch = '_';
    return std::string(std::get<0>(info.param).name) + "_" + viewer;
}

INSTANTIATE_TEST_SUITE_P(Cases, CliPdfViewers,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::ValuesIn(kViewers)),
                         CaseName);

} // namespace
