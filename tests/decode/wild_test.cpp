// Every input of ../shared/wild (files nobody on this project wrote; their
// manifest names the expected images), page 1 loaded through the host's page
// operations as jbg2 does. Each ends exact (the expected pixels), refused
// with FR_UNSUPPORTED naming a feature, or otherwise; no file may load with
// a wrong page, and the malformed ones (no expected image) only have to end.
// The tally is printed as "wild: N exact, M refused with a feature, K other".
#include "HostPages.h"
#include "LoadSupport.h"
#include "PbmFile.h"
#include "jbg2/FilterResults.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// Files the module decodes exactly, one or more of each kind of coding
// (generic of each template, TPGDON, custom AT pixels, symbols and text,
// striped pages, PDF streams, a region of unknown data length, a blank page).
const char* const kKnownExact[] = {
    "pdfium-bug_1087-obj5.jb2",
    "pdfjs-issue12963-obj209.jb2",
    "serenity-bitmap-customat-tpgdon.jb2",
    "serenity-bitmap-stripe-single-no-end-of-stripe.jb2",
    "serenity-bitmap-symbol-texttoprighttranspose.jb2",
    "serenity-bitmap-template2.jb2",
    "serenity-bitmap-template3-customat-tpgdon.jb2",
    "pdfreal-ocrmypdf-cardinal-obj8.jb2",
    "pdfreal-pdfpig-clippathletterfilter-test1-obj11.jb2",
    "pdfreal-pdfpig-hex-0x0006-obj1163.jb2",
    "pdfreal-pdffiles-7535-7pt-obj88.jb2",
    "pdfreal-pymupdf-test-4423-obj60.jb2",
};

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

// The expected image: a PBM, gzipped when its name ends in .gz.
bool ReadExpected(const std::string& path, HostImage* image, std::string* error) {
    gzFile file = gzopen(path.c_str(), "rb"); // reads plain files as they are
    if (file == nullptr) {
        *error = path + ": cannot open";
        return false;
    }
    Bytes bytes;
    uint8_t buffer[1 << 16];
    int got;
    while ((got = gzread(file, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    bool read = got == 0;
    gzclose(file);
    if (!read) {
        *error = path + ": cannot read";
        return false;
    }
    return ReadPbmBytes(bytes.data(), bytes.size(), image, error);
}

TEST(Wild, FirstPagesAreExactOrRefusedWithAFeature) {
    SKIP_WITHOUT_SHARED("wild/manifest.tsv");
    SKIP_WITHOUT_PAGE_LOADING();
    std::vector<Row> rows = ReadManifest(SharedPath("wild/manifest.tsv"));
    ASSERT_GT(rows.size(), 100u);
    std::set<std::string> exactFiles, mustBeExact(std::begin(kKnownExact), std::end(kKnownExact));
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
                ReadExpected(SharedPath("wild/expected/" + row.expected), &expected, &error))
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
        others.push_back(row.file + ": " +
                         (result == FR_SUCCESS ? std::string(malformed ? "loads (no expected image)"
                                                                       : "loads with a wrong page")
                                               : HostDiagnosisMessage(result, diagnosis)));
    }
    for (const std::string& file : mustBeExact)
        EXPECT_TRUE(exactFiles.count(file)) << file << " no longer decodes exactly";
    printf("wild: %zu exact, %zu refused with a feature, %zu other\n", exactFiles.size(), refused,
           others.size());
    for (const std::string& other : others) printf("  other: %s\n", other.c_str());
}

} // namespace
