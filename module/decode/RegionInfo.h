// The region segment information field that starts every region's data, the
// part of a region the page can show, and the end of a region's data.
#ifndef JBG2_REGION_INFO_H
#define JBG2_REGION_INFO_H

#include "coding/MqDecoder.h"
#include "decode/PageImage.h"

struct RegionInfo {
    uint32_t width;
    uint32_t height;
    uint32_t x;
    uint32_t y;
    uint8_t combinationOperator;
};

// Reads the region segment information field and adds its bytes to
// *bytesRead. An operator byte above COMBINE_REPLACE is FR_INVALID_FORMAT.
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
// bytesConsumed. Unknown length (kUnknownDataLength): the file is scanned on
// to the kEndMarker bytes and the 4-byte row count after them, which goes to
// *rowCount (left unchanged when the file ends inside it); a file that ends
// before the marker is FR_FILE_READ.
FilterResult FinishSegmentData(int32_t file, uint32_t dataLength, uint32_t bytesConsumed,
                               const MqDecoder* decoder, uint32_t* rowCount);

#endif
