// The file information: the file header, then the first segment's header,
// read as the load reads it (referred-to segments and a four-byte page
// association included), then its page information data, parsed as the
// load parses it. Only a sequential one-page file whose first segment is
// the page information of a page without stripes is described.
#include "decode/FileInformation.h"
#include "base/FileReading.h"
#include "decode/FileHeader.h"
#include "decode/PageImage.h"
#include "decode/SegmentHeader.h"
#include "jbg2/Format.h"

#include <string.h>

constexpr uint32_t kFormatCode = 183;
// The bit of FileInfo's flags the module sets.
constexpr uint32_t kInfoFlagsSet = 0x40;

FilterResult ReadFileInformation(InfoRequest* request) {
    if (request == nullptr || request->fileInfo == nullptr) return FR_INVALID_PARAMETER;
    int32_t file = request->fileHandle;
    KernelFileSeek(file, 0, KERNEL_SEEK_SET);
    uint8_t headerBytes[kFileHeaderSize];
    if (ReadExact(file, headerBytes, kFileHeaderSize) != FR_SUCCESS) return FR_FILE_READ;
    FileHeader header;
    ParseFileHeader(headerBytes, &header);
    if (memcmp(header.id, kJbig2Id, sizeof kJbig2Id) != 0) return FR_INVALID_FORMAT;
    if (header.flags != FILE_SEQUENTIAL || header.pageCount != 1) return FR_UNSUPPORTED;

    uint8_t head[kSegmentNumberSize + 1];
    if (ReadExact(file, head, sizeof head) != FR_SUCCESS) return FR_FILE_READ;
    uint32_t number = LoadBe32(head);
    uint8_t segmentFlags = head[kSegmentNumberSize];
    if ((segmentFlags & SEGMENT_TYPE_MASK) != SEGMENT_PAGE_INFORMATION) return FR_UNSUPPORTED;
    uint32_t pageAssociation = 0, dataLength = 0;
    if (ReadSegmentHeader(file, number, segmentFlags, &pageAssociation, &dataLength) != FR_SUCCESS)
        return FR_FILE_READ;
    uint8_t data[kPageInformationSize];
    if (ReadExact(file, data, kPageInformationSize) != FR_SUCCESS) return FR_FILE_READ;
    // Shorter page information data would describe the page with the bytes
    // of whatever follows it.
    if (dataLength < kPageInformationSize) return FR_INVALID_FORMAT;
    PageInformation page;
    ParsePageInformation(data, &page);
    if (page.striping != 0) return FR_UNSUPPORTED;

    FileInfo* info = request->fileInfo;
    info->formatCode = kFormatCode;
    info->width = page.width;
    info->height = page.height;
    info->bitsPerPixel = 1;
    // Bytes of a raster with rows padded to 32 bits; wraps in 32 bits.
    info->imageSize = (page.width * 1u + 31u) / 32u * 4u * page.height;
    static const char16_t kName[] = u"JBIG2";
    memset(info->formatName, 0, sizeof info->formatName);
    memcpy(info->formatName, kName, sizeof kName);
    info->countField = 1;
    info->xResolution = page.xResolution;
    info->yResolution = page.yResolution;
    info->flags |= kInfoFlagsSet;
    return FR_SUCCESS;
}
