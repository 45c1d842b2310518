// The load: opens the document, reads its segment directory as far as the
// requested page needs, decodes the page and delivers its rows to the
// toolkit. The load owns the files, the directory, the page and the
// decoded dictionaries for the whole call and releases them on every path;
// in a page session the files, the directory and the global dictionaries
// are the session's, and the page and its own segments the load's.
#include "decode/LoadDriver.h"
#include "base/StopRequest.h"
#include "decode/DocumentDescription.h"
#include "decode/DocumentSource.h"
#include "decode/PageDecoding.h"
#include "decode/PageSession.h"
#include "jbg2/Format.h"

// Index 0 white, index 1 black, so the packed rows show 1 as black.
static const uint8_t kPalette[8] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};

// Hands the rows to the toolkit, top row first; a callback result other
// than FR_SUCCESS stops the delivery and becomes the load's result.
static FilterResult DeliverRows(const LoadRequest* request, const PageImage* page) {
    if (page->rows == nullptr) return FR_SUCCESS;
    for (uint32_t i = 0; i < page->height; ++i) {
        // The receiver may be writing each row out: a stop ends that too.
        if (StopRequested()) return FR_INTERRUPTED;
        uint32_t rowFlags = ROW_FLAGS_ALWAYS | (i == 0 ? ROW_FLAG_FIRST : 0) |
                            (i == page->height - 1 ? ROW_FLAG_LAST : 0);
        int32_t result =
            request->rowCallback(request->callbackFirstValue, request->bitmap, page->rows[i],
                                 rowFlags, i, 1, request->callbackLastValue);
        if (result != FR_SUCCESS) return result;
    }
    return FR_SUCCESS;
}

// How the page's segments end: with an end of page or an end of file, as a
// file should end them; with the next page's information or the clean end
// of the data, as files written without those segments end them (and as an
// embedded stream may simply stop); or cut short.
enum PageEnding { PAGE_ENDED, PAGE_ENDED_WITHOUT_SEGMENT, PAGE_CUT_SHORT };

static uint32_t CountPages(const SegmentDirectory* directory) {
    uint32_t pages = 0;
    for (uint32_t i = 0; i < directory->count; ++i) {
        const SegmentEntry* entry = &directory->entries[i];
        if (SegmentType(entry) == SEGMENT_PAGE_INFORMATION && entry->source == SOURCE_MAIN) ++pages;
    }
    return pages;
}

static PageEnding HowPageEnds(const DocumentSource* source, uint32_t end) {
    if (source->organisation == JBG2_ORGANISATION_EMBEDDED) return PAGE_ENDED;
    const SegmentDirectory* directory = &source->directory;
    uint8_t type = SegmentType(&directory->entries[end - 1]);
    if (type == SEGMENT_END_OF_PAGE || type == SEGMENT_END_OF_FILE) return PAGE_ENDED;
    if (end < directory->count) return PAGE_ENDED_WITHOUT_SEGMENT;
    // The data stopped after a whole segment. Fewer pages than the header
    // declares mean the file was cut.
    if (!source->endedAtBoundary) return PAGE_CUT_SHORT;
    if (source->declaredPages != 0xFFFFFFFFu && CountPages(directory) < source->declaredPages)
        return PAGE_CUT_SHORT;
    return PAGE_ENDED_WITHOUT_SEGMENT;
}

// Decodes the page and delivers it; the source is open and its directory
// read as far as the page. `shared`, `sharedPatterns`: a session's global
// dictionaries and pattern dictionaries, or null.
static FilterResult LoadFromDirectory(DocumentSource* source, DictionaryList* shared,
                                      PatternDictionaryList* sharedPatterns,
                                      const LoadRequest* load, uint32_t pageNumber,
                                      PageDescription* description, LoadDiagnosis* diagnosis) {
    int64_t info = FindPageInformation(&source->directory, pageNumber);
    if (info < 0) {
        // A file cut short may have lost the page.
        if (source->organisation != JBG2_ORGANISATION_EMBEDDED && !source->endOfFileSegment)
            return FR_FILE_READ;
        return pageNumber != 0 ? FR_INVALID_PARAMETER : FR_SUCCESS;
    }
    PageEnding ending = HowPageEnds(source, FindPageEnd(&source->directory, (uint32_t)info));
    if (ending == PAGE_CUT_SHORT) return FR_FILE_READ;
    PageDecoding decoding{};
    decoding.request = load;
    decoding.source = source;
    decoding.diagnosis = diagnosis;
    decoding.shared = shared;
    decoding.sharedPatterns = sharedPatterns;
    FilterResult result = DecodePage(&decoding, (uint32_t)info);
    if (result == FR_SUCCESS) {
        result = DescribePage(source, (uint32_t)info, description);
        description->height = decoding.page.height;
        if (ending == PAGE_ENDED_WITHOUT_SEGMENT) description->flags |= JBG2_PAGE_NO_END_OF_PAGE;
    }
    if (result == FR_SUCCESS) result = DeliverRows(load, &decoding.page);
    PageDecodingRelease(&decoding);
    return result;
}

// Reads the directory as far as the page, then decodes and delivers it.
static FilterResult LoadFromSource(DocumentSource* source, const LoadRequest* load,
                                   uint32_t pageNumber, PageDescription* description,
                                   LoadDiagnosis* diagnosis) {
    FilterResult result = DocumentReadDirectory(source, pageNumber);
    if (result != FR_SUCCESS) {
        if (result == FR_UNSUPPORTED) DocumentDirectoryDiagnosis(source, diagnosis);
        diagnosis->segmentNumber = source->failedNumber;
        return result;
    }
    return LoadFromDirectory(source, nullptr, nullptr, load, pageNumber, description, diagnosis);
}

static FilterResult Load(const LoadRequest* load, const char* globalsName, uint32_t flags,
                         uint32_t pageNumber, PageSession* session, PageDescription* description,
                         LoadDiagnosis* diagnosis) {
    *diagnosis = LoadDiagnosis{};
    diagnosis->segmentNumber = JBG2_NO_SEGMENT;
    *description = PageDescription{};
    KernelSetPalette(load->bitmap, kPalette, 2);
    if (session == nullptr && load->fileName == nullptr) return FR_NO_FILE;
    // Without a receiver the rows could not be delivered.
    if (load->rowCallback == nullptr) return FR_INVALID_PARAMETER;
    if (session != nullptr) {
        FilterResult result = PageSessionBeginPage(session, pageNumber, diagnosis);
        if (result != FR_SUCCESS) return result;
        return LoadFromDirectory(&session->source, &session->dictionaries, &session->patterns, load,
                                 pageNumber, description, diagnosis);
    }
    DocumentSource source;
    FilterResult result = DocumentOpen(&source, load->fileName, globalsName, flags);
    if (result == FR_SUCCESS)
        result = LoadFromSource(&source, load, pageNumber, description, diagnosis);
    DocumentClose(&source);
    return result;
}

FilterResult LoadFile(LoadRequest* request) {
    if (request == nullptr) return FR_INVALID_PARAMETER;
    PageDescription description;
    LoadDiagnosis diagnosis;
    return Load(request, nullptr, 0, 0, nullptr, &description, &diagnosis);
}

FilterResult LoadPage(PageLoadRequest* request) {
    if (request == nullptr || request->load == nullptr) return FR_INVALID_PARAMETER;
    return Load(request->load, request->globalsName, request->flags, request->pageNumber,
                request->session, &request->page, &request->diagnosis);
}
