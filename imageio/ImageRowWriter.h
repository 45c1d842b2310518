// Image files written a row at a time, so that a page can go from the
// decoder to its file without the host holding it whole: PBM (P4), PNG
// (1-bit grey) and TIFF (CCITT G4, any number of pages). The bytes are the
// ones WriteImageTo writes for the same images.
#ifndef JBG2_IMAGE_ROW_WRITER_H
#define JBG2_IMAGE_ROW_WRITER_H

#include "OutputFile.h"

#include <stdint.h>
#include <string>

struct ImagePageLayout {
    uint32_t width = 0, height = 0;
    uint32_t xResolution = 0, yResolution = 0; // dots per inch, 0: not known
};

class ImageRowWriter {
  public:
    virtual ~ImageRowWriter() = default;
    // Starts page `index` (from 0) of the `count` the file will hold (PBM
    // and PNG hold one).
    virtual bool BeginPage(const ImagePageLayout& page, uint32_t index, uint32_t count,
                           std::string* error) = 0;
    // The page's next row: (width + 7) / 8 packed bytes, 1 = black. The
    // padding bits after the last pixel may hold anything; white is written.
    virtual bool WriteRow(const uint8_t* row, std::string* error) = 0;
    // Ends the page once all its rows have been written.
    virtual bool EndPage(std::string* error) = 0;
    // Ends the file after its last page; the OutputFile is then complete.
    virtual bool Finish(std::string* error) = 0;
};

#endif
