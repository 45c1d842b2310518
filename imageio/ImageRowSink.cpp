/*
 * Turns the writer's true or false into result codes for the load, with a failed Begin or Row kept
 * in failed_ and error_.
 */
#include "ImageRowSink.h"

#include "jbg2/FilterResults.h"

int32_t ImageRowSink::Begin(const PageDescription& page) {
    layout_.width = page.width;
    layout_.height = page.height;
    layout_.xResolution = page.xResolution;
    layout_.yResolution = page.yResolution;
    if (writer_->BeginPage(layout_, index_, count_, &error_)) return FR_SUCCESS;
    failed_ = true;
    return FR_FILE_WRITE;
}

int32_t ImageRowSink::Row(uint32_t, const uint8_t* row) {
    if (writer_->WriteRow(row, &error_)) return FR_SUCCESS;
    failed_ = true;
    return FR_FILE_WRITE;
}

// A failure here goes to the caller's error; failed_ stays unchanged.
bool ImageRowSink::End(std::string* error) {
    return writer_->EndPage(error);
}
