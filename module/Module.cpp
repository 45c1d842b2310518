// The four operations the toolkit calls: file information, dimensions,
// load and save.
#include "base/FileReading.h"
#include "decode/LoadDriver.h"
#include "decode/RegionInfo.h"
#include "encode/SaveDriver.h"
#include "jbg2/FilterOperations.h"

#include <string.h>

// Page information read by fltInfo: the shortest segment header (no
// referred-to segments, one-byte page association) and the page data.
constexpr uint32_t kInfoSegmentBytes = 30;
constexpr uint32_t kFormatCode = 183;

int32_t fltInfo(InfoRequest* request) {
    if (request == nullptr || request->fileInfo == nullptr) return FR_INVALID_PARAMETER;
    int32_t file = request->fileHandle;
    KernelFileSeek(file, 0, KERNEL_SEEK_SET);
    uint8_t headerBytes[kFileHeaderSize];
    if (ReadExact(file, headerBytes, kFileHeaderSize) != FR_SUCCESS) return FR_FILE_READ;
    FileHeader header;
    ParseFileHeader(headerBytes, &header);
    if (memcmp(header.id, kJbig2Id, 8) != 0) return FR_INVALID_FORMAT;
    if (header.flags != 0x01 || header.pageCount != 1) return FR_UNSUPPORTED;

    uint8_t segment[kInfoSegmentBytes];
    if (ReadExact(file, segment, kInfoSegmentBytes) != FR_SUCCESS) return FR_FILE_READ;
    uint32_t width = LoadBe32(segment + 11);
    uint32_t height = LoadBe32(segment + 15);
    uint32_t xResolution = LoadBe32(segment + 19);
    uint32_t yResolution = LoadBe32(segment + 23);
    uint32_t striping = (uint32_t)segment[28] << 8 | segment[29];
    if ((segment[4] & 0x3F) != 48 || striping != 0) return FR_UNSUPPORTED;

    FileInfo* info = request->fileInfo;
    info->formatCode = kFormatCode;
    info->width = width;
    info->height = height;
    info->bitsPerPixel = 1;
    // Bytes of a raster with rows padded to 32 bits; wraps in 32 bits.
    info->imageSize = (width * 1u + 31u) / 32u * 4u * height;
    static const char16_t kName[] = u"JBIG2";
    memset(info->formatName, 0, sizeof info->formatName);
    memcpy(info->formatName, kName, sizeof kName);
    info->countField = 1;
    info->xResolution = xResolution;
    info->yResolution = yResolution;
    info->flags |= 0x40;
    return FR_SUCCESS;
}

int32_t fltGetDimension(DimensionRequest* request) {
    if (request == nullptr || request->widthCell == nullptr || request->heightCell == nullptr)
        return FR_INVALID_PARAMETER;
    *request->widthCell = request->width;
    *request->heightCell = request->height;
    return FR_SUCCESS;
}

int32_t fltLoad(LoadRequest* request) {
    return LoadFile(request);
}

int32_t fltSave(SaveRequest* request) {
    return SaveFile(request);
}
