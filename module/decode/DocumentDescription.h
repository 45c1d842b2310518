// fltDescribeFile's work: the pages of a document as its page information
// segments declare them.
#ifndef JBG2_DOCUMENT_DESCRIPTION_H
#define JBG2_DOCUMENT_DESCRIPTION_H

#include "base/Types.h"
#include "jbg2/DocumentRecords.h"

struct DocumentSource;

// Fills the description of the page whose page information is at the
// directory index: its size, resolutions and striping, and the features of
// its own segments and of the global ones before its end.
FilterResult DescribePage(DocumentSource* source, uint32_t pageInformation,
                          PageDescription* description);

// Reads the whole directory and describes each page, in the order of their
// page information segments.
FilterResult DescribeFile(FileDescriptionRequest* request);

#endif
