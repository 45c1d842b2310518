// module/decode/: the load side: the driver, segment headers, the page, the
// work budget, file header and region information, composition, and the
// handlers of generic regions, symbol dictionaries and text regions. Sources
// here include base/, coding/, decode/ and include/jbg2/, nothing of encode/.
//
// The load driver: reads a file's segments in order, hands each to the
// handler of its type and delivers the page's rows to the toolkit.
#ifndef JBG2_LOAD_DRIVER_H
#define JBG2_LOAD_DRIVER_H

#include "base/Types.h"
#include "jbg2/ToolkitRecords.h"

// fltLoad's work: decodes the page of the request's file and hands it to
// the request's row callback, top row first.
FilterResult LoadFile(LoadRequest* request);

#endif
