#include "HostDocument.h"
#include "HostSave.h"

#include "jbg2/FilterResults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// One fltSaveDocument call: the page being served and, embedded, where
// the streams are written.
struct DocumentCall {
    HostDocument* document = nullptr;
    HostImage image;
    HostSaveOptions options;
    HostSaveCall call;
    std::string error; // the first failure's message
    // Embedded streams: a private directory, the shared segments' file and
    // the file of the page being written.
    std::string directory;
    std::string sharedPath;
    std::string pagePath;
    std::vector<uint8_t>* shared = nullptr;
    const HostPageStreamFn* pageDone = nullptr;
    bool pageOpen = false; // pagePath names a page not yet handed over
    size_t page = 0;       // its index
};

void Fail(DocumentCall* call, const std::string& message) {
    if (call->error.empty()) call->error = message;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::string why;
    if (HostReadFileBytes(path, bytes, &why)) return true;
    *error = "cannot read back " + path + ": " + why;
    return false;
}

int32_t OpenPage(void* context, uint32_t index, SaveRequest* request) {
    auto* call = static_cast<DocumentCall*>(context);
    HostDocument* document = call->document;
    if (index >= document->pageCount || request == nullptr) return FR_INVALID_PARAMETER;
    call->image = HostImage();
    call->options = document->options;
    std::string why;
    if (!document->page(index, &call->image, &call->options, &why)) {
        Fail(call, why);
        return FR_FILE_READ;
    }
    HostPrepareSave(&call->call, call->image, std::string(), call->options);
    *request = call->call.request;
    return FR_SUCCESS;
}

void ClosePage(void* context, uint32_t, SaveRequest*) {
    auto* call = static_cast<DocumentCall*>(context);
    call->image = HostImage();
}

// Hands the page written last to the caller and removes its file.
bool HandOverPage(DocumentCall* call) {
    if (!call->pageOpen) return true;
    call->pageOpen = false;
    std::vector<uint8_t> stream;
    std::string why;
    bool ok = ReadWholeFile(call->pagePath, &stream, &why);
    unlink(call->pagePath.c_str());
    if (ok) ok = (*call->pageDone)(call->page, std::move(stream), &why);
    if (!ok) Fail(call, why);
    return ok;
}

const char* PageFile(void* context, uint32_t index) {
    auto* call = static_cast<DocumentCall*>(context);
    if (index == 0 && access(call->sharedPath.c_str(), F_OK) == 0) {
        std::string why;
        if (!ReadWholeFile(call->sharedPath, call->shared, &why)) {
            Fail(call, why);
            return nullptr;
        }
    }
    if (!HandOverPage(call)) return nullptr;
    call->page = index;
    call->pagePath = call->directory + "/page-" + std::to_string(index);
    call->pageOpen = true;
    return call->pagePath.c_str();
}

int32_t Run(const HostModule& module, DocumentCall* call, const char* fileName, uint32_t flags,
            std::string* error) {
    HostDocument* document = call->document;
    document->sharedSymbols = 0;
    document->failedPage = document->pageCount;
    if (module.saveDocument == nullptr) {
        if (error) *error = "the filter module cannot save documents (it has no fltSaveDocument)";
        return FR_UNSUPPORTED;
    }
    if (document->pageCount == 0 || document->pageCount > 0xFFFFFFFEu) {
        if (error) *error = "a document needs at least one page";
        return FR_INVALID_PARAMETER;
    }
    // The options record every page shares (the pages' own come with them).
    HostSaveCall options;
    HostImage none;
    HostPrepareSave(&options, none, std::string(), document->options);
    DocumentSaveRequest request{};
    request.fileName = fileName;
    request.pageCount = (uint32_t)document->pageCount;
    request.flags = flags;
    request.options = options.request.options;
    request.context = call;
    request.openPage = OpenPage;
    request.closePage = ClosePage;
    request.pageFile = PageFile;
    int32_t result = module.saveDocument(&request);
    document->sharedSymbols = request.sharedSymbols;
    if (request.failedPage != JBG2_NO_PAGE) document->failedPage = request.failedPage;
    if (error) *error = call->error;
    return result;
}

} // namespace

int32_t HostSaveDocumentTo(const HostModule& module, HostDocument* document, OutputFile* file,
                           std::string* error) {
    if (!file->Close(error)) return FR_FILE_CREATE;
    DocumentCall call;
    call.document = document;
    int32_t result = Run(module, &call, file->temporaryPath().c_str(), 0, error);
    if (result != FR_SUCCESS) {
        ExplainFileFailure(result, error);
        file->Discard();
    }
    return result;
}

int32_t HostSaveDocumentStreams(const HostModule& module, HostDocument* document,
                                std::vector<uint8_t>* shared, const HostPageStreamFn& pageDone,
                                std::string* error) {
    shared->clear();
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/jbg2-document-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        if (error)
            *error = "cannot create a temporary directory " + pattern + ": " + ErrnoText(errno);
        return FR_FILE_CREATE;
    }
    DocumentCall call;
    call.document = document;
    call.directory = name.data();
    call.sharedPath = call.directory + "/shared";
    call.shared = shared;
    call.pageDone = &pageDone;
    int32_t result = Run(module, &call, call.sharedPath.c_str(), JBG2_DOCUMENT_EMBEDDED, error);
    if (result != FR_SUCCESS) ExplainFileFailure(result, error);
    if (result == FR_SUCCESS && !HandOverPage(&call)) {
        result = FR_FILE_READ;
        if (error) *error = call.error;
    }
    if (result != FR_SUCCESS) shared->clear();
    if (call.pageOpen) unlink(call.pagePath.c_str());
    unlink(call.sharedPath.c_str());
    rmdir(call.directory.c_str());
    return result;
}
