// Baseline alignment: the glyphs of a line, descenders and raised marks
// included, end on one row once padded, and the gap after a letter is
// taken into its width; skewed lines are left as they are; a saved page of
// such lines decodes exactly.
#include "SaveSupport.h"
#include "TextSupport.h"
#include "encode/BaselineAlignment.h"

namespace {

class BaselineAlignmentTest : public KernelCheckedTest {};

struct Store {
    Store() { ClassStoreInit(&store); }
    ~Store() { ClassStoreRelease(&store); }
    SymbolClassStore store;
};

// Three glyph kinds by their box: an x-height letter (8 x 10, on the
// baseline), a descender (8 x 14, 4 rows below it) and a raised mark (6 x
// 2, 6 rows above it). Classes 0, 1, 2.
const int32_t kHeights[] = {10, 14, 2};
const int32_t kWidths[] = {8, 8, 6};
const int32_t kBelowBaseline[] = {0, 4, -6};

void AddClasses(SymbolClassStore& store) {
    WorkImage art(20, 20);
    for (int kind = 0; kind < 3; ++kind) {
        for (int32_t y = 0; y < kHeights[kind]; ++y)
            for (int32_t x = 0; x < kWidths[kind]; ++x) art.Set(x, y, (x + y + kind) % 3 != 0);
        uint32_t index = 0;
        ASSERT_EQ(
            ClassStoreLoadProbe(&store, &art.image, PixelRect{0, 0, kWidths[kind], kHeights[kind]}),
            FR_SUCCESS);
        ASSERT_EQ(ClassStoreAdd(&store, 1, &index), FR_SUCCESS);
        store.classes[index].occurrences = 50;
    }
}

// Lines of glyphs 11 pixels apart (a gap of 3), every fifth a descender and
// every seventh a raised mark; each line's baseline drops by skew rows
// from one glyph to the next.
std::vector<ClassInstance> Lines(int32_t lines, int32_t perLine, int32_t skewEvery) {
    std::vector<ClassInstance> out;
    for (int32_t line = 0; line < lines; ++line) {
        for (int32_t i = 0; i < perLine; ++i) {
            int kind = i % 5 == 4 ? 1 : i % 7 == 6 ? 2 : 0;
            int32_t baseline = 30 + 40 * line + (skewEvery != 0 ? i / skewEvery : 0);
            int32_t bottom = baseline + kBelowBaseline[kind] + 1; // exclusive
            int32_t left = 5 + 11 * i;
            out.push_back(ClassInstance{
                PixelRect{left, bottom - kHeights[kind], left + kWidths[kind], bottom},
                (uint32_t)kind});
        }
    }
    return out;
}

TEST_F(BaselineAlignmentTest, GlyphsOfALineEndOnOneRow) {
    Store held;
    SymbolClassStore& store = held.store;
    AddClasses(store);
    std::vector<ClassInstance> occurrences = Lines(6, 30, 0);
    AlignmentPage page{occurrences.data(), (uint32_t)occurrences.size(), 400, 300};
    ASSERT_EQ(AlignClasses(&store, &page, 1), FR_SUCCESS);
    for (int32_t line = 0; line < 6; ++line) {
        int64_t row = -1;
        for (int32_t i = 0; i < 30; ++i) {
            const ClassInstance& o = occurrences[(size_t)(line * 30 + i)];
            int64_t end = (int64_t)o.rect.bottom + store.classes[o.classIndex].padBelow;
            if (row < 0) row = end;
            EXPECT_EQ(end, row) << "line " << line << ", glyph " << i;
        }
    }
    // The descenders are 4 rows deep: the others are padded to them.
    EXPECT_EQ(store.classes[1].padBelow, 0u);
    EXPECT_EQ(store.classes[0].padBelow, 4u);
    EXPECT_EQ(store.classes[2].padBelow, 10u);
    // x-height letters are mostly followed by a 3-pixel gap.
    EXPECT_EQ(store.classes[0].padRight, 3u);
}

TEST_F(BaselineAlignmentTest, SkewedLinesAreLeftAlone) {
    Store held;
    SymbolClassStore& store = held.store;
    AddClasses(store);
    std::vector<ClassInstance> occurrences = Lines(6, 30, 3);
    AlignmentPage page{occurrences.data(), (uint32_t)occurrences.size(), 400, 300};
    ASSERT_EQ(AlignClasses(&store, &page, 1), FR_SUCCESS);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(store.classes[k].padBelow, 0u) << k;
}

TEST_F(BaselineAlignmentTest, RefusesOccurrencesOutsideTheirPageOrClass) {
    Store held;
    SymbolClassStore& store = held.store;
    AddClasses(store);
    std::vector<ClassInstance> occurrences = Lines(1, 5, 0);
    AlignmentPage page{occurrences.data(), (uint32_t)occurrences.size(), 40, 300};
    EXPECT_EQ(AlignClasses(&store, &page, 1), FR_INVALID_PARAMETER) << "past the right edge";
    occurrences[0].classIndex = 3;
    page.width = 400;
    EXPECT_EQ(AlignClasses(&store, &page, 1), FR_INVALID_PARAMETER) << "no such class";
    EXPECT_EQ(AlignClasses(&store, nullptr, 0), FR_SUCCESS);
}

// The same lines drawn on a page and saved without loss: the padded
// symbols reach past the page's bottom and right edges and still decode
// to the page exactly.
TEST_F(BaselineAlignmentTest, PaddedSymbolsDecodeExactly) {
    std::vector<ClassInstance> occurrences = Lines(6, 30, 0);
    HostImage page = MakeImage(336, 262, [](uint32_t, uint32_t) { return false; });
    for (const ClassInstance& o : occurrences) {
        int kind = (int)o.classIndex;
        for (int32_t y = 0; y < kHeights[kind]; ++y)
            for (int32_t x = 0; x < kWidths[kind]; ++x)
                if ((x + y + kind) % 3 != 0 && o.rect.left + x < 336 && o.rect.top + y < 262)
                    page.Set((uint32_t)(o.rect.left + x), (uint32_t)(o.rect.top + y), true);
    }
    SaveAndCheck(page, LosslessText());
}

} // namespace
