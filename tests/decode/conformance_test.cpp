// Every file of ../shared/conformance (other projects' files, which the
// project does not hold; their manifest gives the expected images), loaded
// through the host as jbg2 does, with the result the module's own rules give it: decoded bit for
// bit (against the manifest's SHA-256 of the packed raster), loaded with the parts it passes over,
// or refused with a given code. Where only a header detail stands in the way, a patched copy made
// here must then decode.
#include "LoadSupport.h"

#include <fstream>
#include <map>
#include <sstream>

namespace {

enum class Want {
    Exact,   // decodes to the expected image
    Blank,   // loads; everything on the page was passed over, so it stays white
    Partial, // loads; some regions are passed over, so the page differs
    Refused, // the load fails with `result`
};

struct Case {
    const char* file;
    Want want;
    int32_t result; // for Refused
    const char* reason;
    void (*patch)(JbigFile*) = nullptr; // a copy with header details mended
    Want patched = Want::Exact;         // what that copy gives
};

// The extension segment in front of the page information of the UBC files
// carries page 1 while the page is not defined yet (page association 0).
void UbcPatch(JbigFile* f) {
    SetSegmentPage(f, 0, 0);
}
void UbcStripedPatch(JbigFile* f) {
    UbcPatch(f);
    SetPageHeight(f, 2339);
}
// pdfbox pages: page count 0, the dictionary of page 1 before the page
// information, and an end of page numbered 0 after segments 52 to 54.
void PdfboxPatch(JbigFile* f) {
    SetPageCount(f, 1);
    SetSegmentPage(f, 0, 0);
    SetSegmentNumber(f, 3, f->segments[2].number + 1);
}
void UnknownHeightPatch(JbigFile* f) {
    SetPageHeight(f, 400);
}
// Page count field absent (flag bit 1) and an extension of page 0 after the
// page information of page 1.
void P32Patch(JbigFile* f) {
    SetPageCount(f, 1);
    SetSegmentPage(f, 2, 1);
}
void RandomAccessPatch(JbigFile* f) {
    MakeSequential(f);
}

const Case kCases[] = {
    // Generic regions: templates, AT pixels, typical prediction, operators.
    {"serenity/bitmap.jbig2", Want::Exact, 0, "GB0"},
    {"serenity/bitmap-template1.jbig2", Want::Exact, 0, "GB1"},
    {"serenity/bitmap-template2.jbig2", Want::Exact, 0, "GB2"},
    {"serenity/bitmap-template3.jbig2", Want::Exact, 0, "GB3"},
    {"serenity/bitmap-customat.jbig2", Want::Exact, 0, "GB0, moved AT pixels"},
    {"serenity/bitmap-template1-customat.jbig2", Want::Exact, 0, "GB1, moved AT pixel"},
    {"serenity/bitmap-template2-customat.jbig2", Want::Exact, 0, "GB2, moved AT pixel"},
    {"serenity/bitmap-template3-customat.jbig2", Want::Exact, 0, "GB3, moved AT pixel"},
    {"serenity/bitmap-tpgdon.jbig2", Want::Exact, 0, "GB0 TPGDON, three XOR regions"},
    {"serenity/bitmap-template1-tpgdon.jbig2", Want::Exact, 0, "GB1 TPGDON"},
    {"serenity/bitmap-template2-tpgdon.jbig2", Want::Exact, 0, "GB2 TPGDON"},
    {"serenity/bitmap-template3-tpgdon.jbig2", Want::Exact, 0, "GB3 TPGDON"},
    {"serenity/bitmap-customat-tpgdon.jbig2", Want::Exact, 0, "TPGDON with moved AT pixels"},
    {"serenity/bitmap-composite-and-xnor.jbig2", Want::Exact, 0, "default pixel 1, AND, XNOR"},
    {"serenity/bitmap-composite-or-xor-replace.jbig2", Want::Exact, 0, "OR, XOR, REPLACE"},
    {"serenity/bitmap-initially-unknown-size.jbig2", Want::Exact, 0,
     "unknown data length: the end marker is found and the row count read"},
    {"serenity/bitmap-trailing-7fff-stripped.jbig2", Want::Exact, 0,
     "trailing bytes stripped: the decoder stops at the segment's data length"},
    {"serenity/bitmap-trailing-7fff-stripped-harder.jbig2", Want::Exact, 0,
     "two stripped regions, page default operator XOR"},
    // Striping is ignored by the load path; end of stripe is passed over.
    {"serenity/bitmap-stripe.jbig2", Want::Exact, 0, "4 stripes with end of stripe"},
    {"serenity/bitmap-stripe-last-implicit.jbig2", Want::Exact, 0, "last end of stripe missing"},
    {"serenity/bitmap-stripe-single-no-end-of-stripe.jbig2", Want::Exact, 0, "one stripe"},
    {"serenity/bitmap-stripe-initially-unknown-height.jbig2", Want::Refused, FR_NO_MEMORY,
     "page height 0xFFFFFFFF: the module grows the page stripe by stripe, but the host sizes "
     "its image from the page information",
     UnknownHeightPatch},
    // Header details the module once refused, each read now as it is.
    {"serenity/bitmap-p32-eof.jbig2", Want::Exact, 0, "page count unknown (header flags 0x03)",
     P32Patch},
    {"serenity/bitmap-randomaccess.jbig2", Want::Refused, FR_INVALID_FORMAT,
     "random-access organisation (header flags 0x00): the module reads it, but the host's walk "
     "of the headers finds no page size",
     RandomAccessPatch},
    {"ubc/042_2.jb2", Want::Exact, 0,
     "extension of page 1 before the page information: kept for the page", UbcPatch},
    {"ubc/042_4-seq.jb2", Want::Exact, 0, "as 042_2; GB1", UbcPatch},
    {"ubc/042_5-seq.jb2", Want::Exact, 0, "as 042_2; GB2, moved AT", UbcPatch},
    {"ubc/042_6-seq.jb2", Want::Exact, 0, "as 042_2; GB3, moved AT", UbcPatch},
    {"ubc/042_8-seq.jb2", Want::Exact, 0, "as 042_2; GB0 TPGDON", UbcPatch},
    {"ubc/042_9-seq.jb2", Want::Refused, FR_NO_MEMORY,
     "as 042_2; then page height 0xFFFFFFFF, 10 stripes, which the host cannot size",
     UbcStripedPatch},
    // Symbol dictionaries and text regions.
    {"ubc/042_10-seq.jb2", Want::Exact, 0, "as 042_2; 4234 symbols, 4328 instances, BOTTOMLEFT",
     UbcPatch},
    {"pdfbox/003.jb2", Want::Exact, 0,
     "page count 0; dictionary of page 1 before the page information; end of page numbered 0",
     PdfboxPatch},
    {"pdfbox/004.jb2", Want::Exact, 0, "as 003; 6600x5100", PdfboxPatch},
    {"pdfbox/007.jb2", Want::Exact, 0, "as 003", PdfboxPatch},
    {"serenity/bitmap-symbol.jbig2", Want::Exact, 0, "TOPLEFT, SBDSOFFSET 3, 4 strips"},
    {"serenity/bitmap-symbol-textbottomleft.jbig2", Want::Exact, 0, "BOTTOMLEFT"},
    {"serenity/bitmap-symbol-textbottomright.jbig2", Want::Exact, 0, "BOTTOMRIGHT"},
    {"serenity/bitmap-symbol-texttopright.jbig2", Want::Exact, 0, "TOPRIGHT"},
    {"serenity/bitmap-symbol-texttranspose.jbig2", Want::Exact, 0, "TRANSPOSED, TOPLEFT"},
    {"serenity/bitmap-symbol-textbottomlefttranspose.jbig2", Want::Exact, 0,
     "TRANSPOSED, BOTTOMLEFT"},
    {"serenity/bitmap-symbol-textbottomrighttranspose.jbig2", Want::Exact, 0,
     "TRANSPOSED, BOTTOMRIGHT"},
    {"serenity/bitmap-symbol-texttoprighttranspose.jbig2", Want::Exact, 0, "TRANSPOSED, TOPRIGHT"},
    {"serenity/bitmap-symbol-negative-sbdsoffset.jbig2", Want::Exact, 0, "SBDSOFFSET -5"},
    {"serenity/bitmap-symbol-global.jbig2", Want::Exact, 0,
     "dictionary of page 0 before the page information: its symbols widen the working rows"},
    {"serenity/bitmap-symbol-manyrefs.jbig2", Want::Exact, 0,
     "five dictionaries, numbered over the store in file order"},
    {"serenity/bitmap-symbol-empty.jbig2", Want::Exact, 0,
     "a dictionary of no symbols and text regions of no instances"},
    {"serenity/bitmap-symbol-textcomposite.jbig2", Want::Exact, 0,
     "SBCOMBOP OR, AND, XOR, XNOR over generic regions"},
    {"serenity/bitmap-composite-or-xor-replace-text.jbig2", Want::Exact, 0,
     "text regions composed with OR, XOR and REPLACE"},
    {"serenity/bitmap-symbol-32bit-arithint.jbig2", Want::Exact, 0,
     "one symbol over the region: its numbers take 0 bits"},
    {"serenity/bitmap-symbol-big-segmentid.jbig2", Want::Exact, 0,
     "the first text region refers to a dictionary of one symbol: numbers in 0 bits"},
    {"serenity/bitmap-symbol-context-reuse.jbig2", Want::Exact, 0,
     "the last dictionary re-exports the symbols of the dictionaries it refers to and starts "
     "from the contexts the one it refers to retained"},
    {"walk/bitmap-refine.jbig2", Want::Exact, 0,
     "a refinement region over an intermediate generic region"},
    {"walk/bitmap-mmr.jbig2", Want::Exact, 0, "an MMR-coded generic region"},
    {"walk/bitmap-halftone.jbig2", Want::Exact, 0, "a pattern dictionary and a halftone region"},
    {"walk/bitmap-symbol-textrefine.jbig2", Want::Exact, 0, "a text region with refinement"},
    {"walk/bitmap-symbol-symhuffcustom-texthuffcustom.jbig2", Want::Exact, 0,
     "code tables, a Huffman dictionary and a Huffman text region with user tables"},
};

struct ManifestRow {
    uint32_t width = 0, height = 0;
    std::string sha256;
};

const std::map<std::string, ManifestRow>& Manifest() {
    static const std::map<std::string, ManifestRow> rows = [] {
        std::map<std::string, ManifestRow> read;
        std::ifstream in(SharedPath("conformance/manifest.tsv"));
        std::string line;
        std::getline(in, line); // column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string file, kind, expected, width, height, sha;
            std::getline(fields, file, '\t');
            std::getline(fields, kind, '\t');
            std::getline(fields, expected, '\t');
            std::getline(fields, width, '\t');
            std::getline(fields, height, '\t');
            std::getline(fields, sha, '\t');
            read[file] =
                ManifestRow{(uint32_t)std::stoul(width), (uint32_t)std::stoul(height), sha};
        }
        return read;
    }();
    return rows;
}

bool IsBlank(const HostImage& image) {
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            if (image.Get(x, y)) return false;
    return true;
}

void Check(const std::string& path, const ManifestRow& expected, Want want, int32_t result) {
    HostImage image;
    int32_t got = LoadImage(path, &image);
    if (want == Want::Refused) {
        EXPECT_EQ(got, result);
        return;
    }
    ASSERT_EQ(got, FR_SUCCESS);
    EXPECT_EQ(image.width, expected.width);
    EXPECT_EQ(image.height, expected.height);
    switch (want) {
    case Want::Exact:
        EXPECT_EQ(RasterSha256(image), expected.sha256) << "decoded page differs";
        break;
    case Want::Blank:
        EXPECT_TRUE(IsBlank(image));
        break;
    case Want::Partial:
        EXPECT_FALSE(IsBlank(image));
        EXPECT_NE(RasterSha256(image), expected.sha256);
        break;
    case Want::Refused:
        break;
    }
}

class ConformanceTest : public KernelCheckedTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ConformanceTest, LoadsAsTheModuleRulesSay) {
    SKIP_WITHOUT_SHARED("conformance/manifest.tsv");
    const Case& c = GetParam();
    SCOPED_TRACE(std::string(c.file) + ": " + c.reason);
    auto row = Manifest().find(c.file);
    ASSERT_NE(row, Manifest().end()) << "not in the manifest";
    std::string path = SharedPath(std::string("conformance/") + c.file);
    Check(path, row->second, c.want, c.result);
    if (c.patch != nullptr) {
        SCOPED_TRACE("patched copy");
        JbigFile file = ParseJbigFile(ReadFileBytes(path));
        c.patch(&file);
        TempDir dir;
        WriteFileBytes(dir.File("patched.jb2"), file.bytes);
        Check(dir.File("patched.jb2"), row->second, c.patched, 0);
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.file; *p != '\0' && *p != '.'; ++p)
        name += std::isalnum((unsigned char)*p) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, ConformanceTest, ::testing::ValuesIn(kCases), CaseName);

TEST(ConformanceTable, CoversEveryFileOfTheManifest) {
    SKIP_WITHOUT_SHARED("conformance/manifest.tsv");
    std::map<std::string, int> seen;
    for (const Case& c : kCases) seen[c.file]++;
    for (const auto& [file, row] : Manifest()) EXPECT_EQ(seen[file], 1) << file;
    EXPECT_EQ(seen.size(), Manifest().size()) << "a case names a file the manifest lacks";
}

} // namespace
