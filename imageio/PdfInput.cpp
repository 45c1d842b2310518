#include "PdfInput.h"

#include "LibraryLoader.h"
#include "pdf/PdfLibrary.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct PdfLibrary {
    const PdfLibraryTable* table = nullptr;
    std::string failure;
};

// Loads libjbg2pdf.so once per process; the library stays loaded.
const PdfLibrary& Library() {
    static PdfLibrary library;
    static std::once_flag once;
    std::call_once(once, [] {
        library.table =
            LoadLibraryTable<PdfLibraryTable>("libjbg2pdf.so", JBG2_PDF_LIBRARY_ENTRY,
                                              "PDF files need the PDF library", &library.failure);
    });
    return library;
}

const char kPdfMagic[] = "%PDF-";
const size_t kPdfMagicSize = sizeof kPdfMagic - 1;

} // namespace

bool LooksLikePdf(const uint8_t* bytes, size_t size) {
    return size >= kPdfMagicSize && memcmp(bytes, kPdfMagic, kPdfMagicSize) == 0;
}

bool LooksLikePdf(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t start[kPdfMagicSize];
    size_t got = fread(start, 1, sizeof start, file);
    fclose(file);
    return LooksLikePdf(start, got);
}

PdfFile::~PdfFile() {
    if (document_ != nullptr) Library().table->close(document_);
}

bool PdfFile::Open(const std::string& path, const uint8_t* bytes, size_t size,
                   uint64_t maxStreamBytes, std::string* error) {
    const PdfLibrary& library = Library();
    if (library.table == nullptr) {
        *error = library.failure;
        return false;
    }
    if (document_ != nullptr) library.table->close(document_);
    images_.clear();
    document_ = library.table->open(path, bytes, size, maxStreamBytes, &images_, error);
    return document_ != nullptr;
}

bool PdfFile::ReadImage(const PdfImage& image, std::vector<uint8_t>* globals,
                        std::vector<uint8_t>* stream, std::string* error) {
    if (document_ == nullptr) {
        *error = "no PDF file is open";
        return false;
    }
    return Library().table->readImage(document_, image, globals, stream, error);
}
