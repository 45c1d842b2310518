// The file information is read from fixed places: the file header, then
// the first segment taken to have the shortest header (no referred-to
// segments, a one-byte page association), then its page information data,
// which is parsed as the load parses it. Every byte is read before the
// segment's type is looked at, so a file too short to hold them all is
// FR_FILE_READ whatever its first segment is.
#include "decode/FileInformation.h"
#include "base/FileReading.h"
#include "decode/FileHeader.h"
#include "decode/PageImage.h"
#include "jbg2/Format.h"

#include <string.h>

// The first segment's header and page information data.
constexpr uint32_t kInfoSegmentBytes = kShortSegmentHeaderSize + kPageInformationSize;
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

    uint8_t segment[kInfoSegmentBytes];
    if (ReadExact(file, segment, kInfoSegmentBytes) != FR_SUCCESS) return FR_FILE_READ;
    uint8_t segmentFlags = segment[kSegmentNumberSize];
    PageInformation page;
    ParsePageInformation(segment + kShortSegmentHeaderSize, &page);
    if ((segmentFlags & SEGMENT_TYPE_MASK) != SEGMENT_PAGE_INFORMATION || page.striping != 0)
        return FR_UNSUPPORTED;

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
