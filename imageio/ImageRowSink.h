// The bridge from a page load to a file: the rows the module delivers go to
// an ImageRowWriter as they come.
#ifndef JBG2_IMAGE_ROW_SINK_H
#define JBG2_IMAGE_ROW_SINK_H

#include "HostRowSink.h"
#include "ImageRowWriter.h"

#include <string>

// The rows of page loads handed on to a writer, as page `index` of `count`.
// A write that fails stops the load with FR_FILE_WRITE and keeps the
// writer's message.
class ImageRowSink : public HostRowSink {
  public:
    ImageRowSink(ImageRowWriter* writer, uint32_t index, uint32_t count)
        : writer_(writer), index_(index), count_(count) {}
    int32_t Begin(const PageDescription& page) override;
    int32_t Row(uint32_t y, const uint8_t* row) override;
    // After a load that succeeded: ends the page in the writer.
    bool End(std::string* error);

    bool failed() const { return failed_; }
    const std::string& error() const { return error_; } // when failed()
    const ImagePageLayout& layout() const { return layout_; }

  private:
    ImageRowWriter* writer_;
    uint32_t index_, count_;
    ImagePageLayout layout_;
    bool failed_ = false;
    std::string error_;
};

#endif
