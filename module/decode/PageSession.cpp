// A page session's life and the dictionaries it keeps. A global dictionary
// decodes alike for every page only when nothing of a page went into it:
// its referred-to dictionaries, and the contexts it may take from the last
// one decoded, must be global too. So a dictionary is kept, and later lent,
// only where the page's list holds global dictionaries alone; those are
// then the same for every page, as each page decodes every global segment
// before its end in file order.
#include "decode/PageSession.h"
#include "jbg2/Format.h"

static constexpr wchar_t kSourceTag[] = L"module/decode/PageSession";

FilterResult PageSessionOpen(PageSessionRequest* request) {
    if (request == nullptr) return FR_INVALID_PARAMETER;
    request->session = nullptr;
    if (request->fileName == nullptr) return FR_NO_FILE;
    auto* session = static_cast<PageSession*>(JBG2_ALLOC(1, sizeof(PageSession)));
    if (session == nullptr) return FR_NO_MEMORY;
    *session = PageSession{};
    session->directoryResult = FR_SUCCESS;
    session->directoryDiagnosis.segmentNumber = JBG2_NO_SEGMENT;
    DocumentSource* source = &session->source;
    FilterResult result =
        DocumentOpen(source, request->fileName, request->globalsName, request->flags);
    if (result == FR_SUCCESS) {
        FilterResult read = DocumentReadDirectory(source, JBG2_NO_SEGMENT);
        if (read == FR_NO_MEMORY || read == FR_INTERRUPTED) {
            result = read;
        } else if (read != FR_SUCCESS) {
            session->directoryResult = read;
            if (read == FR_UNSUPPORTED)
                DocumentDirectoryDiagnosis(source, &session->directoryDiagnosis);
            session->directoryDiagnosis.segmentNumber = source->failedNumber;
        }
    }
    if (result != FR_SUCCESS) {
        PageSessionClose(session);
        return result;
    }
    session->directoryWork = source->directory.work;
    request->session = session;
    return FR_SUCCESS;
}

void PageSessionClose(PageSession* session) {
    if (session == nullptr) return;
    DocumentClose(&session->source);
    DictionaryListRelease(&session->dictionaries);
    PatternDictionaryListRelease(&session->patterns);
    JBG2_FREE(session);
}

// Whether a sequential read of the directory for the page alone would have
// stopped at its end of page among the entries the session accepted.
static bool PageEndAccepted(const DocumentSource* source, uint32_t pageNumber) {
    if (source->organisation == JBG2_ORGANISATION_RANDOM_ACCESS) return false;
    const SegmentDirectory* directory = &source->directory;
    uint32_t accepted = source->accepted;
    bool known = pageNumber != 0;
    for (uint32_t i = 0; i < accepted; ++i) {
        const SegmentEntry* entry = &directory->entries[i];
        if (entry->source != SOURCE_MAIN) continue;
        uint8_t type = SegmentType(entry);
        if (!known && type == SEGMENT_PAGE_INFORMATION) {
            pageNumber = entry->pageAssociation;
            known = true;
        }
        if (known && type == SEGMENT_END_OF_PAGE && entry->pageAssociation == pageNumber)
            return true;
    }
    return false;
}

FilterResult PageSessionBeginPage(PageSession* session, uint32_t pageNumber,
                                  LoadDiagnosis* diagnosis) {
    session->source.directory.work = session->directoryWork;
    if (session->directoryResult == FR_SUCCESS) return FR_SUCCESS;
    if (PageEndAccepted(&session->source, pageNumber)) return FR_SUCCESS;
    *diagnosis = session->directoryDiagnosis;
    return session->directoryResult;
}

// Whether every dictionary in the page's list is a global one.
static bool OnlyGlobalDictionaries(const PageDecoding* decoding) {
    const SegmentDirectory* directory = &decoding->source->directory;
    const DictionaryList* list = &decoding->dictionaries;
    for (uint32_t i = 0; i < list->count; ++i) {
        if (directory->entries[list->items[i].entry].pageAssociation != 0) return false;
    }
    return true;
}

static bool Shareable(const PageDecoding* decoding, uint32_t index) {
    return decoding->shared != nullptr &&
           decoding->source->directory.entries[index].pageAssociation == 0 &&
           OnlyGlobalDictionaries(decoding);
}

static FilterResult Lend(PageDecoding* decoding, const DecodedDictionary* kept) {
    DecodedDictionary borrowed = *kept;
    borrowed.lent = true;
    return DictionaryListAdd(&decoding->dictionaries, &borrowed);
}

FilterResult LendSharedDictionary(PageDecoding* decoding, uint32_t index, bool* lent) {
    *lent = false;
    if (!Shareable(decoding, index)) return FR_SUCCESS;
    const DecodedDictionary* kept = DictionaryListFind(decoding->shared, index);
    if (kept == nullptr) return FR_SUCCESS;
    *lent = true;
    return Lend(decoding, kept);
}

FilterResult AddDecodedDictionary(PageDecoding* decoding, DecodedDictionary* dictionary) {
    if (!Shareable(decoding, dictionary->entry))
        return DictionaryListAdd(&decoding->dictionaries, dictionary);
    FilterResult result = DictionaryListAdd(decoding->shared, dictionary);
    if (result != FR_SUCCESS) return result;
    return Lend(decoding, &decoding->shared->items[decoding->shared->count - 1]);
}

const PatternDictionary* FindPatternDictionary(const PageDecoding* decoding, uint32_t index) {
    const PatternDictionary* own = PatternDictionaryListFind(&decoding->patterns, index);
    if (own != nullptr || decoding->sharedPatterns == nullptr) return own;
    return PatternDictionaryListFind(decoding->sharedPatterns, index);
}

FilterResult AddDecodedPatterns(PageDecoding* decoding, PatternDictionary* dictionary) {
    bool global = decoding->source->directory.entries[dictionary->entry].pageAssociation == 0;
    if (global && decoding->sharedPatterns != nullptr)
        return PatternDictionaryListAdd(decoding->sharedPatterns, dictionary);
    return PatternDictionaryListAdd(&decoding->patterns, dictionary);
}
