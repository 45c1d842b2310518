// Where the rows of a page load go: into a HostImage, or straight on to a
// writer so that the host never holds the page a second time.
#ifndef JBG2_HOST_ROW_SINK_H
#define JBG2_HOST_ROW_SINK_H

#include "HostImage.h"
#include "jbg2/DocumentRecords.h"

#include <stdint.h>

class HostRowSink {
  public:
    virtual ~HostRowSink() = default;
    // Once per load before the first row (for a page of no rows: once the
    // load has ended), with the page as the module describes it, its final
    // height known. Returns FR_SUCCESS or the result that stops the load.
    virtual int32_t Begin(const PageDescription& page) = 0;
    // Row y (in order, from 0) of (width + 7) / 8 packed bytes, 1 = black;
    // the padding bits after the last pixel may hold anything.
    virtual int32_t Row(uint32_t y, const uint8_t* row) = 0;
};

// Keeps the page as a HostImage with the page's resolution.
class HostImageSink : public HostRowSink {
  public:
    explicit HostImageSink(HostImage* image) : image_(image) {}
    int32_t Begin(const PageDescription& page) override;
    int32_t Row(uint32_t y, const uint8_t* row) override;

  private:
    HostImage* image_;
};

#endif
