// Hand-built PDF files for the tests of PDF input: a JBIG2 image stream of
// a blank page, a builder that numbers objects and writes the
// cross-reference table, and the hostile files (a stream that inflates
// without end, forms that draw each other, thousands of images).
#ifndef JBG2_PDF_SUPPORT_H
#define JBG2_PDF_SUPPORT_H

#include "TestSupport.h"

#include <string>
#include <vector>

// The segments of a blank page (page information, end of page), as a PDF
// holds them: no file header.
Bytes BlankPageStream(uint32_t width, uint32_t height);

// Objects numbered from 1 in the order they are added; Build writes them,
// the cross-reference table and the trailer with /Root 1 0 R.
class PdfBuilder {
  public:
    // The object's number; `body` is what goes between "N 0 obj" and "endobj".
    int Add(const std::string& body);
    // A stream: the dictionary's entries (without << >> and /Length) and data.
    int AddStream(const std::string& entries, const Bytes& data);
    // Replaces object `number` (added before with a placeholder).
    void Set(int number, const std::string& body);
    Bytes Build() const;

  private:
    std::vector<Bytes> objects_;
};

// "<< /Type /XObject /Subtype /Image /Width W /Height H ... >>" entries of a
// JBIG2 image, with the filters before /JBIG2Decode ("" for none, else e.g.
// "/FlateDecode") and a globals object (0: none).
std::string ImageEntries(uint32_t width, uint32_t height, const std::string& filtersBefore,
                         int globals);

// A PDF of one page drawing the given image XObjects (object numbers).
// The catalog is object 1, the pages 2, the page 3: the builder is handed
// back for the caller to add objects first, then Page is called.
void AddCatalog(PdfBuilder* pdf); // objects 1-3 as placeholders
void SetPage(PdfBuilder* pdf, const std::vector<int>& xobjects);

// The bytes compressed in the zlib format (/FlateDecode).
Bytes Deflated(const Bytes& bytes);
// That many mebibytes of zeros in the zlib format, made without holding
// them (about 1 KB a mebibyte).
Bytes DeflatedZeros(uint64_t mebibytes);
// A PDF with one JBIG2 image whose data is that many mebibytes of zeros,
// compressed twice: [/FlateDecode /FlateDecode /JBIG2Decode], some kilobytes
// that inflate to a gigabyte for 1024.
Bytes InflatingPdf(uint64_t mebibytes);
// Two forms that draw each other, and the page draws the first; the first
// also draws a blank-page image.
Bytes FormLoopPdf();
// One page drawing `count` images, each an object of its own.
Bytes ManyImagesPdf(int count);

#endif
