// Saving a document through the module's fltSaveDocument: the caller
// supplies the pages one at a time (the module asks for each page twice in
// text mode, in page order each time) and the host serves their rows as it
// does for fltSave. The result is one multi-page JBIG2 file, written into an
// OutputFile's temporary file, or, embedded, the shared segments and one
// stream per page, each handed over as soon as the module has written it.
#ifndef JBG2_HOST_DOCUMENT_H
#define JBG2_HOST_DOCUMENT_H

#include "HostSave.h"

#include <functional>
#include <string>
#include <vector>

// Page index of the document (from 0): its image and the options it is
// saved with (the document's, with the page's resolution). False with a
// message when the page cannot be read.
using HostDocumentPageFn = std::function<bool(size_t index, HostImage* image,
                                              HostSaveOptions* options, std::string* error)>;

// Page index's embedded stream, in page order; false stops the save.
using HostPageStreamFn =
    std::function<bool(size_t index, std::vector<uint8_t>&& stream, std::string* error)>;

struct HostDocument {
    size_t pageCount = 0;
    HostDocumentPageFn page;
    HostSaveOptions options; // the options of every page but the resolution
    // Filled by the save: the shared dictionary's symbols, and the page a
    // failure came from (pageCount when none).
    uint32_t sharedSymbols = 0;
    size_t failedPage = 0;
};

// The document as one multi-page file into the open file's temporary file;
// the caller commits it (a failed save has discarded it already). Returns
// the module's result; FR_UNSUPPORTED when the module has no
// fltSaveDocument; a page the caller could not read is FR_FILE_READ with
// its message in error.
int32_t HostSaveDocumentTo(const HostModule& module, HostDocument* document, OutputFile* file,
                           std::string* error);

// The document as embedded streams: shared gets the shared segments (empty
// when the pages share nothing) before the first page's stream is handed to
// pageDone.
int32_t HostSaveDocumentStreams(const HostModule& module, HostDocument* document,
                                std::vector<uint8_t>* shared, const HostPageStreamFn& pageDone,
                                std::string* error);

#endif
