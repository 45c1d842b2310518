// The symbol class store: its index finds what an exhaustive search over
// every class finds while the lookup's bounds are not reached, and a lookup
// compares a bounded number of candidates however many classes there are.
#include "TextSupport.h"
#include "encode/SymbolClasses.h"
#include "encode/SymbolExtraction.h"

#include <random>
#include <vector>

namespace {

class SymbolClassesTest : public KernelCheckedTest {};

// A store released however the test ends.
struct Store {
    Store() { ClassStoreInit(&store); }
    ~Store() { ClassStoreRelease(&store); }
    SymbolClassStore store;
};

// The plain search: every class of the probe's size, fewest differences
// within the limit and below the area, lowest index among equals.
uint32_t ExhaustiveFind(const SymbolClassStore& store, uint32_t matchPercent) {
    const ClassProbe& probe = store.probe;
    uint64_t area = (uint64_t)(uint32_t)probe.width * (uint32_t)probe.height;
    uint64_t limit = area * matchPercent / 100;
    uint64_t best = area;
    uint32_t found = kNoClass;
    for (uint32_t k = 0; k < store.count; ++k) {
        const StoredClass& c = store.classes[k];
        if (c.width != probe.width || c.height != probe.height) continue;
        uint64_t d = 0;
        const uint64_t* bits = ClassBits(&store, k);
        for (int32_t y = 0; y < c.height; ++y) {
            const uint64_t* a = bits + (size_t)y * c.wordsPerRow;
            const uint64_t* b = probe.words + (size_t)y * probe.wordsPerRow;
            for (int32_t x = 0; x < c.width; ++x) d += ClassPixel(a, x) != ClassPixel(b, x);
        }
        if (d <= limit && d < best) {
            best = d;
            found = k;
        }
    }
    return found;
}

// Random glyph-like shapes of a few sizes, many near-copies of a few
// models: the index and the plain search agree on every lookup that stays
// within its bounds, and each occurrence joins what the index finds or
// founds a class.
TEST_F(SymbolClassesTest, IndexFindsWhatTheExhaustiveSearchFinds) {
    std::mt19937 random(11);
    const uint32_t sizes[][2] = {{9, 12}, {70, 9}, {12, 12}};
    WorkImage canvas(80, 16);
    for (uint32_t percent : {0u, 5u, 10u, 20u}) {
        SCOPED_TRACE("match " + std::to_string(percent) + " %");
        Store held;
        SymbolClassStore& store = held.store;
        std::vector<std::vector<bool>> models;
        for (int m = 0; m < 12; ++m) {
            std::vector<bool> model(80 * 16);
            for (size_t i = 0; i < model.size(); ++i) model[i] = random() % 2 == 0;
            models.push_back(model);
        }
        uint32_t bounded = 0;
        for (int trial = 0; trial < 600; ++trial) {
            const uint32_t* size = sizes[random() % 3];
            const std::vector<bool>& model = models[random() % models.size()];
            for (uint32_t y = 0; y < size[1]; ++y) {
                for (uint32_t x = 0; x < size[0]; ++x) {
                    bool black = model[y * 80 + x] != (random() % 25 == 0);
                    canvas.Set(x, y, black);
                }
            }
            PixelRect rect{0, 0, (int32_t)size[0], (int32_t)size[1]};
            ASSERT_EQ(ClassStoreLoadProbe(&store, &canvas.image, rect), FR_SUCCESS);
            uint32_t expected = ExhaustiveFind(store, percent);
            uint32_t found = ClassStoreFind(&store, percent);
            if (store.lastLookupBounded) {
                ++bounded;
            } else {
                ASSERT_EQ(found, expected) << "trial " << trial;
            }
            if (found == kNoClass) {
                uint32_t index = 0;
                ASSERT_EQ(ClassStoreAdd(&store, 1, &index), FR_SUCCESS);
                EXPECT_EQ(index, store.count - 1);
            } else {
                ClassStoreCount(&store, found, 1 + trial / 100);
            }
        }
        EXPECT_GT(store.count, 12u);
        EXPECT_LT(bounded, 300u) << "most lookups stay within their bounds";
    }
}

// A page of random 6 x 6 blobs on an 8-pixel grid: thousands of distinct
// classes of one size; no lookup compares more than kMostCompared of them.
TEST_F(SymbolClassesTest, ALookupComparesABoundedNumberOfCandidates) {
    const uint32_t width = 800, height = 800;
    WorkImage page(width, height);
    std::mt19937 random(3);
    for (uint32_t gy = 0; gy + 8 <= height; gy += 8) {
        for (uint32_t gx = 0; gx + 8 <= width; gx += 8) {
            for (uint32_t y = 0; y < 6; ++y)
                for (uint32_t x = 0; x < 6; ++x) page.Set(gx + x, gy + y, random() % 2 == 0);
        }
    }
    WorkImage residue(width, height);
    ExtractionSettings settings{};
    settings.minPixels = settings.minWidth = settings.minHeight = 1;
    settings.maxPixels = settings.maxWidth = settings.maxHeight = 300;
    settings.matchPercent = 10;
    settings.width = width;
    settings.height = height;
    Store held;
    SymbolClassStore& store = held.store;
    ClassInstance* occurrences = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(ExtractPageSymbols(&page.image, &residue.image, &settings, &store, 1, &occurrences,
                                 &count, nullptr, nullptr),
              FR_SUCCESS);
    EXPECT_GT(count, 10000u);
    EXPECT_GT(store.count, 5000u);
    EXPECT_LE(store.mostComparedInALookup, kMostCompared);
    EXPECT_LE(store.compared, (uint64_t)count * kMostCompared);
    KernelFree(occurrences, __LINE__, L"tests/encode/symbol_classes_test");
}

// Page tallies: a class counts each page once, however often it occurs.
TEST_F(SymbolClassesTest, ClassesCountTheirPages) {
    WorkImage glyph = FromArt({"###", "#.#", "###"});
    Store held;
    SymbolClassStore& store = held.store;
    PixelRect rect{0, 0, 3, 3};
    uint32_t index = 0;
    ASSERT_EQ(ClassStoreLoadProbe(&store, &glyph.image, rect), FR_SUCCESS);
    ASSERT_EQ(ClassStoreAdd(&store, 1, &index), FR_SUCCESS);
    for (uint32_t page : {1u, 1u, 2u, 4u, 4u}) {
        ASSERT_EQ(ClassStoreLoadProbe(&store, &glyph.image, rect), FR_SUCCESS);
        ASSERT_EQ(ClassStoreFind(&store, 0), index);
        ClassStoreCount(&store, index, page);
    }
    EXPECT_EQ(store.classes[index].occurrences, 6u);
    EXPECT_EQ(store.classes[index].pages, 3u);
}

// A probe loaded from a packed source, eight pixels at a time, is the one
// loaded pixel by pixel from the same pixels of a working image: bits,
// counts, quadrants and hash, for rectangles at every bit offset, of every
// width up to past a word, reaching the page's last column and row.
TEST_F(SymbolClassesTest, PackedProbeMatchesTheWorkingImageProbe) {
    std::mt19937 random(31);
    const uint32_t width = 150, height = 40;
    WorkImage page(width, height);
    PackedImage packed{};
    ASSERT_EQ(PackedImageAllocate(&packed, width, height), FR_SUCCESS);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (random() % 3 == 0) {
                page.Set(x, y, true);
                packed.bits[(size_t)y * packed.stride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
            }
    SymbolClassStore bytes, bits;
    ClassStoreInit(&bytes);
    ClassStoreInit(&bits);
    for (int32_t left = 0; left < 17; ++left) {
        for (int32_t w = 1; left + w <= (int32_t)width; w += 1 + w / 9) {
            int32_t top = left % 5, h = 1 + (w + left) % 9;
            for (PixelRect rect : {PixelRect{left, top, left + w, top + h},
                                   PixelRect{(int32_t)width - w, (int32_t)height - h,
                                             (int32_t)width, (int32_t)height}}) {
                ASSERT_EQ(ClassStoreLoadProbe(&bytes, &page.image, rect), FR_SUCCESS);
                ASSERT_EQ(ClassStoreLoadProbePacked(&bits, &packed, rect), FR_SUCCESS);
                const ClassProbe &a = bytes.probe, &b = bits.probe;
                SCOPED_TRACE(::testing::Message()
                             << rect.left << "," << rect.top << " " << w << "x" << h);
                ASSERT_EQ(b.wordsPerRow, a.wordsPerRow);
                ASSERT_EQ(std::vector<uint64_t>(b.words, b.words + (size_t)b.wordsPerRow * h),
                          std::vector<uint64_t>(a.words, a.words + (size_t)a.wordsPerRow * h));
                ASSERT_EQ(b.black, a.black);
                for (int q = 0; q < 4; ++q) ASSERT_EQ(b.quadrants[q], a.quadrants[q]) << q;
                ASSERT_EQ(b.hash, a.hash);
            }
        }
    }
    ClassStoreRelease(&bytes);
    ClassStoreRelease(&bits);
    PackedImageRelease(&packed);
}

} // namespace
