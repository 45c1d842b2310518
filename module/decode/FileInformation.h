// fltInfo's work: the page size and resolution of a one-page file, read
// from its file header and its first segment.
#ifndef JBG2_FILE_INFORMATION_H
#define JBG2_FILE_INFORMATION_H

#include "base/Types.h"
#include "jbg2/ToolkitRecords.h"

// Fills the request's file information for a one-page sequential file whose
// first segment is a page information segment of an unstriped page, read
// from the start of the file; leaves the file kShortSegmentHeaderSize +
// kPageInformationSize bytes after the file header. FR_FILE_READ when the
// file ends before that, FR_INVALID_FORMAT for a file without the JBIG2 ID,
// FR_UNSUPPORTED for any other file; on every failure the record is untouched.
FilterResult ReadFileInformation(InfoRequest* request);

#endif
