// Every input of ../shared/wild (files nobody on this project wrote; their
// manifest names the expected images), page 1 loaded through the host's page
// operations as jbg2 does. Each with an expected image ends exact (the
// expected pixels) unless its source calls it faulty; no file may load with
// a wrong page, and the malformed ones (no expected image) only have to end.
// The tally is printed as "wild: N exact, M refused with a feature, K other".
#include "HostPages.h"
#include "LoadSupport.h"
#include "WildSupport.h"
#include "jbg2/FilterResults.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// The files the module decodes exactly (165 when the page operations
// came), which it must go on decoding exactly; an entry ending in '*'
// stands for every file whose name starts with what comes before it.
const char* const kKnownExact[] = {
    "pdfbox-002.jb2",
    "pdfbox-003.jb2",
    "pdfbox-005.jb2",
    "pdfbox-006.jb2",
    "pdfbox-20123110001.jb2",
    "pdfbox-20123110002.jb2",
    "pdfbox-20123110003.jb2",
    "pdfbox-20123110004.jb2",
    "pdfbox-20123110005.jb2",
    "pdfbox-20123110006.jb2",
    "pdfbox-20123110007.jb2",
    "pdfbox-20123110008.jb2",
    "pdfbox-20123110009.jb2",
    "pdfium-bug_1087-obj5.jb2",
    "pdfium-bug_1236-obj5.jb2",
    "pdfium-bug_1478366-obj5.jb2",
    "pdfium-bug_631912-obj5.jb2",
    "pdfium-composite-or-xor-replace-obj5.jb2",
    "pdfjs-issue12963-obj103.jb2",
    "pdfjs-issue12963-obj172.jb2",
    "pdfjs-issue12963-obj209.jb2",
    "pdfjs-issue12963-obj263.jb2",
    "pdfjs-issue12963-obj298.jb2",
    "pdfjs-issue12963-obj323.jb2",
    "pdfjs-issue12963-obj394.jb2",
    "pdfjs-issue12963-obj611.jb2",
    "pdfjs-issue17871_bottom_right-obj5.jb2",
    "pdfjs-issue17871_top_right-obj5.jb2",
    "pdfjs-jbig2_file_header-obj4.jb2",
    "pdfjs-jbig2_symbol_offset-obj6.jb2",
    "serenity-bitmap.jb2",
    "serenity-bitmap-composite-and-xnor.jb2",
    "serenity-bitmap-composite-and-xnor-text.jb2",
    "serenity-bitmap-composite-or-xor-replace.jb2",
    "serenity-bitmap-composite-or-xor-replace-text.jb2",
    "serenity-bitmap-customat.jb2",
    "serenity-bitmap-customat-tpgdon.jb2",
    "serenity-bitmap-initially-unknown-size.jb2",
    "serenity-bitmap-p32-eof.jb2",
    "serenity-bitmap-randomaccess.jb2",
    "serenity-bitmap-stripe.jb2",
    "serenity-bitmap-stripe-initially-unknown-height.jb2",
    "serenity-bitmap-stripe-last-implicit.jb2",
    "serenity-bitmap-stripe-single.jb2",
    "serenity-bitmap-stripe-single-no-end-of-stripe.jb2",
    "serenity-bitmap-symbol.jb2",
    "serenity-bitmap-symbol-32bit-arithint.jb2",
    "serenity-bitmap-symbol-big-segmentid.jb2",
    "serenity-bitmap-symbol-context-reuse.jb2",
    "serenity-bitmap-symbol-empty.jb2",
    "serenity-bitmap-symbol-global.jb2",
    "serenity-bitmap-symbol-manyrefs.jb2",
    "serenity-bitmap-symbol-negative-sbdsoffset.jb2",
    "serenity-bitmap-symbol-textbottomleft.jb2",
    "serenity-bitmap-symbol-textbottomlefttranspose.jb2",
    "serenity-bitmap-symbol-textbottomright.jb2",
    "serenity-bitmap-symbol-textbottomrighttranspose.jb2",
    "serenity-bitmap-symbol-textcomposite.jb2",
    "serenity-bitmap-symbol-texttopright.jb2",
    "serenity-bitmap-symbol-texttoprighttranspose.jb2",
    "serenity-bitmap-symbol-texttranspose.jb2",
    "serenity-bitmap-template1.jb2",
    "serenity-bitmap-template1-customat.jb2",
    "serenity-bitmap-template1-customat-tpgdon.jb2",
    "serenity-bitmap-template1-tpgdon.jb2",
    "serenity-bitmap-template2.jb2",
    "serenity-bitmap-template2-customat.jb2",
    "serenity-bitmap-template2-customat-tpgdon.jb2",
    "serenity-bitmap-template2-tpgdon.jb2",
    "serenity-bitmap-template3.jb2",
    "serenity-bitmap-template3-customat.jb2",
    "serenity-bitmap-template3-customat-tpgdon.jb2",
    "serenity-bitmap-template3-tpgdon.jb2",
    "serenity-bitmap-tpgdon.jb2",
    "serenity-bitmap-trailing-7fff-stripped.jb2",
    "serenity-bitmap-trailing-7fff-stripped-harder.jb2",
    "serenity-bitmap-composite-and-xnor-refine.jb2",
    "serenity-bitmap-composite-or-xor-replace-refine.jb2",
    "serenity-bitmap-refine.jb2",
    "serenity-bitmap-refine-customat.jb2",
    "serenity-bitmap-refine-customat-tpgron.jb2",
    "serenity-bitmap-refine-lossless.jb2",
    "serenity-bitmap-refine-page.jb2",
    "serenity-bitmap-refine-page-subrect.jb2",
    "serenity-bitmap-refine-refine.jb2",
    "serenity-bitmap-refine-template1.jb2",
    "serenity-bitmap-refine-template1-tpgron.jb2",
    "serenity-bitmap-refine-tpgron.jb2",
    "serenity-bitmap-trailing-7fff-stripped-harder-refine.jb2",
    "serenity-bitmap-symbol-refine.jb2",
    "serenity-bitmap-symbol-symbolrefine-textrefine.jb2",
    "serenity-bitmap-symbol-symbolrefine-textrefine-export.jb2",
    "serenity-bitmap-symbol-symbolrefineone.jb2",
    "serenity-bitmap-symbol-symbolrefineone-customat.jb2",
    "serenity-bitmap-symbol-symbolrefineone-template1.jb2",
    "serenity-bitmap-symbol-symbolrefineseveral.jb2",
    "serenity-bitmap-symbol-textrefine.jb2",
    "serenity-bitmap-symbol-textrefine-customat.jb2",
    "serenity-bitmap-symbol-textrefine-negative-delta-width.jb2",
    "serenity-bitmap-mmr.jb2",
    "serenity-bitmap-composite-and-xnor-halftone.jb2",
    "serenity-bitmap-composite-or-xor-replace-halftone.jb2",
    "serenity-bitmap-halftone.jb2",
    "serenity-bitmap-halftone-10bpp.jb2",
    "serenity-bitmap-halftone-10bpp-mmr.jb2",
    "serenity-bitmap-halftone-composite.jb2",
    "serenity-bitmap-halftone-global.jb2",
    "serenity-bitmap-halftone-grid.jb2",
    "serenity-bitmap-halftone-refine.jb2",
    "serenity-bitmap-halftone-skip-dummy.jb2",
    "serenity-bitmap-halftone-skip-grid.jb2",
    "serenity-bitmap-halftone-skip-grid-template1.jb2",
    "serenity-bitmap-halftone-skip-grid-template2.jb2",
    "serenity-bitmap-halftone-skip-grid-template3.jb2",
    "serenity-bitmap-halftone-template1.jb2",
    "serenity-bitmap-halftone-template2.jb2",
    "serenity-bitmap-halftone-template3.jb2",
    "ubc-amb_1.jb2",
    "ubc-amb_2.jb2",
    "ubc-ht-200-10-45.jb2",
    "ubc-ht-200-2-0.jb2",
    "ubc-ht-200-20-0-stripe.jb2",
    "ubc-ht-600-30-0.jb2",
    "serenity-libpdf-jbig2-globals-indirect-reference-obj5.jb2",
    "serenity-libpdf-jbig2-globals-obj6.jb2",
    "ubc-042_1.jb2",
    "ubc-042_10.jb2",
    "ubc-042_12.jb2",
    "ubc-042_15.jb2",
    "ubc-042_16.jb2",
    "ubc-042_17.jb2",
    "ubc-042_18.jb2",
    "ubc-042_19.jb2",
    "ubc-042_20.jb2",
    "ubc-042_21.jb2",
    "ubc-042_22.jb2",
    "ubc-042_23.jb2",
    "ubc-042_3.jb2",
    "ubc-042_24.jb2",
    "ubc-042_25.jb2",
    "ubc-042_2.jb2",
    "ubc-042_4.jb2",
    "ubc-042_5.jb2",
    "ubc-042_6.jb2",
    "ubc-042_7.jb2",
    "ubc-042_8.jb2",
    "ubc-042_9.jb2",
    "ubc-ht-200-lossless.jb2",
    "pdfreal-ocrmypdf-cardinal-obj8.jb2",
    "pdfreal-ocrmypdf-jbig2-obj9.jb2",
    "pdfreal-pdfminer-pdf-with-jbig2-obj6.jb2",
    "pdfreal-pdfpig-caly-issues-56-1-obj10.jb2",
    "pdfreal-pdfpig-clippathletterfilter-test1-obj*",
    "pdfreal-pdfpig-smallcropbox-obj27.jb2",
    "pdfreal-pdfpig-hex-0x0006-obj1163.jb2",
    "pdfreal-pdfpig-539-2671-3-obj21.jb2",
    "pdfreal-pdfpig-mozilla-11518-0-obj*",
    "pdfreal-pikepdf-jbig2-obj5.jb2",
    "pdfreal-pikepdf-jbig2global-obj17.jb2",
    "pdfreal-itext-cmp-invalid-outline-obj*",
    "pdfreal-itext-invalid-outline-obj9.jb2",
    "pdfreal-itext-jbig2decode-obj9.jb2",
    "pdfreal-pdfbox-jbig2image-obj12.jb2",
    "pdfreal-pdffiles-7535-7pt-obj*",
    "pdfreal-pymupdf-test-4423-obj*",
    "pdfbox-github21-glob.jb2",
    "serenity-annex-h.jb2",
    "serenity-bitmap-symbol-context-reuse-huffman-refagg.jb2",
    "serenity-bitmap-symbol-symhuff*",
    "serenity-bitmap-symbol-texthuff*",
    "ubc-042_11.jb2",
};

// Files with an expected image that their own source calls faulty: they
// must fail as malformed, never load.
const char* const kKnownFaulty[] = {"ubc-042_13.jb2", "ubc-042_14.jb2"};

bool Matches(const std::string& entry, const std::string& file) {
    if (!entry.empty() && entry.back() == '*')
        return file.compare(0, entry.size() - 1, entry, 0, entry.size() - 1) == 0;
    return file == entry;
}

struct Row {
    std::string file;
    std::string expected; // "-" for a malformed input
};

std::vector<Row> ReadManifest(const std::string& path) {
    std::vector<Row> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line); // the column names
    while (std::getline(in, line)) {
        std::vector<std::string> columns;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) columns.push_back(field);
        if (columns.size() >= 7) rows.push_back({columns[0], columns[6]});
    }
    return rows;
}

bool KnownFaulty(const std::string& file) {
    for (const char* faulty : kKnownFaulty) {
        if (file == faulty) return true;
    }
    return false;
}

// Every file with an expected image decodes exactly but the known faulty
// ones; no file is refused for a feature, and the malformed ones end.
TEST(Wild, FirstPagesAreExact) {
    SKIP_WITHOUT_SHARED("wild/manifest.tsv");
    SKIP_WITHOUT_PAGE_LOADING();
    std::vector<Row> rows = ReadManifest(SharedPath("wild/manifest.tsv"));
    ASSERT_GT(rows.size(), 100u);
    std::set<std::string> exactFiles;
    size_t refused = 0;
    std::vector<std::string> others;
    for (const Row& row : rows) {
        std::string input = SharedPath("wild/files/" + row.file);
        if (!SharedExists("wild/files/" + row.file)) continue;
        HostImage page;
        LoadDiagnosis diagnosis;
        int32_t result = HostLoadPage(Module(), HostPageSource{input, "", 0}, 0, HostLoadOptions{},
                                      &page, &diagnosis);
        // The listing must agree with the page delivered.
        HostFileDescription description;
        int32_t described =
            HostDescribeFile(Module(), HostPageSource{input, "", 0}, &description, nullptr);
        if (result == FR_SUCCESS) {
            EXPECT_EQ(described, FR_SUCCESS) << row.file << ": loads but cannot be listed";
            if (described == FR_SUCCESS && !description.pages.empty()) {
                EXPECT_EQ(description.pages[0].width, page.width) << row.file;
                if (description.pages[0].height != 0xFFFFFFFFu) {
                    EXPECT_EQ(description.pages[0].height, page.height) << row.file;
                }
            }
        }
        bool malformed = row.expected == "-";
        if (result == FR_SUCCESS && !malformed) {
            HostImage expected;
            std::string error;
            ASSERT_TRUE(
                ReadExpectedImage(SharedPath("wild/expected/" + row.expected), &expected, &error))
                << error;
            EXPECT_TRUE(page.SamePixels(expected))
                << row.file << ": loads as success with a wrong page (" << page.width << "x"
                << page.height << ", expected " << expected.width << "x" << expected.height << ")";
            if (page.SamePixels(expected)) {
                exactFiles.insert(row.file);
                continue;
            }
        } else if (result == FR_UNSUPPORTED) {
            EXPECT_NE(HostFeatureName(diagnosis.feature), nullptr)
                << row.file << ": FR_UNSUPPORTED names no feature ("
                << HostDiagnosisMessage(result, diagnosis) << ")";
            if (HostFeatureName(diagnosis.feature) != nullptr) {
                refused++;
                continue;
            }
        }
        EXPECT_TRUE(malformed || KnownFaulty(row.file))
            << row.file << ": " << HostDiagnosisMessage(result, diagnosis);
        if (KnownFaulty(row.file)) {
            EXPECT_EQ(result, FR_INVALID_FORMAT) << row.file;
        }
        others.push_back(row.file + ": " +
                         (result == FR_SUCCESS ? std::string(malformed ? "loads (no expected image)"
                                                                       : "loads with a wrong page")
                                               : HostDiagnosisMessage(result, diagnosis)));
    }
    for (const char* entry : kKnownExact) {
        size_t matched = 0;
        for (const Row& row : rows) {
            if (!Matches(entry, row.file)) continue;
            matched++;
            EXPECT_TRUE(exactFiles.count(row.file)) << row.file << " no longer decodes exactly";
        }
        EXPECT_GT(matched, 0u) << entry << " names no file of the manifest";
    }
    EXPECT_EQ(refused, 0u) << "files refused for a feature";
    printf("wild: %zu exact, %zu refused with a feature, %zu other\n", exactFiles.size(), refused,
           others.size());
    for (const std::string& other : others) printf("  other: %s\n", other.c_str());
}

} // namespace
