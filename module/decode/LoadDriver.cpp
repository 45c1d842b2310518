// The load: opens the file, checks its header, reads the segments in file
// order and hands each to the handler of its type, then delivers the page's
// rows to the toolkit. The load owns the page, the symbol store and the
// retained coding contexts for the whole call and releases them, and closes
// the file, on every path.
#include "decode/LoadDriver.h"
#include "base/FileReading.h"
#include "decode/FileHeader.h"
#include "decode/GenericRegionHandler.h"
#include "decode/PageImage.h"
#include "decode/SegmentHeader.h"
#include "decode/SymbolDictionaryDecoder.h"
#include "decode/TextRegionDecoder.h"
#include "decode/WorkBudget.h"
#include "jbg2/Format.h"

static constexpr wchar_t kSourceTag[] = L"module/decode/LoadDriver";

// Index 0 white, index 1 black, so the packed rows show 1 as black.
static const uint8_t kPalette[8] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};

struct LoadState {
    const LoadRequest* request;
    int32_t file;
    PageImage page;
    SymbolStore store;
    uint8_t* retainedContexts; // kRetainedContexts bytes, all 0 at the start
    LoadWork work;
};

// Reads segments until end of page or end of file; the first result other
// than FR_SUCCESS ends the loop.
static FilterResult ReadSegments(LoadState* load) {
    int32_t file = load->file;
    int32_t lastNumber = -1;
    for (;;) {
        uint8_t head[kSegmentNumberSize + 1];
        if (ReadExact(file, head, sizeof head) != FR_SUCCESS) return FR_FILE_READ;
        uint32_t number = LoadBe32(head);
        uint8_t flags = head[kSegmentNumberSize];
        // Numbers must increase, compared as signed values.
        if ((int32_t)number <= lastNumber) return FR_INVALID_FORMAT;
        lastNumber = (int32_t)number;
        FilterResult result;
        switch (flags & SEGMENT_TYPE_MASK) {
        case SEGMENT_SYMBOL_DICTIONARY:
            result = DecodeSymbolDictionarySegment(file, &load->page, number, flags, &load->store,
                                                   load->retainedContexts, &load->work);
            break;
        case SEGMENT_INTERMEDIATE_TEXT:
        case SEGMENT_IMMEDIATE_TEXT:
        case SEGMENT_IMMEDIATE_LOSSLESS_TEXT:
            result = DecodeTextRegionSegment(load->request, file, &load->page, number, flags,
                                             &load->store, &load->work);
            break;
        case SEGMENT_INTERMEDIATE_GENERIC:
        case SEGMENT_IMMEDIATE_GENERIC:
        case SEGMENT_IMMEDIATE_LOSSLESS_GENERIC:
            result = DecodeGenericRegionSegment(file, &load->page, number, flags, &load->work);
            break;
        case SEGMENT_PAGE_INFORMATION:
            result = ReadPageInfo(file, number, flags, &load->page, &load->work);
            break;
        case SEGMENT_END_OF_PAGE:
            return ReadEndOfPage(file, number, flags, &load->page);
        case SEGMENT_END_OF_FILE:
            return ReadEndOfFile(file, number, flags);
        default:
            result = SkipSegment(file, number, flags, &load->page);
            break;
        }
        if (result != FR_SUCCESS) return result;
    }
}

// Hands the rows to the toolkit, top row first; a callback result other
// than FR_SUCCESS stops the delivery and becomes the load's result.
static FilterResult DeliverRows(const LoadRequest* request, const PageImage* page) {
    if (page->rows == nullptr) return FR_SUCCESS;
    for (uint32_t i = 0; i < page->height; ++i) {
        uint32_t rowFlags = ROW_FLAGS_ALWAYS | (i == 0 ? ROW_FLAG_FIRST : 0) |
                            (i == page->height - 1 ? ROW_FLAG_LAST : 0);
        int32_t result =
            request->rowCallback(request->callbackFirstValue, request->bitmap, page->rows[i],
                                 rowFlags, i, 1, request->callbackLastValue);
        if (result != FR_SUCCESS) return result;
    }
    return FR_SUCCESS;
}

FilterResult LoadFile(LoadRequest* request) {
    if (request == nullptr) return FR_INVALID_PARAMETER;
    KernelSetPalette(request->bitmap, kPalette, 2);
    if (request->fileName == nullptr) return FR_NO_FILE;
    // Without a receiver the rows could not be delivered.
    if (request->rowCallback == nullptr) return FR_INVALID_PARAMETER;
    int32_t file = KernelFileOpen(request->fileName, KERNEL_OPEN_READ, KERNEL_MODE_READ);
    if (file == -1) return FR_FILE_OPEN;

    LoadState load{};
    load.request = request;
    load.file = file;
    FilterResult result = FR_SUCCESS;
    uint8_t headerBytes[kFileHeaderSize];
    if (ReadExact(file, headerBytes, kFileHeaderSize) != FR_SUCCESS) {
        result = FR_FILE_READ;
    } else {
        FileHeader header;
        ParseFileHeader(headerBytes, &header);
        if (!CheckFileHeader(&header)) result = FR_INVALID_FORMAT;
    }
    if (result == FR_SUCCESS) {
        load.retainedContexts = static_cast<uint8_t*>(JBG2_ALLOC(kRetainedContexts, 1));
        if (load.retainedContexts == nullptr) {
            result = FR_NO_MEMORY;
        } else {
            KernelFill(load.retainedContexts, 0, kRetainedContexts);
        }
    }
    if (result == FR_SUCCESS) result = ReadSegments(&load);
    if (result == FR_SUCCESS) result = DeliverRows(request, &load.page);

    KernelFileClose(file);
    PageRelease(&load.page);
    SymbolStoreRelease(&load.store);
    if (load.retainedContexts != nullptr) JBG2_FREE(load.retainedContexts);
    return result;
}
