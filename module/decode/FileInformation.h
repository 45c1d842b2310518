// fltInfo's work: the page size and resolution of a one-page file, read
// from its file header and its first segment.
#ifndef JBG2_FILE_INFORMATION_H
#define JBG2_FILE_INFORMATION_H

#include "base/Types.h"
#include "jbg2/ToolkitRecords.h"

// Fills the request's file information for a one-page sequential file whose
// first segment is a page information segment of an unstriped page, read
// from the start of the file; leaves the file after that segment's data.
// FR_FILE_READ when the file ends before it, FR_INVALID_FORMAT for a file
// without the JBIG2 ID, FR_UNSUPPORTED (the record untouched) for any other
// file.
FilterResult ReadFileInformation(InfoRequest* request);

#endif
