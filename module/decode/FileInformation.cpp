// The file information of page 1. In a sequential one-page file whose
// first segment is page information (what the module writes), that
// segment's header is read as the load reads it and its data parsed as the
// load parses it, and the file is left after it. Any other file (random
// access, several pages or a page count not given, segments before the page
// information) is read through the load's segment directory up to the
// first page's page information. A striped page is not described.
#include "decode/FileInformation.h"
#include "base/FileReading.h"
#include "decode/DocumentSource.h"
#include "decode/FileHeader.h"
#include "decode/PageDecoding.h"
#include "decode/PageImage.h"
#include "decode/SegmentHeader.h"
#include "jbg2/Format.h"

#include <string.h>

constexpr uint32_t kFormatCode = 183;
// The bit of FileInfo's flags the module sets.
constexpr uint32_t kInfoFlagsSet = 0x40;

// The page information of a file whose first segment holds it; FR_UNSUPPORTED
// when the first segment is another one.
static FilterResult ReadLeadingPage(int32_t file, PageInformation* page) {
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
    ParsePageInformation(data, page);
    return FR_SUCCESS;
}

// The first page's information found through the segment directory, as a
// load of page 1 finds it.
static FilterResult FindFirstPage(int32_t file, PageInformation* page) {
    DocumentSource source;
    FilterResult result = DocumentOpenHandle(&source, file);
    if (result == FR_SUCCESS) result = DocumentReadDirectory(&source, 0);
    int64_t info = result == FR_SUCCESS ? FindPageInformation(&source.directory, 0) : -1;
    if (result == FR_SUCCESS && info < 0) result = FR_INVALID_FORMAT;
    const SegmentEntry* entry = result == FR_SUCCESS ? &source.directory.entries[info] : nullptr;
    if (result == FR_SUCCESS && entry->dataLength < kPageInformationSize)
        result = FR_INVALID_FORMAT;
    if (result == FR_SUCCESS) result = DocumentReadPageInformation(&source, entry, page);
    DocumentClose(&source);
    // The toolkit's format query answers with the header's codes: a first
    // page that lies beyond what the kernel's memory lets the directory
    // reach (an MMR region of unknown length before it is decoded to find
    // its end) is outside what this answer covers, not an out-of-memory
    // condition of the query.
    if (result == FR_NO_MEMORY) result = FR_UNSUPPORTED;
    return result;
}

FilterResult ReadFileInformation(InfoRequest* request) {
    if (request == nullptr || request->fileInfo == nullptr) return FR_INVALID_PARAMETER;
    int32_t file = request->fileHandle;
    KernelFileSeek(file, 0, KERNEL_SEEK_SET);
    uint8_t headerBytes[kFileHeaderSize];
    if (ReadExact(file, headerBytes, kFileHeaderSize) != FR_SUCCESS) return FR_FILE_READ;
    FileHeader header;
    ParseFileHeader(headerBytes, &header);
    if (memcmp(header.id, kJbig2Id, sizeof kJbig2Id) != 0) return FR_INVALID_FORMAT;
    PageInformation page;
    FilterResult result = FR_UNSUPPORTED;
    if (header.flags == FILE_SEQUENTIAL && header.pageCount == 1)
        result = ReadLeadingPage(file, &page);
    if (result == FR_UNSUPPORTED) result = FindFirstPage(file, &page);
    if (result != FR_SUCCESS) return result;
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
