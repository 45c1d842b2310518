// Reading the JBIG2 images of a PDF file: the image XObjects whose filters
// end in /JBIG2Decode, and the data of each with its /JBIG2Globals.
//
// The PDF reader lives in a library of its own, libjbg2pdf.so (over
// libqpdf), which is loaded the first time a PDF is opened: a run that
// reads no PDF never loads libqpdf. When the library cannot be loaded,
// Open fails with a message saying so.
#ifndef JBG2_PDF_INPUT_H
#define JBG2_PDF_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One JBIG2 image of a PDF. Each image object is listed once, with the first
// page (from 1) on which it is drawn, in page order; an image drawn through
// a Form XObject counts for the page that draws the form.
struct PdfImage {
    uint32_t page = 0;
    int objectNumber = 0, generation = 0;
    int64_t width = 0, height = 0; // /Width and /Height, 0 when missing
    bool hasGlobals = false;       // /DecodeParms /JBIG2Globals
    int globalsObject = 0, globalsGeneration = 0;
};

// True when the bytes (or the file's first bytes) start with "%PDF-".
bool LooksLikePdf(const uint8_t* bytes, size_t size);
bool LooksLikePdf(const std::string& path);

// An open PDF file. Every stream read from it, the image's and its globals',
// is refused once its decoded data passes maxStreamBytes (0: no limit), so a
// stream that inflates without end costs at most that much memory.
class PdfFile {
  public:
    PdfFile() = default;
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;
    ~PdfFile();

    // Opens the file at path, or the bytes in memory when bytes is not null
    // (path then names them in messages; they must outlive this object),
    // and lists its JBIG2 images.
    // False with the reason in *error.
    bool Open(const std::string& path, const uint8_t* bytes, size_t size, uint64_t maxStreamBytes,
              std::string* error);
    const std::vector<PdfImage>& images() const { return images_; }
    // The image's stream data and its globals' data (empty without globals),
    // with every filter before /JBIG2Decode undone. False with the reason.
    bool ReadImage(const PdfImage& image, std::vector<uint8_t>* globals,
                   std::vector<uint8_t>* stream, std::string* error);

  private:
    void* document_ = nullptr;
    std::vector<PdfImage> images_;
};

#endif
