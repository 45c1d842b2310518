// Word pieces: runs of glyphs that recur become pieces shared by the
// pages or owned by one, a run ends where a glyph may not follow (not a
// candidate, too far, off the row, touching ink), a piece is found only at
// the distances it was learnt at, and a piece loses its scope when a glyph
// of it cannot be placed there.
#include "TextSupport.h"
#include "encode/WordSymbols.h"

#include <vector>

namespace {

class WordPiecesTest : public KernelCheckedTest {};

// Four glyphs of 4 x 6 pixels, their bottoms on one row; class index =
// glyph (A, B, C, D).
const std::vector<std::vector<std::string>> kGlyphs = {
    {"####", "#..#", "####", "#..#", "#..#", "#..#"},
    {"###.", "#..#", "###.", "#..#", "#..#", "###."},
    {".###", "#...", "#...", "#...", "#...", ".###"},
    {"###.", "#..#", "#..#", "#..#", "#..#", "###."},
};
constexpr int32_t kWidth = 4, kHeight = 6;

struct Pieces {
    Pieces() {
        ClassStoreInit(&store);
        WordTableInit(&table);
        for (const auto& art : kGlyphs) {
            WorkImage glyph = FromArt(art);
            PixelRect rect{0, 0, kWidth, kHeight};
            EXPECT_EQ(ClassStoreLoadProbe(&store, &glyph.image, rect), FR_SUCCESS);
            uint32_t index = 0;
            EXPECT_EQ(ClassStoreAdd(&store, 1, &index), FR_SUCCESS);
        }
    }
    ~Pieces() {
        WordTableRelease(&table);
        ClassStoreRelease(&store);
    }
    SymbolClassStore store;
    WordTable table;
};

// The glyphs of classes, left to right one column apart (or gap columns),
// bottoms on the row bottom.
std::vector<WordItem> GlyphRun(const std::vector<uint32_t>& classes, int32_t left, int32_t bottom,
                               int32_t gap = 1) {
    std::vector<WordItem> items;
    for (uint32_t c : classes) {
        items.push_back(WordItem{left, bottom - kHeight + 1, kWidth, kHeight, c, true});
        left += kWidth + gap;
    }
    return items;
}

// copies runs of classes, one row each.
std::vector<WordItem> Page(const std::vector<uint32_t>& classes, int copies) {
    std::vector<WordItem> items;
    for (int i = 0; i < copies; ++i) {
        std::vector<WordItem> run = GlyphRun(classes, 10, 10 + 10 * i);
        items.insert(items.end(), run.begin(), run.end());
    }
    return items;
}

// Pieces learnt from two pages of 20 "ABC" each and a third page of 40
// "DB": ABC shared, DB the third page's own.
void Learn(Pieces& p) {
    std::vector<WordItem> abc = Page({0, 1, 2}, 20), db = Page({3, 1}, 40);
    ASSERT_EQ(AddPageRuns(&p.table, &p.store, abc.data(), (uint32_t)abc.size(), 1), FR_SUCCESS);
    ASSERT_EQ(AddPageRuns(&p.table, &p.store, abc.data(), (uint32_t)abc.size(), 2), FR_SUCCESS);
    ASSERT_EQ(AddPageRuns(&p.table, &p.store, db.data(), (uint32_t)db.size(), 3), FR_SUCCESS);
    ASSERT_EQ(LearnPieces(&p.table, &p.store), FR_SUCCESS);
}

// What FindPieces marks for the items: the glyphs each piece starts with,
// by glyph count, 0 for a glyph after a piece's first, -1 for none.
std::vector<int> Marks(const Pieces& p, const std::vector<WordItem>& items, uint32_t page) {
    std::vector<uint32_t> wordAt(items.size());
    EXPECT_EQ(
        FindPieces(&p.table, &p.store, items.data(), (uint32_t)items.size(), page, wordAt.data()),
        FR_SUCCESS);
    std::vector<int> marks;
    for (uint32_t w : wordAt) {
        if (w == kNoWord) {
            marks.push_back(-1);
        } else if (w == kWordPart) {
            marks.push_back(0);
        } else {
            EXPECT_NE(w & kPieceToken, 0u);
            marks.push_back((int)p.table.pieces[w & ~kPieceToken].glyphs);
        }
    }
    return marks;
}

TEST_F(WordPiecesTest, RecurringRunsBecomePiecesOfTheirScope) {
    Pieces p;
    Learn(p);
    using Marks_ = std::vector<int>;
    EXPECT_EQ(Marks(p, GlyphRun({0, 1, 2}, 5, 20), 1), (Marks_{3, 0, 0}));
    EXPECT_EQ(Marks(p, GlyphRun({3, 1}, 5, 20), 3), (Marks_{2, 0}));
    // The third page's own piece is no piece on the first.
    EXPECT_EQ(Marks(p, GlyphRun({3, 1}, 5, 20), 1), (Marks_{-1, -1}));
    // A run of a piece and more: the piece, then the glyphs left.
    EXPECT_EQ(Marks(p, GlyphRun({0, 1, 2, 3}, 5, 20), 1), (Marks_{3, 0, 0, -1}));
    for (uint32_t k = 0; k < p.table.count; ++k) {
        const WordPiece& piece = p.table.pieces[k];
        if (piece.scope == kNoWord) continue;
        // AB, ABC shared; DB (D is class 3) the third page's.
        EXPECT_EQ(piece.scope, piece.left == 3 ? 3u : kSharedWord);
        EXPECT_EQ(piece.height, kHeight);
    }
}

// A run ends where the next glyph may not follow: then only what is left
// of ABC forms pieces (AB, made first, is a part of ABC).
TEST_F(WordPiecesTest, ARunEndsWhereAGlyphMayNotFollow) {
    Pieces p;
    Learn(p);
    auto abc = [] { return GlyphRun({0, 1, 2}, 5, 20); };
    std::vector<WordItem> notCandidate = abc(), farApart = abc(), offRow = abc(),
                          wider = GlyphRun({0, 1, 2}, 5, 20, 2);
    notCandidate[1].candidate = false;
    farApart[2].left += kHeight / 3 + 1;
    offRow[2].top += 1; // its bottom one row lower
    const struct {
        const char* name;
        const std::vector<WordItem>& items;
        std::vector<int> marks;
    } cases[] = {
        {"B not a candidate", notCandidate, {-1, -1, -1}},
        {"C a gap too far", farApart, {2, 0, -1}},
        {"C off the row", offRow, {2, 0, -1}},
        {"glyphs two columns apart", wider, {-1, -1, -1}},
    };
    for (const auto& c : cases) EXPECT_EQ(Marks(p, c.items, 1), c.marks) << c.name;
}

// Glyphs whose ink meets never form a run (a piece is drawn by OR, the
// page's text by XOR), however often they recur.
TEST_F(WordPiecesTest, GlyphsWhoseInkMeetsFormNoPiece) {
    Pieces p;
    std::vector<WordItem> touching;
    for (int i = 0; i < 40; ++i) {
        // B one column into A: A's right column and B's left one meet.
        std::vector<WordItem> run = GlyphRun({0, 1}, 10, 10 + 10 * i, -1);
        touching.insert(touching.end(), run.begin(), run.end());
    }
    for (uint32_t page : {1u, 2u})
        ASSERT_EQ(AddPageRuns(&p.table, &p.store, touching.data(), (uint32_t)touching.size(), page),
                  FR_SUCCESS);
    ASSERT_EQ(LearnPieces(&p.table, &p.store), FR_SUCCESS);
    EXPECT_EQ(p.table.count, 0u);
    EXPECT_EQ(Marks(p, GlyphRun({0, 1}, 5, 20, -1), 1), (std::vector<int>{-1, -1}));
}

// A shared piece of a glyph the shared dictionary does not hold cannot be
// placed, nor can a piece made of it; the others keep their scope.
TEST_F(WordPiecesTest, PiecesOfGlyphsThatCannotBePlacedLoseTheirScope) {
    Pieces p;
    Learn(p);
    std::vector<uint32_t> sharedNumber = {0, 1, kNoClass, 2};
    KeepPlaceablePieces(&p.table, sharedNumber.data());
    using Marks_ = std::vector<int>;
    EXPECT_EQ(Marks(p, GlyphRun({0, 1, 2}, 5, 20), 1), (Marks_{2, 0, -1}));
    EXPECT_EQ(Marks(p, GlyphRun({3, 1}, 5, 20), 3), (Marks_{2, 0})) << "a page's own piece stays";
}

// Every allocation of learning failing in turn: the failure is reported
// and nothing is left behind.
TEST_F(WordPiecesTest, EveryAllocationFailsInTurn) {
    std::vector<WordItem> abc = Page({0, 1, 2}, 20);
    for (uint64_t n = 1;; ++n) {
        Pieces p;
        KernelTestReset(); // counts from here
        KernelTestFailAllocation(n);
        FilterResult result = AddPageRuns(&p.table, &p.store, abc.data(), (uint32_t)abc.size(), 1);
        if (result == FR_SUCCESS)
            result = AddPageRuns(&p.table, &p.store, abc.data(), (uint32_t)abc.size(), 2);
        if (result == FR_SUCCESS) result = LearnPieces(&p.table, &p.store);
        uint64_t calls = KernelTestAllocationCalls();
        KernelTestReset();
        if (result == FR_SUCCESS) {
            EXPECT_LT(calls, n);
            EXPECT_GT(n, 5u);
            break;
        }
        ASSERT_EQ(result, FR_NO_MEMORY) << n;
    }
}

} // namespace
