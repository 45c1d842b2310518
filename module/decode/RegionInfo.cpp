#include "decode/RegionInfo.h"
#include "base/ByteImage.h"
#include "base/FileReading.h"
#include "jbg2/Format.h"

FilterResult ReadRegionInfo(int32_t file, RegionInfo* info, uint32_t* bytesRead) {
    uint8_t bytes[kRegionInfoSize];
    FilterResult result = ReadExact(file, bytes, kRegionInfoSize);
    if (result != FR_SUCCESS) return result;
    *bytesRead += kRegionInfoSize;
    info->width = LoadBe32(bytes);
    info->height = LoadBe32(bytes + 4);
    info->x = LoadBe32(bytes + 8);
    info->y = LoadBe32(bytes + 12);
    info->combinationOperator = bytes[16];
    return info->combinationOperator > COMBINE_REPLACE ? FR_INVALID_FORMAT : FR_SUCCESS;
}

void VisibleRegionSize(const PageImage* page, const RegionInfo* info, uint32_t* width,
                       uint32_t* height) {
    *width = 0;
    *height = 0;
    if (page->rows == nullptr || info->x >= page->width || info->y >= page->height) return;
    uint32_t columns = page->width - info->x, rows = page->height - info->y;
    *width = info->width < columns ? info->width : columns;
    *height = info->height < rows ? info->height : rows;
}

bool RegionSizeFits(const RegionInfo* info) {
    return (uint64_t)info->width * info->height <= kMaxBlockBytes;
}

// One byte of the file; false when the read delivers none.
static bool ReadByte(int32_t file, uint8_t* byte) {
    return KernelFileRead(file, byte, 1) > 0;
}

FilterResult FinishSegmentData(int32_t file, uint32_t dataLength, uint32_t bytesConsumed,
                               const MqDecoder* decoder, uint32_t* rowCount) {
    if (dataLength != kUnknownDataLength) {
        // Negative when the decoder read past the segment's end.
        if (bytesConsumed != dataLength) SeekRelative(file, (int64_t)dataLength - bytesConsumed);
        return FR_SUCCESS;
    }
    // The pair of the last two bytes read; then on to the end marker.
    uint8_t previous = 0, current = 0;
    if (decoder->windowPos < decoder->windowEnd) {
        previous = (uint8_t)decoder->B;
        current = *decoder->windowPos;
    } else {
        SeekRelative(file, -2);
        if (!ReadByte(file, &previous) || !ReadByte(file, &current)) return FR_FILE_READ;
    }
    while (previous != kEndMarker[0] || current != kEndMarker[1]) {
        previous = current;
        if (!ReadByte(file, &current)) return FR_FILE_READ;
    }
    uint8_t count[4];
    bool complete = true;
    for (uint8_t& byte : count) complete = ReadByte(file, &byte) && complete;
    if (complete && rowCount != nullptr) *rowCount = LoadBe32(count);
    return FR_SUCCESS;
}
