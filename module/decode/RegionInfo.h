// Load-side tools: the file header check, the end of a region segment's
// data, the composition of regions onto the page, and the generic region
// segment handler.
#ifndef JBG2_DEC_TOOLS_H
#define JBG2_DEC_TOOLS_H

#include "coding/MqDecoder.h"
#include "decode/SegmentHeader.h"
#include "jbg2/Format.h"
#include "jbg2/ToolkitRecords.h"

// The 13-byte file header with its page count in host order.
struct FileHeader {
    uint8_t id[8];
    uint8_t flags;
    uint32_t pageCount;
};

// Splits the 13 header bytes, converting the page count to host order.
void ParseFileHeader(const uint8_t bytes[kFileHeaderSize], FileHeader* header);
// True for the JBIG2 ID string, flags 0x01 (sequential, page count known)
// and a page count of 1.
bool CheckFileHeader(const FileHeader* header);

struct RegionInfo {
    uint32_t width;
    uint32_t height;
    uint32_t x;
    uint32_t y;
    uint8_t combinationOperator;
};

// Reads the region segment information field and adds its bytes to
// *bytesRead. An operator byte above 4 is FR_INVALID_FORMAT.
FilterResult ReadRegionInfo(int32_t file, RegionInfo* info, uint32_t* bytesRead);

// The part of a region that can reach the page, from the region's top-left
// corner: how many of its columns and rows lie on the page (0 when none, or
// while the page has no rows). Nothing outside it can change the page.
void VisibleRegionSize(const PageImage* page, const RegionInfo* info, uint32_t* width,
                       uint32_t* height);
// True when a region's full byte size fits in 32 bits; larger regions are
// refused even where only a part of them reaches the page.
bool RegionSizeFits(const RegionInfo* info);

// Leaves the file at the first byte after a region segment's data, once its
// decoder is done. Known length: a relative seek by dataLength -
// bytesConsumed. Unknown length (0xFFFFFFFF): the file is scanned on to the
// 0xFF 0xAC end marker and the 4-byte row count after it, which goes to
// *rowCount (left unchanged when the file ends inside it); a file that ends
// before the marker is FR_FILE_READ.
FilterResult FinishSegmentData(int32_t file, uint32_t dataLength, uint32_t bytesConsumed,
                               const MqDecoder* decoder, uint32_t* rowCount);

// Draws a region (rows of one byte per pixel, 0 or 1) onto the page at
// (x, y) with the page's default operator, or the region's own one when the
// page lets regions override it. Pixels right of or below the page are
// dropped; the page's spare bits are never changed.
void ComposeRegion(PageImage* page, const uint8_t* const* rows, uint32_t x, uint32_t y,
                   uint32_t width, uint32_t height, uint8_t combinationOperator);

// The handler of generic region segments (types 36, 38, 39): decodes the
// region's rows down to the page's bottom edge and composes them onto the
// page. MMR regions are passed over. The rows to decode are charged to the
// load's work first.
FilterResult DecodeGenericRegionSegment(const LoadRequest* request, int32_t file, PageImage* page,
                                        uint32_t segmentNumber, uint8_t flags, LoadWork* work);

#endif
