// PDF files whose pages are JBIG2 images.
//
// Each page is one image XObject, a 1-bit stencil painted black, decoded by
// the JBIG2Decode filter from an embedded JBIG2 stream: the segments of one
// page (page information, then dictionaries and regions), without file
// header, end of page or end of file. The page is as large as the image at
// its resolution. The same pages give the same bytes (no dates, no random
// identifiers).
#ifndef JBG2_PDF_WRITER_H
#define JBG2_PDF_WRITER_H

#include "OutputFile.h"

#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

struct PdfPage {
    uint32_t width = 0; // image size in pixels, as in the stream's page information
    uint32_t height = 0;
    uint32_t xResolution = 0; // dots per inch; 0: unknown
    uint32_t yResolution = 0;
    std::vector<uint8_t> jbig2; // the embedded stream
    uint32_t globals = 0;       // the object of its JBIG2Globals stream, 0 for none
};

// The resolution a page is laid out at when its image knows none.
constexpr uint32_t kPdfDefaultResolution = 300;

// Writes pages as they come, so a long document never has to be held whole.
// Nothing appears at the target until Finish succeeds.
class PdfWriter {
  public:
    bool Open(const std::string& path, ExistingFile existing, std::string* error);
    bool AddPage(const PdfPage& page, std::string* error);
    // Writes the segments pages share as a stream of their own and gives its
    // object number, for the pages' JBIG2Globals.
    bool AddGlobals(const std::vector<uint8_t>& segments, uint32_t* object, std::string* error);
    // Writes the page tree and the cross-reference table and puts the file in
    // place. A document needs at least one page.
    bool Finish(std::string* error);
    // The bytes of the file (once finished: as put in place).
    uint64_t size() const { return file_.size(); }

  private:
    bool Emit(const std::string& text, std::string* error);
    bool Emit(const uint8_t* data, size_t size, std::string* error);
    bool Flush(std::string* error);
    void BeginObject(uint32_t number);
    // An object held for the object stream, given without "N 0 obj".
    void Compressed(uint32_t number, const std::string& text);
    // Where object number is: type 1 at offset field, type 2 as entry index
    // of object stream field.
    void Locate(uint32_t number, uint8_t type, uint64_t field, uint64_t index);
    // A stream object of the dictionary entries given, compressed when it
    // can be.
    bool EmitStream(uint32_t number, const std::string& entries, const uint8_t* data, size_t size,
                    std::string* error);

    OutputFile file_;
    std::vector<uint8_t> buffer_;
    uint64_t offset_ = 0; // bytes emitted so far
    struct Location {
        uint8_t type;   // 0 free, 1 at an offset, 2 in the object stream
        uint64_t field; // the offset, or the object stream's number
        uint32_t index; // the generation, or the index in the object stream
    };
    std::vector<Location> locations_;                          // by object number
    std::vector<std::pair<uint32_t, std::string>> compressed_; // the object stream's objects
    std::vector<uint32_t> pageObjects_;
    // The content stream of each page size ("width height" in points), and
    // the first page's size, which the page tree gives every page of it.
    std::vector<std::pair<std::string, uint32_t>> contents_;
    std::string firstSize_;
    uint32_t nextObject_ = 0;
    bool open_ = false;
};

// A whole document in one call.
bool WritePdf(const std::string& path, const std::vector<PdfPage>& pages, ExistingFile existing,
              std::string* error);

// A length in points, for `pixels` at `dpi` (not 0): the largest number of
// four decimals below the exact length ("95.7599" for 399 pixels at 300
// dpi). Renderers size their raster as the length in pixels rounded up, and
// an exact length that reads back a hair too long (199.92 points, 833
// pixels at 300 dpi, in poppler) would gain a row; a ten-thousandth of a
// point less is far below half a pixel at any resolution.
std::string PdfPoints(uint32_t pixels, uint32_t dpi);

#endif
