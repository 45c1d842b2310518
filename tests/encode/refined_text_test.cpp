// Refinement-coded text: text regions whose instances are coded as
// refinements of their symbols, written by the module and read back by the
// module and by jbig2dec; the refinement of a page's occurrences (which
// moves residue pixels into them and never changes the page); and saves in
// text mode with refinement, single pages and documents, exact without
// loss and decoding to the same page as without refinement when lossy.
#include "LoadSupport.h"
#include "SaveSupport.h"
#include "TextSupport.h"

#include "KernelTesting.h"
#include "encode/ClassMajority.h"
#include "encode/OccurrenceRefinement.h"
#include "jbg2/DocumentRecords.h"

#include <algorithm>
#include <random>

namespace {

class RefinedTextTest : public KernelCheckedTest {};

// A bitmap as rows of 64-bit words (pixel x in bit x % 64 of word x / 64).
std::vector<uint64_t> Words(const Pixels& bitmap) {
    uint32_t perRow = (bitmap.width + 63) / 64;
    std::vector<uint64_t> words((size_t)perRow * bitmap.height);
    for (uint32_t y = 0; y < bitmap.height; ++y)
        for (uint32_t x = 0; x < bitmap.width; ++x)
            if (bitmap.At(x, y)) words[(size_t)y * perRow + x / 64] |= (uint64_t)1 << (x % 64);
    return words;
}

// A symbol's pixels changed a little: a few pixels flipped, resized by
// (dw, dh) with the symbol shifted by (sx, sy) inside it.
Pixels Changed(const Pixels& symbol, uint32_t seed, int32_t dw, int32_t dh, int32_t sx,
               int32_t sy) {
    std::mt19937 random(seed);
    Pixels out((uint32_t)((int32_t)symbol.width + dw), (uint32_t)((int32_t)symbol.height + dh));
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            int32_t fx = (int32_t)x - sx, fy = (int32_t)y - sy;
            bool inside =
                fx >= 0 && fy >= 0 && fx < (int32_t)symbol.width && fy < (int32_t)symbol.height;
            out.At(x, y) = inside ? symbol.At((uint32_t)fx, (uint32_t)fy) : 0;
            if (random() % 9 == 0) out.At(x, y) ^= 1;
        }
    }
    return out;
}

TEST_F(RefinedTextTest, RefinedInstancesDecodeExactlyInBothLayoutsAndTemplates) {
    TempDir dir;
    Pixels symbols[2] = {RandomPixels(1, 9, 11, 40), RandomPixels(2, 13, 7, 40)};
    std::vector<int32_t> widths[2] = {{9}, {13}};
    std::vector<uint8_t*> bitmaps[2] = {{symbols[0].data.data()}, {symbols[1].data.data()}};
    HeightClass classes[2] = {{11, widths[0].data(), 1, bitmaps[0].data()},
                              {7, widths[1].data(), 1, bitmaps[1].data()}};
    SymbolDictionaryInput dictionary{};
    dictionary.heightClasses = classes;
    dictionary.heightClassCount = 2;
    dictionary.sdTemplate = 0;
    const int8_t at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    for (int i = 0; i < 8; ++i) dictionary.atBytes[i] = at[i];

    // (symbol, x, y, refined, rdw, rdh, rdx, rdy): the reference sits at
    // half the size deltas, rounded down, plus the offsets.
    const struct {
        int32_t symbol, x, y;
        bool refined;
        int32_t rdw, rdh, rdx, rdy;
    } placed[] = {
        {0, 3, 2, false, 0, 0, 0, 0},   {1, 20, 3, true, 0, 0, 0, 0},
        {0, 40, 4, true, 1, -1, 0, 0},  {1, 60, 4, true, -2, 2, 1, -1},
        {0, 5, 30, true, 2, 3, -1, 2},  {0, 25, 31, false, 0, 0, 0, 0},
        {1, 44, 33, true, 0, 0, -1, 1},
    };
    std::vector<Pixels> targets;
    std::vector<std::vector<uint64_t>> targetWords, referenceWords;
    std::vector<SymbolInstance> instances;
    std::vector<InstanceRefinement> refinements;
    Pixels page(90, 50, 0);
    for (size_t i = 0; i < std::size(placed); ++i) {
        const auto& p = placed[i];
        const Pixels& symbol = symbols[p.symbol];
        int32_t sx = (p.rdw >= 0 ? p.rdw / 2 : -((1 - p.rdw) / 2)) + p.rdx;
        int32_t sy = (p.rdh >= 0 ? p.rdh / 2 : -((1 - p.rdh) / 2)) + p.rdy;
        targets.push_back(p.refined ? Changed(symbol, (uint32_t)i, p.rdw, p.rdh, sx, sy) : symbol);
        targetWords.push_back(Words(targets.back()));
        referenceWords.push_back(Words(symbol));
        ComposeModel(&page, targets.back(), (uint32_t)p.x, (uint32_t)p.y, 2);
    }
    for (size_t i = 0; i < std::size(placed); ++i) {
        const auto& p = placed[i];
        const Pixels& symbol = symbols[p.symbol];
        instances.push_back(SymbolInstance{p.symbol, p.x, p.y, (int32_t)targets[i].width,
                                           (int32_t)targets[i].height});
        InstanceRefinement r{};
        if (p.refined) {
            r = InstanceRefinement{targetWords[i].data(),
                                   (targets[i].width + 63) / 64,
                                   referenceWords[i].data(),
                                   (symbol.width + 63) / 64,
                                   symbol.width,
                                   symbol.height,
                                   p.rdw,
                                   p.rdh,
                                   p.rdx,
                                   p.rdy};
        }
        refinements.push_back(r);
    }
    for (bool rows : {false, true}) {
        for (uint8_t grTemplate : {0, 1}) {
            SCOPED_TRACE(std::string(rows ? "rows of bottoms" : "strips") + ", template " +
                         std::to_string(grTemplate));
            TextRegionInput text{instances.data(), (uint32_t)instances.size(), 2, 90, 50, 0, 0};
            text.rowsOfBottoms = rows;
            text.refinements = refinements.data();
            text.refinementTemplate = grTemplate;
            std::string path = dir.File("refined.jb2");
            ASSERT_EQ(WriteTextRegionFile(path, 90, 50, dictionary, text), FR_SUCCESS);
            ExpectDecodesTo(dir, ReadFileBytes(path), page, true);
        }
    }
    // Without an instance refined the region is written as before.
    std::vector<InstanceRefinement> none(instances.size());
    TextRegionInput plain{instances.data(), 1, 2, 90, 50, 0, 0};
    plain.refinements = none.data();
    std::string path = dir.File("plain.jb2");
    ASSERT_EQ(WriteTextRegionFile(path, 90, 50, dictionary, plain), FR_SUCCESS);
    Pixels first(90, 50, 0);
    ComposeModel(&first, symbols[0], 3, 2, 2);
    ExpectDecodesTo(dir, ReadFileBytes(path), first, true);
    // A refinement template above 1 is refused before anything is written.
    plain.refinementTemplate = 2;
    EXPECT_EQ(WriteTextRegionFile(dir.File("bad.jb2"), 90, 50, dictionary, plain),
              FR_INVALID_PARAMETER);
}

// A packed page (1 black) drawn from art rows ('#' black).
PackedImage PackedPage(const std::vector<std::string>& art) {
    PackedImage image{};
    EXPECT_EQ(PackedImageAllocate(&image, (uint32_t)art[0].size(), (uint32_t)art.size()),
              FR_SUCCESS);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            if (art[y][x] == '#') image.bits[(size_t)y * image.stride + x / 8] |= 0x80 >> (x % 8);
    return image;
}

bool PackedAt(const PackedImage& image, uint32_t x, uint32_t y) {
    return PackedPixel(image.bits + (size_t)y * image.stride, x) != 0;
}

// The page a decoder makes of the occurrences (each its refinement's
// target, or its class where it is not refined) XOR the residue.
std::vector<bool> Decoded(const SymbolClassStore& store, const ClassInstance* occurrences,
                          uint32_t count, const OccurrenceRefinements* refinements,
                          const PackedImage& residue) {
    std::vector<bool> page((size_t)residue.width * residue.height);
    for (uint32_t y = 0; y < residue.height; ++y)
        for (uint32_t x = 0; x < residue.width; ++x)
            page[(size_t)y * residue.width + x] = PackedAt(residue, x, y);
    for (uint32_t i = 0; i < count; ++i) {
        const StoredClass& c = store.classes[occurrences[i].classIndex];
        const InstanceRefinement* r = refinements != nullptr && refinements->list != nullptr &&
                                              refinements->list[i].target != nullptr
                                          ? &refinements->list[i]
                                          : nullptr;
        const uint64_t* bits =
            r != nullptr ? r->target : ClassBits(&store, occurrences[i].classIndex);
        uint32_t perRow = r != nullptr ? r->targetWordsPerRow : c.wordsPerRow;
        int32_t w = r != nullptr ? InstanceWidth(c, occurrences[i]) : c.width;
        int32_t h = r != nullptr ? InstanceHeight(c, occurrences[i]) : c.height;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (ClassPixel(bits + (size_t)y * perRow, x))
                    page[(size_t)(occurrences[i].rect.top + y) * residue.width +
                         (size_t)(occurrences[i].rect.left + x)] =
                        !page[(size_t)(occurrences[i].rect.top + y) * residue.width +
                              (size_t)(occurrences[i].rect.left + x)];
    }
    return page;
}

TEST_F(RefinedTextTest, OccurrencesTakeTheResidueInsideThemAndThePageStays) {
    // An "o" founds a class; a worn copy, an exact copy and a copy one
    // column wider join it. A speck lies inside the exact copy's box and a
    // stroke outside every box.
    std::vector<std::string> art = {
        "..................................................",
        "..####.......####........####........#####....#...",
        ".#....#.....#....#......#....#......#.....#...#...",
        ".#....#.....#.#..#......#..#.#......#.....#...#...",
        ".#....#.....#....#......#....#......#.....#...#...",
        "..####.......###.........####........#####....#...",
        "..................................................",
    };
    PackedImage page = PackedPage(art);
    SymbolClassStore store;
    ClassStoreInit(&store);
    PixelRect rects[4] = {{1, 1, 7, 6}, {12, 1, 18, 6}, {24, 1, 30, 6}, {36, 1, 43, 6}};
    uint32_t k = 0;
    ASSERT_EQ(ClassStoreLoadProbePacked(&store, &page, rects[0]), FR_SUCCESS);
    ASSERT_EQ(ClassStoreAdd(&store, 1, &k), FR_SUCCESS);
    ClassInstance occurrences[4] = {{rects[0], k}, {rects[1], k}, {rects[2], k}, {rects[3], k}};
    for (int i = 1; i < 4; ++i) ClassStoreCount(&store, k, 1);

    // The residue: the page XOR the occurrences drawn as their class (the
    // wider one is not drawn).
    PackedImage residue{};
    ASSERT_EQ(PackedImageAllocate(&residue, page.width, page.height), FR_SUCCESS);
    for (const ClassInstance& o : occurrences) DrawClassPacked(&residue, &store, k, o.rect);
    for (size_t i = 0; i < residue.stride * residue.height; ++i) residue.bits[i] ^= page.bits[i];
    std::vector<bool> before((size_t)page.width * page.height);
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x)
            before[(size_t)y * page.width + x] = PackedAt(page, x, y);

    {
        // Every allocation failing in turn: nothing handed out, the residue
        // as it was.
        KernelFaultGuard guard;
        std::vector<uint8_t> kept(residue.bits, residue.bits + residue.stride * residue.height);
        for (uint64_t n = 1; n <= 3; ++n) {
            OccurrenceRefinements failed{};
            KernelTestFailAllocation(n);
            EXPECT_EQ(RefineOccurrences(&store, occurrences, 4, &residue, 1, &failed), FR_NO_MEMORY)
                << "allocation " << n;
            KernelTestFailAllocation(0);
            EXPECT_EQ(failed.list, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(residue.bits, residue.bits + kept.size()), kept);
        }
    }
    OccurrenceRefinements refinements{};
    ASSERT_EQ(RefineOccurrences(&store, occurrences, 4, &residue, 1, &refinements), FR_SUCCESS);
    EXPECT_EQ(Decoded(store, occurrences, 4, &refinements, residue), before) << "the page";
    EXPECT_EQ(refinements.refined, 3u);
    EXPECT_EQ(refinements.list[0].target, nullptr) << "the founder is its class";
    EXPECT_EQ(refinements.list[3].rdw, 1) << "one column wider";
    EXPECT_EQ(refinements.list[3].rdh, 0);
    for (uint32_t i = 1; i < 4; ++i)
        for (int32_t y = rects[i].top; y < rects[i].bottom; ++y)
            for (int32_t x = rects[i].left; x < rects[i].right; ++x)
                EXPECT_FALSE(PackedAt(residue, (uint32_t)x, (uint32_t)y)) << x << "," << y;
    EXPECT_TRUE(PackedAt(residue, 46, 2)) << "the stroke outside stays";

    // An occurrence outside the residue, or of no class, is refused.
    OccurrenceRefinements refused{};
    ClassInstance outside{{45, 1, 51, 6}, k};
    EXPECT_EQ(RefineOccurrences(&store, &outside, 1, &residue, 1, &refused), FR_INVALID_PARAMETER);
    ClassInstance noClass{rects[0], 7};
    EXPECT_EQ(RefineOccurrences(&store, &noClass, 1, &residue, 1, &refused), FR_INVALID_PARAMETER);
    ReleaseOccurrenceRefinements(&refinements);
    PackedImageRelease(&residue);
    PackedImageRelease(&page);
    ClassStoreRelease(&store);
}

// A class's bitmap as art rows ('#' black).
std::vector<std::string> ClassArt(const SymbolClassStore& store, uint32_t k) {
    const StoredClass& c = store.classes[k];
    std::vector<std::string> art;
    for (int32_t y = 0; y < c.height; ++y) {
        std::string row;
        for (int32_t x = 0; x < c.width; ++x)
            row += ClassPixel(ClassBits(&store, k) + (size_t)y * c.wordsPerRow, x) ? '#' : '.';
        art.push_back(row);
    }
    return art;
}

TEST_F(RefinedTextTest, ClassesTakeTheMajorityOfTheirOccurrencesOfTheirSize) {
    // Class A: a worn founder (a speck inside), a copy with a gap, two clean
    // copies, and a copy a column wider that has no vote. Class B: four
    // blocks whose centre is black in two (a tie keeps the founder's white).
    // Class C: two occurrences, too few to vote.
    std::vector<std::string> art = {
        "..........................................................",
        "..##.....##.....##.....##.....###....###..###..###..###...",
        ".#..#...#..#...#..#...#..#...#...#...#.#..###..###..#.#...",
        ".#.##...#..#...#..#...#..#...#...#...###..###..###..###...",
        ".#..#...#......#..#...#..#...#...#........................",
        "..##.....##.....##.....##.....###.....#.......#...........",
        "......................................#.......#...........",
        "..........................................................",
    };
    PackedImage page = PackedPage(art);
    const PixelRect a[5] = {
        {1, 1, 5, 6}, {8, 1, 12, 6}, {15, 1, 19, 6}, {22, 1, 26, 6}, {29, 1, 34, 6}};
    const PixelRect b[4] = {{37, 1, 40, 4}, {42, 1, 45, 4}, {47, 1, 50, 4}, {52, 1, 55, 4}};
    const PixelRect c[2] = {{38, 5, 39, 7}, {46, 5, 47, 7}};
    std::vector<ClassInstance> occurrences;
    // The three classes founded in store, their occurrences listed.
    auto found = [&](SymbolClassStore* store) {
        ClassStoreInit(store);
        occurrences.clear();
        auto add = [&](const PixelRect* rects, uint32_t count) {
            uint32_t k = 0;
            EXPECT_EQ(ClassStoreLoadProbePacked(store, &page, rects[0]), FR_SUCCESS);
            EXPECT_EQ(ClassStoreAdd(store, 1, &k), FR_SUCCESS);
            for (uint32_t i = 0; i < count; ++i) {
                if (i != 0) ClassStoreCount(store, k, 1);
                occurrences.push_back(ClassInstance{rects[i], k});
            }
            return k;
        };
        add(a, 5);
        add(b, 4);
        add(c, 2);
    };
    SymbolClassStore store;
    found(&store);
    const uint32_t ka = 0, kb = 1, kc = 2;
    // The founder of B has a white centre, as the last block.
    EXPECT_EQ(ClassArt(store, kb), (std::vector<std::string>{"###", "#.#", "###"}));

    {
        KernelFaultGuard guard;
        for (uint64_t n = 1; n <= 5; ++n) {
            KernelTestFailAllocation(n);
            EXPECT_EQ(TakeMajorityBitmaps(&store, occurrences.data(), (uint32_t)occurrences.size(),
                                          &page, nullptr),
                      FR_NO_MEMORY)
                << "allocation " << n;
            KernelTestFailAllocation(0);
        }
    }
    std::vector<uint8_t> averaged(store.count, 0);
    ASSERT_EQ(TakeMajorityBitmaps(&store, occurrences.data(), (uint32_t)occurrences.size(), &page,
                                  averaged.data()),
              FR_SUCCESS);
    EXPECT_EQ(ClassArt(store, ka),
              (std::vector<std::string>{".##.", "#..#", "#..#", "#..#", ".##."}));
    EXPECT_EQ(store.classes[ka].black, 10u);
    EXPECT_EQ(ClassArt(store, kb), (std::vector<std::string>{"###", "#.#", "###"})) << "a tie";
    EXPECT_EQ(ClassArt(store, kc), (std::vector<std::string>{"#", "#"}));
    EXPECT_EQ(averaged, (std::vector<uint8_t>{1, 1, 0}));

    // An occurrence outside the page, or of no class, is refused.
    ClassInstance outside{{56, 1, 60, 6}, ka};
    EXPECT_EQ(TakeMajorityBitmaps(&store, &outside, 1, &page, nullptr), FR_INVALID_PARAMETER);
    ClassInstance noClass{a[0], 9};
    EXPECT_EQ(TakeMajorityBitmaps(&store, &noClass, 1, &page, nullptr), FR_INVALID_PARAMETER);
    ClassStoreRelease(&store);

    // Over the pages of a document (the occurrences split over two pages,
    // each the same image): the same majorities. Each of A's four voters
    // differs from its majority in half a pixel fewer than from its founder:
    // asked to save a pixel a voter, A keeps its founder.
    std::vector<uint8_t> changed;
    auto document = [&](SymbolClassStore* into, uint32_t leastGain) {
        changed.assign(into->count, 0);
        DocumentMajority majority{};
        FilterResult result = DocumentMajorityOpen(&majority, into, leastGain);
        const ClassInstance* pages[2] = {occurrences.data(), occurrences.data() + 3};
        const uint32_t counts[2] = {3, (uint32_t)occurrences.size() - 3};
        for (int p = 0; p < 2 && result == FR_SUCCESS; ++p)
            DocumentMajorityCount(&majority, into, pages[p], counts[p]);
        if (result == FR_SUCCESS) result = DocumentMajorityReserve(&majority, into);
        for (int p = 0; p < 2 && result == FR_SUCCESS; ++p)
            result = DocumentMajorityAddPage(&majority, into, pages[p], counts[p], &page);
        if (result == FR_SUCCESS) DocumentMajorityApply(&majority, into, changed.data());
        DocumentMajorityRelease(&majority);
        return result;
    };
    {
        KernelFaultGuard guard;
        // Three counts, the votes, and a row scratch on each page.
        for (uint64_t n = 1; n <= 6; ++n) {
            SymbolClassStore failing;
            found(&failing);
            KernelTestFailAllocation(n);
            EXPECT_EQ(document(&failing, 0), FR_NO_MEMORY) << "allocation " << n;
            KernelTestFailAllocation(0);
            ClassStoreRelease(&failing);
        }
    }
    for (uint32_t leastGain : {0u, 1u}) {
        SCOPED_TRACE(leastGain);
        SymbolClassStore pages;
        found(&pages);
        ASSERT_EQ(document(&pages, leastGain), FR_SUCCESS);
        std::vector<std::string> founder = {".##.", "#..#", "#.##", "#..#", ".##."};
        std::vector<std::string> clean = {".##.", "#..#", "#..#", "#..#", ".##."};
        EXPECT_EQ(ClassArt(pages, ka), leastGain == 0 ? clean : founder);
        EXPECT_EQ(ClassArt(pages, kb), (std::vector<std::string>{"###", "#.#", "###"}));
        EXPECT_EQ(ClassArt(pages, kc), (std::vector<std::string>{"#", "#"}));
        EXPECT_EQ(changed, (std::vector<uint8_t>{leastGain == 0, 0, 0}));
        ClassStoreRelease(&pages);
    }
    PackedImageRelease(&page);
}

bool NothingDropped(const void*, int32_t, int32_t) {
    return false;
}

// An occurrence's difference from its class is judged alike at every
// alignment of its rectangle in the page's bytes, whether it is an exact
// copy (compared a row of words at a time) or not (pixel by pixel), and for
// a class too wide for the word-row comparison.
TEST_F(RefinedTextTest, ADifferenceIsJudgedAlikeAtEveryAlignment) {
    const std::vector<std::string> glyph = {
        "#########.", "##.....##.", "##......##", "##......##", "##.....##.",
        "########..", "##....##..", "##.....##.", "##......##", "##......##",
    };
    // Row 0: the founder at x 0; rows 1 and 2: exact copies, then copies
    // with the pixel (5, 3) of the glyph flipped, at x 13 + 13k (every
    // alignment in a byte); row 3: a bar 1100 pixels wide and its copy.
    const uint32_t width = 1200, height = 4 * 12;
    std::vector<std::string> art(height, std::string(width, '.'));
    auto draw = [&](uint32_t left, uint32_t top, bool flipped) {
        for (uint32_t y = 0; y < 10; ++y)
            for (uint32_t x = 0; x < 10; ++x) art[top + y][left + x] = glyph[y][x];
        if (flipped) art[top + 3][left + 5] = art[top + 3][left + 5] == '#' ? '.' : '#';
    };
    draw(0, 0, false);
    for (uint32_t k = 0; k < 9; ++k) {
        draw(13 + 13 * k, 12, false);
        draw(13 + 13 * k, 24, true);
    }
    for (uint32_t x = 0; x < 1100; ++x) art[36][x] = art[40][x + 3] = '#';
    PackedImage page = PackedPage(art);
    SymbolClassStore store;
    ClassStoreInit(&store);
    uint32_t glyphClass = 0, barClass = 0;
    ASSERT_EQ(ClassStoreLoadProbePacked(&store, &page, PixelRect{0, 0, 10, 10}), FR_SUCCESS);
    ASSERT_EQ(ClassStoreAdd(&store, 1, &glyphClass), FR_SUCCESS);
    ASSERT_EQ(ClassStoreLoadProbePacked(&store, &page, PixelRect{0, 36, 1100, 37}), FR_SUCCESS);
    ASSERT_EQ(ClassStoreAdd(&store, 1, &barClass), FR_SUCCESS);
    DifferenceScratch scratch{};
    auto judge = [&](const PixelRect& rect, uint32_t k, uint32_t diffMinPixels, uint64_t* kept,
                     uint32_t* dropped) {
        bool accepted = false;
        ASSERT_EQ(JudgeDifferences(&scratch, &page, &store, rect, k, diffMinPixels, 100,
                                   NothingDropped, nullptr, &accepted),
                  FR_SUCCESS);
        EXPECT_TRUE(accepted);
        *kept = scratch.kept;
        *dropped = 0;
        for (uint32_t y = 0; y < scratch.diff.height; ++y)
            for (uint32_t x = 0; x < scratch.diff.width; ++x)
                if (scratch.diff.rows[y][x] == kDifferenceDropped) {
                    EXPECT_EQ(x, 5u);
                    EXPECT_EQ(y, 3u);
                    ++*dropped;
                }
    };
    for (uint32_t k = 0; k < 9; ++k) {
        SCOPED_TRACE(k);
        int32_t left = (int32_t)(13 + 13 * k);
        uint64_t kept = 9;
        uint32_t dropped = 9;
        judge(PixelRect{left, 12, left + 10, 22}, glyphClass, 2, &kept, &dropped);
        EXPECT_EQ(kept, 0u);
        EXPECT_EQ(dropped, 0u);
        judge(PixelRect{left, 24, left + 10, 34}, glyphClass, 2, &kept, &dropped);
        EXPECT_EQ(kept, 0u) << "a blob of one pixel, under two, is dropped";
        EXPECT_EQ(dropped, 1u);
        judge(PixelRect{left, 24, left + 10, 34}, glyphClass, 1, &kept, &dropped);
        EXPECT_EQ(kept, 1u) << "nothing is under one pixel";
        EXPECT_EQ(dropped, 0u);
    }
    uint64_t kept = 9;
    uint32_t dropped = 9;
    judge(PixelRect{3, 40, 1103, 41}, barClass, 2, &kept, &dropped);
    EXPECT_EQ(kept, 0u);
    EXPECT_EQ(dropped, 0u);
    DifferenceScratchRelease(&scratch);
    PackedImageRelease(&page);
    ClassStoreRelease(&store);
}

// Nine copies of one glyph, each with one pixel of its own flipped, the
// first copy too: refined without loss, the dictionary holds the clean
// glyph, which no copy is, and the saved page is exact.
TEST_F(RefinedTextTest, AWornGlyphIsStoredAsItsCopiesAgree) {
    const std::vector<std::string> glyph = {
        "#########.", "##.....##.", "##......##", "##......##", "##.....##.",
        "########..", "##....##..", "##.....##.", "##......##", "##......##",
    };
    WorkImage page(140, 20);
    for (uint32_t i = 0; i < 9; ++i) {
        DrawArt(page, 4 + i * 15, 5, glyph);
        // A pixel of the outline's right side, another row each time.
        uint32_t x = 4 + i * 15 + (i % 2 == 0 ? 9 : 8), y = 5 + 1 + i;
        page.Set(x, y, !page.Black(x, y));
    }
    ExtractionSettings settings = GlyphPageSettings(page, 0, 0);
    settings.refineMinPixels = 1;
    RowsOfPage rows(page);
    PackedImage residue{};
    Extraction out;
    OccurrenceRefinements refinements{};
    ASSERT_EQ(ExtractSymbolsFromRows(&rows.rows, 1.0, &settings, &residue, &out.classes,
                                     &out.classCount, &out.instances, &out.instanceCount,
                                     &refinements),
              FR_SUCCESS);
    ASSERT_EQ(out.SymbolCount(), 1u);
    EXPECT_EQ(out.instanceCount, 9u);
    int32_t w = 0, h = 0;
    const uint8_t* bitmap = out.Bitmap(0, &w, &h);
    ASSERT_EQ(w, 10);
    ASSERT_EQ(h, 10);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            EXPECT_EQ(bitmap[y * w + x] != 0, glyph[(size_t)y][(size_t)x] == '#') << x << "," << y;
    EXPECT_EQ(refinements.refined, 9u) << "every copy differs from the glyph";
    ReleaseOccurrenceRefinements(&refinements);
    PackedImageRelease(&residue);

    HostSaveOptions options = LosslessText();
    options.flagWord |= JBG2_SAVE_REFINE;
    HostImage host = MakeImage(page.width(), page.height(),
                               [&page](uint32_t x, uint32_t y) { return page.Black(x, y); });
    SaveAndCheck(host, options);
}

// A scanned-looking page: lines of copies of 12 glyph shapes (each a
// frame with random bars from its left side, one object), each copy with a
// few pixels of its outline flipped, and of each shape one copy a column
// wider.
HostImage WornTextPage(uint32_t seed, uint32_t width, uint32_t height) {
    std::mt19937 random(seed);
    std::vector<std::vector<bool>> glyphs;
    for (int g = 0; g < 12; ++g) {
        std::vector<bool> bits(14 * 18);
        for (uint32_t y = 0; y < 18; ++y) {
            uint32_t bar = y % 3 == 1 ? 2 + random() % 10 : 0;
            for (uint32_t x = 0; x < 14; ++x)
                bits[y * 14 + x] = x <= 1 || y == 17 || x == 13 || x < bar;
        }
        glyphs.push_back(bits);
    }
    std::vector<bool> widened(glyphs.size(), false);
    HostImage page = MakeImage(width, height, [](uint32_t, uint32_t) { return false; });
    for (uint32_t top = 4; top + 24 < height; top += 26) {
        for (uint32_t left = 4; left + 20 < width; left += 19) {
            size_t g = random() % glyphs.size();
            for (uint32_t y = 0; y < 18; ++y)
                for (uint32_t x = 0; x < 14; ++x)
                    if (glyphs[g][y * 14 + x]) page.Set(left + x, top + y, true);
            for (int flips = 0; flips < 3; ++flips) {
                // A pixel just inside or outside the right-hand frame.
                uint32_t y = 1 + random() % 16;
                uint32_t x = random() % 2 == 0 ? 12 : 11;
                page.Set(left + x, top + y, !page.Get(left + x, top + y));
            }
            if (!widened[g] && random() % 4 == 0) {
                widened[g] = true;
                for (uint32_t y = 0; y < 18; ++y)
                    if (page.Get(left + 13, top + y)) page.Set(left + 14, top + y, true);
            }
        }
    }
    page.xResolution = page.yResolution = 300;
    return page;
}

// The pixel count of the largest 8-connected blob of pixels in which two
// images of one size differ.
uint32_t LargestChangedBlob(const HostImage& a, const HostImage& b) {
    std::vector<uint8_t> differs((size_t)a.width * a.height);
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x)
            differs[(size_t)y * a.width + x] = a.Get(x, y) != b.Get(x, y);
    uint32_t largest = 0;
    std::vector<size_t> pending;
    for (size_t start = 0; start < differs.size(); ++start) {
        if (!differs[start]) continue;
        uint32_t count = 0;
        differs[start] = 0;
        pending.push_back(start);
        while (!pending.empty()) {
            size_t at = pending.back();
            pending.pop_back();
            ++count;
            int64_t x = (int64_t)(at % a.width), y = (int64_t)(at / a.width);
            for (int64_t dy = -1; dy <= 1; ++dy) {
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    int64_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= a.width || ny >= a.height) continue;
                    size_t next = (size_t)ny * a.width + (size_t)nx;
                    if (!differs[next]) continue;
                    differs[next] = 0;
                    pending.push_back(next);
                }
            }
        }
        largest = std::max(largest, count);
    }
    return largest;
}

// The flags of a file's text region (they follow the region information).
uint32_t TextRegionFlags(const Bytes& file) {
    for (const SegmentInfo& segment : WalkSegments(file, true)) {
        if (segment.type == 6)
            return (uint32_t)file[segment.dataOffset + 17] << 8 | file[segment.dataOffset + 18];
    }
    return 0;
}

bool UsesRefinement(const Bytes& file) {
    return (TextRegionFlags(file) & 0x02) != 0;
}

TEST_F(RefinedTextTest, RefinedSavesDecodeExactlyAndSmaller) {
    HostImage page = WornTextPage(5, 600, 400);
    HostSaveOptions plain = LosslessText();
    HostSaveOptions refined = LosslessText();
    refined.flagWord |= JBG2_SAVE_REFINE;
    Bytes without = SaveAndCheck(page, plain);
    Bytes with = SaveAndCheck(page, refined);
    EXPECT_FALSE(UsesRefinement(without));
    EXPECT_TRUE(UsesRefinement(with));
    // A single page is laid out as a document's pages are: strips of one
    // row of bottom edges (LOGSBSTRIPS 0, REFCORNER bottom left).
    EXPECT_EQ(TextRegionFlags(with) & 0x3C, 0u);
    EXPECT_LT(with.size(), without.size());
    // The wider copies join their shapes' classes instead of staying alone.
    EXPECT_GT(SymbolsAndInstances(with).second, SymbolsAndInstances(without).second);

    // Lossy, with refinement as without, the page changes only in blobs of
    // fewer pixels than the settings drop (6 at 300 dpi for 3), however
    // much more joins a class; both decoders read the same page.
    HostSaveOptions lossy = plain;
    lossy.diffMinPixels = 3;
    lossy.noiseSize = 1;
    HostSaveOptions lossyRefined = lossy;
    lossyRefined.flagWord |= JBG2_SAVE_REFINE;
    for (const HostSaveOptions& options : {lossy, lossyRefined}) {
        SCOPED_TRACE((options.flagWord & JBG2_SAVE_REFINE) ? "lossy, refined" : "lossy");
        TempDir dir;
        std::string path = dir.File("lossy.jb2");
        HostImage decoded, peer;
        std::string error;
        ASSERT_EQ(HostSave(Module(), page, path, options, &error), FR_SUCCESS) << error;
        ASSERT_TRUE(DecodeWithModule(path, false, &decoded, &error)) << error;
        ASSERT_TRUE(DecodeWithJbig2dec(path, false, &peer, &error)) << error;
        EXPECT_TRUE(peer.SamePixels(decoded));
        EXPECT_FALSE(decoded.SamePixels(page)) << "the lossy save changes the page";
        EXPECT_LT(LargestChangedBlob(page, decoded), 6u);
    }
}

// A speck of noise diagonally next to a difference blob dropped before it
// (two pixels missing at a copy's corner, traced first) is kept: dropped
// too, the two would change a blob of four pixels, more than the three the
// defaults drop at 300 dpi. With and without refinement.
TEST_F(RefinedTextTest, NoiseTouchingADroppedDifferenceIsKept) {
    HostImage page = MakeImage(60, 30, [](uint32_t x, uint32_t y) {
        bool first = x >= 4 && x < 10 && y >= 4 && y < 10;
        bool copy = x >= 30 && x < 36 && y >= 4 && y < 10 && !(y == 9 && (x == 34 || x == 35));
        bool speck = y == 10 && (x == 36 || x == 37);
        return first || copy || speck;
    });
    page.xResolution = page.yResolution = 300;
    HostSaveOptions lossy = LosslessText();
    lossy.diffMinPixels = 2;
    lossy.noiseSize = 1;
    for (bool refined : {false, true}) {
        SCOPED_TRACE(refined ? "refined" : "not refined");
        HostSaveOptions options = lossy;
        if (refined) options.flagWord |= JBG2_SAVE_REFINE;
        TempDir dir;
        std::string path = dir.File("speck.jb2");
        HostImage decoded;
        std::string error;
        ASSERT_EQ(HostSave(Module(), page, path, options, &error), FR_SUCCESS) << error;
        ASSERT_TRUE(DecodeWithModule(path, false, &decoded, &error)) << error;
        EXPECT_TRUE(decoded.Get(36, 10) && decoded.Get(37, 10)) << "the speck stays";
        EXPECT_LE(LargestChangedBlob(page, decoded), 3u);
    }
}

// Shapes that tempt a matcher to take one for another, 10 x 14 with
// strokes two pixels wide: e, c and o; 1, l and I; 5 and 6.
const std::vector<std::vector<std::string>>& TemptingGlyphs() {
    static const std::vector<std::vector<std::string>> glyphs = {
        {"...####...", ".########.", "###....###", "##......##", "##......##", "##########",
         "##########", "##........", "##........", "##......##", "###....###", ".########.",
         "...####...", ".........."},
        {"...####...", ".########.", "###....###", "##......##", "##........", "##........",
         "##........", "##........", "##........", "##......##", "###....###", ".########.",
         "...####...", ".........."},
        {"...####...", ".########.", "###....###", "##......##", "##......##", "##......##",
         "##......##", "##......##", "##......##", "##......##", "###....###", ".########.",
         "...####...", ".........."},
        {"....##....", "...###....", "..####....", ".##.##....", "....##....", "....##....",
         "....##....", "....##....", "....##....", "....##....", "....##....", "....##....",
         "..######..", "..######.."},
        {"...###....", "...###....", "....##....", "....##....", "....##....", "....##....",
         "....##....", "....##....", "....##....", "....##....", "....##....", "....##....",
         "....###...", "....###..."},
        {"..######..", "..######..", "....##....", "....##....", "....##....", "....##....",
         "....##....", "....##....", "....##....", "....##....", "....##....", "....##....",
         "..######..", "..######.."},
        {"##########", "##########", "##........", "##........", "##........", "########..",
         "#########.", "........##", "........##", "........##", "##......##", "###....###",
         ".########.", "...####..."},
        {"...######.", ".########.", "###.......", "##........", "##........", "########..",
         "#########.", "##......##", "##......##", "##......##", "##......##", "###....###",
         ".########.", "...####..."},
    };
    return glyphs;
}

// Rows of worn copies of the tempting shapes at 300 dpi (about 8-point
// text) and a table of the digits: each copy has up to three pixels of its
// outline flipped. A lossy save with the defaults may clean each copy's
// edges but must not give any copy another shape: every decoded copy stays
// nearer its own shape than any other, and no changed blob passes the
// limit (3 pixels).
TEST_F(RefinedTextTest, TemptingGlyphsKeepTheirShapes) {
    const auto& glyphs = TemptingGlyphs();
    std::mt19937 random(19);
    struct Copy {
        uint32_t glyph, x, y;
    };
    std::vector<Copy> copies;
    HostImage page = MakeImage(640, 420, [](uint32_t, uint32_t) { return false; });
    for (uint32_t line = 0; line < 12; ++line) {
        for (uint32_t slot = 0; slot < 36; ++slot) {
            // The last four lines are a table of digits: 1, 5 and 6 in columns.
            uint32_t glyph = line < 8 ? (uint32_t)(random() % glyphs.size())
                                      : std::vector<uint32_t>{3, 6, 7}[slot % 3];
            Copy copy{glyph, 8 + slot * 17 + (line < 8 ? 0 : (slot % 3) * 2), 10 + line * 33};
            copies.push_back(copy);
            const auto& art = glyphs[glyph];
            for (uint32_t y = 0; y < art.size(); ++y)
                for (uint32_t x = 0; x < art[y].size(); ++x)
                    if (art[y][x] == '#') page.Set(copy.x + x, copy.y + y, true);
            for (int flips = 0; flips < 3; ++flips) {
                // A pixel of the outline: black with a white neighbour.
                uint32_t x = random() % 10, y = random() % 14;
                bool black = art[y][x] == '#';
                bool edge = (x > 0 && art[y][x - 1] != art[y][x]) ||
                            (x < 9 && art[y][x + 1] != art[y][x]) ||
                            (y > 0 && art[y - 1][x] != art[y][x]) ||
                            (y < 13 && art[y + 1][x] != art[y][x]);
                if (edge) page.Set(copy.x + x, copy.y + y, !black);
            }
        }
    }
    page.xResolution = page.yResolution = 300;
    HostSaveOptions options = LosslessText();
    options.diffMinPixels = 2;
    options.noiseSize = 1;
    options.matchPercent = 15;
    options.flagWord |= JBG2_SAVE_REFINE;
    TempDir dir;
    std::string path = dir.File("tempting.jb2");
    HostImage decoded, peer;
    std::string error;
    ASSERT_EQ(HostSave(Module(), page, path, options, &error), FR_SUCCESS) << error;
    ASSERT_TRUE(DecodeWithModule(path, false, &decoded, &error)) << error;
    ASSERT_TRUE(DecodeWithJbig2dec(path, false, &peer, &error)) << error;
    EXPECT_TRUE(peer.SamePixels(decoded));
    EXPECT_LE(LargestChangedBlob(page, decoded), 3u);
    uint32_t changedCopies = 0;
    for (const Copy& copy : copies) {
        uint32_t nearest = 0, nearestDistance = 0xFFFFFFFFu, ownDistance = 0;
        bool changed = false;
        for (uint32_t g = 0; g < glyphs.size(); ++g) {
            uint32_t distance = 0;
            for (uint32_t y = 0; y < 14; ++y) {
                for (uint32_t x = 0; x < 10; ++x) {
                    bool black = decoded.Get(copy.x + x, copy.y + y);
                    distance += black != (glyphs[g][y][x] == '#');
                    if (g == 0) changed |= black != page.Get(copy.x + x, copy.y + y);
                }
            }
            if (g == copy.glyph) ownDistance = distance;
            if (distance < nearestDistance) {
                nearestDistance = distance;
                nearest = g;
            }
        }
        changedCopies += changed;
        EXPECT_TRUE(nearest == copy.glyph || nearestDistance == ownDistance)
            << "the copy of shape " << copy.glyph << " at " << copy.x << "," << copy.y
            << " decodes nearer shape " << nearest;
    }
    EXPECT_GT(changedCopies, 0u) << "the clean-up changed some copies";
}

} // namespace
