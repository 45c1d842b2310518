// fltDescribeFile's work: the pages of a document as its page information
// segments declare them.
#ifndef JBG2_DOCUMENT_DESCRIPTION_H
#define JBG2_DOCUMENT_DESCRIPTION_H

#include "base/Types.h"
#include "jbg2/DocumentRecords.h"

// Reads the whole directory and describes each page, in the order of their
// page information segments.
FilterResult DescribeFile(FileDescriptionRequest* request);

#endif
