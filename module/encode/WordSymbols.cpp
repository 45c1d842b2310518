#include "encode/WordSymbols.h"
#include "base/GrowingBlocks.h"

#include <initializer_list>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/WordSymbols";

namespace {

// How often a pair must occur for its piece to pay: each occurrence saves
// a text region instance (an ID and a gap, about 10 bits), the piece costs
// its two parts in the dictionary and its own fields (about 40).
constexpr uint32_t kLeastPieceUses = 5;
// Each instance a piece saves is about 10 bits, a piece costs about 40.
constexpr int64_t kSavedBitsPerUse = 10, kPieceBits = 40;
// A word dictionary's segment header, data header and end: the pieces of
// a dictionary must save more than this to be written.
constexpr int64_t kWordDictionaryBits = 8 * 40;
// The widest white a piece's symbol adds on its right, and the gap after a
// run that ends its row.
constexpr int32_t kMostPad = 64;
constexpr int32_t kNoGap = INT32_MIN;
// The widest gap between neighbours of a run: a third of the lower one's
// height (the letters of a word; a word's space is wider).
constexpr int32_t kGapDivisor = 3;
// A round of learning makes pieces of the pairs that occur at least
// kRoundShare / 8 as often as the most frequent one.
constexpr uint32_t kRoundShare = 7;

// An item as the rows are walked: its bottom row, its left column.
struct RowKey {
    int32_t bottom, left;
    uint32_t index;
};

int CompareRowKeys(const void* a, const void* b) {
    const auto* x = static_cast<const RowKey*>(a);
    const auto* y = static_cast<const RowKey*>(b);
    if (x->bottom != y->bottom) return x->bottom < y->bottom ? -1 : 1;
    if (x->left != y->left) return x->left < y->left ? -1 : 1;
    return x->index < y->index ? -1 : x->index > y->index;
}

int32_t BottomOf(const WordItem& item) {
    return (int32_t)((uint32_t)item.top + (uint32_t)item.height - 1u);
}

bool PixelAt(const SymbolClassStore* store, const StoredClass& c, int64_t x, int64_t y) {
    const uint64_t* row = store->words + c.wordOffset + (size_t)y * c.wordsPerRow;
    return ((row[(uint64_t)x >> 6] >> ((uint64_t)x & 63)) & 1) != 0;
}

// Whether the black pixels of two items' class bitmaps meet on the page.
bool BlackPixelsMeet(const SymbolClassStore* store, const WordItem& a, const WordItem& b) {
    const StoredClass& ca = store->classes[a.classIndex];
    const StoredClass& cb = store->classes[b.classIndex];
    int64_t left = a.left > b.left ? a.left : b.left;
    int64_t top = a.top > b.top ? a.top : b.top;
    int64_t aRight = (int64_t)a.left + ca.width, bRight = (int64_t)b.left + cb.width;
    int64_t aBottom = (int64_t)a.top + ca.height, bBottom = (int64_t)b.top + cb.height;
    int64_t right = aRight < bRight ? aRight : bRight;
    int64_t bottom = aBottom < bBottom ? aBottom : bBottom;
    for (int64_t y = top; y < bottom; ++y) {
        for (int64_t x = left; x < right; ++x) {
            if (PixelAt(store, ca, x - a.left, y - a.top) &&
                PixelAt(store, cb, x - b.left, y - b.top))
                return true;
        }
    }
    return false;
}

// Whether item next may follow the run's last item.
bool Joins(const SymbolClassStore* store, const WordItem* items, const uint32_t* run,
           uint32_t length, const WordItem& next) {
    const WordItem& last = items[run[length - 1]];
    if (BottomOf(last) != BottomOf(next)) return false;
    int64_t gap = (int64_t)next.left - ((int64_t)last.left + last.width);
    int32_t lower = last.height < next.height ? last.height : next.height;
    if (gap * kGapDivisor > lower) return false;
    for (uint32_t k = 0; k < length; ++k)
        if (BlackPixelsMeet(store, items[run[k]], next)) return false;
    return true;
}

// Calls found(run, length, gap), the run's items left to right and the gap
// from its last to the next instance on its row (kNoGap: none), for every
// run of two items or more, in the order of the rows.
template <typename Found>
FilterResult ForEachRun(const SymbolClassStore* store, const WordItem* items, uint32_t count,
                        Found found) {
    if (count == 0) return FR_SUCCESS;
    auto* keys = static_cast<RowKey*>(JBG2_ALLOC(count, sizeof(RowKey)));
    if (keys == nullptr) return FR_NO_MEMORY;
    for (uint32_t i = 0; i < count; ++i) keys[i] = RowKey{BottomOf(items[i]), items[i].left, i};
    qsort(keys, count, sizeof(RowKey), CompareRowKeys);
    uint32_t run[kMostRunGlyphs];
    uint32_t length = 0;
    FilterResult result = FR_SUCCESS;
    // The run ends before next (null: at the end of the items).
    auto flush = [&](const WordItem* next) {
        if (length >= 2 && result == FR_SUCCESS) {
            const WordItem& last = items[run[length - 1]];
            int64_t gap = kNoGap;
            if (next != nullptr && BottomOf(*next) == BottomOf(last))
                gap = (int64_t)next->left - ((int64_t)last.left + last.width);
            result = found(run, length, gap < INT32_MIN || gap > INT32_MAX ? kNoGap : (int32_t)gap);
        }
        length = 0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = keys[i].index;
        const WordItem& item = items[index];
        if (!item.candidate) {
            flush(&item);
            continue;
        }
        if (length != 0 && (length == kMostRunGlyphs || !Joins(store, items, run, length, item)))
            flush(&item);
        run[length++] = index;
    }
    flush(nullptr);
    JBG2_FREE(keys);
    return result;
}

bool ItemsValid(const SymbolClassStore* store, const WordItem* items, uint32_t count) {
    if (store == nullptr || (items == nullptr && count != 0)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (items[i].classIndex >= store->count || items[i].width <= 0 || items[i].height <= 0)
            return false;
        const StoredClass& c = store->classes[items[i].classIndex];
        if (items[i].candidate && (c.width > items[i].width || c.height > items[i].height))
            return false;
    }
    return true;
}

uint64_t PairHash(uint32_t left, uint32_t right, int32_t offset) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t v : {left, right, (uint32_t)offset}) {
        h = (h ^ v) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    return h;
}

// The piece the pair makes, or kNoWord.
uint32_t PieceOf(const WordTable* table, uint32_t left, uint32_t right, int32_t offset) {
    if (table->slotCount == 0) return kNoWord;
    uint64_t hash = PairHash(left, right, offset);
    uint32_t mask = table->slotCount - 1;
    for (uint32_t slot = (uint32_t)hash & mask;; slot = (slot + 1) & mask) {
        uint32_t p = table->slots[slot];
        if (p == kNoWord) return kNoWord;
        const WordPiece& piece = table->pieces[p];
        if (piece.hash == hash && piece.left == left && piece.right == right &&
            piece.offset == offset)
            return p;
    }
}

FilterResult GrowSlots(WordTable* table) {
    if ((uint64_t)(table->count + 1) * 2 <= table->slotCount) return FR_SUCCESS;
    uint32_t slotCount = table->slotCount != 0 ? table->slotCount * 2 : 1024;
    if (slotCount == 0 || slotCount > 0x40000000u) return FR_NO_MEMORY;
    auto* slots = static_cast<uint32_t*>(JBG2_ALLOC(slotCount, sizeof(uint32_t)));
    if (slots == nullptr) return FR_NO_MEMORY;
    memset(slots, 0xFF, (size_t)slotCount * sizeof(uint32_t));
    uint32_t mask = slotCount - 1;
    for (uint32_t p = 0; p < table->count; ++p) {
        uint32_t slot = (uint32_t)table->pieces[p].hash & mask;
        while (slots[slot] != kNoWord) slot = (slot + 1) & mask;
        slots[slot] = p;
    }
    JBG2_FREE(table->slots);
    table->slots = slots;
    table->slotCount = slotCount;
    return FR_SUCCESS;
}

// Grows a block of used entries of size bytes to hold need more.
FilterResult Reserve(void** block, size_t* room, size_t used, size_t need, size_t size) {
    if (need > SIZE_MAX - used) return FR_NO_MEMORY;
    return GrowBlock(block, room, used + need, size);
}

// A token's width without a piece's padding.
int32_t BaseWidth(const WordTable* table, const SymbolClassStore* store, uint32_t token) {
    if (token & kPieceToken) return table->pieces[token & ~kPieceToken].width;
    return SymbolWidth(store->classes[token]);
}

FilterResult AddPiece(WordTable* table, const SymbolClassStore* store, uint32_t left,
                      uint32_t right, int32_t offset) {
    FilterResult result = GrowSlots(table);
    size_t room = table->room;
    void* block = table->pieces;
    if (result == FR_SUCCESS) result = Reserve(&block, &room, table->count, 1, sizeof(WordPiece));
    table->pieces = static_cast<WordPiece*>(block);
    if (result != FR_SUCCESS) return result;
    if (room > 0x7FFFFFFFu) room = 0x7FFFFFFFu;
    table->room = (uint32_t)room;
    // The parts' own padding lies within the piece; a piece part's white
    // on its right may pass the piece's edge (drawn clipped, it is white).
    int32_t leftWidth = BaseWidth(table, store, left);
    int32_t rightEnd = (int32_t)((uint32_t)offset + (uint32_t)BaseWidth(table, store, right));
    int32_t leftHeight = TokenHeight(table, store, left);
    int32_t rightHeight = TokenHeight(table, store, right);
    WordPiece& piece = table->pieces[table->count];
    piece = WordPiece{};
    piece.left = left;
    piece.right = right;
    piece.offset = offset;
    piece.width = leftWidth > rightEnd ? leftWidth : rightEnd;
    piece.height = leftHeight > rightHeight ? leftHeight : rightHeight;
    piece.hash = PairHash(left, right, offset);
    piece.glyphs = 0;
    for (uint32_t part : {left, right})
        piece.glyphs += (part & kPieceToken) ? table->pieces[part & ~kPieceToken].glyphs : 1;
    piece.scope = kSharedWord;
    uint32_t mask = table->slotCount - 1;
    uint32_t slot = (uint32_t)piece.hash & mask;
    while (table->slots[slot] != kNoWord) slot = (slot + 1) & mask;
    table->slots[slot] = table->count++;
    return FR_SUCCESS;
}

// Joins neighbours into pieces, the earliest made first, while two
// neighbours make a piece usable(piece) allows; tokens, lefts and starts
// (each token's first glyph in the run) shrink with it. Returns the tokens
// left.
template <typename Usable>
uint32_t CutRun(const WordTable* table, uint32_t* tokens, int32_t* lefts, uint32_t* starts,
                uint32_t length, Usable usable) {
    uint32_t made[kMostRunGlyphs];
    auto pieceAt = [&](uint32_t i) {
        uint32_t p = PieceOf(table, tokens[i], tokens[i + 1],
                             (int32_t)((uint32_t)lefts[i + 1] - (uint32_t)lefts[i]));
        return p != kNoWord && usable(p) ? p : kNoWord;
    };
    for (uint32_t i = 0; i + 1 < length; ++i) made[i] = pieceAt(i);
    while (length > 1) {
        uint32_t first = kNoWord, at = 0;
        for (uint32_t i = 0; i + 1 < length; ++i) {
            if (made[i] < first) {
                first = made[i];
                at = i;
            }
        }
        if (first == kNoWord) break;
        tokens[at] = kPieceToken | first;
        for (uint32_t i = at + 1; i + 1 < length; ++i) {
            tokens[i] = tokens[i + 1];
            lefts[i] = lefts[i + 1];
            starts[i] = starts[i + 1];
            if (i + 1 < length - 1) made[i] = made[i + 1];
        }
        --length;
        if (at > 0) made[at - 1] = pieceAt(at - 1);
        if (at + 1 < length) made[at] = pieceAt(at);
    }
    return length;
}

// A pair of neighbours being counted.
struct PairCount {
    uint32_t left, right;
    int32_t offset;
    uint32_t count; // 0: the entry is empty
};

int ComparePairCounts(const void* a, const void* b) {
    const auto* x = static_cast<const PairCount*>(a);
    const auto* y = static_cast<const PairCount*>(b);
    if (x->count != y->count) return x->count > y->count ? -1 : 1;
    if (x->left != y->left) return x->left < y->left ? -1 : 1;
    if (x->right != y->right) return x->right < y->right ? -1 : 1;
    return x->offset < y->offset ? -1 : x->offset > y->offset;
}

// The runs as they are cut while pieces are learnt: tokens, lefts and
// starts per glyph slot, and per run its length now.
struct WorkingRuns {
    uint32_t* tokens;
    int32_t* lefts;
    uint32_t* starts;
    uint32_t* lengths;
};

size_t RunStart(const WordTable* table, size_t r) {
    return r == 0 ? 0 : table->runs[r - 1].end;
}

// Counts the neighbours of every run, makes a piece of each pair that
// occurs at least kRoundShare / 8 as often as the most frequent one (and
// often enough to pay), most frequent first, and cuts the runs with them.
// *made is false when no pair occurs often enough.
FilterResult LearnRound(WordTable* table, const SymbolClassStore* store, WorkingRuns& runs,
                        bool* made) {
    *made = false;
    size_t pairs = 0;
    for (size_t r = 0; r < table->runCount; ++r) pairs += runs.lengths[r] - 1;
    uint64_t slots = 1024;
    while (slots < 2 * (uint64_t)pairs) slots *= 2;
    if (slots > SIZE_MAX / sizeof(PairCount)) return FR_NO_MEMORY;
    auto* counts = static_cast<PairCount*>(JBG2_ALLOC((size_t)slots, sizeof(PairCount)));
    if (counts == nullptr) return FR_NO_MEMORY;
    uint64_t mask = slots - 1;
    uint32_t most = 0;
    for (size_t r = 0; r < table->runCount; ++r) {
        size_t start = RunStart(table, r);
        for (uint32_t i = 0; i + 1 < runs.lengths[r]; ++i) {
            uint32_t left = runs.tokens[start + i], right = runs.tokens[start + i + 1];
            int32_t offset =
                (int32_t)((uint32_t)runs.lefts[start + i + 1] - (uint32_t)runs.lefts[start + i]);
            uint64_t slot = PairHash(left, right, offset) & mask;
            while (counts[slot].count != 0 &&
                   (counts[slot].left != left || counts[slot].right != right ||
                    counts[slot].offset != offset))
                slot = (slot + 1) & mask;
            PairCount& c = counts[slot];
            if (c.count == 0) c = PairCount{left, right, offset, 0};
            if (++c.count > most) most = c.count;
        }
    }
    FilterResult result = FR_SUCCESS;
    if (most >= kLeastPieceUses) {
        uint32_t share = (uint32_t)((uint64_t)most * kRoundShare / 8);
        uint32_t least = share > kLeastPieceUses ? share : kLeastPieceUses;
        size_t chosen = 0;
        for (uint64_t s = 0; s < slots; ++s)
            if (counts[s].count >= least) counts[chosen++] = counts[s];
        qsort(counts, chosen, sizeof(PairCount), ComparePairCounts);
        uint32_t firstMade = table->count;
        for (size_t k = 0; k < chosen && result == FR_SUCCESS; ++k)
            result = AddPiece(table, store, counts[k].left, counts[k].right, counts[k].offset);
        for (size_t r = 0; r < table->runCount && result == FR_SUCCESS; ++r) {
            size_t start = RunStart(table, r);
            runs.lengths[r] =
                CutRun(table, runs.tokens + start, runs.lefts + start, runs.starts + start,
                       runs.lengths[r], [&](uint32_t p) { return p >= firstMade; });
        }
        *made = result == FR_SUCCESS;
    }
    JBG2_FREE(counts);
    return result;
}

void NeededOn(WordPiece& piece, uint32_t page, bool many) {
    if (piece.firstPage == 0) {
        piece.firstPage = page;
    } else if (piece.firstPage != page) {
        piece.manyPages = true;
    }
    if (many) piece.manyPages = true;
}

// Cuts every run afresh with the pieces that have a scope, counts each
// piece's own uses and the pages that draw it (itself or in a piece), and
// parts[p] how many drawn pieces are made of piece p.
void CountUses(WordTable* table, WorkingRuns& runs, uint32_t* parts) {
    for (uint32_t p = 0; p < table->count; ++p) {
        table->pieces[p].uses = 0;
        table->pieces[p].firstPage = 0;
        table->pieces[p].manyPages = false;
        parts[p] = 0;
    }
    for (size_t r = 0; r < table->runCount; ++r) {
        size_t start = RunStart(table, r);
        uint32_t length = (uint32_t)(table->runs[r].end - start);
        for (size_t i = start; i < start + length; ++i) {
            runs.tokens[i] = table->glyphs[i].classIndex;
            runs.lefts[i] = table->glyphs[i].left;
        }
        length = CutRun(table, runs.tokens + start, runs.lefts + start, runs.starts + start, length,
                        [&](uint32_t p) { return table->pieces[p].scope != kNoWord; });
        runs.lengths[r] = length;
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t token = runs.tokens[start + i];
            if ((token & kPieceToken) == 0) continue;
            WordPiece& piece = table->pieces[token & ~kPieceToken];
            ++piece.uses;
            NeededOn(piece, table->runs[r].page, false);
        }
    }
    // A piece is made of pieces made before it: the latest first hand on
    // where they are drawn.
    for (uint32_t p = table->count; p-- > 0;) {
        const WordPiece& piece = table->pieces[p];
        if (piece.firstPage == 0) continue;
        for (uint32_t part : {piece.left, piece.right}) {
            if ((part & kPieceToken) == 0) continue;
            NeededOn(table->pieces[part & ~kPieceToken], piece.firstPage, piece.manyPages);
            ++parts[part & ~kPieceToken];
        }
    }
}

// A piece and the gap after one of its uses.
struct Follow {
    uint32_t piece;
    int32_t gap;
};

int CompareFollows(const void* a, const void* b) {
    const auto* x = static_cast<const Follow*>(a);
    const auto* y = static_cast<const Follow*>(b);
    if (x->piece != y->piece) return x->piece < y->piece ? -1 : 1;
    return x->gap < y->gap ? -1 : x->gap > y->gap;
}

// Gives each piece as padding the gap that most often follows its uses in
// the runs as cut (the smallest of equals; a gap wider than kMostPad, a
// jump to another column, is no space, one below 0 counts as 0).
FilterResult AssignPads(WordTable* table, const SymbolClassStore* store, const WorkingRuns& runs) {
    auto* follows = static_cast<Follow*>(JBG2_ALLOC(table->glyphCount + 1, sizeof(Follow)));
    if (follows == nullptr) return FR_NO_MEMORY;
    size_t count = 0;
    for (size_t r = 0; r < table->runCount; ++r) {
        size_t start = RunStart(table, r);
        uint32_t length = runs.lengths[r];
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t token = runs.tokens[start + i];
            if ((token & kPieceToken) == 0) continue;
            int64_t gap = table->runs[r].gap;
            if (i + 1 < length) {
                gap = (int64_t)runs.lefts[start + i + 1] -
                      ((int64_t)runs.lefts[start + i] + BaseWidth(table, store, token));
            } else if (gap == kNoGap) {
                continue;
            }
            if (gap > kMostPad) continue;
            follows[count++] = Follow{token & ~kPieceToken, gap < 0 ? 0 : (int32_t)gap};
        }
    }
    qsort(follows, count, sizeof(Follow), CompareFollows);
    for (size_t i = 0; i < count;) {
        size_t end = i, best = 0;
        int32_t mode = 0;
        while (end < count && follows[end].piece == follows[i].piece) {
            size_t same = end;
            while (same < count && follows[same].piece == follows[i].piece &&
                   follows[same].gap == follows[end].gap)
                ++same;
            if (same - end > best) {
                best = same - end;
                mode = follows[end].gap;
            }
            end = same;
        }
        table->pieces[follows[i].piece].pad = mode;
        i = end;
    }
    JBG2_FREE(follows);
    return FR_SUCCESS;
}

// Takes the scope away from every piece of a dictionary (the shared one,
// or a page's own, pages from 1 to pages) whose pieces save less than the
// segment costs, and from the pieces made of them.
FilterResult DropUnpaidDictionaries(WordTable* table, uint32_t pages) {
    auto* gain = static_cast<int64_t*>(JBG2_ALLOC((size_t)pages + 1, sizeof(int64_t)));
    if (gain == nullptr) return FR_NO_MEMORY;
    for (uint32_t p = 0; p < table->count; ++p) {
        const WordPiece& piece = table->pieces[p];
        if (piece.scope <= pages)
            gain[piece.scope] +=
                (int64_t)piece.uses * (piece.glyphs - 1) * kSavedBitsPerUse - kPieceBits;
    }
    for (uint32_t p = 0; p < table->count; ++p) {
        WordPiece& piece = table->pieces[p];
        if (piece.scope <= pages && gain[piece.scope] <= kWordDictionaryBits) piece.scope = kNoWord;
    }
    KeepPlaceablePieces(table, nullptr, true);
    JBG2_FREE(gain);
    return FR_SUCCESS;
}

} // namespace

void WordTableInit(WordTable* table) {
    *table = WordTable{};
}

void WordTableRelease(WordTable* table) {
    JBG2_FREE(table->pieces);
    JBG2_FREE(table->slots);
    JBG2_FREE(table->glyphs);
    JBG2_FREE(table->runs);
    *table = WordTable{};
}

int32_t TokenWidth(const WordTable* table, const SymbolClassStore* store, uint32_t token) {
    if (token & kPieceToken) {
        const WordPiece& piece = table->pieces[token & ~kPieceToken];
        return (int32_t)((uint32_t)piece.width + (uint32_t)piece.pad);
    }
    return SymbolWidth(store->classes[token]);
}

int32_t TokenHeight(const WordTable* table, const SymbolClassStore* store, uint32_t token) {
    if (token & kPieceToken) return table->pieces[token & ~kPieceToken].height;
    return SymbolHeight(store->classes[token]);
}

FilterResult AddPageRuns(WordTable* table, const SymbolClassStore* store, const WordItem* items,
                         uint32_t count, uint32_t page) {
    if (table == nullptr || !ItemsValid(store, items, count)) return FR_INVALID_PARAMETER;
    return ForEachRun(
        store, items, count,
        [&](const uint32_t* run, uint32_t length, int32_t gap) -> FilterResult {
            void* glyphs = table->glyphs;
            FilterResult result =
                Reserve(&glyphs, &table->glyphRoom, table->glyphCount, length, sizeof(RunGlyph));
            table->glyphs = static_cast<RunGlyph*>(glyphs);
            void* runs = table->runs;
            if (result == FR_SUCCESS)
                result = Reserve(&runs, &table->runRoom, table->runCount, 1, sizeof(RunRecord));
            table->runs = static_cast<RunRecord*>(runs);
            if (result != FR_SUCCESS) return result;
            for (uint32_t k = 0; k < length; ++k)
                table->glyphs[table->glyphCount + k] =
                    RunGlyph{items[run[k]].classIndex, items[run[k]].left};
            table->glyphCount += length;
            table->runs[table->runCount++] = RunRecord{table->glyphCount, page, gap};
            return FR_SUCCESS;
        });
}

FilterResult LearnPieces(WordTable* table, const SymbolClassStore* store) {
    if (table == nullptr || store == nullptr) return FR_INVALID_PARAMETER;
    size_t glyphs = table->glyphCount;
    WorkingRuns runs{};
    runs.tokens = static_cast<uint32_t*>(JBG2_ALLOC(glyphs + 1, sizeof(uint32_t)));
    runs.lefts = static_cast<int32_t*>(JBG2_ALLOC(glyphs + 1, sizeof(int32_t)));
    runs.starts = static_cast<uint32_t*>(JBG2_ALLOC(glyphs + 1, sizeof(uint32_t)));
    runs.lengths = static_cast<uint32_t*>(JBG2_ALLOC(table->runCount + 1, sizeof(uint32_t)));
    FilterResult result = FR_NO_MEMORY;
    uint32_t* parts = nullptr;
    if (runs.tokens != nullptr && runs.lefts != nullptr && runs.starts != nullptr &&
        runs.lengths != nullptr) {
        for (size_t i = 0; i < glyphs; ++i) {
            runs.tokens[i] = table->glyphs[i].classIndex;
            runs.lefts[i] = table->glyphs[i].left;
        }
        for (size_t r = 0; r < table->runCount; ++r)
            runs.lengths[r] = (uint32_t)(table->runs[r].end - RunStart(table, r));
        result = FR_SUCCESS;
        for (bool made = true; made && result == FR_SUCCESS;)
            result = LearnRound(table, store, runs, &made);
        parts = static_cast<uint32_t*>(JBG2_ALLOC(table->count + 1, sizeof(uint32_t)));
        if (result == FR_SUCCESS && parts == nullptr) result = FR_NO_MEMORY;
    }
    if (result == FR_SUCCESS) {
        // A piece a pair made often enough while it was learnt may be used
        // less once later pieces take its glyphs: those that do not pay and
        // are no part of another go, and the runs are cut again without them.
        CountUses(table, runs, parts);
        for (uint32_t p = 0; p < table->count; ++p) {
            WordPiece& piece = table->pieces[p];
            if (piece.uses < kLeastPieceUses && parts[p] == 0) piece.scope = kNoWord;
        }
        CountUses(table, runs, parts);
        uint32_t pages = 0;
        for (size_t r = 0; r < table->runCount; ++r)
            if (table->runs[r].page > pages) pages = table->runs[r].page;
        for (uint32_t p = 0; p < table->count; ++p) {
            WordPiece& piece = table->pieces[p];
            piece.scope = piece.scope == kNoWord || piece.firstPage == 0 ? kNoWord
                          : piece.manyPages                              ? kSharedWord
                                                                         : piece.firstPage;
        }
        result = DropUnpaidDictionaries(table, pages);
        if (result == FR_SUCCESS) result = AssignPads(table, store, runs);
    }
    JBG2_FREE(parts);
    JBG2_FREE(runs.tokens);
    JBG2_FREE(runs.lefts);
    JBG2_FREE(runs.starts);
    JBG2_FREE(runs.lengths);
    JBG2_FREE(table->glyphs);
    JBG2_FREE(table->runs);
    table->glyphs = nullptr;
    table->runs = nullptr;
    table->glyphCount = table->glyphRoom = 0;
    table->runCount = table->runRoom = 0;
    return result;
}

void KeepPlaceablePieces(WordTable* table, const uint32_t* sharedNumber, bool anyClass) {
    for (uint32_t p = 0; p < table->count; ++p) {
        WordPiece& piece = table->pieces[p];
        if (piece.scope == kNoWord) continue;
        for (uint32_t part : {piece.left, piece.right}) {
            bool placed;
            if (part & kPieceToken) {
                uint32_t scope = table->pieces[part & ~kPieceToken].scope;
                placed = scope == kSharedWord || (scope == piece.scope && scope != kNoWord);
            } else {
                placed = anyClass || piece.scope != kSharedWord ||
                         (sharedNumber != nullptr && sharedNumber[part] != kNoClass);
            }
            if (!placed) piece.scope = kNoWord;
        }
    }
}

FilterResult FindPieces(const WordTable* table, const SymbolClassStore* store,
                        const WordItem* items, uint32_t count, uint32_t page, uint32_t* wordAt) {
    if (table == nullptr || wordAt == nullptr || !ItemsValid(store, items, count))
        return FR_INVALID_PARAMETER;
    for (uint32_t i = 0; i < count; ++i) wordAt[i] = kNoWord;
    return ForEachRun(
        store, items, count, [&](const uint32_t* run, uint32_t length, int32_t) -> FilterResult {
            uint32_t tokens[kMostRunGlyphs], starts[kMostRunGlyphs];
            int32_t lefts[kMostRunGlyphs];
            for (uint32_t k = 0; k < length; ++k) {
                tokens[k] = items[run[k]].classIndex;
                lefts[k] = items[run[k]].left;
                starts[k] = k;
            }
            uint32_t left = CutRun(table, tokens, lefts, starts, length, [&](uint32_t p) {
                uint32_t scope = table->pieces[p].scope;
                return scope == kSharedWord || scope == page;
            });
            for (uint32_t i = 0; i < left; ++i) {
                if ((tokens[i] & kPieceToken) == 0) continue;
                uint32_t end = i + 1 < left ? starts[i + 1] : length;
                wordAt[run[starts[i]]] = tokens[i];
                for (uint32_t k = starts[i] + 1; k < end; ++k) wordAt[run[k]] = kWordPart;
            }
            return FR_SUCCESS;
        });
}
