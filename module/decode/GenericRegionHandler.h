// The handler of generic region segments: their rows decoded and drawn onto
// the page.
#ifndef JBG2_GENERIC_REGION_HANDLER_H
#define JBG2_GENERIC_REGION_HANDLER_H

#include "decode/PageImage.h"
#include "decode/WorkBudget.h"

// The handler of generic region segments (types 36, 38, 39): decodes the
// region's rows down to the page's bottom edge and composes them onto the
// page. MMR regions are passed over. The rows to decode are charged to the
// load's work first. Starts after the segment number and flags byte.
FilterResult DecodeGenericRegionSegment(int32_t file, PageImage* page, uint32_t segmentNumber,
                                        uint8_t flags, LoadWork* work);

#endif
