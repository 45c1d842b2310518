// The handler of generic region segments: their rows decoded and drawn onto
// the page.
#ifndef JBG2_GENERIC_REGION_HANDLER_H
#define JBG2_GENERIC_REGION_HANDLER_H

#include "decode/PageImage.h"
#include "decode/WorkBudget.h"

// The handler of generic region segments (types 36, 38, 39): decodes the
// region's rows down to the page's bottom edge and composes them onto the
// page, MMR-coded ones too. The rows to
// decode are charged to the load's work first. Starts after the segment
// number and flags byte.
FilterResult DecodeGenericRegionSegment(int32_t file, PageImage* page, uint32_t segmentNumber,
                                        uint8_t flags, LoadWork* work);

// The same from the data's first byte, for a segment the directory has
// located: the data length is known (for a region of unknown length, up to
// and with its row count, which is rowCount; otherwise rowCount is
// 0xFFFFFFFF; MMR-coded data of unknown length is measured to its end of
// facsimile block here when the directory has not done so). With keep
// set the region is not drawn: its whole bitmap (region information size)
// goes to *keep, for a refinement to read.
FilterResult DecodeGenericRegionData(int32_t file, PageImage* page, uint32_t dataLength,
                                     uint32_t rowCount, LoadWork* work, ByteImage* keep = nullptr);

#endif
