#include "HostRowSink.h"

#include "jbg2/FilterResults.h"

int32_t HostImageSink::Begin(const PageDescription& page) {
    if (!image_->Reset(page.width, page.height)) return FR_NO_MEMORY;
    image_->xResolution = page.xResolution;
    image_->yResolution = page.yResolution;
    return FR_SUCCESS;
}

int32_t HostImageSink::Row(uint32_t y, const uint8_t* row) {
    image_->StoreRow(y, row);
    return FR_SUCCESS;
}
