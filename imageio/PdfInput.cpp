/*
 * Recognises PDF data by its first bytes and passes opening, reading and closing of documents to a
 * function table from a library loaded on demand. Open stores the handle that ReadImage and the
 * destructor then hand back to that same table, so ReadImage works only after a successful Open.
 */
#include "PdfInput.h"

#include "LibraryLoader.h"
#include "pdf/PdfLibrary.h"

#include <cstdio>
#include <cstring>

namespace {

// libjbg2pdf.so's table, loaded once per process; the library stays loaded.
// Null with the reason in *error.
const PdfLibraryTable* Library(std::string* error) {
    return LibraryTableOnce<PdfLibraryTable>("libjbg2pdf.so", JBG2_PDF_LIBRARY_ENTRY,
                                             "PDF files need the PDF library", error);
}

const char kPdfMagic[] = "%PDF-";
// Leaves out the terminating null, so 5 bytes are compared.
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
    // A file shorter than the magic gives a smaller count and so false.
    return LooksLikePdf(start, got);
}

PdfFile::~PdfFile() {
    // A handle exists only once Open has obtained the table, so no error text is asked for.
    if (document_ != nullptr) Library(nullptr)->close(document_);
}

bool PdfFile::Open(const std::string& path, const uint8_t* bytes, size_t size,
                   uint64_t maxStreamBytes, std::string* error) {
    const PdfLibraryTable* library = Library(error);
    if (library == nullptr) return false;
    // The old handle is closed and cleared first, so a failed reopening cannot leave it to be
    // closed twice.
    if (document_ != nullptr) library->close(document_);
    document_ = nullptr;
    images_.clear();
    document_ = library->open(path, bytes, size, maxStreamBytes, &images_, error);
    return document_ != nullptr;
}

bool PdfFile::ReadImage(const PdfImage& image, std::vector<uint8_t>* globals,
                        std::vector<uint8_t>* stream, std::string* error) {
    if (document_ == nullptr) {
        *error = "no PDF file is open";
        return false;
    }
    return Library(error)->readImage(document_, image, globals, stream, error);
}
