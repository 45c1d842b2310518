// The inside of libjbg2pdf.so, the PDF reader: the table of operations it
// hands the host. Only PdfInput.cpp and the library's own sources include
// this. No exception leaves the library: each operation catches everything
// and returns the message.
#ifndef JBG2_PDF_LIBRARY_H
#define JBG2_PDF_LIBRARY_H

#include "PdfInput.h"

// The library's one exported symbol, a C function returning the table.
#define JBG2_PDF_LIBRARY_ENTRY "jbg2PdfLibrary"

// `size` is sizeof(PdfLibraryTable) as the library was built, so a host
// never uses a table of another shape.
struct PdfLibraryTable {
    size_t size;
    // The open document (null with the reason in *error) and its images.
    void* (*open)(const std::string& path, const uint8_t* bytes, size_t size,
                  uint64_t maxStreamBytes, std::vector<PdfImage>* images, std::string* error);
    bool (*readImage)(void* document, const PdfImage& image, std::vector<uint8_t>* globals,
                      std::vector<uint8_t>* stream, std::string* error);
    void (*close)(void* document);
};

typedef const PdfLibraryTable* (*PdfLibraryEntryFn)();

#endif
