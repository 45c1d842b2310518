// The symbol class store: its index finds what an exhaustive search over
// every class finds while the lookup's bounds are not reached, and a lookup
// compares a bounded number of candidates however many classes there are.
#include "TextSupport.h"
#include "encode/SymbolClasses.h"
#include "encode/SymbolExtraction.h"

#include <algorithm>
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

// Pixels in which the probe and class k differ, the class centred on the
// probe (its top left at half the size differences, rounded down), over
// both boxes: pixel by pixel over the box around both.
uint64_t CentredDifference(const SymbolClassStore& store, uint32_t k) {
    const ClassProbe& probe = store.probe;
    const StoredClass& c = store.classes[k];
    int32_t ox = HalfDown(probe.width - c.width), oy = HalfDown(probe.height - c.height);
    uint64_t d = 0;
    for (int32_t y = std::min(0, oy); y < std::max(probe.height, oy + c.height); ++y) {
        for (int32_t x = std::min(0, ox); x < std::max(probe.width, ox + c.width); ++x) {
            bool a = x >= 0 && y >= 0 && x < probe.width && y < probe.height &&
                     ClassPixel(probe.words + (size_t)y * probe.wordsPerRow, x);
            int32_t cx = x - ox, cy = y - oy;
            bool b = cx >= 0 && cy >= 0 && cx < c.width && cy < c.height &&
                     ClassPixel(ClassBits(&store, k) + (size_t)cy * c.wordsPerRow, cx);
            d += a != b;
        }
    }
    return d;
}

// Copies of random models at sizes a pixel or two apart: a lookup of near
// sizes finds a class as close as the closest of another size within
// reach (its own included when asked), of enough occurrences and within the
// limit, or none when there is none.
TEST_F(SymbolClassesTest, NearSizesFindTheClosestCentredClass) {
    std::mt19937 random(5);
    WorkImage canvas(40, 40);
    for (uint32_t reach : {1u, 2u}) {
        SCOPED_TRACE("reach " + std::to_string(reach));
        Store held;
        SymbolClassStore& store = held.store;
        std::vector<std::vector<bool>> models(6, std::vector<bool>(40 * 40));
        for (auto& model : models)
            for (size_t i = 0; i < model.size(); ++i) model[i] = random() % 2 == 0;
        uint32_t found = 0;
        for (int trial = 0; trial < 400; ++trial) {
            const std::vector<bool>& model = models[random() % models.size()];
            uint32_t w = 10 + random() % 5, h = 12 + random() % 5;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    canvas.Set(x, y, model[y * 40 + x] != (random() % 30 == 0));
            PixelRect rect{0, 0, (int32_t)w, (int32_t)h};
            ASSERT_EQ(ClassStoreLoadProbe(&store, &canvas.image, rect), FR_SUCCESS);
            uint32_t least = 1 + trial % 2;
            bool ownSize = trial % 3 != 0;
            uint32_t k = ClassStoreFindNear(&store, 30, reach, least, kNoClass, ownSize);
            uint64_t limit = (uint64_t)w * h * 30 / 100, best = limit + 1;
            for (uint32_t j = 0; j < store.count; ++j) {
                const StoredClass& c = store.classes[j];
                uint32_t dw = (uint32_t)std::abs(c.width - (int32_t)w);
                uint32_t dh = (uint32_t)std::abs(c.height - (int32_t)h);
                if (dw > reach || dh > reach || c.occurrences < least) continue;
                if (!ownSize && dw + dh == 0) continue;
                best = std::min(best, CentredDifference(store, j));
            }
            if (store.lastLookupBounded) continue;
            if (best > limit) {
                EXPECT_EQ(k, kNoClass) << "trial " << trial;
            } else {
                ASSERT_NE(k, kNoClass) << "trial " << trial;
                EXPECT_EQ(CentredDifference(store, k), best) << "trial " << trial;
                ++found;
            }
            uint32_t index = 0;
            if (random() % 3 == 0 && k != kNoClass) {
                ClassStoreCount(&store, k, 1);
            } else {
                ASSERT_EQ(ClassStoreAdd(&store, 1, &index), FR_SUCCESS);
            }
        }
        EXPECT_GT(found, 40u) << "lookups that found a class";
    }
    // A probe loaded from a class is that class's pixels.
    Store held;
    canvas.Set(3, 4, true);
    ASSERT_EQ(ClassStoreLoadProbe(&held.store, &canvas.image, PixelRect{0, 0, 9, 7}), FR_SUCCESS);
    uint32_t index = 0;
    ASSERT_EQ(ClassStoreAdd(&held.store, 1, &index), FR_SUCCESS);
    ASSERT_EQ(ClassStoreLoadProbe(&held.store, &canvas.image, PixelRect{1, 1, 5, 5}), FR_SUCCESS);
    ASSERT_EQ(ClassStoreLoadProbeFromClass(&held.store, index), FR_SUCCESS);
    EXPECT_EQ(held.store.probe.width, 9);
    EXPECT_EQ(held.store.probe.height, 7);
    EXPECT_EQ(ClassStoreFind(&held.store, 0), index);
}

// A latent class is found by an exact copy of its pixels and by no other
// lookup, and holds no occurrence until one joins it.
TEST_F(SymbolClassesTest, LatentClassesAreFoundByExactCopiesOnly) {
    Store held;
    SymbolClassStore& store = held.store;
    WorkImage canvas(30, 10);
    auto load = [&](uint32_t flipped) {
        for (uint32_t y = 0; y < 10; ++y)
            for (uint32_t x = 0; x < 10; ++x) canvas.Set(x, y, (x + y) % 3 != 0);
        if (flipped < 100)
            canvas.Set(flipped % 10, flipped / 10, !canvas.Black(flipped % 10, flipped / 10));
        return ClassStoreLoadProbe(&store, &canvas.image, PixelRect{0, 0, 10, 10});
    };
    uint32_t model = 0, latent = 0;
    ASSERT_EQ(load(100), FR_SUCCESS);
    ASSERT_EQ(ClassStoreAdd(&store, 1, &model), FR_SUCCESS);
    ASSERT_EQ(load(55), FR_SUCCESS);
    EXPECT_EQ(ClassStoreFind(&store, 10), model);
    EXPECT_FALSE(store.lastLookupExact);
    ASSERT_EQ(ClassStoreAddLatent(&store, 1, model, 7, &latent), FR_SUCCESS);
    EXPECT_EQ(store.classes[latent].occurrences, 0u);
    EXPECT_EQ(store.classes[latent].latentOf, model);
    EXPECT_EQ(store.classes[latent].founderIndex, 7u);
    ASSERT_EQ(load(55), FR_SUCCESS);
    EXPECT_EQ(ClassStoreFind(&store, 10), latent) << "an exact copy";
    EXPECT_TRUE(store.lastLookupExact);
    ASSERT_EQ(load(56), FR_SUCCESS);
    EXPECT_EQ(ClassStoreFind(&store, 10), model)
        << "one pixel from the latent class, two from the model";
    EXPECT_EQ(ClassStoreFindNear(&store, 10, 1, 0, kNoClass, true), model);
    uint32_t bad = 0;
    EXPECT_EQ(ClassStoreAddLatent(&store, 1, kNoClass, 0, &bad), FR_INVALID_PARAMETER);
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
