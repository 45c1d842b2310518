// Image files written a row at a time, so that a page can go from the
// decoder to its file without the host holding it whole: PBM (P4), PNG
// (1-bit grey) and TIFF (CCITT G4, any number of pages). The bytes are the
// ones WriteImageTo writes for the same images.
#ifndef JBG2_IMAGE_ROW_WRITER_H
#define JBG2_IMAGE_ROW_WRITER_H

#include "OutputFile.h"

#include <stdint.h>
#include <string.h>
#include <string>
#include <utility>
#include <vector>

struct ImagePageLayout {
    uint32_t width = 0, height = 0;
    uint32_t xResolution = 0, yResolution = 0; // dots per inch, 0: not known
};

// The writers of each format share the page's row count and the copy of
// each row with its padding bits cleared; they code and write the rows.
class ImageRowWriter {
  public:
    explicit ImageRowWriter(std::string name) : name_(std::move(name)) {}
    virtual ~ImageRowWriter() = default;
    // Starts page `index` (from 0) of the `count` the file will hold (PBM
    // and PNG hold one).
    bool BeginPage(const ImagePageLayout& page, uint32_t index, uint32_t count,
                   std::string* error) {
        rowsLeft_ = page.height;
        // The bits of the last byte that are pixels (all of them when the
        // width is a multiple of 8).
        lastMask_ = (page.width & 7) ? (uint8_t)(0xFF00 >> (page.width & 7)) : 0xFF;
        row_.resize(((size_t)page.width + 7) / 8);
        return StartPage(page, index, count, error);
    }
    // The page's next row: (width + 7) / 8 packed bytes, 1 = black. The
    // padding bits after the last pixel may hold anything; white is written.
    bool WriteRow(const uint8_t* row, std::string* error) {
        if (rowsLeft_ == 0) {
            if (error) *error = name_ + ": more rows than the image has";
            return false;
        }
        --rowsLeft_;
        if (row_.empty()) return true;
        memcpy(row_.data(), row, row_.size());
        row_.back() &= lastMask_;
        return PutRow(row_.data(), error);
    }
    // Ends the page once all its rows have been written.
    bool EndPage(std::string* error) {
        if (rowsLeft_ != 0) {
            if (error) *error = name_ + ": fewer rows than the image has";
            return false;
        }
        return EndRows(error);
    }
    // Ends the file after its last page; the OutputFile is then complete.
    virtual bool Finish(std::string* error) = 0;

  protected:
    const std::string& name() const { return name_; }
    // The format's own part of BeginPage, WriteRow (a row of row_'s size,
    // padding clear, that the writer may work in) and EndPage.
    virtual bool StartPage(const ImagePageLayout& page, uint32_t index, uint32_t count,
                           std::string* error) = 0;
    virtual bool PutRow(uint8_t* row, std::string* error) = 0;
    virtual bool EndRows(std::string* error) = 0;

  private:
    std::string name_;
    uint32_t rowsLeft_ = 0;
    uint8_t lastMask_ = 0xFF;
    std::vector<uint8_t> row_;
};

#endif
