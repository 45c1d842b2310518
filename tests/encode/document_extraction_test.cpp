// A document's pages scanned from packed rows into one class store, and
// their residues made from the rows read again, against the working-image
// path (ExtractPageSymbols, MakeResidue) on a store of its own: the same
// classes and tallies, occurrences, drops and residues, page after page;
// a failing read or allocation hands out nothing and leaves nothing live.
#include "TextSupport.h"

#include "encode/SaveDriver.h"

#include <cstring>
#include <random>
#include <tuple>
#include <vector>

namespace {

class DocumentExtractionTest : public KernelCheckedTest {};

// Handed to KernelFree together with the line number when KeptPage gives its arrays back.
constexpr wchar_t kTag[] = L"tests/encode/document_extraction_test";

// A random glyph of 9 x 11 pixels, one object thanks to its left column.
std::vector<std::string> Glyph(uint32_t seed) {
    // The output of mt19937 is fixed by the standard, so equal seeds give equal glyphs: Glyph(0)
    // to Glyph(5) come out the same on each page, and the pages can share classes.
    std::mt19937 random(seed);
    std::vector<std::string> art(11, std::string(9, '.'));
    // Column 0 is black without a draw, so a row takes 8 random numbers, and each of its other
    // pixels is black about one time in three.
    for (uint32_t y = 0; y < 11; ++y)
        for (uint32_t x = 0; x < 9; ++x)
            if (x == 0 || random() % 3 == 0) art[y][x] = '#';
    return art;
}

// Page k: glyphs every page has (some worn by a pixel, for the difference
// clean-up), three copies of a glyph of its own, a glyph the document has
// once, specks, and a dithered patch whose dots are texture.
WorkImage DocumentPage(uint32_t k) {
    // Widths are 203, 216 and 229 for k = 0, 1, 2, so packed rows end inside a byte on two pages
    // and on a byte border on page 1.
    WorkImage page(203 + 13 * k, 97);
    std::mt19937 random(40 + k);
    uint32_t left = 3;
    // A step of 13 leaves 4 white columns between glyphs 9 wide. The shared six start at columns 3
    // to 68, and left goes on to 81 for the copies below.
    for (uint32_t g = 0; g < 6; ++g, left += 13) {
        std::vector<std::string> glyph = Glyph(g);
        // XOR with '#' ^ '.' turns either character into the other, so one pixel flips. It lies in
        // rows 2 to 9 and columns 1 to 7, which spares the left column. Page 0 wears glyphs 0 and
        // 3, page 1 glyphs 2 and 5, page 2 glyphs 1 and 4, so each shared glyph is worn on one
        // page and intact on two.
        if ((g + k) % 3 == 0) glyph[2 + random() % 8][1 + random() % 7] ^= '#' ^ '.';
        DrawArt(page, left, 3 + g % 3, glyph);
    }
    for (uint32_t c = 0; c < 3; ++c, left += 13) DrawArt(page, left, 25, Glyph(100 + k));
    DrawArt(page, 7, 45, Glyph(200 + k));
    // Rows 40 to 44 lie between the three copies, which end at row 35, and the lone glyph, which
    // starts at row 45.
    for (uint32_t s = 0; s < 6; ++s) page.Set(random() % page.width(), 40 + random() % 5, true);
    // The condition holds where x % 5 equals y % 5: row 60 is black at 30, 35, 40 and so on, row
    // 61 at 31, 36, 41. That makes 12 dots in each row of the 60 x 32 patch.
    for (uint32_t y = 60; y < 92; ++y)
        for (uint32_t x = 30; x < 90; ++x) page.Set(x, y, (x * 7 + y * 3) % 5 == 0);
    return page;
}

ExtractionSettings SettingsFor(const WorkImage& page, uint32_t noise, uint32_t diffMin,
                               uint32_t flags) {
    ExtractionSettings settings = GlyphPageSettings(page, noise, diffMin);
    settings.flags = flags;
    return settings;
}

// The runs of 0 marks, row by row, as the packed scan lists its drops.
std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> MarkRuns(const WorkImage& marks) {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> runs;
    for (uint32_t y = 0; y < marks.height(); ++y) {
        // The loop has no step of its own: a white pixel moves x by one, and a run moves it to the
        // run's end.
        for (uint32_t x = 0; x < marks.width();) {
            if (!marks.Black(x, y)) {
                ++x;
                continue;
            }
            uint32_t end = x;
            while (end < marks.width() && marks.Black(end, y)) ++end;
            // Black pixels 2, 3 and 4 of row 7 give (7, 2, 3). The order row, start, length is the
            // one the test builds from each DropRun.
            runs.emplace_back(y, x, end - x);
            x = end;
        }
    }
    return runs;
}

// Classes are compared index by index, so both paths must also have added them in the same order.
// A failed ASSERT leaves only this helper; the calling test goes on.
void ExpectSameStores(const SymbolClassStore& a, const SymbolClassStore& b) {
    ASSERT_EQ(a.count, b.count);
    for (uint32_t k = 0; k < a.count; ++k) {
        const StoredClass &x = a.classes[k], &y = b.classes[k];
        ASSERT_EQ(std::tuple(x.width, x.height, x.occurrences, x.pages),
                  std::tuple(y.width, y.height, y.occurrences, y.pages))
            << "class " << k;
        for (int32_t r = 0; r < x.height; ++r) {
            const uint64_t* rowA = ClassBits(&a, k) + (size_t)r * x.wordsPerRow;
            // Each store steps by its own wordsPerRow, which is not compared, and only the pixels
            // inside the width are. The sizes were found equal above, so the same r and c are in
            // range for both.
            const uint64_t* rowB = ClassBits(&b, k) + (size_t)r * y.wordsPerRow;
            for (int32_t c = 0; c < x.width; ++c)
                ASSERT_EQ(ClassPixel(rowA, c), ClassPixel(rowB, c)) << "class " << k;
        }
    }
}

// What both paths keep of a page between the passes.
struct KeptPage {
    ClassInstance* occurrences = nullptr;
    uint32_t count = 0;
    DropRun* runs = nullptr;
    uint32_t runCount = 0;
    // Also runs for slots that were never filled or whose call failed, with the pointers still
    // null. A copied KeptPage would free the same arrays twice, so it must stay where it was made.
    ~KeptPage() {
        KernelFree(occurrences, __LINE__, kTag);
        KernelFree(runs, __LINE__, kTag);
    }
};

TEST_F(DocumentExtractionTest, PagesFromRowsMatchTheWorkingImagePath) {
    std::vector<WorkImage> pages;
    for (uint32_t k = 0; k < 3; ++k) pages.push_back(DocumentPage(k));
    // Noise size, smallest difference and flags: one round without any clean-up, then noise alone,
    // then noise and difference together with singletons dropped and retained.
    for (auto [noise, diffMin, flags] : {std::tuple{0u, 0u, 0u},
                                         {4u, 0u, kRetainSingletons},
                                         {2u, 3u, 0u},
                                         {2u, 3u, kRetainSingletons}}) {
        SCOPED_TRACE(::testing::Message() << noise << " " << diffMin << " " << flags);
        // Each path fills its own store over all three pages, so later pages are matched against
        // classes that earlier ones added.
        SymbolClassStore bytes, packed;
        ClassStoreInit(&bytes);
        ClassStoreInit(&packed);
        std::vector<WorkImage> marks;
        // Page k uses slot 2k for the working-image path and 2k + 1 for the path from rows, so
        // page 1 has slots 2 and 3. The full size is set here, so the vector never grows and moves
        // its elements.
        std::vector<KeptPage> kept(2 * pages.size());
        uint64_t dropped = 0;
        for (uint32_t k = 0; k < pages.size(); ++k) {
            WorkImage& page = pages[k];
            ExtractionSettings settings = SettingsFor(page, noise, diffMin, flags);
            TextureMap texture{};
            if (noise != 0 || diffMin != 0) {
                ASSERT_EQ(FindTexture(&page.image, 1.0, &texture), FR_SUCCESS);
                settings.texture = &texture;
            }
            marks.emplace_back(page.width(), page.height());
            KeptPage &plain = kept[2 * k], &fast = kept[2 * k + 1];
            ASSERT_EQ(ExtractPageSymbols(&page.image, &marks.back().image, &settings, &bytes, k + 1,
                                         &plain.occurrences, &plain.count, nullptr, nullptr),
                      FR_SUCCESS);
            // The map serves the working-image path only: it is gone before the scan from rows,
            // which instead takes the same 1.0 that FindTexture was given.
            TextureMapRelease(&texture);
            RowsOfPage rows(page);
            ASSERT_EQ(ExtractPageSymbolsFromRows(&rows.rows, 1.0, &settings, &packed, k + 1,
                                                 &fast.occurrences, &fast.count, &fast.runs,
                                                 &fast.runCount),
                      FR_SUCCESS);
            EXPECT_EQ(rows.reads, (int)page.height()) << "the page is read once";
            ASSERT_EQ(fast.count, plain.count) << "page " << k;
            for (uint32_t i = 0; i < plain.count; ++i) {
                const ClassInstance &a = plain.occurrences[i], &b = fast.occurrences[i];
                ASSERT_EQ(
                    std::tuple(a.classIndex, a.rect.left, a.rect.top, a.rect.right, a.rect.bottom),
                    std::tuple(b.classIndex, b.rect.left, b.rect.top, b.rect.right, b.rect.bottom))
                    << "page " << k << " occurrence " << i;
            }
            // The vectors are compared in order, so the scan must list its runs by row and then
            // from left to right. This has to happen in the first pass, while the marks still hold
            // the drops.
            std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> runs;
            for (uint32_t i = 0; i < fast.runCount; ++i)
                runs.emplace_back(fast.runs[i].y, fast.runs[i].x, fast.runs[i].length);
            EXPECT_EQ(runs, MarkRuns(marks.back())) << "page " << k;
            dropped += runs.size();
        }
        ExpectSameStores(bytes, packed);
        // Without this check the comparison of runs could pass on empty lists alone.
        if (noise != 0) {
            EXPECT_GT(dropped, 0u) << "the pages have drops";
        }
        // The second pass, page by page on the finished stores.
        bool retain = flags == kRetainSingletons;
        for (uint32_t k = 0; k < pages.size(); ++k) {
            KeptPage &plain = kept[2 * k], &fast = kept[2 * k + 1];
            // The returned count replaces the old one, so only that many entries at the front of
            // the array go on to the residue.
            plain.count = KeepDrawnOccurrences(&bytes, plain.occurrences, plain.count, retain);
            fast.count = KeepDrawnOccurrences(&packed, fast.occurrences, fast.count, retain);
            // The marks go in holding the page's drops and are read below as the finished residue,
            // the reference for the packed one.
            MakeResidue(&pages[k].image, &marks[k].image, nullptr, &bytes, plain.occurrences,
                        plain.count);
            RowsOfPage rows(pages[k]);
            PackedImage residue{};
            ASSERT_EQ(MakeResidueFromRows(&rows.rows, &packed, fast.occurrences, fast.count,
                                          fast.runs, fast.runCount, &residue),
                      FR_SUCCESS);
            for (uint32_t y = 0; y < residue.height; ++y) {
                const uint8_t* row = residue.bits + (size_t)y * residue.stride;
                for (uint32_t x = 0; x < residue.width; ++x)
                    ASSERT_EQ(PackedPixel(row, x) != 0, marks[k].Black(x, y))
                        << "page " << k << " at " << x << "," << y;
                // Page 0 is 203 wide, so its rows take at least 26 bytes, and bits 203 to 207 and
                // any after them must be 0.
                for (uint32_t x = residue.width; x < 8 * (uint32_t)residue.stride; ++x)
                    ASSERT_EQ(PackedPixel(row, x), 0u) << "bits past the width";
            }
            PackedImageRelease(&residue);
        }
        ClassStoreRelease(&bytes);
        ClassStoreRelease(&packed);
    }
}

// A read failing anywhere, or any allocation, ends the scan or the residue
// with its failure and nothing handed out; classes added before stay in
// the store, which releases them. A run off the page is refused.
TEST_F(DocumentExtractionTest, FailuresHandOutNothing) {
    WorkImage page = DocumentPage(1);
    ExtractionSettings settings = SettingsFor(page, 2, 3, 0);
    // The scan below runs in both rounds, because the residue round needs its occurrences and runs
    // as input.
    for (bool residue : {false, true}) {
        SCOPED_TRACE(residue ? "residue" : "scan");
        SymbolClassStore store;
        ClassStoreInit(&store);
        KeptPage scanned;
        RowsOfPage first(page);
        ASSERT_EQ(ExtractPageSymbolsFromRows(&first.rows, 1.0, &settings, &store, 1,
                                             &scanned.occurrences, &scanned.count, &scanned.runs,
                                             &scanned.runCount),
                  FR_SUCCESS);
        ASSERT_GT(scanned.runCount, 0u);
        // Wraps the two calls so that the same failures can be tried on either. The repeated scan
        // counts as page 2, as page 1 is already in the store.
        auto run = [&](RowsOfPage& rows, KeptPage& out, PackedImage& bits) {
            if (residue)
                return MakeResidueFromRows(&rows.rows, &store, scanned.occurrences, scanned.count,
                                           scanned.runs, scanned.runCount, &bits);
            return ExtractPageSymbolsFromRows(&rows.rows, 1.0, &settings, &store, 2,
                                              &out.occurrences, &out.count, &out.runs,
                                              &out.runCount);
        };
        // Checks the outputs of both calls whichever one ran; the one not in use passes because it
        // started out empty.
        auto expectNothing = [&](const KeptPage& out, const PackedImage& bits) {
            EXPECT_EQ(out.occurrences, nullptr);
            EXPECT_EQ(out.runs, nullptr);
            EXPECT_EQ(out.count + out.runCount, 0u);
            EXPECT_EQ(bits.bits, nullptr);
        };
        // The first row, one in the middle and the last of the 97.
        for (int failAt : {0, 40, (int)page.height() - 1}) {
            RowsOfPage rows(page);
            rows.failAt = failAt;
            KeptPage out;
            PackedImage bits{};
            EXPECT_EQ(run(rows, out, bits), -77) << "read " << failAt;
            expectNothing(out, bits);
        }
        bool succeeded = false;
        // Makes the first allocation fail, then the second, and so on, until a run succeeds
        // because it needs fewer than that. The bound of 300 ends the loop if none does, and the
        // check after it then fails.
        for (uint64_t failing = 1; !succeeded && failing < 300; ++failing) {
            SCOPED_TRACE(failing);
            RowsOfPage rows(page);
            KeptPage out;
            PackedImage bits{};
            // Set after the reader and the outputs are made and reset straight after the call, so
            // that only the call itself meets the failure.
            KernelTestFailAllocation(failing);
            FilterResult result = run(rows, out, bits);
            KernelTestReset();
            succeeded = result == FR_SUCCESS;
            if (!succeeded) {
                EXPECT_EQ(result, FR_NO_MEMORY);
                expectNothing(out, bits);
            }
            PackedImageRelease(&bits);
        }
        EXPECT_TRUE(succeeded);
        ClassStoreRelease(&store);
    }
    SymbolClassStore store;
    ClassStoreInit(&store);
    // On this page of 216 x 97 the first run lies in row 97, one below the last; the second covers
    // columns 214 to 216, one too many; the third is empty but starts at 217, past the edge.
    for (DropRun off : {DropRun{page.height(), 0, 1}, DropRun{0, page.width() - 2, 3},
                        DropRun{5, page.width() + 1, 0}}) {
        RowsOfPage rows(page);
        PackedImage bits{};
        // With no occurrences and an empty store, the run is the only thing left to refuse.
        EXPECT_EQ(MakeResidueFromRows(&rows.rows, &store, nullptr, 0, &off, 1, &bits),
                  FR_INVALID_PARAMETER);
        EXPECT_EQ(bits.bits, nullptr);
    }
    ClassStoreRelease(&store);
}

// The generic mode's clean-up on a packed page erases what the working
// image's erases, specks of the dithered patch kept.
TEST_F(DocumentExtractionTest, PackedGenericCleanUpMatchesTheWorkingImage) {
    for (uint32_t k = 0; k < 3; ++k) {
        WorkImage page = DocumentPage(k);
        Bytes before = page.Ink();
        PackedImage packed{};
        ASSERT_EQ(PackedImageAllocate(&packed, page.width(), page.height()), FR_SUCCESS);
        for (uint32_t y = 0; y < page.height(); ++y)
            PackBlackRow(page.image.rows[y], page.width(), packed.bits + (size_t)y * packed.stride);
        // Both images are cleaned in place, so each size works on what the smaller ones left, and
        // a difference at one size carries on into the next.
        for (uint32_t noise : {0u, 1u, 3u}) {
            ASSERT_EQ(CleanGenericPage(&page.image, noise, 1.0), FR_SUCCESS);
            ASSERT_EQ(CleanGenericPagePacked(&packed, noise, 1.0), FR_SUCCESS);
            Bytes after = page.Ink();
            // Compared with the ink from before the first clean-up, so it shows that the rounds
            // together erased something.
            if (noise == 3) {
                EXPECT_NE(after, before) << "specks erased";
            }
            for (uint32_t y = 0; y < page.height(); ++y)
                for (uint32_t x = 0; x < page.width(); ++x)
                    ASSERT_EQ(PackedPixel(packed.bits + (size_t)y * packed.stride, x) != 0,
                              after[(size_t)y * page.width() + x] != 0)
                        << noise << " at " << x << "," << y;
        }
        PackedImageRelease(&packed);
    }
}

} // namespace
