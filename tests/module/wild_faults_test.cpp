// Faults injected by the kernel into loads of wild files that take the
// refinement and Huffman paths: a refinement of a refinement of an
// intermediate region, a dictionary of aggregate symbols, a real-world page
// of refined text; Huffman dictionaries (collective bitmaps, refinement)
// and text regions (user tables from global and page table segments,
// refined instances), a real PDF's Huffman stream.
// Unfaulted, each gives its expected image. Every allocation fails in turn
// and ends with FR_NO_MEMORY; reads cut short after a spread of byte counts,
// and the file itself cut at a spread of lengths, end with an error or a
// page; every load delivers no image when it fails and leaves no block live
// and no file open. The files are other projects' and read from ../shared.
#include "HostPages.h"
#include "LoadSupport.h"
#include "WildSupport.h"

#include <algorithm>

namespace {

struct WildFile {
    const char* name;
    const char* expected; // in wild/expected
};

const WildFile kFiles[] = {
    {"serenity-bitmap-refine-refine.jb2", "serenity-bitmap.pbm"},
    {"serenity-bitmap-symbol-symbolrefineseveral.jb2", "serenity-bitmap.pbm"},
    {"pdfreal-pypdf-vicksburg-obj5.jb2", "pdfreal-pypdf-vicksburg-obj5.pbm.gz"},
};

const WildFile kHuffmanFiles[] = {
    {"serenity-bitmap-symbol-symhuffrefineseveral.jb2", "serenity-bitmap.pbm"},
    {"serenity-bitmap-symbol-symhuffuncompressed-texthuff.jb2", "serenity-bitmap.pbm"},
    {"serenity-bitmap-symbol-symhuffcustom-texthuffcustom.jb2", "serenity-bitmap.pbm"},
    {"serenity-bitmap-symbol-texthuffrefinecustompos-global.jb2", "serenity-bitmap.pbm"},
    {"pdfbox-github21-glob.jb2", "pdfbox-github21-glob.pbm.gz"},
};

// Names the file in test output instead of the record's bytes.
void PrintTo(const WildFile& file, std::ostream* out) {
    *out << file.name;
}

// 0 to 63 one by one, then 200 counts spread evenly up to limit.
std::vector<int64_t> Spread(int64_t limit) {
    std::vector<int64_t> counts;
    for (int64_t n = 0; n < std::min<int64_t>(64, limit); ++n) counts.push_back(n);
    for (int64_t i = 0; i < 200; ++i) {
        int64_t n = 64 + (limit - 64) * i / 200;
        if (n > counts.back()) counts.push_back(n);
    }
    return counts;
}

class WildFaultTest : public KernelCheckedTest, public ::testing::WithParamInterface<WildFile> {
  protected:
    void SetUp() override {
        KernelCheckedTest::SetUp();
        path_ = SharedPath(std::string("wild/files/") + GetParam().name);
    }
    int32_t Load(const std::string& path, HostImage* image) {
        LoadDiagnosis diagnosis;
        int32_t result = HostLoadPage(Module(), HostPageSource{path, "", 0}, 0, HostLoadOptions{},
                                      image, &diagnosis);
        if (result != FR_SUCCESS) last_ = HostDiagnosisMessage(result, diagnosis);
        return result;
    }
    // The unfaulted page, which must be the expected image.
    void LoadClean() {
        HostImage expected;
        std::string error;
        ASSERT_TRUE(ReadExpectedImage(
            SharedPath(std::string("wild/expected/") + GetParam().expected), &expected, &error))
            << error;
        ASSERT_EQ(Load(path_, &clean_), FR_SUCCESS) << last_;
        ASSERT_TRUE(clean_.SamePixels(expected)) << "a page other than the expected image";
    }
    // A failed load delivers no image; a load that succeeds delivers the
    // clean page (samePage) or at least a page of its width; either way
    // nothing is left live or open.
    void ExpectEnded(int32_t result, const HostImage& image, const std::string& what,
                     bool samePage) {
        if (result != FR_SUCCESS) {
            EXPECT_TRUE(image.bits.empty()) << what;
        } else if (samePage) {
            EXPECT_TRUE(image.SamePixels(clean_)) << what;
        } else {
            EXPECT_EQ(image.width, clean_.width) << what;
        }
        EXPECT_EQ(KernelLiveBlocks(), 0u) << what;
        EXPECT_EQ(KernelOpenFiles(), 0u) << what;
    }
    std::string path_;
    std::string last_;
    HostImage clean_;
};

#define SKIP_WITHOUT_FILE() SKIP_WITHOUT_SHARED(std::string("wild/files/") + GetParam().name)

TEST_P(WildFaultTest, EveryAllocationFailsInTurn) {
    SKIP_WITHOUT_FILE();
    ASSERT_NO_FATAL_FAILURE(LoadClean());
    KernelTestReset();
    HostImage image;
    ASSERT_EQ(Load(path_, &image), FR_SUCCESS);
    uint64_t calls = KernelTestAllocationCalls();
    ASSERT_GT(calls, 5u);
    for (uint64_t n = 1; n <= calls; ++n) {
        KernelTestReset();
        KernelTestFailAllocation(n);
        int32_t result = Load(path_, &image);
        KernelTestReset();
        std::string what = "allocation " + std::to_string(n) + " of " + std::to_string(calls);
        EXPECT_EQ(result, FR_NO_MEMORY) << what << ": " << last_;
        ExpectEnded(result, image, what, true);
        if (HasFailure()) break;
    }
}

TEST_P(WildFaultTest, ReadsCutShort) {
    SKIP_WITHOUT_FILE();
    ASSERT_NO_FATAL_FAILURE(LoadClean());
    // The load reads some bytes more than once (headers, then data): well
    // under four times the file in all.
    int64_t size = (int64_t)ReadFileBytes(path_).size();
    for (int64_t n : Spread(4 * size + 64)) {
        KernelTestReset();
        KernelTestShortReadAfter(n);
        HostImage image;
        int32_t result = Load(path_, &image);
        KernelTestReset();
        std::string what = "reads cut after " + std::to_string(n) + " bytes";
        // A load that gets what it asks for decodes the page itself.
        ExpectEnded(result, image, what, true);
        if (HasFailure()) break;
    }
}

TEST_P(WildFaultTest, FileCutShort) {
    SKIP_WITHOUT_FILE();
    ASSERT_NO_FATAL_FAILURE(LoadClean());
    Bytes whole = ReadFileBytes(path_);
    TempDir dir;
    std::string cut = dir.File("cut.jb2");
    for (int64_t n : Spread((int64_t)whole.size())) {
        WriteFileBytes(cut, Bytes(whole.begin(), whole.begin() + n));
        HostImage image;
        int32_t result = Load(cut, &image);
        std::string what = "file cut to " + std::to_string(n) + " bytes";
        ExpectEnded(result, image, what, false);
        if (HasFailure()) break;
    }
}

std::string TestName(const ::testing::TestParamInfo<WildFile>& info) {
    std::string name = info.param.name;
    name = name.substr(0, name.find('.'));
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(WildRefinement, WildFaultTest, ::testing::ValuesIn(kFiles), TestName);
INSTANTIATE_TEST_SUITE_P(WildHuffman, WildFaultTest, ::testing::ValuesIn(kHuffmanFiles), TestName);

} // namespace
