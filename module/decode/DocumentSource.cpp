// Opening a document and reading its segment headers: the file header's
// flags say sequential or random access and whether a page count follows;
// embedded streams have no file header and are sequential.
#include "decode/DocumentSource.h"
#include "base/FileReading.h"
#include "jbg2/Format.h"

#include <stdio.h>
#include <string.h>

// Header flag bits other than these are reserved (bit 2: templates of
// twelve AT pixels may occur, bit 3: coloured regions may occur).
constexpr uint8_t kKnownFileFlags = 0x0F;

// Reads the file header: the ID string, the organisation and, when known,
// the page count.
static FilterResult ReadDocumentHeader(DocumentSource* source) {
    int32_t file = source->files[SOURCE_MAIN];
    uint8_t header[kFileHeaderSize];
    FilterResult result = ReadExact(file, header, kPageCountOffset);
    if (result != FR_SUCCESS) return result;
    if (memcmp(header, kJbig2Id, sizeof kJbig2Id) != 0) return FR_INVALID_FORMAT;
    uint8_t fileFlags = header[kFileFlagsOffset];
    if (fileFlags & ~kKnownFileFlags) return FR_INVALID_FORMAT;
    source->organisation = (fileFlags & FILE_SEQUENTIAL) ? JBG2_ORGANISATION_SEQUENTIAL
                                                         : JBG2_ORGANISATION_RANDOM_ACCESS;
    source->declaredPages = 0xFFFFFFFFu;
    if (!(fileFlags & FILE_PAGE_COUNT_UNKNOWN)) return ReadBe32(file, &source->declaredPages);
    return FR_SUCCESS;
}

FilterResult DocumentOpen(DocumentSource* source, const char* fileName, const char* globalsName,
                          uint32_t flags) {
    *source = DocumentSource{};
    source->files[SOURCE_MAIN] = -1;
    source->files[SOURCE_GLOBALS] = -1;
    source->failedNumber = JBG2_NO_SEGMENT;
    if (fileName == nullptr) return FR_NO_FILE;
    bool embedded = (flags & JBG2_EMBEDDED_STREAM) != 0;
    source->files[SOURCE_MAIN] = KernelFileOpen(fileName, KERNEL_OPEN_READ, KERNEL_MODE_READ);
    if (source->files[SOURCE_MAIN] == -1) return FR_FILE_OPEN;
    if (embedded && globalsName != nullptr) {
        source->files[SOURCE_GLOBALS] =
            KernelFileOpen(globalsName, KERNEL_OPEN_READ, KERNEL_MODE_READ);
        if (source->files[SOURCE_GLOBALS] == -1) return FR_FILE_OPEN;
    }
    if (embedded) {
        source->organisation = JBG2_ORGANISATION_EMBEDDED;
        source->declaredPages = 1;
        return FR_SUCCESS;
    }
    return ReadDocumentHeader(source);
}

FilterResult DocumentOpenHandle(DocumentSource* source, int32_t file) {
    *source = DocumentSource{};
    source->files[SOURCE_MAIN] = file;
    source->files[SOURCE_GLOBALS] = -1;
    source->failedNumber = JBG2_NO_SEGMENT;
    source->borrowedMain = true;
    KernelFileSeek(file, 0, KERNEL_SEEK_SET);
    return ReadDocumentHeader(source);
}

int32_t DocumentSeekToData(const DocumentSource* source, const SegmentEntry* entry) {
    int32_t file = source->files[entry->source];
    KernelFileSeek(file, (int32_t)entry->dataOffset, KERNEL_SEEK_SET);
    return file;
}

FilterResult DocumentReadPageInformation(const DocumentSource* source, const SegmentEntry* entry,
                                         PageInformation* page) {
    uint8_t bytes[kPageInformationSize];
    FilterResult result = ReadExact(DocumentSeekToData(source, entry), bytes, sizeof bytes);
    if (result == FR_SUCCESS) ParsePageInformation(bytes, page);
    return result;
}

void DocumentClose(DocumentSource* source) {
    for (int32_t& file : source->files) {
        bool borrowed = &file == &source->files[SOURCE_MAIN] && source->borrowedMain;
        if (file != -1 && !borrowed) KernelFileClose(file);
        file = -1;
    }
    SegmentDirectoryRelease(&source->directory);
}

// An end of page names the page it ends. One that names a page without
// page information (some encoders number it 0) ends the latest page begun;
// with no page begun it is FR_INVALID_FORMAT.
static FilterResult MatchEndOfPage(SegmentDirectory* directory, SegmentEntry* endOfPage,
                                   int64_t latestPage) {
    // Most often it ends the latest page begun.
    if (latestPage >= 0 &&
        directory->entries[latestPage].pageAssociation == endOfPage->pageAssociation)
        return FR_SUCCESS;
    FilterResult result = ChargeDirectoryWork(directory, directory->count);
    if (result != FR_SUCCESS) return result;
    const SegmentEntry* latest = nullptr;
    for (uint32_t i = 0; i < directory->count; ++i) {
        const SegmentEntry* entry = &directory->entries[i];
        if (SegmentType(entry) != SEGMENT_PAGE_INFORMATION) continue;
        if (entry->pageAssociation == endOfPage->pageAssociation) return FR_SUCCESS;
        latest = entry;
    }
    if (latest == nullptr) return FR_INVALID_FORMAT;
    endOfPage->pageAssociation = latest->pageAssociation;
    return FR_SUCCESS;
}

// The headers of one file in sequential order, each followed by its data.
static FilterResult ReadSequential(DocumentSource* source, uint8_t which, uint32_t stopPage) {
    SegmentDirectory* directory = &source->directory;
    int32_t file = source->files[which];
    bool firstPageKnown = false;
    int64_t latestPage = -1;
    for (;;) {
        bool ended = false;
        FilterResult result =
            ReadDirectoryHeader(directory, file, which, &ended, &source->failedNumber);
        if (result != FR_SUCCESS) return result;
        if (ended) {
            source->complete = true;
            // The last segment's data must have been all there: a length
            // that passed the end leaves the position beyond it.
            if (which == SOURCE_MAIN) {
                int32_t here = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
                source->endedAtBoundary =
                    here != -1 && here == KernelFileSeek(file, 0, KERNEL_SEEK_END);
            }
            return FR_SUCCESS;
        }
        SegmentEntry* entry = &directory->entries[directory->count - 1];
        result = PassSegmentData(directory, file, entry);
        if (result != FR_SUCCESS) return result;
        uint8_t type = SegmentType(entry);
        if ((type == SEGMENT_END_OF_FILE || type == SEGMENT_END_OF_PAGE) && entry->dataLength != 0)
            return FR_INVALID_FORMAT;
        if (type == SEGMENT_END_OF_FILE) {
            source->complete = true;
            if (which == SOURCE_MAIN) source->endOfFileSegment = true;
            return FR_SUCCESS;
        }
        if (type == SEGMENT_PAGE_INFORMATION) latestPage = directory->count - 1;
        if (type == SEGMENT_PAGE_INFORMATION && stopPage == 0 && !firstPageKnown) {
            stopPage = entry->pageAssociation;
            firstPageKnown = true;
        }
        if (type == SEGMENT_END_OF_PAGE) {
            result = MatchEndOfPage(directory, entry, latestPage);
            if (result != FR_SUCCESS) return result;
            if (which == SOURCE_MAIN && entry->pageAssociation == stopPage &&
                (firstPageKnown || stopPage != 0))
                return FR_SUCCESS;
        }
        source->failedNumber = JBG2_NO_SEGMENT;
        source->accepted = directory->count;
    }
}

// All headers up to and with the end of file, then each segment's data in
// the same order.
static FilterResult ReadRandomAccess(DocumentSource* source) {
    SegmentDirectory* directory = &source->directory;
    int32_t file = source->files[SOURCE_MAIN];
    uint32_t first = directory->count;
    int64_t latestPage = -1;
    for (;;) {
        bool ended = false;
        FilterResult result =
            ReadDirectoryHeader(directory, file, SOURCE_MAIN, &ended, &source->failedNumber);
        if (result != FR_SUCCESS) return result;
        if (ended) return FR_FILE_READ; // the headers must end with an end of file
        SegmentEntry* entry = &directory->entries[directory->count - 1];
        if (SegmentType(entry) == SEGMENT_PAGE_INFORMATION) latestPage = directory->count - 1;
        if (SegmentType(entry) == SEGMENT_END_OF_PAGE) {
            result = MatchEndOfPage(directory, entry, latestPage);
            if (result != FR_SUCCESS) return result;
        }
        if (SegmentType(entry) == SEGMENT_END_OF_FILE) {
            if (entry->dataLength != 0) return FR_INVALID_FORMAT;
            break;
        }
        source->failedNumber = JBG2_NO_SEGMENT;
    }
    source->failedNumber = JBG2_NO_SEGMENT;
    uint64_t offset = (uint64_t)(uint32_t)KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    for (uint32_t i = first; i < directory->count; ++i) {
        SegmentEntry* entry = &directory->entries[i];
        if (entry->dataLength == kUnknownDataLength) {
            source->failedNumber = entry->number;
            return FR_INVALID_FORMAT;
        }
        entry->dataOffset = offset;
        offset += entry->dataLength;
        if (offset > INT32_MAX) {
            source->failedNumber = entry->number;
            return FR_FILE_READ;
        }
    }
    source->complete = true;
    source->endOfFileSegment = true;
    return FR_SUCCESS;
}

void DocumentDirectoryDiagnosis(const DocumentSource* source, LoadDiagnosis* diagnosis) {
    diagnosis->segmentNumber = source->failedNumber;
    const SegmentDirectory* directory = &source->directory;
    if (directory->count == 0) return;
    const SegmentEntry* last = &directory->entries[directory->count - 1];
    if (last->number != source->failedNumber) return;
    diagnosis->feature = JBG2_FEATURE_OTHER_SEGMENT;
    snprintf(diagnosis->text, sizeof diagnosis->text, "segment of type %u of unknown length",
             (unsigned)SegmentType(last));
}

FilterResult DocumentReadDirectory(DocumentSource* source, uint32_t stopPage) {
    if (source->files[SOURCE_GLOBALS] != -1) {
        FilterResult result = ReadSequential(source, SOURCE_GLOBALS, JBG2_NO_SEGMENT);
        if (result != FR_SUCCESS) return result;
        source->complete = false;
    }
    if (source->organisation == JBG2_ORGANISATION_RANDOM_ACCESS) return ReadRandomAccess(source);
    return ReadSequential(source, SOURCE_MAIN, stopPage);
}
