/*
 * Picks the row writer for a format and implements the PBM one, which gathers the header and
 * packed rows in a buffer and passes it to the OutputFile in large writes. The base class has
 * already counted each row and cleared its padding; committing the file is left to the caller.
 */
#include "ImageRowWriter.h"

#include "ImageCodecs.h"

#include <cstring>
#include <vector>

namespace {

// P4: the header, then the rows gathered into large writes.
class PbmRowWriter : public ImageRowWriter {
  public:
    explicit PbmRowWriter(OutputFile* file) : ImageRowWriter(file->path()), file_(file) {}
    // EndRows has already flushed the only page, so nothing is left to write.
    bool Finish(std::string*) override { return true; }

  protected:
    bool StartPage(const ImagePageLayout& page, uint32_t index, uint32_t count,
                   std::string* error) override {
        if (index != 0 || count != 1) {
            if (error) *error = name() + ": a pbm file holds one image";
            return false;
        }
        // A width of 9 gives 2 bytes; widening before the addition keeps a width near the 32-bit
        // limit from wrapping.
        stride_ = ((size_t)page.width + 7) / 8;
        std::string header = PbmHeader(page.width, page.height);
        buffer_.assign(header.begin(), header.end());
        // PutRow flushes only after the row that reaches kBufferBytes, so the extra stride_ leaves
        // room for that row without reallocating.
        buffer_.reserve(kBufferBytes + stride_);
        return true;
    }
    bool PutRow(uint8_t* row, std::string* error) override {
        buffer_.insert(buffer_.end(), row, row + stride_);
        return buffer_.size() < kBufferBytes || Flush(error);
    }
    // Writes the remainder, which is just the header when the page has no rows.
    bool EndRows(std::string* error) override { return Flush(error); }

  private:
    static constexpr size_t kBufferBytes = 1 << 18;

    bool Flush(std::string* error) {
        bool ok = file_->Write(buffer_.data(), buffer_.size(), error);
        buffer_.clear();
        return ok;
    }

    OutputFile* file_;
    size_t stride_ = 0;
    std::vector<uint8_t> buffer_;
};

} // namespace

std::unique_ptr<ImageRowWriter> OpenImageRowWriter(OutputFile* file, ImageFormat format,
                                                   std::string* error) {
    switch (format) {
    case ImageFormat::Pbm:
        return std::make_unique<PbmRowWriter>(file);
    case ImageFormat::Png:
        return std::unique_ptr<ImageRowWriter>(OpenPngRowWriter(file, error));
    case ImageFormat::Tiff:
        return std::unique_ptr<ImageRowWriter>(OpenTiffRowWriter(file, error));
    case ImageFormat::Unknown:
        break;
    }
    if (error) *error = file->path() + ": no image format to write";
    return nullptr;
}
