#include "encode/DocumentEncoder.h"
#include "encode/BaselineAlignment.h"
#include "encode/ClassMajority.h"
#include "encode/DictionaryPreparation.h"
#include "encode/GenericRegionWriter.h"
#include "encode/OutputStream.h"
#include "encode/SaveDriver.h"
#include "encode/SegmentBuilders.h"
#include "encode/SourceImage.h"
#include "encode/SymbolClasses.h"
#include "encode/SymbolDictionaryWriter.h"
#include "encode/SymbolExtraction.h"
#include "encode/TextRegionWriter.h"
#include "encode/WordDictionaryWriter.h"
#include "encode/WordSymbols.h"
#include "jbg2/Format.h"

#include <initializer_list>
#include <stdlib.h>
#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/encode/DocumentEncoder";

namespace {

// The shared dictionary's segment number, and the shared word dictionary's
// when there is one; in embedded streams each page's own segments are
// numbered on from the last of them.
constexpr uint32_t kSharedSegment = 1;
constexpr uint32_t kSharedWordSegment = 2;
// What the first pass keeps of a page.
struct DocumentPage {
    ClassInstance* occurrences;
    uint32_t occurrenceCount;
    uint32_t width, height;
    DropRun* runs;
    uint32_t runCount;
    // Refined, the noise drops alone, for drops judged again against
    // classes that took their majority.
    DropRun* noiseRuns;
    uint32_t noiseRunCount;
};

struct Document {
    DocumentSaveRequest* request;
    const SaveOptions* options;
    bool text, embedded, retainSingletons;
    uint32_t refineMinPixels; // 0: no occurrence is refined
    // Refined, the classes take the majority of their occurrences over the
    // pages (TakeDocumentMajorities), and the pages keep their noise drops
    // apart from the first pass: a page with a class that changed has the
    // others judged again in the second.
    bool majorities;
    uint8_t* changedClass; // per class: 1 when its bitmap became its majority
    uint32_t writerFlags;  // SAVE_NO_END_MARKER only: the structure is the document's
    DocumentPage* pages;
    SymbolClassStore store;
    uint32_t* sharedNumber; // per class: its symbol in the shared dictionary, or kNoClass
    uint32_t* pageStamp;    // per class: the page (from 1) whose own list holds it
    uint32_t* pageSlot;     // per class: its place in that list
    uint32_t sharedSymbols;
    // Word symbols: the document's words, and how many the shared word
    // dictionary holds.
    bool words;
    WordTable wordTable;
    uint32_t* wordNumber; // per word: its symbol in its word dictionary
    uint32_t sharedWords;
    uint32_t firstPageSegment;
    OutputStream stream;
    bool streamOpen;
    uint32_t nextSegment;
};

FilterResult OpenStream(Document& doc, const char* fileName) {
    if (fileName == nullptr) return FR_INVALID_PARAMETER;
    doc.stream = OutputStream{};
    doc.stream.file = -1;
    doc.streamOpen = true;
    return StreamOpen(&doc.stream, fileName);
}

FilterResult CloseStream(Document& doc) {
    if (!doc.streamOpen) return FR_SUCCESS;
    doc.streamOpen = false;
    return StreamClose(&doc.stream);
}

double RatioOf(const Document& doc, uint32_t xResolution, uint32_t yResolution) {
    return ResolutionRatio(xResolution, yResolution, LoadLe32(doc.options->referenceXResolution),
                           LoadLe32(doc.options->referenceYResolution));
}

// Page index open through the caller's callbacks, and its rows when they
// are opened; the page's request stays put while it is open, as the rows
// refer to it.
struct OpenPage {
    SaveRequest request;
    SourceRows source;
    bool open;
};

FilterResult OpenDocumentPage(Document& doc, uint32_t index, OpenPage* page) {
    DocumentSaveRequest* r = doc.request;
    page->request.options = *doc.options;
    FilterResult result = r->openPage(r->context, index, &page->request);
    if (result != FR_SUCCESS) return result;
    page->open = true;
    return page->request.bitmap == nullptr ? FR_INVALID_PARAMETER : FR_SUCCESS;
}

// The page opened and its rows opened for reading.
FilterResult OpenPageRows(Document& doc, uint32_t index, OpenPage* page) {
    FilterResult result = OpenDocumentPage(doc, index, page);
    if (result == FR_SUCCESS) result = SourceRowsOpen(&page->request, &page->source);
    return result;
}

void CloseDocumentPage(Document& doc, uint32_t index, OpenPage* page) {
    SourceRowsClose(&page->source);
    if (page->open) doc.request->closePage(doc.request->context, index, &page->request);
    page->open = false;
}

double PageRatio(const Document& doc, const OpenPage& page) {
    return RatioOf(doc, page.request.bitmap->xResolution, page.request.bitmap->yResolution);
}

// Runs step for every page in turn; a failure names its page.
template <typename Step> FilterResult EveryPage(Document& doc, Step step) {
    for (uint32_t i = 0; i < doc.request->pageCount; ++i) {
        FilterResult result = step(doc, i);
        if (result != FR_SUCCESS) {
            doc.request->failedPage = i;
            return result;
        }
    }
    return FR_SUCCESS;
}

// First pass over one page: its symbols into the store, its occurrences and
// dropped runs kept. The page is read as packed rows, never held whole.
FilterResult ClassifyPage(Document& doc, uint32_t index) {
    OpenPage page{};
    FilterResult result = OpenPageRows(doc, index, &page);
    if (result == FR_SUCCESS) {
        const PackedRows& rows = page.source.rows;
        double ratio = PageRatio(doc, page);
        ExtractionSettings settings =
            ExtractionSettingsFor(*doc.options, ratio, rows.width, rows.height);
        DocumentPage& kept = doc.pages[index];
        kept.width = rows.width;
        kept.height = rows.height;
        result =
            ExtractPageSymbolsFromRows(&rows, ratio, &settings, &doc.store, index + 1,
                                       &kept.occurrences, &kept.occurrenceCount, &kept.runs,
                                       &kept.runCount, doc.majorities ? &kept.noiseRuns : nullptr,
                                       doc.majorities ? &kept.noiseRunCount : nullptr);
    }
    CloseDocumentPage(doc, index, &page);
    return result;
}

// Between the passes: the latent classes founded on the page that exact
// copies joined made classes, on every page before any lone occurrence
// moves.
FilterResult PromotePageClasses(Document& doc, uint32_t index) {
    DocumentPage& kept = doc.pages[index];
    PromoteLatentClasses(&doc.store, kept.occurrences, kept.occurrenceCount, index + 1);
    return FR_SUCCESS;
}

// Between the passes: the page's lone occurrences joining near classes.
FilterResult RehomePageSingletons(Document& doc, uint32_t index) {
    DocumentPage& kept = doc.pages[index];
    return RehomeSingletons(&doc.store, kept.occurrences, kept.occurrenceCount, index + 1,
                            LoadLe32(doc.options->matchPercent), kNearSizeReach,
                            kRehomeLeastOccurrences);
}

// Between the passes: the page's occurrences vote for their classes'
// majorities when one of them may, from the page read again.
FilterResult VoteOnPage(Document& doc, uint32_t index, DocumentMajority* majority) {
    const DocumentPage& kept = doc.pages[index];
    bool voting = false;
    for (uint32_t i = 0; i < kept.occurrenceCount && !voting; ++i) {
        uint32_t k = kept.occurrences[i].classIndex;
        voting = k < majority->classCount && majority->voteOffset[k] != kNoVotes;
    }
    if (!voting) return FR_SUCCESS;
    OpenPage page{};
    PackedImage image{};
    FilterResult result = OpenDocumentPage(doc, index, &page);
    if (result == FR_SUCCESS) result = ReadPackedSourceImage(&page.request, &image);
    // What the first pass kept lies on a page of the first reading's size.
    if (result == FR_SUCCESS && (image.width != kept.width || image.height != kept.height))
        result = FR_INVALID_PARAMETER;
    if (result == FR_SUCCESS)
        result = DocumentMajorityAddPage(majority, &doc.store, kept.occurrences,
                                         kept.occurrenceCount, &image);
    PackedImageRelease(&image);
    CloseDocumentPage(doc, index, &page);
    return result;
}

// Between the passes: the classes of enough occurrences of their size over
// the document take their majority bitmaps. The occurrences keep their
// exactness as the word pieces are learnt: a glyph taken for a copy that
// is refined now is left out of its run when the page finds its pieces.
FilterResult TakeDocumentMajorities(Document& doc) {
    DocumentMajority majority{};
    FilterResult result =
        DocumentMajorityOpen(&majority, &doc.store, LoadLe32(doc.options->diffMinPixels));
    for (uint32_t i = 0; result == FR_SUCCESS && i < doc.request->pageCount; ++i)
        DocumentMajorityCount(&majority, &doc.store, doc.pages[i].occurrences,
                              doc.pages[i].occurrenceCount);
    if (result == FR_SUCCESS) result = DocumentMajorityReserve(&majority, &doc.store);
    if (result == FR_SUCCESS && majority.votes != nullptr) {
        result = EveryPage(doc, [&majority](Document& d, uint32_t index) {
            return VoteOnPage(d, index, &majority);
        });
        doc.changedClass = static_cast<uint8_t*>(JBG2_ALLOC(doc.store.count, 1));
        if (result == FR_SUCCESS && doc.changedClass == nullptr) result = FR_NO_MEMORY;
        if (result == FR_SUCCESS) DocumentMajorityApply(&majority, &doc.store, doc.changedClass);
    }
    DocumentMajorityRelease(&majority);
    return result;
}

// The symbols a dictionary of count symbols exports: the writer codes a
// single symbol twice.
uint32_t Exported(uint32_t count) {
    return count == 1 ? 2 : count;
}

bool Drawn(const Document& doc, uint32_t k) {
    return doc.retainSingletons || doc.store.classes[k].occurrences > 1;
}

FilterResult WriteDictionary(Document& doc, HeightClass* classes, uint32_t classCount,
                             uint32_t page, bool shared, uint32_t number) {
    SymbolDictionaryInput input{};
    input.heightClasses = classes;
    input.heightClassCount = classCount;
    input.flags = doc.writerFlags;
    input.sdTemplate = doc.options->sdTemplate;
    for (int i = 0; i < 8; ++i) input.atBytes[i] = doc.options->sdAt[i];
    input.page = page;
    input.global = shared;
    return WriteSymbolDictionary(&input, &doc.stream, number);
}

// Between the passes: the classes' bottoms aligned on the baselines of
// every page.
FilterResult AlignDocument(Document& doc) {
    uint32_t count = doc.request->pageCount;
    auto* pages = static_cast<AlignmentPage*>(JBG2_ALLOC(count, sizeof(AlignmentPage)));
    if (pages == nullptr) return FR_NO_MEMORY;
    for (uint32_t i = 0; i < count; ++i) {
        const DocumentPage& kept = doc.pages[i];
        pages[i] = AlignmentPage{kept.occurrences, kept.occurrenceCount, kept.width, kept.height};
    }
    FilterResult result = AlignClasses(&doc.store, pages, count);
    JBG2_FREE(pages);
    return result;
}

// A symbol and how often it is used, for sorting.
struct SymbolUses {
    uint32_t uses;
    uint32_t height; // 0 for glyphs, whose dictionary groups them by height itself
    uint32_t index;
};

int CompareSymbolUses(const void* a, const void* b) {
    const auto* x = static_cast<const SymbolUses*>(a);
    const auto* y = static_cast<const SymbolUses*>(b);
    if (x->height != y->height) return x->height < y->height ? -1 : 1;
    if (x->uses != y->uses) return x->uses > y->uses ? -1 : 1;
    return x->index < y->index ? -1 : x->index > y->index;
}

// Sorts the listed classes by their occurrences, most first (ties in
// class order). FR_NO_MEMORY, with the list as it was.
FilterResult SortByUses(const Document& doc, uint32_t* list, uint32_t listed) {
    auto* keys = static_cast<SymbolUses*>(JBG2_ALLOC(listed + 1, sizeof(SymbolUses)));
    if (keys == nullptr) return FR_NO_MEMORY;
    for (uint32_t i = 0; i < listed; ++i)
        keys[i] = SymbolUses{doc.store.classes[list[i]].occurrences, 0, list[i]};
    qsort(keys, listed, sizeof(SymbolUses), CompareSymbolUses);
    for (uint32_t i = 0; i < listed; ++i) list[i] = keys[i].index;
    JBG2_FREE(keys);
    return FR_SUCCESS;
}

// The occurrences as word items: a glyph of a run must be drawn as its
// class, unrefined (refined: one entry per occurrence; null before
// refinement is known, when an occurrence that joined its class inexactly
// is taken to be refined).
void FillWordItems(const Document& doc, const ClassInstance* occurrences, uint32_t count,
                   const InstanceRefinement* refined, WordItem* items) {
    for (uint32_t i = 0; i < count; ++i) {
        const ClassInstance& o = occurrences[i];
        const StoredClass& c = doc.store.classes[o.classIndex];
        items[i] = WordItem{
            o.rect.left,         o.rect.top,
            InstanceWidth(c, o), InstanceHeight(c, o),
            o.classIndex,        SameSizeAsClass(c, o) && (refined != nullptr || !o.inexact)};
        if (refined != nullptr && refined[i].target != nullptr) items[i].candidate = false;
    }
}

// Between the passes: the runs of every page, over the occurrences that
// will be drawn, and the word pieces learnt from them.
FilterResult LearnDocumentPieces(Document& doc) {
    FilterResult result = FR_SUCCESS;
    for (uint32_t i = 0; i < doc.request->pageCount && result == FR_SUCCESS; ++i) {
        const DocumentPage& kept = doc.pages[i];
        auto* items =
            static_cast<WordItem*>(JBG2_ALLOC(kept.occurrenceCount + 1, sizeof(WordItem)));
        if (items == nullptr) return FR_NO_MEMORY;
        uint32_t count = 0;
        for (uint32_t j = 0; j < kept.occurrenceCount; ++j) {
            if (Drawn(doc, kept.occurrences[j].classIndex))
                FillWordItems(doc, &kept.occurrences[j], 1, nullptr, &items[count++]);
        }
        result = AddPageRuns(&doc.wordTable, &doc.store, items, count, i + 1);
        JBG2_FREE(items);
    }
    if (result == FR_SUCCESS) result = LearnPieces(&doc.wordTable, &doc.store);
    if (result == FR_SUCCESS) {
        doc.wordNumber =
            static_cast<uint32_t*>(JBG2_ALLOC(doc.wordTable.count + 1, sizeof(uint32_t)));
        if (doc.wordNumber == nullptr) result = FR_NO_MEMORY;
    }
    return result;
}

// Puts the listed pieces in dictionary order: by height, the most used
// first within a height (as the glyphs, for the IDs' contexts), and each
// piece after those of its parts that are listed (of its height or less).
FilterResult OrderPieces(const WordTable* table, uint32_t* list, uint32_t listed) {
    auto* keys = static_cast<SymbolUses*>(JBG2_ALLOC(listed + 1, sizeof(SymbolUses)));
    // Per piece: 1 listed, 2 placed; then a stack of pieces being placed.
    auto* state = static_cast<uint8_t*>(JBG2_ALLOC(table->count + 1, 1));
    auto* stack = static_cast<uint32_t*>(JBG2_ALLOC(2 * (size_t)listed + 1, sizeof(uint32_t)));
    FilterResult result = FR_NO_MEMORY;
    if (keys != nullptr && state != nullptr && stack != nullptr) {
        for (uint32_t i = 0; i < listed; ++i) {
            const WordPiece& piece = table->pieces[list[i]];
            keys[i] = SymbolUses{piece.uses, (uint32_t)piece.height, list[i]};
            state[list[i]] = 1;
        }
        qsort(keys, listed, sizeof(SymbolUses), CompareSymbolUses);
        uint32_t placed = 0;
        for (uint32_t i = 0; i < listed; ++i) {
            // Depth first: a piece goes once its listed parts have gone.
            size_t depth = 0;
            if (state[keys[i].index] == 1) stack[depth++] = keys[i].index;
            while (depth != 0) {
                uint32_t p = stack[depth - 1];
                uint32_t waiting = kNoWord;
                for (uint32_t part : {table->pieces[p].left, table->pieces[p].right}) {
                    if ((part & kPieceToken) && state[part & ~kPieceToken] == 1)
                        waiting = part & ~kPieceToken;
                }
                if (waiting != kNoWord && depth < 2 * (size_t)listed) {
                    state[waiting] = 3; // on the stack
                    stack[depth++] = waiting;
                    continue;
                }
                --depth;
                state[p] = 2;
                list[placed++] = p;
            }
        }
        result = placed == listed ? FR_SUCCESS : FR_INVALID_PARAMETER;
    }
    JBG2_FREE(keys);
    JBG2_FREE(state);
    JBG2_FREE(stack);
    return result;
}

// The pieces listed, in dictionary order (OrderPieces), numbered from 0
// in doc.wordNumber, as aggregates of their two parts numbered by
// partNumber(token). aggregates and parts are released by the caller.
template <typename PartNumber>
FilterResult MakeAggregates(Document& doc, uint32_t* list, uint32_t listed,
                            AggregateSymbol** aggregates, RowPlacement** parts,
                            PartNumber partNumber) {
    const WordTable* table = &doc.wordTable;
    FilterResult result = OrderPieces(table, list, listed);
    if (result != FR_SUCCESS) return result;
    *aggregates = static_cast<AggregateSymbol*>(JBG2_ALLOC(listed + 1, sizeof(AggregateSymbol)));
    *parts = static_cast<RowPlacement*>(JBG2_ALLOC(2 * (size_t)listed + 1, sizeof(RowPlacement)));
    if (*aggregates == nullptr || *parts == nullptr) return FR_NO_MEMORY;
    for (uint32_t i = 0; i < listed; ++i) doc.wordNumber[list[i]] = i;
    for (uint32_t i = 0; i < listed; ++i) {
        const WordPiece& piece = table->pieces[list[i]];
        RowPlacement* two = *parts + 2 * (size_t)i;
        // Each part's bottom on the piece's last row; the parts by top, then
        // left: the rows the aggregate codes.
        RowPlacement left{piece.height - TokenHeight(table, &doc.store, piece.left), 0,
                          partNumber(piece.left), TokenWidth(table, &doc.store, piece.left), 0};
        RowPlacement right{piece.height - TokenHeight(table, &doc.store, piece.right), piece.offset,
                           partNumber(piece.right), TokenWidth(table, &doc.store, piece.right), 1};
        bool leftFirst = left.t < right.t || (left.t == right.t && left.s <= right.s);
        two[0] = leftFirst ? left : right;
        two[1] = leftFirst ? right : left;
        (*aggregates)[i] = AggregateSymbol{TokenWidth(table, &doc.store, kPieceToken | list[i]),
                                           piece.height, two, 2};
    }
    return FR_SUCCESS;
}

// Between the passes, after the shared dictionary and to its stream: the
// shared pieces written as the shared word dictionary.
FilterResult WriteSharedWords(Document& doc) {
    WordTable& table = doc.wordTable;
    KeepPlaceablePieces(&table, doc.sharedNumber);
    uint32_t* list = static_cast<uint32_t*>(JBG2_ALLOC(table.count + 1, sizeof(uint32_t)));
    FilterResult result = FR_NO_MEMORY;
    AggregateSymbol* aggregates = nullptr;
    RowPlacement* parts = nullptr;
    if (list != nullptr) {
        uint32_t listed = 0;
        for (uint32_t p = 0; p < table.count; ++p)
            if (table.pieces[p].scope == kSharedWord) list[listed++] = p;
        result = FR_SUCCESS;
        uint32_t inputs = Exported(doc.sharedSymbols);
        if (listed != 0) {
            result = MakeAggregates(doc, list, listed, &aggregates, &parts, [&](uint32_t token) {
                return (token & kPieceToken) ? inputs + doc.wordNumber[token & ~kPieceToken]
                                             : doc.sharedNumber[token];
            });
            if (result == FR_SUCCESS) {
                WordDictionaryInput input{};
                input.symbols = aggregates;
                input.count = listed;
                input.inputCount = inputs;
                input.referred[0] = kSharedSegment;
                input.referredCount = 1;
                input.flags = doc.writerFlags;
                input.global = true;
                result = WriteWordDictionary(&input, &doc.stream, kSharedWordSegment);
            }
            if (result == FR_SUCCESS) doc.sharedWords = listed;
        }
    }
    JBG2_FREE(aggregates);
    JBG2_FREE(parts);
    JBG2_FREE(list);
    return result;
}

// Between the passes: numbers the classes of the shared dictionary and
// writes it to the open stream (embedded: to its own file, opened here when
// there is one).
FilterResult WriteSharedDictionary(Document& doc) {
    uint32_t count = doc.store.count;
    if (count == 0) return FR_SUCCESS;
    doc.sharedNumber = static_cast<uint32_t*>(JBG2_ALLOC(count, sizeof(uint32_t)));
    doc.pageStamp = static_cast<uint32_t*>(JBG2_ALLOC(count, sizeof(uint32_t)));
    doc.pageSlot = static_cast<uint32_t*>(JBG2_ALLOC(count, sizeof(uint32_t)));
    uint32_t* list = static_cast<uint32_t*>(JBG2_ALLOC(count, sizeof(uint32_t)));
    uint32_t* numbers = static_cast<uint32_t*>(JBG2_ALLOC(count, sizeof(uint32_t)));
    FilterResult result = FR_NO_MEMORY;
    HeightClass* classes = nullptr;
    uint32_t classCount = 0;
    if (doc.sharedNumber != nullptr && doc.pageStamp != nullptr && doc.pageSlot != nullptr &&
        list != nullptr && numbers != nullptr) {
        memset(doc.sharedNumber, 0xFF, (size_t)count * sizeof(uint32_t));
        memset(doc.pageStamp, 0, (size_t)count * sizeof(uint32_t));
        uint32_t listed = 0;
        for (uint32_t k = 0; k < count; ++k) {
            if (Drawn(doc, k) && doc.store.classes[k].pages > 1) list[listed++] = k;
        }
        // The most frequent symbols first: their IDs share the first
        // contexts of the text regions' ID coding, which learn them sooner.
        result = SortByUses(doc, list, listed);
        if (result == FR_SUCCESS && listed != 0) {
            result = PrepareHeightClasses(&doc.store, list, listed, &classes, &classCount, numbers);
            if (result == FR_SUCCESS && doc.embedded)
                result = OpenStream(doc, doc.request->fileName);
            if (result == FR_SUCCESS)
                result = WriteDictionary(doc, classes, classCount, 0, true, kSharedSegment);
            if (result == FR_SUCCESS) {
                for (uint32_t i = 0; i < listed; ++i) doc.sharedNumber[list[i]] = numbers[i];
                doc.sharedSymbols = listed;
            }
            if (result == FR_SUCCESS && doc.words) result = WriteSharedWords(doc);
            if (result == FR_SUCCESS && doc.embedded) result = CloseStream(doc);
        }
    }
    ReleaseHeightClasses(&classes, &classCount);
    JBG2_FREE(list);
    JBG2_FREE(numbers);
    return result;
}

int CompareClasses(const void* a, const void* b) {
    uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
    return x < y ? -1 : x > y;
}

// A page's text: its own dictionary's height classes, and its instances
// numbered over the shared dictionary (when it refers to it) and its own.
struct PageText {
    HeightClass* classes;
    uint32_t classCount;
    uint32_t ownSymbols;
    uint32_t* ownNumbers; // per own class (by its pageSlot): its symbol in the own dictionary
    bool refersShared;
    SymbolInstance* instances;
    uint32_t instanceCount;
    OccurrenceRefinements refinements; // one per instance, when any is refined
    // Words: whether the page draws shared ones, and its own as aggregates.
    bool drawsSharedWords;
    AggregateSymbol* words;
    RowPlacement* wordParts;
    uint32_t ownWords;
};

void ReleasePageText(PageText* text) {
    ReleaseHeightClasses(&text->classes, &text->classCount);
    ReleaseOccurrenceRefinements(&text->refinements);
    JBG2_FREE(text->instances);
    JBG2_FREE(text->ownNumbers);
    JBG2_FREE(text->words);
    JBG2_FREE(text->wordParts);
    *text = PageText{};
}

// The symbols a page's text region numbers before its own dictionary's:
// the shared dictionary's, and the shared word dictionary's when it draws
// shared words.
uint32_t OwnSymbolBase(const Document& doc, const PageText& text) {
    return (text.refersShared ? Exported(doc.sharedSymbols) : 0) +
           (text.drawsSharedWords ? doc.sharedWords : 0);
}

// The page's own pieces (those wordAt marks whose scope is the page, and
// the pieces of its scope they are made of) as aggregates, numbered over
// the dictionaries the page's own word dictionary refers to: those its text
// region refers to before it. A piece made of a shared one makes the page
// draw shared pieces.
FilterResult MakePageWords(Document& doc, uint32_t index, const uint32_t* wordAt, uint32_t count,
                           PageText* text) {
    const WordTable& table = doc.wordTable;
    uint32_t* list = static_cast<uint32_t*>(JBG2_ALLOC(count + 1, sizeof(uint32_t)));
    if (list == nullptr) return FR_NO_MEMORY;
    uint32_t listed = 0;
    // Listed once: numbered kNoWord until it is.
    auto add = [&](uint32_t token) {
        if ((token & kPieceToken) == 0 || token >= kWordPart) return;
        uint32_t p = token & ~kPieceToken;
        if (table.pieces[p].scope == kSharedWord) text->drawsSharedWords = true;
        if (table.pieces[p].scope != index + 1 || doc.wordNumber[p] == kNoWord) return;
        doc.wordNumber[p] = kNoWord;
        list[listed++] = p;
    };
    for (uint32_t i = 0; i < count; ++i) add(wordAt[i]);
    for (uint32_t i = 0; i < listed; ++i) {
        add(table.pieces[list[i]].left);
        add(table.pieces[list[i]].right);
    }
    FilterResult result = FR_SUCCESS;
    if (listed != 0) {
        uint32_t base = OwnSymbolBase(doc, *text);
        uint32_t inputs = base + (text->ownSymbols != 0 ? Exported(text->ownSymbols) : 0);
        result =
            MakeAggregates(doc, list, listed, &text->words, &text->wordParts, [&](uint32_t token) {
                if (token & kPieceToken) {
                    uint32_t p = token & ~kPieceToken;
                    return table.pieces[p].scope == kSharedWord
                               ? Exported(doc.sharedSymbols) + doc.wordNumber[p]
                               : inputs + doc.wordNumber[p];
                }
                return doc.sharedNumber[token] != kNoClass
                           ? doc.sharedNumber[token]
                           : base + text->ownNumbers[doc.pageSlot[token]];
            });
        if (result == FR_SUCCESS) text->ownWords = listed;
    }
    JBG2_FREE(list);
    return result;
}

// Numbers the drawn occurrences of page index: shared classes by the shared
// dictionary, the others by the page's own, listed in class order, and a
// word (wordAt, or null for none) by its word dictionary, its parts left
// out.
FilterResult NumberPageSymbols(Document& doc, uint32_t index, const ClassInstance* occurrences,
                               uint32_t count, const uint32_t* wordAt, PageText* text) {
    text->instances = static_cast<SymbolInstance*>(JBG2_ALLOC(count + 1, sizeof(SymbolInstance)));
    uint32_t* own = static_cast<uint32_t*>(JBG2_ALLOC(count + 1, sizeof(uint32_t)));
    text->ownNumbers = static_cast<uint32_t*>(JBG2_ALLOC(count + 1, sizeof(uint32_t)));
    FilterResult result = FR_NO_MEMORY;
    if (own != nullptr && text->ownNumbers != nullptr && text->instances != nullptr) {
        uint32_t listed = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t k = occurrences[i].classIndex;
            if (doc.sharedNumber[k] != kNoClass) {
                text->refersShared = true;
            } else if (doc.pageStamp[k] != index + 1) {
                doc.pageStamp[k] = index + 1;
                own[listed++] = k;
            }
        }
        qsort(own, listed, sizeof(uint32_t), CompareClasses);
        for (uint32_t i = 0; i < listed; ++i) doc.pageSlot[own[i]] = i;
        result = FR_SUCCESS;
        if (listed != 0)
            result = PrepareHeightClasses(&doc.store, own, listed, &text->classes,
                                          &text->classCount, text->ownNumbers);
        if (result == FR_SUCCESS) text->ownSymbols = listed;
        if (result == FR_SUCCESS && wordAt != nullptr)
            result = MakePageWords(doc, index, wordAt, count, text);
        if (result == FR_SUCCESS) {
            uint32_t offset = OwnSymbolBase(doc, *text);
            uint32_t ownWordBase = offset + (listed != 0 ? Exported(listed) : 0);
            uint32_t n = 0;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t w = wordAt != nullptr ? wordAt[i] : kNoWord;
                if (w == kWordPart) continue;
                uint32_t k = occurrences[i].classIndex;
                const PixelRect& r = occurrences[i].rect;
                SymbolInstance& instance = text->instances[n];
                if (w != kNoWord) {
                    // A piece: its box ends on its first glyph's bottom row.
                    w &= ~kPieceToken;
                    const WordPiece& word = doc.wordTable.pieces[w];
                    int32_t bottom =
                        (int32_t)((uint32_t)r.top +
                                  (uint32_t)InstanceHeight(doc.store.classes[k], occurrences[i]) -
                                  1u);
                    uint32_t number = word.scope == kSharedWord
                                          ? Exported(doc.sharedSymbols) + doc.wordNumber[w]
                                          : ownWordBase + doc.wordNumber[w];
                    instance = SymbolInstance{
                        (int32_t)number, r.left,
                        (int32_t)((uint32_t)bottom - (uint32_t)word.height + 1u),
                        TokenWidth(&doc.wordTable, &doc.store, kPieceToken | w), word.height};
                } else {
                    uint32_t number = doc.sharedNumber[k] != kNoClass
                                          ? doc.sharedNumber[k]
                                          : offset + text->ownNumbers[doc.pageSlot[k]];
                    instance = SymbolInstance{(int32_t)number, r.left, r.top,
                                              InstanceWidth(doc.store.classes[k], occurrences[i]),
                                              InstanceHeight(doc.store.classes[k], occurrences[i])};
                }
                // The refinements follow the instances; a word's first part is unrefined.
                if (text->refinements.list != nullptr)
                    text->refinements.list[n] = text->refinements.list[i];
                ++n;
            }
            text->instanceCount = n;
            text->refinements.count = text->refinements.list != nullptr ? n : 0;
        }
    }
    JBG2_FREE(own);
    return result;
}

// Text mode, second pass: the page's residue (its dropped runs white, what
// its drawn occurrences do not give) in residue, made from the page's rows
// read again, its occurrences refined, its words found and its symbols
// numbered.
FilterResult PrepareTextPage(Document& doc, uint32_t index, const PackedRows* page, double ratio,
                             PackedImage* residue, PageText* text) {
    DocumentPage& kept = doc.pages[index];
    // What the first pass kept lies on a page of the first reading's size; a
    // page read otherwise the second time is not the same page.
    if (page->width != kept.width || page->height != kept.height) return FR_INVALID_PARAMETER;
    kept.occurrenceCount = KeepDrawnOccurrences(&doc.store, kept.occurrences, kept.occurrenceCount,
                                                doc.retainSingletons);
    FilterResult result = FR_SUCCESS;
    uint32_t diffMinPixels =
        ExtractionSettingsFor(*doc.options, ratio, page->width, page->height).diffMinPixels;
    bool changed = false;
    for (uint32_t i = 0; doc.changedClass != nullptr && i < kept.occurrenceCount; ++i)
        changed = changed || doc.changedClass[kept.occurrences[i].classIndex] != 0;
    if (changed && diffMinPixels != 0) {
        // The drops the first pass judged against classes that have changed
        // since: every drop is judged again, after the noise drops.
        DropRun* runs = nullptr;
        uint32_t runCount = 0;
        result = JudgePageDropsFromRows(page, &doc.store, kept.occurrences, kept.occurrenceCount,
                                        kept.noiseRuns, kept.noiseRunCount, diffMinPixels,
                                        doc.retainSingletons, &runs, &runCount);
        if (result == FR_SUCCESS) {
            JBG2_FREE(kept.runs);
            kept.runs = runs;
            kept.runCount = runCount;
        }
    }
    if (result == FR_SUCCESS)
        result = MakeResidueFromRows(page, &doc.store, kept.occurrences, kept.occurrenceCount,
                                     kept.runs, kept.runCount, residue);
    *text = PageText{};
    if (kept.occurrenceCount == 0) return result;
    if (result == FR_SUCCESS && doc.refineMinPixels != 0)
        result = RefineOccurrences(&doc.store, kept.occurrences, kept.occurrenceCount, residue,
                                   doc.refineMinPixels, &text->refinements);
    uint32_t* wordAt = nullptr;
    if (result == FR_SUCCESS && doc.words) {
        uint32_t count = kept.occurrenceCount;
        auto* items = static_cast<WordItem*>(JBG2_ALLOC(count, sizeof(WordItem)));
        wordAt = static_cast<uint32_t*>(JBG2_ALLOC(count, sizeof(uint32_t)));
        result = FR_NO_MEMORY;
        if (items != nullptr && wordAt != nullptr) {
            FillWordItems(doc, kept.occurrences, count, text->refinements.list, items);
            result = FindPieces(&doc.wordTable, &doc.store, items, count, index + 1, wordAt);
        }
        JBG2_FREE(items);
    }
    if (result == FR_SUCCESS)
        result =
            NumberPageSymbols(doc, index, kept.occurrences, kept.occurrenceCount, wordAt, text);
    JBG2_FREE(wordAt);
    return result;
}

// The page's segments, from its page information to its end.
FilterResult WritePageSegments(Document& doc, const PageRecord& record, const PageText& text,
                               const PackedCrop& region) {
    uint32_t number = doc.embedded ? doc.firstPageSegment : doc.nextSegment;
    uint8_t* info = nullptr;
    uint32_t infoSize = 0;
    FilterResult built = BuildPageInfoFor(&info, &infoSize, &record, number);
    FilterResult result = WriteBuiltSegment(built, &info, infoSize, &doc.stream);
    ++number;
    uint32_t ownSegment = number;
    if (result == FR_SUCCESS && text.ownSymbols != 0)
        result = WriteDictionary(doc, text.classes, text.classCount, record.page, false, number++);
    uint32_t ownWordSegment = number;
    if (result == FR_SUCCESS && text.ownWords != 0) {
        WordDictionaryInput words{};
        words.symbols = text.words;
        words.count = text.ownWords;
        if (text.refersShared) {
            words.referred[words.referredCount++] = kSharedSegment;
            words.inputCount += Exported(doc.sharedSymbols);
        }
        if (text.drawsSharedWords) {
            words.referred[words.referredCount++] = kSharedWordSegment;
            words.inputCount += doc.sharedWords;
        }
        if (text.ownSymbols != 0) {
            words.referred[words.referredCount++] = ownSegment;
            words.inputCount += Exported(text.ownSymbols);
        }
        words.flags = doc.writerFlags;
        words.page = record.page;
        result = WriteWordDictionary(&words, &doc.stream, number++);
    }
    if (result == FR_SUCCESS && text.instanceCount != 0) {
        TextRegionInput input{};
        input.instances = text.instances;
        input.instanceCount = text.instanceCount;
        input.symbolCount = OwnSymbolBase(doc, text) +
                            (text.ownSymbols != 0 ? Exported(text.ownSymbols) : 0) + text.ownWords;
        input.width = record.width;
        input.height = record.height;
        input.page = record.page;
        // In the order the symbols are numbered.
        if (text.refersShared) input.referred[input.referredCount++] = kSharedSegment;
        if (text.drawsSharedWords) input.referred[input.referredCount++] = kSharedWordSegment;
        if (text.ownSymbols != 0) input.referred[input.referredCount++] = ownSegment;
        if (text.ownWords != 0) input.referred[input.referredCount++] = ownWordSegment;
        input.placedWithOr = true;
        input.rowsOfBottoms = true;
        if (text.refinements.refined != 0) input.refinements = text.refinements.list;
        SymbolDictionaryInput unused{};
        result = WriteTextRegion(&input, &unused, &doc.stream, number++, 0);
    }
    if (result == FR_SUCCESS && region.height != 0) {
        uint32_t choice = LoadLe32(doc.options->flagWord) & JBG2_SAVE_CHOOSE_AT;
        GenericRegionInput generic = GenericInputFor(
            &region, *doc.options, doc.writerFlags | choice | (doc.text ? SAVE_TEXT_MODE : 0));
        generic.page = record.page;
        result = WriteGenericRegion(&generic, &doc.stream, number++);
    }
    if (result == FR_SUCCESS && !doc.embedded) {
        // The end of page takes the next number.
        uint8_t scratch[kLongestSegmentHeaderSize];
        uint32_t size =
            WriteSegmentHeader(scratch, number++, SEGMENT_END_OF_PAGE, nullptr, 0, record.page, 0);
        result = StreamWriteDirect(scratch, size, &doc.stream);
    }
    if (!doc.embedded) doc.nextSegment = number;
    return result;
}

// The page information of page index, of width x height pixels.
PageRecord DocumentPageRecord(const Document& doc, uint32_t index, uint32_t width, uint32_t height,
                              uint32_t xResolution, uint32_t yResolution) {
    PageRecord record{};
    record.width = width;
    record.height = height;
    record.xResolution = xResolution;
    record.yResolution = yResolution;
    record.defaultPixelFlag = 0;
    bool lossless =
        LoadLe32(doc.options->diffMinPixels) == 0 && LoadLe32(doc.options->noiseSize) == 0;
    record.losslessFlag = lossless ? PAGE_EVENTUALLY_LOSSLESS : 0;
    record.page = doc.embedded ? 1 : index + 1;
    record.orDefault = true;
    return record;
}

// The page's segments written, to a stream of its own for an embedded page;
// result is what the page's preparation gave.
FilterResult FinishPage(Document& doc, uint32_t index, FilterResult result,
                        const PageRecord& record, const PageText& text, const PackedCrop& region) {
    if (result == FR_SUCCESS && doc.embedded)
        result = OpenStream(doc, doc.request->pageFile(doc.request->context, index));
    if (result == FR_SUCCESS) result = WritePageSegments(doc, record, text, region);
    if (doc.embedded) {
        FilterResult closed = CloseStream(doc);
        if (result == FR_SUCCESS) result = closed;
    }
    return result;
}

// Generic mode without noise clean-up: the page stays open while it is
// written and is read twice through its row source, for its inked box and
// while the box is coded, so it is never held whole.
FilterResult WriteGenericPageStreamed(Document& doc, uint32_t index) {
    OpenPage page{};
    PackedCrop region{};
    PageText text{};
    PageRecord record{};
    FilterResult result = OpenPageRows(doc, index, &page);
    if (page.request.bitmap != nullptr) {
        if (result == FR_SUCCESS) result = InkedCrop(&page.source.rows, &region);
        record =
            DocumentPageRecord(doc, index, page.source.rows.width, page.source.rows.height,
                               page.request.bitmap->xResolution, page.request.bitmap->yResolution);
        result = FinishPage(doc, index, result, record, text, region);
    }
    CloseDocumentPage(doc, index, &page);
    return result;
}

// Second pass over one page (the only pass in generic mode): read again,
// its residue or the cleaned page held packed, and written whole.
FilterResult WritePage(Document& doc, uint32_t index) {
    uint32_t noiseSize = LoadLe32(doc.options->noiseSize);
    if (!doc.text && noiseSize == 0) return WriteGenericPageStreamed(doc, index);
    OpenPage page{};
    PackedImage image{};
    PageText text{};
    PageRecord record{};
    FilterResult result = OpenDocumentPage(doc, index, &page);
    if (result == FR_SUCCESS && doc.text) {
        result = SourceRowsOpen(&page.request, &page.source);
        if (result == FR_SUCCESS)
            result =
                PrepareTextPage(doc, index, &page.source.rows, PageRatio(doc, page), &image, &text);
    } else if (result == FR_SUCCESS) {
        result = ReadPackedSourceImage(&page.request, &image);
        if (result == FR_SUCCESS)
            result = CleanGenericPagePacked(&image, noiseSize, PageRatio(doc, page));
    }
    if (result == FR_SUCCESS) {
        const ToolkitBitmap* bitmap = page.request.bitmap;
        record = DocumentPageRecord(doc, index, image.width, image.height, bitmap->xResolution,
                                    bitmap->yResolution);
    }
    CloseDocumentPage(doc, index, &page);
    // The region is coded from the residue's or the cleaned page's rows.
    PackedRows rows = PackedImageRows(&image);
    PackedCrop region{};
    if (result == FR_SUCCESS) result = InkedCrop(&rows, &region);
    result = FinishPage(doc, index, result, record, text, region);
    PackedImageRelease(&image);
    ReleasePageText(&text);
    return result;
}

FilterResult WriteFileHeader(Document& doc) {
    uint8_t* bytes = nullptr;
    FilterResult built = BuildFileHeader(&bytes, FILE_SEQUENTIAL, doc.request->pageCount);
    return WriteBuiltSegment(built, &bytes, kFileHeaderSize, &doc.stream);
}

FilterResult WriteEndOfFile(Document& doc) {
    uint8_t* bytes = nullptr;
    FilterResult built = BuildEndOfFileSegment(&bytes, doc.nextSegment++);
    return WriteBuiltSegment(built, &bytes, kEndSegmentSize, &doc.stream);
}

void ReleaseDocument(Document& doc) {
    if (doc.pages != nullptr) {
        for (uint32_t i = 0; i < doc.request->pageCount; ++i) {
            JBG2_FREE(doc.pages[i].occurrences);
            JBG2_FREE(doc.pages[i].runs);
            JBG2_FREE(doc.pages[i].noiseRuns);
        }
        JBG2_FREE(doc.pages);
    }
    JBG2_FREE(doc.changedClass);
    JBG2_FREE(doc.sharedNumber);
    JBG2_FREE(doc.pageStamp);
    JBG2_FREE(doc.pageSlot);
    JBG2_FREE(doc.wordNumber);
    WordTableRelease(&doc.wordTable);
    ClassStoreRelease(&doc.store);
    CloseStream(doc);
}

} // namespace

FilterResult SaveDocument(DocumentSaveRequest* request) {
    if (request == nullptr) return FR_INVALID_PARAMETER;
    request->sharedSymbols = 0;
    request->failedPage = JBG2_NO_PAGE;
    bool embedded = (request->flags & JBG2_DOCUMENT_EMBEDDED) != 0;
    if (request->pageCount == 0 || request->openPage == nullptr || request->closePage == nullptr ||
        request->fileName == nullptr || (embedded && request->pageFile == nullptr))
        return FR_INVALID_PARAMETER;
    Document doc{};
    doc.request = request;
    doc.options = &request->options;
    uint32_t flagWord = LoadLe32(request->options.flagWord);
    doc.text = (flagWord & SAVE_TEXT_MODE) != 0;
    doc.embedded = embedded;
    doc.retainSingletons =
        (LoadLe32(request->options.extractionFlags) & kExtractionFlagMask) == kRetainSingletons;
    doc.writerFlags = flagWord & SAVE_NO_END_MARKER;
    doc.refineMinPixels = (flagWord & JBG2_SAVE_REFINE) ? kRefineMinPixels : 0;
    doc.majorities = doc.text && doc.refineMinPixels != 0;
    doc.words = doc.text && (flagWord & JBG2_SAVE_WORDS) != 0;
    doc.nextSegment = kSharedSegment;
    doc.firstPageSegment = kSharedSegment + 1;
    ClassStoreInit(&doc.store);
    WordTableInit(&doc.wordTable);
    doc.stream.file = -1;

    FilterResult result = FR_SUCCESS;
    if (doc.text) {
        doc.pages =
            static_cast<DocumentPage*>(JBG2_ALLOC(request->pageCount, sizeof(DocumentPage)));
        if (doc.pages == nullptr) result = FR_NO_MEMORY;
        if (result == FR_SUCCESS) memset(doc.pages, 0, request->pageCount * sizeof(DocumentPage));
        if (result == FR_SUCCESS) result = EveryPage(doc, ClassifyPage);
        if (result == FR_SUCCESS) result = EveryPage(doc, PromotePageClasses);
        if (result == FR_SUCCESS && doc.refineMinPixels != 0 && !doc.retainSingletons)
            result = EveryPage(doc, RehomePageSingletons);
        if (result == FR_SUCCESS && doc.majorities) result = TakeDocumentMajorities(doc);
    }
    if (result == FR_SUCCESS && !embedded) {
        result = OpenStream(doc, request->fileName);
        if (result == FR_SUCCESS) result = WriteFileHeader(doc);
    }
    if (result == FR_SUCCESS && doc.text) result = AlignDocument(doc);
    if (result == FR_SUCCESS && doc.words) result = LearnDocumentPieces(doc);
    if (result == FR_SUCCESS && doc.text) {
        result = WriteSharedDictionary(doc);
        if (doc.sharedWords != 0) doc.firstPageSegment = kSharedWordSegment + 1;
        // With no shared word dictionary no piece is drawn from it.
        for (uint32_t p = 0; doc.sharedWords == 0 && p < doc.wordTable.count; ++p)
            if (doc.wordTable.pieces[p].scope == kSharedWord)
                doc.wordTable.pieces[p].scope = kNoWord;
        KeepPlaceablePieces(&doc.wordTable, doc.sharedNumber);
        if (doc.sharedSymbols != 0 && !embedded) doc.nextSegment = doc.firstPageSegment;
    }
    if (result == FR_SUCCESS) result = EveryPage(doc, WritePage);
    if (result == FR_SUCCESS && !embedded) result = WriteEndOfFile(doc);
    if (result == FR_SUCCESS) {
        result = CloseStream(doc);
        request->sharedSymbols = doc.sharedSymbols;
    }
    ReleaseDocument(doc);
    return result;
}
