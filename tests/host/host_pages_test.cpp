// The host's page operations over a stand-in module whose operations are
// plain functions of the test: the page list grown to what the module finds,
// rows checked against the page the module describes, diagnoses passed on
// and put into words.
#include "HostPages.h"
#include "TestSupport.h"
#include "jbg2/FilterResults.h"

#include <algorithm>
#include <cstring>

namespace {

// What the stand-in operations do.
struct Script {
    // FakeDescribe copies as many of these as the request has room for, while FakeLoadPage serves
    // the first one whatever page number it is asked for.
    std::vector<PageDescription> pages; // described, and the page loaded (the first)
    uint32_t pageCount = 0;             // reported; the size of `pages` when 0
    // Rows handed over, by index, each filled with `fill`; a description
    // to switch to after the first row (width 0: none).
    std::vector<uint32_t> rows;
    // All ones makes every pixel black, the padding bits included, so a host that keeps the
    // padding shows up: for a page 3 pixels wide the stored byte must be 0xE0, not 0xFF.
    uint8_t fill = 0xFF;
    PageDescription after{};
    // Returned by both operations once their work is done, so a scripted failure reaches the host
    // after the rows and the diagnosis have been delivered.
    int32_t result = FR_SUCCESS;
    LoadDiagnosis diagnosis{};
    int describeCalls = 0;
    uint32_t lastPageNumber = 0;
};
// Global because the operations are plain functions that get nothing but the request. Each test
// that runs them assigns a fresh Script first, which also sets the recorded calls back to 0.
Script script;

// Copies only the pages that fit the capacity but reports the whole count. That difference is how
// the host learns that its list is too short and that it must ask again.
int32_t FakeDescribe(FileDescriptionRequest* request) {
    script.describeCalls++;
    uint32_t count = script.pageCount ? script.pageCount : (uint32_t)script.pages.size();
    // The last bound matters when pageCount is scripted larger than the list: a reported
    // 0xFFFFFFFF with one page still copies at most that one.
    for (uint32_t i = 0; i < count && i < request->pageCapacity && i < script.pages.size(); ++i)
        request->pages[i] = script.pages[i];
    request->pageCount = count;
    request->organisation = JBG2_ORGANISATION_RANDOM_ACCESS;
    request->declaredPageCount = 0xFFFFFFFFu;
    request->diagnosis = script.diagnosis;
    return script.result;
}

// Fills in the page before the first row, since the host checks rows against request->page, then
// hands the scripted rows to the host's callback.
int32_t FakeLoadPage(PageLoadRequest* request) {
    script.lastPageNumber = request->pageNumber;
    request->diagnosis = script.diagnosis;
    if (!script.pages.empty()) request->page = script.pages[0];
    LoadRequest* load = request->load;
    // Rows go over in the script's order, so gaps, repeats and wrong orders can be played. For
    // width 3 the buffer has (3 + 7) / 8 + 1 = 2 bytes; the 64-bit sum keeps a width of 0xFFFFFFFF
    // from wrapping before the cap of 64 applies.
    for (size_t i = 0; i < script.rows.size(); ++i) {
        // Rows of at most 64 bytes: the pages the host holds here are narrow.
        std::vector<uint8_t> row(
            std::min<uint64_t>(((uint64_t)request->page.width + 7) / 8 + 1, 64), script.fill);
        int32_t got = load->rowCallback(load->callbackFirstValue, load->bitmap, row.data(), 3,
                                        script.rows[i], 1, load->callbackLastValue);
        // A row the host refuses ends the load, and the host's own code comes back as the module's
        // result.
        if (got != FR_SUCCESS) return got;
        // The switch comes after row 0 has been accepted, so the next row meets a page that
        // differs from the one the host started with.
        if (i == 0 && script.after.width != 0) request->page = script.after;
    }
    return script.result;
}

const HostPageSource kSource{"x.jb2", "", 0};

HostModule FakeModule() {
    HostModule module;
    module.describeFile = FakeDescribe;
    module.loadPage = FakeLoadPage;
    return module;
}

// The two resolutions differ so that a host that swaps them is caught.
PageDescription Page(uint32_t number, uint32_t width, uint32_t height) {
    PageDescription page{};
    page.pageNumber = number;
    page.width = width;
    page.height = height;
    page.xResolution = 300;
    page.yResolution = 200;
    return page;
}

// snprintf cuts long text and always ends it with a zero, so a text that fills the whole array has
// to be made by hand, as DiagnosisMessages does.
LoadDiagnosis Diagnosis(uint32_t segment, uint32_t feature, const char* text) {
    LoadDiagnosis diagnosis{};
    diagnosis.segmentNumber = segment;
    diagnosis.feature = feature;
    snprintf(diagnosis.text, sizeof diagnosis.text, "%s", text);
    return diagnosis;
}

// Twenty pages take exactly two calls: the first reports a count above the capacity offered, the
// second has room for all. Page 20 being 10 * 20 = 200 wide shows that the list holds the pages
// beyond the first call's capacity.
TEST(HostPages, DescribeGrowsTheListToEveryPageFound) {
    script = Script{};
    for (uint32_t i = 1; i <= 20; ++i) script.pages.push_back(Page(i, 10 * i, 5));
    HostFileDescription description;
    LoadDiagnosis diagnosis;
    ASSERT_EQ(HostDescribeFile(FakeModule(), kSource, &description, &diagnosis), FR_SUCCESS);
    EXPECT_EQ(script.describeCalls, 2);
    ASSERT_EQ(description.pages.size(), 20u);
    EXPECT_EQ(description.pages[19].width, 200u);
    EXPECT_EQ(description.organisation, (uint32_t)JBG2_ORGANISATION_RANDOM_ACCESS);
    EXPECT_EQ(description.declaredPageCount, 0xFFFFFFFFu);
}

// The count comes from the module and may be anything. An impossible one must end in FR_NO_MEMORY
// with an empty list, and the null diagnosis must be accepted on the way.
TEST(HostPages, DescribeRefusesAPageCountItCannotHold) {
    script = Script{};
    script.pages.push_back(Page(1, 1, 1));
    script.pageCount = 0xFFFFFFFFu;
    HostFileDescription description;
    EXPECT_EQ(HostDescribeFile(FakeModule(), kSource, &description, nullptr), FR_NO_MEMORY);
    EXPECT_TRUE(description.pages.empty());
}

// A default HostModule has neither operation set. FR_UNSUPPORTED then has two meanings, which the
// diagnosis tells apart: without a segment or feature the module lacks the operations, with them
// it met a file feature it cannot decode.
TEST(HostPages, AModuleWithoutThePageOperationsIsUnsupported) {
    HostModule none;
    HostFileDescription description;
    HostImage image;
    LoadDiagnosis diagnosis;
    EXPECT_EQ(HostDescribeFile(none, kSource, &description, &diagnosis), FR_UNSUPPORTED);
    EXPECT_TRUE(HostLacksPageOperations(FR_UNSUPPORTED, diagnosis));
    EXPECT_EQ(HostLoadPage(none, kSource, 0, {}, &image, &diagnosis), FR_UNSUPPORTED);
    EXPECT_EQ(diagnosis.segmentNumber, JBG2_NO_SEGMENT);
    EXPECT_FALSE(HostLacksPageOperations(
        FR_UNSUPPORTED, Diagnosis(2, JBG2_FEATURE_MMR, "MMR-coded generic region")));
}

// Rows must come as 0, 1, 2 and so on up to the height, against a page that stays the same. A case
// whose `after` is {} has width 0 there, so the page is never switched.
TEST(HostPages, RowsAreCheckedAgainstTheDescribedPage) {
    const struct {
        const char* name;
        PageDescription page;
        std::vector<uint32_t> rows;
        PageDescription after;
        int32_t result;
    } cases[] = {
        {"every row", Page(2, 3, 2), {0, 1}, {}, FR_SUCCESS},
        {"no rows of a page 0 high", Page(1, 9, 0), {}, {}, FR_SUCCESS},
        {"too few rows", Page(1, 3, 2), {0}, {}, FR_INVALID_FORMAT},
        {"no rows at all", Page(1, 3, 2), {}, {}, FR_INVALID_FORMAT},
        {"a row below the page", Page(1, 3, 2), {0, 1, 2}, {}, FR_INVALID_FORMAT},
        {"rows out of order", Page(1, 3, 2), {1, 0}, {}, FR_INVALID_FORMAT},
        {"a row twice", Page(1, 3, 2), {0, 0}, {}, FR_INVALID_FORMAT},
        {"height still unknown", Page(1, 3, 0xFFFFFFFFu), {0}, {}, FR_INVALID_FORMAT},
        {"page grows after a row", Page(1, 3, 2), {0, 1}, Page(1, 3, 5), FR_INVALID_FORMAT},
        {"page too big to hold", Page(1, 0xFFFFFFFFu, 0xFFFFFFF0u), {0}, {}, FR_NO_MEMORY},
    };
    for (const auto& c : cases) {
        script = Script{};
        script.pages = {c.page};
        script.rows = c.rows;
        script.after = c.after;
        HostImage image;
        PageDescription page;
        // Page 2 is asked for in every case, whatever number the served page carries, so the check
        // of lastPageNumber proves that the argument is passed through unchanged.
        int32_t result = HostLoadPage(FakeModule(), kSource, 2, {}, &image, nullptr, &page);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(script.lastPageNumber, 2u);
        if (result != FR_SUCCESS) {
            // A failed load leaves no partial image, even when some rows had already been
            // accepted.
            EXPECT_TRUE(image.bits.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(image.width, c.page.width) << c.name;
        EXPECT_EQ(image.height, c.page.height) << c.name;
        EXPECT_EQ(image.xResolution, 300u);
        EXPECT_EQ(image.yResolution, 200u);
        EXPECT_EQ(page.pageNumber, c.page.pageNumber);
        // Black rows, with the padding after the third pixel kept white.
        for (uint32_t y = 0; y < image.height; ++y) EXPECT_EQ(image.Row(y)[0], 0xE0) << c.name;
    }
}

// Only 2 of the 4 rows arrive before the module fails. The module's FR_UNSUPPORTED must win over
// the FR_INVALID_FORMAT that too few rows would give by themselves.
TEST(HostPages, TheModulesFailureAndDiagnosisArePassedOn) {
    script = Script{};
    script.pages = {Page(1, 8, 4)};
    script.rows = {0, 1};
    script.result = FR_UNSUPPORTED;
    script.diagnosis = Diagnosis(3, JBG2_FEATURE_MMR, "MMR-coded generic region");
    HostImage image;
    LoadDiagnosis diagnosis;
    EXPECT_EQ(HostLoadPage(FakeModule(), kSource, 0, {}, &image, &diagnosis), FR_UNSUPPORTED);
    EXPECT_TRUE(image.bits.empty());
    EXPECT_EQ(diagnosis.segmentNumber, 3u);
    EXPECT_EQ(HostDiagnosisMessage(FR_UNSUPPORTED, diagnosis),
              "segment 3: MMR-coded generic region is not supported");
}

// Only FR_UNSUPPORTED with a diagnosis gets a message of its own: the segment is named if there is
// one, and the feature's name stands in for an empty text. Everything else falls back to
// DescribeResult.
TEST(HostPages, DiagnosisMessages) {
    LoadDiagnosis full = Diagnosis(JBG2_NO_SEGMENT, JBG2_FEATURE_HUFFMAN, "");
    // Reading must stop at the end of the array: the message expected holds exactly sizeof
    // full.text characters.
    memset(full.text, 'x', sizeof full.text); // no terminating zero
    const struct {
        int32_t result;
        LoadDiagnosis diagnosis;
        std::string message;
    } cases[] = {
        {FR_UNSUPPORTED, Diagnosis(7, JBG2_FEATURE_HALFTONE, "halftone region"),
         "segment 7: halftone region is not supported"},
        {FR_UNSUPPORTED, Diagnosis(JBG2_NO_SEGMENT, JBG2_FEATURE_HALFTONE, ""),
         "halftone is not supported"},
        {FR_UNSUPPORTED, full, std::string(sizeof full.text, 'x') + " is not supported"},
        {FR_UNSUPPORTED, HostNoDiagnosis(), DescribeResult(FR_UNSUPPORTED)},
        {FR_INVALID_FORMAT, Diagnosis(4, 0, "generic region"), DescribeResult(FR_INVALID_FORMAT)},
        {FR_SUCCESS, HostNoDiagnosis(), DescribeResult(FR_SUCCESS)},
    };
    for (const auto& c : cases) EXPECT_EQ(HostDiagnosisMessage(c.result, c.diagnosis), c.message);
    EXPECT_EQ(HostFeatureNames(0), "none");
    EXPECT_EQ(HostFeatureNames(JBG2_FEATURE_GENERIC | JBG2_FEATURE_TEXT_REGION),
              "generic, text region");
    // A bit without a name is printed in hexadecimal rather than dropped.
    EXPECT_EQ(HostFeatureNames(JBG2_FEATURE_MMR | 0x80000000u), "MMR, 0x80000000");
    // Visits each single bit up to JBG2_FEATURE_OTHER_SEGMENT, so a feature added below it without
    // a name fails here.
    for (uint32_t bit = 1; bit <= JBG2_FEATURE_OTHER_SEGMENT; bit <<= 1)
        EXPECT_NE(HostFeatureName(bit), nullptr) << bit;
}

} // namespace
