// Page sessions through the built module's operations: every page of a
// multi-page file, loaded through one session in any order, gives exactly
// what a load of that page alone gives (result, diagnosis, pixels), for real
// files, documents of our own encoder and hand-built files whose global
// dictionaries depend on a page, and halftone pages over global pattern
// dictionaries; a shared symbol or pattern dictionary is decoded once; a
// page or a global dictionary that fails leaves the session usable; every
// allocation failing in turn leaves nothing behind.
#include "Group4Rows.h"
#include "HostDocument.h"
#include "HostPages.h"
#include "SaveSupport.h"
#include "SymbolSupport.h"
#include "jbg2/FilterOperations.h"
#include "jbg2/FilterResults.h"
#include "jbg2/Format.h"

#include <random>

namespace {

class PageSessionTest : public KernelCheckedTest {
  protected:
    std::string Write(const Bytes& bytes) {
        std::string path = dir_.File("session" + std::to_string(files_++) + ".jb2");
        WriteFileBytes(path, bytes);
        return path;
    }
    TempDir dir_;
    int files_ = 0;
};

struct Loaded {
    int32_t result = 0;
    LoadDiagnosis diagnosis{};
    HostImage image;
};

Loaded LoadOne(const HostPageSource& source, uint32_t page, const HostPageSession* session) {
    Loaded loaded;
    loaded.result = HostLoadPage(Module(), source, page, {}, &loaded.image, &loaded.diagnosis,
                                 nullptr, session);
    return loaded;
}

void ExpectSame(const Loaded& shared, const Loaded& alone) {
    EXPECT_EQ(shared.result, alone.result);
    EXPECT_EQ(shared.diagnosis.segmentNumber, alone.diagnosis.segmentNumber);
    EXPECT_EQ(shared.diagnosis.feature, alone.diagnosis.feature);
    EXPECT_STREQ(shared.diagnosis.text, alone.diagnosis.text);
    EXPECT_TRUE(shared.image.SamePixels(alone.image));
}

// The pages in order through one session, then in reverse order through
// another, each as a load of it alone gives it.
void ExpectSessionsMatchAlone(const HostPageSource& source, const std::vector<uint32_t>& pages) {
    std::vector<Loaded> alone;
    for (uint32_t page : pages) alone.push_back(LoadOne(source, page, nullptr));
    for (bool reverse : {false, true}) {
        HostPageSession session;
        ASSERT_EQ(session.Open(Module(), source), FR_SUCCESS);
        for (size_t k = 0; k < pages.size(); ++k) {
            size_t i = reverse ? pages.size() - 1 - k : k;
            SCOPED_TRACE("page " + std::to_string(pages[i]) + (reverse ? ", reversed" : ""));
            ExpectSame(LoadOne(source, pages[i], &session), alone[i]);
        }
    }
}

std::vector<uint32_t> PageNumbers(const HostPageSource& source) {
    HostFileDescription description;
    EXPECT_EQ(HostDescribeFile(Module(), source, &description, nullptr), FR_SUCCESS);
    std::vector<uint32_t> numbers;
    for (const PageDescription& page : description.pages) numbers.push_back(page.pageNumber);
    return numbers;
}

TEST_F(PageSessionTest, WildMultiPageFilesLoadAsAlone) {
    for (int n = 1; n <= 9; ++n) {
        std::string name = "wild/files/pdfbox-2012311000" + std::to_string(n) + ".jb2";
        SCOPED_TRACE(name);
        SKIP_WITHOUT_SHARED(name);
        HostPageSource source{SharedPath(name), "", 0};
        std::vector<uint32_t> pages = PageNumbers(source);
        ASSERT_GT(pages.size(), 1u);
        ExpectSessionsMatchAlone(source, pages);
    }
}

// A random 10 x 12 glyph, connected by a frame so it is one object.
void DrawGlyph(HostImage* page, uint32_t seed, uint32_t left, uint32_t top) {
    std::mt19937 random(seed);
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 10; ++x)
            if (x == 0 || y == 11 || random() % 3 == 0) page->Set(left + x, top + y, true);
}

// Page k: kSharedGlyphs glyphs every page has, two copies of one of its own.
constexpr uint32_t kSharedGlyphs = 24;
HostImage DocumentPage(uint32_t k) {
    HostImage page;
    EXPECT_TRUE(page.Reset(200 + 8 * k, 64));
    for (uint32_t g = 0; g < kSharedGlyphs; ++g) DrawGlyph(&page, g, 2 + g % 12 * 14, g / 12 * 16);
    for (uint32_t c = 0; c < 2; ++c) DrawGlyph(&page, 100 + k, 2 + c * 14, 40);
    page.xResolution = page.yResolution = 300;
    return page;
}

// Our encoder's multi-page file of `count` pages with a shared dictionary.
std::string SaveDocument(const TempDir& dir, uint32_t count, uint32_t* sharedSymbols) {
    std::vector<HostImage> pages;
    for (uint32_t k = 0; k < count; ++k) pages.push_back(DocumentPage(k));
    HostDocument document;
    document.pageCount = count;
    document.options = LosslessText();
    document.page = [&pages](size_t index, HostImage* image, HostSaveOptions* options,
                             std::string*) {
        *image = pages[index];
        *options = LosslessText();
        return true;
    };
    std::string path = dir.File("doc.jb2"), error;
    OutputFile file;
    EXPECT_TRUE(file.Open(path, ExistingFile::Replace, &error)) << error;
    EXPECT_EQ(HostSaveDocumentTo(Module(), &document, &file, &error), FR_SUCCESS) << error;
    EXPECT_TRUE(file.Commit(&error)) << error;
    if (sharedSymbols) *sharedSymbols = document.sharedSymbols;
    return path;
}

TEST_F(PageSessionTest, OwnDocumentsLoadAsAloneAndExact) {
    uint32_t shared = 0;
    std::string path = SaveDocument(dir_, 4, &shared);
    EXPECT_GE(shared, kSharedGlyphs);
    HostPageSource source{path, "", 0};
    ExpectSessionsMatchAlone(source, {1, 2, 3, 4});
    HostPageSession session(Module(), source);
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_TRUE(LoadOne(source, k + 1, &session).image.SamePixels(DocumentPage(k)));
}

const Pixels kG = PixelsFromText({"##", "#.", "##"});
const Pixels kH = PixelsFromText({".#", "##", ".#"});
const Pixels kP = PixelsFromText({"#.", "#.", "##"});

// A text region over the whole 12 x 3 page placing symbols 0 and 2.
Bytes TwoInstances(uint32_t symbols) {
    return TextRegionData(12, 3, 0, 0, 0, TextFlags{}, 2, symbols, [](TextWriter& w) {
        w.StripDelta(0), w.StripDelta(0), w.FirstS(0), w.Id(0), w.NextS(3), w.Id(2);
    });
}

// A dictionary of kG that starts its contexts from `start` (context used)
// or from 0, and retains its own when `retain`.
Bytes ContextDictionary(const Bytes* start, bool retain, Bytes* end = nullptr) {
    DictionaryHeader header;
    header.flags = (start ? 0x100 : 0) | (retain ? 0x200 : 0);
    header.exported = header.newSymbols = 1;
    return DictionaryData(
        header,
        [](DictionaryWriter& d) {
            d.HeightDelta(3), d.Symbol(2, kG), d.EndClass(), d.Export(0), d.Export(1);
        },
        start, end);
}

// Hand-built files of three pages over global dictionaries; a text region
// of each page names segment 0 and the dictionary `second`.
struct Layout {
    const char* name;
    Bytes bytes;
    bool loads[3]; // whether each page loads alone
};

std::vector<Layout> Layouts() {
    const bool ok = true, bad = false;
    std::vector<Layout> layouts;
    auto page = [](FileBuilder& b, uint32_t n, uint8_t second) {
        b.PageInfo(12, 3, 0, n);
        if (second == 0)
            b.Referring(6, n, {0}, TwoInstances(3));
        else
            b.Referring(6, n, {0, second}, TwoInstances(3));
        b.EndOfPage(n);
    };
    {
        // A global dictionary between pages 1 and 2: page 1 does not see it.
        FileBuilder b;
        b.Segment(0, 0, SimpleDictionary({kG, kH}));
        b.PageInfo(12, 3, 0, 1).Referring(6, 1, {0}, TwoInstances(2)).EndOfPage(1);
        b.Segment(0, 0, SimpleDictionary({kP})); // segment 4
        page(b, 2, 4), page(b, 3, 4);
        b.EndOfFile();
        layouts.push_back({"global dictionary between pages", b.bytes(), {ok, ok, ok}});
    }
    {
        // A global dictionary that refers to page 1's own dictionary: only
        // page 1 can decode it; the others fail alone and in the session.
        FileBuilder b;
        b.Segment(0, 0, SimpleDictionary({kG, kH}));
        b.PageInfo(12, 3, 0, 1);
        b.Segment(0, 1, SimpleDictionary({kP})); // segment 2
        DictionaryHeader over;
        over.exported = over.newSymbols = 1;
        b.Referring(0, 0, {2}, DictionaryData(over, [](DictionaryWriter& d) {
                        d.HeightDelta(3), d.Symbol(2, kH), d.EndClass(), d.Export(1), d.Export(1);
                    })); // segment 3, global
        b.Referring(6, 1, {0, 3}, TwoInstances(3)).EndOfPage(1);
        page(b, 2, 3), page(b, 3, 3);
        b.EndOfFile();
        layouts.push_back({"global dictionary over a page's own", b.bytes(), {ok, bad, bad}});
    }
    {
        // A global dictionary taking the bitmap contexts of the last one
        // decoded: for page 1 its own dictionary's, for the others none.
        Bytes retained;
        Bytes own = ContextDictionary(nullptr, true, &retained);
        FileBuilder b;
        b.Segment(0, 0, SimpleDictionary({kG, kH}));
        b.PageInfo(12, 3, 0, 1);
        b.Segment(0, 1, own);                                 // segment 2
        b.Segment(0, 0, ContextDictionary(&retained, false)); // segment 3, global
        b.Referring(6, 1, {0, 3}, TwoInstances(3)).EndOfPage(1);
        page(b, 2, 3), page(b, 3, 3);
        b.EndOfFile();
        layouts.push_back({"global dictionary using a page's contexts", b.bytes(), {ok, bad, bad}});
    }
    {
        // Retained contexts between global dictionaries go with them.
        Bytes retained;
        FileBuilder b;
        b.Segment(0, 0, ContextDictionary(nullptr, true, &retained));
        b.Segment(0, 0, ContextDictionary(&retained, false));
        page(b, 1, 1), page(b, 2, 1), page(b, 3, 1);
        b.EndOfFile();
        layouts.push_back({"global contexts retained", b.bytes(), {ok, ok, ok}});
    }
    {
        // The data after page 2's end of page is cut: the directory fails
        // there, pages 1 and 2 load, page 3 fails as alone.
        FileBuilder b;
        b.Segment(0, 0, SimpleDictionary({kG, kH, kP}));
        page(b, 1, 0), page(b, 2, 0), page(b, 3, 0);
        Bytes bytes = b.bytes();
        bytes.resize(SegmentEnds(bytes)[6] + 3);
        layouts.push_back({"cut after page 2", bytes, {ok, ok, bad}});
    }
    {
        // Page 2's text region names a segment that does not exist, or
        // claims four billion instances: page 2 fails, page 3 does not.
        for (bool nothing : {true, false}) {
            FileBuilder b;
            b.Segment(0, 0, SimpleDictionary({kG, kH, kP}));
            page(b, 1, 0);
            b.PageInfo(12, 3, 0, 2);
            if (nothing)
                b.Referring(6, 2, {0, 9}, TwoInstances(3));
            else
                b.Referring(6, 2, {0},
                            TextRegionData(12, 3, 0, 0, 0, TextFlags{}, 0xFFFFFFFFu, 3,
                                           [](TextWriter& w) { w.StripDelta(0); }));
            b.EndOfPage(2);
            page(b, 3, 0);
            b.EndOfFile();
            layouts.push_back({nothing ? "page 2 names nothing" : "page 2 of endless instances",
                               b.bytes(),
                               {ok, bad, ok}});
        }
    }
    {
        // A global dictionary after page 1 that cannot be decoded: every
        // later page tries it again and fails the same way.
        DictionaryHeader broken;
        broken.exported = broken.newSymbols = 1000;
        FileBuilder b;
        b.Segment(0, 0, SimpleDictionary({kG, kH, kP}));
        page(b, 1, 0);
        b.Segment(0, 0, DictionaryData(broken, [](DictionaryWriter& d) {
                      d.HeightDelta(3), d.Symbol(2, kH), d.EndClass(), d.Export(0), d.Export(1);
                  }));
        page(b, 2, 0), page(b, 3, 0);
        b.EndOfFile();
        layouts.push_back({"broken global dictionary after page 1", b.bytes(), {ok, bad, bad}});
    }
    return layouts;
}

TEST_F(PageSessionTest, PageDependentGlobalsLoadAsAlone) {
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        HostPageSource source{Write(layout.bytes), "", 0};
        for (uint32_t page : {1u, 2u, 3u})
            ASSERT_EQ(LoadOne(source, page, nullptr).result == FR_SUCCESS, layout.loads[page - 1])
                << "page " << page;
        ExpectSessionsMatchAlone(source, {1, 2, 3});
        // The same segments in random-access order.
        JbigFile file = ParseJbigFile(layout.bytes);
        if (layout.bytes.size() != file.segments.back().dataOffset + file.segments.back().dataSize)
            continue;
        Bytes random(layout.bytes.begin(), layout.bytes.begin() + (long)file.headerSize);
        random[8] = (uint8_t)(random[8] & ~0x01);
        for (const SegmentLocation& s : file.segments)
            random.insert(random.end(), layout.bytes.begin() + (long)s.start,
                          layout.bytes.begin() + (long)s.dataOffset);
        for (const SegmentLocation& s : file.segments)
            random.insert(random.end(), layout.bytes.begin() + (long)s.dataOffset,
                          layout.bytes.begin() + (long)(s.dataOffset + s.dataSize));
        SCOPED_TRACE("random access");
        ExpectSessionsMatchAlone(HostPageSource{Write(random), "", 0}, {1, 2, 3});
    }
}

// Each decoded symbol owns a kernel block, so a page that decoded the
// shared dictionary again would cost at least that many allocation calls
// more than one that borrows it.
TEST_F(PageSessionTest, SharedDictionaryIsDecodedOnce) {
    uint32_t shared = 0;
    HostPageSource source{SaveDocument(dir_, 3, &shared), "", 0};
    ASSERT_GE(shared, kSharedGlyphs);
    auto callsOf = [&](uint32_t page, const HostPageSession& session) {
        KernelTestReset();
        EXPECT_EQ(LoadOne(source, page, &session).result, FR_SUCCESS);
        return KernelTestAllocationCalls();
    };
    HostPageSession first(Module(), source);
    uint64_t decoding = callsOf(2, first); // page 2 first: it decodes the dictionary
    HostPageSession session(Module(), source);
    callsOf(1, session);
    uint64_t borrowing = callsOf(2, session);
    EXPECT_GE(decoding, borrowing + shared);
    // Again and again the same: nothing is decoded twice, nothing piles up.
    EXPECT_EQ(callsOf(2, session), borrowing);
    EXPECT_EQ(callsOf(2, first), borrowing);
    uint64_t third = callsOf(3, session);
    EXPECT_EQ(callsOf(3, first), third);
}

// Halftone pages over pattern dictionaries of 4 x 4 patterns, MMR-coded by
// libtiff's Group 4 encoder: each page is one halftone region whose grid
// puts a pattern on every 4 x 4 cell of the page.
constexpr uint32_t kCell = 4;

std::vector<Pixels> MakePatterns(uint32_t seed, uint32_t count) {
    std::vector<Pixels> patterns;
    for (uint32_t i = 0; i < count; ++i)
        patterns.push_back(RandomPixels(seed + i, kCell, kCell, 50));
    return patterns;
}

Bytes MmrPatternDictionary(const std::vector<Pixels>& patterns) {
    Pixels collective((uint32_t)patterns.size() * kCell, kCell);
    for (size_t i = 0; i < patterns.size(); ++i)
        ComposeModel(&collective, patterns[i], (uint32_t)i * kCell, 0);
    ByteWriter w;
    w.U8(0x01).U8(kCell).U8(kCell).Be32((uint32_t)patterns.size() - 1); // MMR coded
    w.Raw(Group4CodedBytes(collective.width, kCell, collective.data));
    return w.bytes;
}

// A page of gridWidth x gridHeight cells: the gray value of each cell.
struct HalftonePage {
    uint32_t gridWidth, gridHeight;
    std::vector<uint32_t> gray;
};

HalftonePage RandomHalftonePage(uint32_t seed, uint32_t gridWidth, uint32_t gridHeight,
                                uint32_t patternCount) {
    std::mt19937 random(seed);
    HalftonePage page{gridWidth, gridHeight, {}};
    for (uint32_t i = 0; i < gridWidth * gridHeight; ++i)
        page.gray.push_back(random() % patternCount);
    return page;
}

// The halftone region over the whole page: MMR-coded Gray-code planes, most
// significant first; patterns ORed onto a white region.
Bytes MmrHalftoneRegion(const HalftonePage& page, uint32_t patternCount) {
    ByteWriter w;
    w.Raw(RegionInfoBytes(page.gridWidth * kCell, page.gridHeight * kCell, 0, 0, 0));
    w.U8(0x01); // MMR, no skipping, OR between patterns, white default
    w.Be32(page.gridWidth).Be32(page.gridHeight).Be32(0).Be32(0);
    w.Be16(kCell * 256).Be16(0); // one cell to the right per column, down per row
    uint32_t planes = 0;
    while ((1u << planes) < patternCount) ++planes;
    for (uint32_t j = planes; j-- > 0;) {
        Pixels plane(page.gridWidth, page.gridHeight);
        for (size_t i = 0; i < page.gray.size(); ++i)
            plane.data[i] = ((page.gray[i] ^ page.gray[i] >> 1) >> j) & 1;
        w.Raw(Group4CodedBytes(page.gridWidth, page.gridHeight, plane.data));
    }
    return w.bytes;
}

Pixels RenderedHalftone(const HalftonePage& page, const std::vector<Pixels>& patterns) {
    Pixels image(page.gridWidth * kCell, page.gridHeight * kCell);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            image.At(x, y) = patterns[page.gray[y / kCell * page.gridWidth + x / kCell]].At(
                x % kCell, y % kCell);
    return image;
}

struct HalftoneLayout {
    const char* name;
    Bytes bytes;
    std::vector<Pixels> pages; // the pages as drawn; empty where a page fails
};

// Three halftone pages of different sizes over pattern dictionaries.
std::vector<HalftoneLayout> HalftoneLayouts() {
    std::vector<Pixels> global = MakePatterns(10, 8), own = MakePatterns(30, 4);
    HalftonePage pages[3] = {RandomHalftonePage(1, 9, 5, 8), RandomHalftonePage(2, 12, 7, 8),
                             RandomHalftonePage(3, 5, 11, 8)};
    auto page = [&](FileBuilder& b, uint32_t n, uint8_t dictionary) {
        const HalftonePage& p = pages[n - 1];
        b.PageInfo(p.gridWidth * kCell, p.gridHeight * kCell, 0, n);
        b.Referring(SEGMENT_IMMEDIATE_HALFTONE, n, {dictionary}, MmrHalftoneRegion(p, 8));
        b.EndOfPage(n);
    };
    std::vector<HalftoneLayout> layouts;
    {
        FileBuilder b;
        b.Segment(SEGMENT_PATTERN_DICTIONARY, 0, MmrPatternDictionary(global));
        page(b, 1, 0), page(b, 2, 0), page(b, 3, 0);
        b.EndOfFile();
        layouts.push_back({"global pattern dictionary before the pages",
                           b.bytes(),
                           {RenderedHalftone(pages[0], global), RenderedHalftone(pages[1], global),
                            RenderedHalftone(pages[2], global)}});
    }
    // Page 1 over a dictionary of its own (4 patterns: gray values 0-3 of
    // its 8), the later pages over a global one after page 1, whole or cut.
    HalftonePage first = pages[0];
    for (uint32_t& g : first.gray) g %= 4;
    for (bool cut : {false, true}) {
        Bytes dictionary = MmrPatternDictionary(global);
        if (cut) dictionary.resize(dictionary.size() / 2);
        FileBuilder b;
        b.PageInfo(first.gridWidth * kCell, first.gridHeight * kCell, 0, 1);
        b.Segment(SEGMENT_PATTERN_DICTIONARY, 1, MmrPatternDictionary(own)); // segment 1
        b.Referring(SEGMENT_IMMEDIATE_HALFTONE, 1, {1}, MmrHalftoneRegion(first, 4));
        b.EndOfPage(1);
        b.Segment(SEGMENT_PATTERN_DICTIONARY, 0, dictionary); // segment 4
        page(b, 2, 4), page(b, 3, 4);
        b.EndOfFile();
        HalftoneLayout layout{cut ? "broken global pattern dictionary after page 1"
                                  : "global pattern dictionary after page 1",
                              b.bytes(),
                              {RenderedHalftone(first, own)}};
        if (!cut) {
            layout.pages.push_back(RenderedHalftone(pages[1], global));
            layout.pages.push_back(RenderedHalftone(pages[2], global));
        }
        layouts.push_back(layout);
    }
    return layouts;
}

TEST_F(PageSessionTest, GlobalPatternDictionariesLoadAsAlone) {
    for (const HalftoneLayout& layout : HalftoneLayouts()) {
        SCOPED_TRACE(layout.name);
        HostPageSource source{Write(layout.bytes), "", 0};
        for (uint32_t page : {1u, 2u, 3u}) {
            SCOPED_TRACE("page " + std::to_string(page));
            Loaded alone = LoadOne(source, page, nullptr);
            if (page > layout.pages.size()) {
                EXPECT_EQ(alone.result, FR_INVALID_FORMAT);
                continue;
            }
            ASSERT_EQ(alone.result, FR_SUCCESS) << alone.diagnosis.text;
            EXPECT_TRUE(PixelsOf(alone.image) == layout.pages[page - 1]);
        }
        ExpectSessionsMatchAlone(source, {1, 2, 3});
    }
}

// Decoding the pattern dictionary allocates its collective bitmap, its coded
// bytes and the MMR decoder's two change lists: a page that borrows it
// makes at least those calls fewer.
TEST_F(PageSessionTest, SharedPatternDictionaryIsDecodedOnce) {
    HostPageSource source{Write(HalftoneLayouts()[0].bytes), "", 0};
    auto callsOf = [&](uint32_t page, const HostPageSession& session) {
        KernelTestReset();
        EXPECT_EQ(LoadOne(source, page, &session).result, FR_SUCCESS);
        return KernelTestAllocationCalls();
    };
    HostPageSession first(Module(), source);
    uint64_t decoding = callsOf(2, first);
    HostPageSession session(Module(), source);
    callsOf(1, session);
    uint64_t borrowing = callsOf(2, session);
    EXPECT_GE(decoding, borrowing + 4);
    EXPECT_EQ(callsOf(2, session), borrowing);
    EXPECT_EQ(callsOf(2, first), borrowing);
    uint64_t third = callsOf(3, session);
    EXPECT_EQ(callsOf(3, first), third);
}

// Opens a session over the source, loads its pages in order and closes it;
// the first result other than FR_SUCCESS, or FR_SUCCESS.
int32_t LoadThroughSession(const HostPageSource& source, const std::vector<uint32_t>& pages) {
    HostPageSession session;
    int32_t result = session.Open(Module(), source);
    for (size_t i = 0; result == FR_SUCCESS && i < pages.size(); ++i)
        result = LoadOne(source, pages[i], &session).result;
    return result;
}

TEST_F(PageSessionTest, EveryAllocationFailsInTurn) {
    const struct {
        const char* name;
        HostPageSource source;
        uint64_t least; // allocation calls a load of the three pages makes at least
    } cases[] = {
        {"shared symbol dictionary",
         {SaveDocument(dir_, 3, nullptr), "", 0},
         3 * (uint64_t)kSharedGlyphs},
        {"shared pattern dictionary", {Write(HalftoneLayouts()[0].bytes), "", 0}, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KernelTestReset();
        ASSERT_EQ(LoadThroughSession(c.source, {1, 2, 3}), FR_SUCCESS);
        uint64_t calls = KernelTestAllocationCalls();
        ASSERT_GT(calls, c.least);
        for (uint64_t n = 1; n <= calls; ++n) {
            KernelTestReset();
            KernelTestFailAllocation(n);
            ASSERT_EQ(LoadThroughSession(c.source, {1, 2, 3}), FR_NO_MEMORY) << "allocation " << n;
            ASSERT_EQ(KernelLiveBlocks(), 0u) << "allocation " << n;
            ASSERT_EQ(KernelOpenFiles(), 0u) << "allocation " << n;
        }
    }
}

TEST_F(PageSessionTest, OpenFailuresLeaveNoSession) {
    HostPageSource document{SaveDocument(dir_, 2, nullptr), "", 0};
    const struct {
        const char* name;
        HostPageSource source;
        int32_t result;
    } cases[] = {
        {"no such file", {dir_.File("missing.jb2"), "", 0}, FR_FILE_OPEN},
        {"not JBIG2", {Write(Bytes(40, 'x')), "", 0}, FR_INVALID_FORMAT},
        {"no such globals file",
         {document.path, dir_.File("missing.jb2"), JBG2_EMBEDDED_STREAM},
         FR_FILE_OPEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostPageSession session;
        EXPECT_EQ(session.Open(Module(), c.source), c.result);
        EXPECT_EQ(session.get(), nullptr);
        EXPECT_EQ(KernelLiveBlocks(), 0u);
        EXPECT_EQ(KernelOpenFiles(), 0u);
    }
    PageSessionRequest request{};
    EXPECT_EQ(Module().openPageSession(&request), FR_NO_FILE);
    EXPECT_EQ(request.session, nullptr);
    Module().closePageSession(nullptr);
    // A stop requested before the session is open leaves none.
    Module().requestStop(1);
    HostPageSession stopped;
    EXPECT_EQ(stopped.Open(Module(), document), FR_INTERRUPTED);
    Module().requestStop(0);
    EXPECT_EQ(stopped.get(), nullptr);
    EXPECT_EQ(KernelLiveBlocks(), 0u);
    EXPECT_EQ(KernelOpenFiles(), 0u);
}

// A module without the session operations gives no session, and the pages
// load alone as before.
TEST_F(PageSessionTest, ModuleWithoutSessionsLoadsPagesAlone) {
    HostPageSource source{SaveDocument(dir_, 2, nullptr), "", 0};
    HostModule older = Module();
    older.openPageSession = nullptr;
    older.closePageSession = nullptr;
    HostPageSession session;
    EXPECT_EQ(session.Open(older, source), FR_UNSUPPORTED);
    ASSERT_EQ(session.get(), nullptr);
    for (uint32_t k = 0; k < 2; ++k) {
        HostImage page;
        ASSERT_EQ(HostLoadPage(older, source, k + 1, {}, &page, nullptr, nullptr, &session),
                  FR_SUCCESS);
        EXPECT_TRUE(page.SamePixels(DocumentPage(k)));
    }
}

} // namespace
