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
