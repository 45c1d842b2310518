// fltSaveDocument through the host: multi-page files and embedded streams
// whose pages share a dictionary, read back page for page by the module
// and by jbig2dec; a page that cannot be read, every allocation and every
// written byte failing in turn, each leaving nothing behind.
#include "CliSupport.h"
#include "HostDocument.h"
#include "HostPages.h"
#include "jbg2/DocumentRecords.h"
#include "jbg2/FilterResults.h"

#include <memory>
#include <random>

namespace {

class DocumentSaveTest : public KernelCheckedTest {};

// A random 10 x 12 glyph, connected by a frame so it is one object.
std::vector<bool> Glyph(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<bool> bits(120);
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 10; ++x) bits[y * 10 + x] = x == 0 || y == 11 || random() % 3 == 0;
    return bits;
}

void Draw(HostImage& page, const std::vector<bool>& glyph, uint32_t left, uint32_t top) {
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 10; ++x)
            if (glyph[y * 10 + x]) page.Set(left + x, top + y, true);
}

// Page k of a document: five glyphs every page has, three copies of a glyph
// of its own, one glyph that occurs once in the document, and specks. Worn,
// the first common glyph and the second copy have a pixel flipped, and the
// third copy a column more on its right, as scans of one shape differ; the
// worn common glyph is the same on every page, a variant that recurs.
HostImage DocumentPage(uint32_t k, bool worn = false) {
    HostImage page;
    EXPECT_TRUE(page.Reset(200 + 8 * k, 90));
    uint32_t left = 2;
    for (uint32_t g = 0; g < 5; ++g, left += 14) Draw(page, Glyph(g), left, 4 + g % 2);
    if (worn) page.Set(2 + 4, 4 + 5, !page.Get(2 + 4, 4 + 5));
    for (uint32_t c = 0; c < 3; ++c, left += 14) {
        Draw(page, Glyph(100 + k), left, 30);
        if (worn && c == 1) page.Set(left + 5, 30 + 6, !page.Get(left + 5, 30 + 6));
        if (worn && c == 2) {
            for (uint32_t y = 0; y < 12; ++y)
                if (page.Get(left + 9, 30 + y)) page.Set(left + 10, 30 + y, true);
        }
    }
    Draw(page, Glyph(200 + k), 10, 60);
    page.Set(150, 70, true);
    page.Set(151 + k, 80, true);
    page.xResolution = page.yResolution = 300;
    return page;
}

HostDocument DocumentOf(const std::vector<HostImage>& pages, const HostSaveOptions& options,
                        std::vector<size_t>* asked = nullptr) {
    HostDocument document;
    document.pageCount = pages.size();
    document.options = options;
    document.page = [&pages, options, asked](size_t index, HostImage* image,
                                             HostSaveOptions* pageOptions, std::string* error) {
        if (asked != nullptr) asked->push_back(index);
        if (index >= pages.size()) {
            *error = "no such page";
            return false;
        }
        *image = pages[index];
        *pageOptions = options;
        return true;
    };
    return document;
}

// Saves document as the file at path, which must succeed.
void SaveDocumentFile(HostDocument* document, const std::string& path) {
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, ExistingFile::Replace, &error)) << error;
    ASSERT_EQ(HostSaveDocumentTo(Module(), document, &file, &error), FR_SUCCESS) << error;
    ASSERT_TRUE(file.Commit(&error)) << error;
}

std::vector<HostImage> Pages(uint32_t count, bool worn = false) {
    std::vector<HostImage> pages;
    for (uint32_t k = 0; k < count; ++k) pages.push_back(DocumentPage(k, worn));
    return pages;
}

HostSaveOptions RefinedText() {
    HostSaveOptions options = LosslessText();
    options.flagWord |= JBG2_SAVE_REFINE;
    return options;
}

HostSaveOptions WordText() {
    HostSaveOptions options = RefinedText();
    options.flagWord |= JBG2_SAVE_WORDS;
    return options;
}

// Page k of a document of words, lines of glyphs one column apart and words
// nine apart: "01234" 24 times on every page, "56789" sixteen times on
// page 1 only, "567" followed by a glyph of the page's own once, and on
// page 2 a "01" whose glyphs touch (one pixel bridges them: one object, no
// word).
HostImage WordPage(uint32_t k) {
    HostImage page;
    EXPECT_TRUE(page.Reset(300, 230));
    std::vector<std::vector<uint32_t>> words;
    for (int i = 0; i < 24; ++i) words.push_back({0, 1, 2, 3, 4});
    if (k == 1)
        for (int i = 0; i < 16; ++i) words.push_back({5, 6, 7, 8, 9});
    words.push_back({5, 6, 7, 10 + k});
    uint32_t left = 2, top = 4;
    for (const auto& word : words) {
        if (left + 11 * word.size() > 298) {
            left = 2;
            top += 18;
        }
        for (uint32_t g : word) {
            Draw(page, Glyph(300 + g), left, top);
            left += 11;
        }
        left += 8;
    }
    if (k == 2) {
        Draw(page, Glyph(300), 200, 210);
        Draw(page, Glyph(301), 211, 210);
        page.Set(210, 221, true);
    }
    page.xResolution = page.yResolution = 300;
    return page;
}

std::vector<HostImage> WordPages() {
    return {WordPage(0), WordPage(1), WordPage(2)};
}

// Every page decoded by the module and by jbig2dec equals the page saved.
void ExpectPagesRead(const std::string& path, const std::vector<HostImage>& pages) {
    HostPageSource source;
    source.path = path;
    HostFileDescription description;
    ASSERT_EQ(HostDescribeFile(Module(), source, &description, nullptr), FR_SUCCESS);
    ASSERT_EQ(description.pages.size(), pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
        HostImage page;
        ASSERT_EQ(
            HostLoadPage(Module(), source, (uint32_t)k + 1, HostLoadOptions{}, &page, nullptr),
            FR_SUCCESS)
            << "page " << k + 1;
        EXPECT_TRUE(page.SamePixels(pages[k])) << "page " << k + 1 << " through the module";
    }
    TempDir dir;
    CommandResult peer = RunProgram({"jbig2dec", "-t", "pbm", "-o", dir.File("peer.pbm"), path});
    ASSERT_EQ(peer.status, 0) << peer.err;
    std::vector<HostImage> read = ReadImages(dir.File("peer.pbm"));
    ASSERT_EQ(read.size(), pages.size());
    for (size_t k = 0; k < pages.size(); ++k)
        EXPECT_TRUE(read[k].SamePixels(pages[k])) << "page " << k + 1 << " through jbig2dec";
}

// Each page's embedded stream decodes to its page, with the shared stream
// (when there is one), through the module and through jbig2dec.
void ExpectStreamsRead(const std::vector<HostImage>& pages, const std::vector<uint8_t>& shared,
                       const std::vector<std::vector<uint8_t>>& streams) {
    ASSERT_EQ(streams.size(), pages.size());
    TempDir dir;
    WriteFileBytes(dir.File("shared.jb2"), shared);
    for (size_t k = 0; k < pages.size(); ++k) {
        HostImage page;
        std::string error;
        ASSERT_EQ(HostLoadEmbedded(Module(), shared, streams[k], &page, &error), FR_SUCCESS)
            << error;
        EXPECT_TRUE(page.SamePixels(pages[k])) << "page " << k + 1;
        WriteFileBytes(dir.File("page.jb2"), streams[k]);
        std::vector<std::string> command = {"jbig2dec", "-t", "pbm",
                                            "-e",       "-o", dir.File("peer.pbm")};
        if (!shared.empty()) command.push_back(dir.File("shared.jb2"));
        command.push_back(dir.File("page.jb2"));
        CommandResult peer = RunProgram(command);
        ASSERT_EQ(peer.status, 0) << peer.err;
        std::vector<HostImage> read = ReadImages(dir.File("peer.pbm"));
        ASSERT_EQ(read.size(), 1u);
        EXPECT_TRUE(read[0].SamePixels(pages[k])) << "page " << k + 1 << " through jbig2dec";
    }
}

TEST_F(DocumentSaveTest, PagesShareADictionaryAndReadBackExactly) {
    std::vector<HostImage> pages = Pages(3);
    const struct {
        const char* name;
        HostSaveOptions options;
        uint32_t shared;
    } cases[] = {
        {"lossless text", LosslessText(), 5},
        {"generic", HostSaveOptions{}, 0},
        {"lossless text, singletons kept",
         [] {
             HostSaveOptions o = LosslessText();
             o.extractionFlags = EXTRACT_RETAIN_SINGLETONS;
             return o;
         }(),
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<size_t> asked;
        HostDocument document = DocumentOf(pages, c.options, &asked);
        ASSERT_NO_FATAL_FAILURE(SaveDocumentFile(&document, dir.File("doc.jb2")));
        EXPECT_EQ(document.sharedSymbols, c.shared);
        bool text = (c.options.flagWord & SAVE_TEXT_MODE) != 0;
        // Text mode reads every page twice, each time in page order.
        std::vector<size_t> order = {0, 1, 2};
        if (text) order = {0, 1, 2, 0, 1, 2};
        EXPECT_EQ(asked, order);
        ExpectPagesRead(dir.File("doc.jb2"), pages);
    }
}

// Worn copies of a shape are coded as refinements of its class (every page
// has a worn copy of its own glyph and a wider one), a worn variant that
// recurs takes a class of its own, and the pages still read back exactly.
TEST_F(DocumentSaveTest, RefinedTextReadsBackExactly) {
    std::vector<HostImage> pages = Pages(3, true);
    for (bool refined : {false, true}) {
        SCOPED_TRACE(refined ? "refined" : "not refined");
        TempDir dir;
        HostDocument document = DocumentOf(pages, refined ? RefinedText() : LosslessText());
        ASSERT_NO_FATAL_FAILURE(SaveDocumentFile(&document, dir.File("doc.jb2")));
        ExpectPagesRead(dir.File("doc.jb2"), pages);
        HostPageSource source;
        source.path = dir.File("doc.jb2");
        HostFileDescription description;
        ASSERT_EQ(HostDescribeFile(Module(), source, &description, nullptr), FR_SUCCESS);
        for (const PageDescription& page : description.pages)
            EXPECT_EQ((page.features & JBG2_FEATURE_REFINEMENT) != 0, refined);
    }
}

// Recurring words become symbols of word dictionaries, the shared one
// and page 1's own (refined and aggregated symbols): every page still reads
// back exactly, through the module and jbig2dec, in a file and as embedded
// streams, and the file is smaller than with a symbol per glyph.
TEST_F(DocumentSaveTest, RecurringWordsReadBackExactly) {
    std::vector<HostImage> pages = WordPages();
    TempDir dir;
    size_t sizes[2] = {0, 0};
    for (bool words : {false, true}) {
        SCOPED_TRACE(words ? "words" : "glyphs");
        OutputFile file;
        std::string error;
        std::string path = dir.File(words ? "words.jb2" : "glyphs.jb2");
        ASSERT_TRUE(file.Open(path, ExistingFile::Replace, &error)) << error;
        HostDocument document = DocumentOf(pages, words ? WordText() : RefinedText());
        ASSERT_EQ(HostSaveDocumentTo(Module(), &document, &file, &error), FR_SUCCESS) << error;
        ASSERT_TRUE(file.Commit(&error)) << error;
        ExpectPagesRead(path, pages);
        sizes[words] = ReadFileBytes(path).size();
        HostPageSource source;
        source.path = path;
        HostFileDescription description;
        ASSERT_EQ(HostDescribeFile(Module(), source, &description, nullptr), FR_SUCCESS);
        for (size_t k = 0; k < pages.size(); ++k)
            EXPECT_EQ((description.pages[k].features & JBG2_FEATURE_REFINEMENT) != 0, words)
                << "page " << k + 1;
    }
    EXPECT_LT(sizes[1], sizes[0]);

    HostDocument document = DocumentOf(pages, WordText());
    std::vector<uint8_t> shared;
    std::vector<std::vector<uint8_t>> streams;
    std::string error;
    HostPageStreamFn take = [&](size_t, std::vector<uint8_t>&& stream, std::string*) {
        streams.push_back(std::move(stream));
        return true;
    };
    ASSERT_EQ(HostSaveDocumentStreams(Module(), &document, &shared, take, &error), FR_SUCCESS)
        << error;
    ExpectStreamsRead(pages, shared, streams);
}

// Page k of a document of worn copies: one copy of a glyph at another
// place on every page, with pixels of its outline's right side flipped
// (none when worn is false): three on the first page, apart, and one on
// each later page, in another row every time.
HostImage WornCopyPage(uint32_t k, bool worn) {
    static const char* const glyph[] = {
        "#########.", "##.....##.", "##......##", "##......##", "##.....##.",
        "########..", "##....##..", "##.....##.", "##......##", "##......##",
    };
    // The flips by their index i: the pixel of row 1 + i, column 9 or 8.
    static const std::vector<uint32_t> flips[] = {{0, 3, 6}, {1}, {2}, {4}, {5}};
    HostImage page;
    EXPECT_TRUE(page.Reset(60, 30));
    uint32_t left = 4 + 3 * k, top = 5 + k;
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 10; ++x)
            if (glyph[y][x] == '#') page.Set(left + x, top + y, true);
    for (uint32_t i : worn ? flips[k] : std::vector<uint32_t>{}) {
        uint32_t x = left + (i % 2 == 0 ? 9 : 8), y = top + 1 + i;
        page.Set(x, y, !page.Get(x, y));
    }
    page.xResolution = page.yResolution = 300;
    return page;
}

// A glyph whose copies, one a page, have pixels of their own flipped is
// stored as the copies agree, over the pages: without loss every page
// reads back exactly; lossy, each copy's pixels are dropped against that
// glyph, so every page reads back with the clean glyph, which none holds
// (drawn as the first page's copy, every page would keep its three pixels).
TEST_F(DocumentSaveTest, WornCopiesOverThePagesTakeTheirMajority) {
    std::vector<HostImage> worn, clean;
    for (uint32_t k = 0; k < 5; ++k) {
        worn.push_back(WornCopyPage(k, true));
        clean.push_back(WornCopyPage(k, false));
        EXPECT_FALSE(worn[k].SamePixels(clean[k]));
    }
    HostSaveOptions lossy = RefinedText();
    lossy.diffMinPixels = 1;
    lossy.noiseSize = 1;
    const struct {
        const char* name;
        HostSaveOptions options;
        const std::vector<HostImage>& read;
    } cases[] = {{"lossless", RefinedText(), worn}, {"lossy", lossy, clean}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        HostDocument document = DocumentOf(worn, c.options);
        ASSERT_NO_FATAL_FAILURE(SaveDocumentFile(&document, dir.File("doc.jb2")));
        EXPECT_EQ(document.sharedSymbols, 1u);
        ExpectPagesRead(dir.File("doc.jb2"), c.read);
    }
}

// One stream per page and one of the shared dictionary, as a PDF holds
// them: each page decodes with the shared stream through the module and
// through jbig2dec; a document of one page shares nothing.
TEST_F(DocumentSaveTest, EmbeddedStreamsWithTheirSharedSegments) {
    for (uint32_t count : {3u, 1u}) {
        SCOPED_TRACE(std::to_string(count) + " pages");
        std::vector<HostImage> pages = Pages(count);
        HostDocument document = DocumentOf(pages, LosslessText());
        std::vector<uint8_t> shared;
        std::vector<std::vector<uint8_t>> streams;
        std::string error;
        HostPageStreamFn take = [&](size_t index, std::vector<uint8_t>&& stream, std::string*) {
            EXPECT_EQ(index, streams.size());
            EXPECT_EQ(shared.empty(), count == 1) << "the shared stream comes first";
            streams.push_back(std::move(stream));
            return true;
        };
        ASSERT_EQ(HostSaveDocumentStreams(Module(), &document, &shared, take, &error), FR_SUCCESS)
            << error;
        ExpectStreamsRead(pages, shared, streams);
    }
}

TEST_F(DocumentSaveTest, APageThatCannotBeReadStopsTheSave) {
    std::vector<HostImage> pages = Pages(3);
    TempDir dir;
    WriteFileBytes(dir.File("doc.jb2"), Bytes(100, 0x55));
    for (bool text : {true, false}) {
        HostSaveOptions options = text ? LosslessText() : HostSaveOptions{};
        HostDocument document = DocumentOf(pages, options);
        HostDocumentPageFn serve = document.page;
        document.page = [serve](size_t index, HostImage* image, HostSaveOptions* o,
                                std::string* error) {
            if (index == 1) {
                *error = "page 2 is unreadable";
                return false;
            }
            return serve(index, image, o, error);
        };
        OutputFile file;
        std::string error;
        ASSERT_TRUE(file.Open(dir.File("doc.jb2"), ExistingFile::Replace, &error)) << error;
        EXPECT_EQ(HostSaveDocumentTo(Module(), &document, &file, &error), FR_FILE_READ);
        EXPECT_EQ(error, "page 2 is unreadable");
        EXPECT_EQ(document.failedPage, 1u);
        EXPECT_EQ(ReadFileBytes(dir.File("doc.jb2")), Bytes(100, 0x55));
        EXPECT_EQ(FilesIn(dir.path()), 1u);
    }
}

// A page that comes back another size the second time is not coded from
// what the first reading left.
TEST_F(DocumentSaveTest, APageThatChangesSizeBetweenItsReadingsIsRefused) {
    std::vector<HostImage> pages = Pages(3);
    HostImage smaller = MakeImage(40, 20, [](uint32_t x, uint32_t y) { return x == y; });
    HostDocument document = DocumentOf(pages, LosslessText());
    HostDocumentPageFn serve = document.page;
    auto readings = std::make_shared<int>(0);
    document.page = [serve, smaller, readings](size_t index, HostImage* image, HostSaveOptions* o,
                                               std::string* error) {
        if (!serve(index, image, o, error)) return false;
        if (index == 2 && ++*readings == 2) *image = smaller;
        return true;
    };
    TempDir dir;
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(dir.File("doc.jb2"), ExistingFile::Replace, &error)) << error;
    EXPECT_EQ(HostSaveDocumentTo(Module(), &document, &file, &error), FR_INVALID_PARAMETER);
    EXPECT_EQ(document.failedPage, 2u);
    EXPECT_EQ(FilesIn(dir.path()), 0u);
}

// Fails the 1st, 2nd, ... allocation, then the 0th, 1st, ... written byte,
// until the save succeeds: each failure is reported, releases everything
// and leaves the old file as it was. Text mode with drops, and generic mode
// cleaning its specks.
TEST_F(DocumentSaveTest, EveryAllocationAndEveryWrittenByteFailsInTurn) {
    std::vector<HostImage> worn = Pages(3, true);
    std::vector<HostImage> wordPages = WordPages();
    std::vector<HostImage> copies;
    for (uint32_t k = 0; k < 5; ++k) copies.push_back(WornCopyPage(k, true));
    HostSaveOptions text = LosslessText();
    text.diffMinPixels = 1;
    text.noiseSize = 1;
    HostSaveOptions refined = RefinedText();
    HostSaveOptions lossyRefined = RefinedText();
    lossyRefined.diffMinPixels = 1;
    lossyRefined.noiseSize = 1;
    HostSaveOptions generic;
    generic.noiseSize = 1;
    const Bytes old(300, 0x66);
    TempDir dir;
    std::string path = dir.File("doc.jb2");
    const struct {
        HostSaveOptions options;
        bool writes;
        const std::vector<HostImage>& pages;
    } cases[] = {{text, false, worn},
                 {text, true, worn},
                 {refined, false, worn},
                 {refined, true, worn},
                 {lossyRefined, false, worn},
                 {lossyRefined, false, copies},
                 {WordText(), false, wordPages},
                 {WordText(), true, wordPages},
                 {generic, false, worn}};
    for (const auto& c : cases) {
        const HostSaveOptions& options = c.options;
        bool writes = c.writes;
        const std::vector<HostImage>& pages = c.pages;
        bool isText = (options.flagWord & SAVE_TEXT_MODE) != 0;
        SCOPED_TRACE(::testing::Message()
                     << (writes ? "writes" : "allocations") << (isText ? " text" : " generic")
                     << ((options.flagWord & JBG2_SAVE_REFINE) ? ", refined" : "")
                     << ((options.flagWord & JBG2_SAVE_WORDS) ? ", words" : ""));
        uint64_t n = writes ? 0 : 1;
        for (;; ++n) {
            WriteFileBytes(path, old);
            if (writes) {
                KernelTestShortWriteAfter((int64_t)n);
            } else {
                KernelTestFailAllocation(n);
            }
            HostDocument document = DocumentOf(pages, options);
            OutputFile file;
            std::string error;
            int32_t result = FR_FILE_CREATE;
            if (file.Open(path, ExistingFile::Replace, &error)) {
                result = HostSaveDocumentTo(Module(), &document, &file, &error);
                if (result == FR_SUCCESS && !file.Commit(&error)) result = FR_FILE_CREATE;
            }
            uint64_t calls = KernelTestAllocationCalls();
            KernelTestReset();
            ASSERT_EQ(KernelLiveBlocks(), 0u) << n;
            ASSERT_EQ(KernelOpenFiles(), 0u) << n;
            ASSERT_EQ(FilesIn(dir.path()), 1u) << n;
            if (result == FR_SUCCESS) {
                EXPECT_TRUE(writes || calls < n);
                break;
            }
            ASSERT_EQ(result, writes ? FR_FILE_WRITE : FR_NO_MEMORY) << n;
            ASSERT_EQ(ReadFileBytes(path), old) << n;
        }
        EXPECT_GT(n, writes ? 500u : isText ? 30u : 6u) << "chances to fail";
    }
}

} // namespace
