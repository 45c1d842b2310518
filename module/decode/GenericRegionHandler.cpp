// Generic regions: the region segment information field, the region flags
// and AT pixels, then the coded rows. With a known data length each row is
// drawn as soon as it is decoded; without one the rows are kept until the
// row count after the end marker says how many of them to draw. MMR-coded
// rows are read into memory whole and decoded from there; without a known
// length their end (an end of facsimile block, an end marker, the row
// count) is found first, and they decode as data of that length.
#include "decode/GenericRegionHandler.h"
#include "base/ByteImage.h"
#include "base/FileReading.h"
#include "coding/GenericDecoder.h"
#include "coding/MmrDecoder.h"
#include "coding/MqDecoder.h"
#include "decode/Composition.h"
#include "decode/MmrRegionEnd.h"
#include "decode/RegionInfo.h"
#include "decode/SegmentHeader.h"
#include "jbg2/Format.h"

#include <limits.h>

static constexpr wchar_t kSourceTag[] = L"module/decode/GenericRegionHandler";

// Generic region flags.
constexpr uint8_t kGenericMmr = 0x01;

namespace {

// What a generic region's data says before its coded rows.
struct GenericRegionParams {
    RegionInfo info;
    bool mmr; // MMR coding: no AT pixels follow the flags
    uint8_t gbTemplate;
    uint32_t tpgdon;
    int8_t atBytes[8];
};

// Draws a generic region's rows onto the page one at a time.
struct RowComposer {
    PageImage* page;
    const RegionInfo* info;
};

// An MMR-decoded row, drawn from its changes of colour.
void ComposeChangeRow(void* context, uint32_t row, const uint32_t* changes, uint32_t count) {
    auto* composer = static_cast<RowComposer*>(context);
    const RegionInfo* info = composer->info;
    uint64_t y = (uint64_t)info->y + row;
    if (y >= composer->page->height) return;
    ComposeRuns(composer->page, info->x, (uint32_t)y, info->width, changes, count,
                info->combinationOperator);
}

void ComposeDecodedRow(void* context, uint32_t row, const uint8_t* pixels, uint32_t width) {
    auto* composer = static_cast<RowComposer*>(context);
    const RegionInfo* info = composer->info;
    uint64_t y = (uint64_t)info->y + row;
    if (y >= composer->page->height) return;
    ComposeRegion(composer->page, &pixels, info->x, (uint32_t)y, width, 1,
                  info->combinationOperator);
}

} // namespace

// Reads the region information, the flags and, unless the region is MMR
// coded, the AT pixels; their bytes go to *bytesRead.
static FilterResult ReadGenericRegionParams(int32_t file, GenericRegionParams* params,
                                            uint32_t* bytesRead) {
    FilterResult result = ReadRegionInfo(file, &params->info, bytesRead);
    if (result != FR_SUCCESS) return result;
    uint8_t regionFlags = 0;
    result = ReadExact(file, &regionFlags, 1);
    if (result != FR_SUCCESS) return result;
    *bytesRead += 1;
    params->mmr = (regionFlags & kGenericMmr) != 0;
    if (params->mmr) return FR_SUCCESS;
    params->gbTemplate = (regionFlags >> 1) & 3;
    params->tpgdon = (regionFlags >> 3) & 1;
    for (int8_t& at : params->atBytes) at = 0;
    uint32_t atLength = params->gbTemplate == 0 ? 8 : 2;
    result = ReadExact(file, params->atBytes, atLength);
    if (result != FR_SUCCESS) return result;
    *bytesRead += atLength;
    return FR_SUCCESS;
}

// Decodes the coded rows that follow the parameters and draws them onto the
// page, leaving the file after the segment's data.
static FilterResult DecodeGenericRegion(int32_t file, PageImage* page, uint32_t dataLength,
                                        uint32_t rowLimit, const GenericRegionParams* params,
                                        MqDecoder* decoder, LoadWork* work, ByteImage* keep) {
    RegionInfo info = params->info;
    // A region whose row count the directory found after its end marker
    // decodes only those rows.
    if (rowLimit < info.height) info.height = rowLimit;
    // Rows below the page can never reach it, so decoding stops at the page's
    // bottom edge: a region declared millions of rows high costs only the
    // rows that show. Every row is decoded in full, since each pixel's
    // context reaches into the rows above.
    if (!RegionSizeFits(&info)) return FR_NO_MEMORY;
    uint32_t visibleWidth = 0, visibleHeight = 0;
    VisibleRegionSize(page, &info, &visibleWidth, &visibleHeight);
    // A region kept for a later refinement is decoded whole: the refinement
    // may place it anywhere.
    if (keep != nullptr) {
        visibleWidth = info.width;
        visibleHeight = info.height;
    }
    uint64_t setupBytes = kGenericContexts + kGenericRowBuffers * info.width;
    FilterResult result = ChargeLoadWork(
        work, page, (uint64_t)info.width * visibleHeight + setupBytes / kWorkBytesPerUnit);
    if (result != FR_SUCCESS) return result;
    // With a known length every decoded row is drawn, so each goes onto the
    // page as soon as it is decoded and no image of the region is needed
    // (should the segment fail, the load fails and the page is never shown).
    // A region of unknown length ends with its real row count, which comes
    // only after the rows: its rows are kept until then.
    bool known = dataLength != kUnknownDataLength && keep == nullptr;
    ByteImage region{};
    GenericRegionDecoder generic{};
    if (!known) result = ByteImageAllocate(&region, info.width, visibleHeight, 0);
    if (result == FR_SUCCESS) {
        result =
            GenericDecoderSetup(&generic, decoder, info.width, visibleHeight, params->gbTemplate,
                                params->atBytes, params->tpgdon, kGenericContexts);
    }
    if (result == FR_SUCCESS) {
        // The decoder never takes the next segment's bytes as coded data.
        MqDecoderSetDataLimit(decoder, dataLength);
        result = MqDecoderInit(decoder, kGenericContexts, file);
    }
    if (result == FR_SUCCESS && known) {
        RowComposer composer{page, &info};
        GenericRowSink sink{&composer, ComposeDecodedRow};
        result = GenericDecodeRowsToSink(&generic, &sink, file);
    } else if (result == FR_SUCCESS) {
        result = GenericDecodeRows(&generic, region.pixels, info.width, file);
    }
    // Rows past the real row count were decoded from the filler after the
    // end marker and are not drawn.
    uint32_t rowCount = info.height;
    if (result == FR_SUCCESS)
        result = FinishSegmentData(file, dataLength, decoder->bytesRead, decoder, &rowCount);
    if (result == FR_SUCCESS && keep != nullptr) {
        // Without a known length the region is as tall as its row count says.
        if (rowCount < region.height) region.height = rowCount;
        *keep = region;
        region = ByteImage{};
    } else if (result == FR_SUCCESS && !known) {
        uint32_t rows = rowCount < visibleHeight ? rowCount : visibleHeight;
        ComposeRegion(page, region.rows, info.x, info.y, info.width, rows,
                      info.combinationOperator);
    }
    GenericDecoderRelease(&generic);
    ByteImageRelease(&region);
    return result;
}

// Decodes MMR-coded rows: the rest of the segment's data (bytesRead of it
// are read) is read into memory and decoded down to the page's bottom edge,
// or whole for a region kept for a refinement; the file is left after the
// data. Rows the data leaves out by ending early with an end of facsimile
// block are white.
//
// rowLimit is the row count after the data of a region of unknown length
// (else 0xFFFFFFFF): the region is as tall as the smaller of it and its
// height field, so rows coded past the count are not drawn, and a count
// larger than the height adds no rows (the height bounds every size and
// charge made for the region). A count larger than the rows the data holds
// before its end of facsimile block leaves the rows between white, as for
// any data that ends early.
static FilterResult DecodeMmrGenericRegion(int32_t file, PageImage* page, uint32_t dataLength,
                                           uint32_t rowLimit, const GenericRegionParams* params,
                                           uint32_t bytesRead, LoadWork* work, ByteImage* keep) {
    RegionInfo info = params->info;
    if (rowLimit < info.height) info.height = rowLimit;
    if (!RegionSizeFits(&info)) return FR_NO_MEMORY;
    if (dataLength < bytesRead) return FR_INVALID_FORMAT;
    uint32_t codedLength = dataLength - bytesRead;
    if (codedLength > INT32_MAX) return FR_NO_MEMORY;
    uint32_t visibleWidth = 0, visibleHeight = 0;
    VisibleRegionSize(page, &info, &visibleWidth, &visibleHeight);
    if (keep != nullptr) visibleHeight = info.height;
    if (visibleHeight == 0 && keep == nullptr) {
        SeekRelative(file, codedLength);
        return FR_SUCCESS;
    }
    // The coded bytes, the decoder's two change lists and a row (or the kept
    // region), charged before anything is allocated.
    uint64_t workBytes = (uint64_t)codedLength + 9 * (uint64_t)info.width;
    FilterResult result = ChargeLoadWork(
        work, page, (uint64_t)info.width * visibleHeight + workBytes / kWorkBytesPerUnit);
    if (result != FR_SUCCESS) return result;
    uint8_t* coded = (uint8_t*)JBG2_ALLOC_UNCLEARED(codedLength, 1);
    if (coded == nullptr) return FR_NO_MEMORY;
    result = ReadExact(file, coded, codedLength);
    ByteImage region{};
    MmrDecodeStatus status{};
    if (result == FR_SUCCESS && keep != nullptr) {
        result = ByteImageAllocate(&region, info.width, info.height, 0);
        if (result == FR_SUCCESS) {
            result = MmrDecodeRows(coded, codedLength, info.width, info.height, region.pixels,
                                   info.width, &status);
        }
        if (result == FR_SUCCESS) {
            *keep = region;
            region = ByteImage{};
        }
    } else if (result == FR_SUCCESS) {
        // Drawn from the rows' runs: no row of pixels is written out.
        RowComposer composer{page, &info};
        MmrChangeSink sink{&composer, ComposeChangeRow};
        result =
            MmrDecodeRowsToChanges(coded, codedLength, info.width, visibleHeight, &sink, &status);
        for (uint32_t y = status.rowsDecoded; result == FR_SUCCESS && y < visibleHeight; ++y)
            ComposeChangeRow(&composer, y, nullptr, 0);
    }
    ByteImageRelease(&region);
    JBG2_FREE(coded);
    return result;
}

// MMR-coded rows of unknown length: their end and the row count after it
// are found first, then they decode as data of that length.
static FilterResult DecodeMmrOfUnknownLength(int32_t file, PageImage* page,
                                             const GenericRegionParams* params, uint32_t bytesRead,
                                             LoadWork* work, ByteImage* keep) {
    int32_t start = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    uint32_t rest = 0, rowCount = 0;
    FilterResult result = FindMmrRegionEnd(file, params->info.width, params->info.height, work,
                                           page, &rest, &rowCount);
    if (result != FR_SUCCESS) return result;
    uint64_t dataLength = (uint64_t)bytesRead + rest;
    if (dataLength >= kUnknownDataLength) return FR_INVALID_FORMAT;
    KernelFileSeek(file, start, KERNEL_SEEK_SET);
    return DecodeMmrGenericRegion(file, page, (uint32_t)dataLength, rowCount, params, bytesRead,
                                  work, keep);
}

FilterResult DecodeGenericRegionSegment(int32_t file, PageImage* page, uint32_t segmentNumber,
                                        uint8_t flags, LoadWork* work) {
    uint32_t dataLength = 0;
    FilterResult result = ReadPageSegmentHeader(file, segmentNumber, flags, page, &dataLength);
    if (result != FR_SUCCESS) return result;
    if (dataLength == 0) return FR_SUCCESS;

    MqDecoder decoder{};
    GenericRegionParams params;
    result = ReadGenericRegionParams(file, &params, &decoder.bytesRead);
    if (result != FR_SUCCESS) return result;
    if (params.mmr) {
        if (dataLength == kUnknownDataLength)
            return DecodeMmrOfUnknownLength(file, page, &params, decoder.bytesRead, work, nullptr);
        return DecodeMmrGenericRegion(file, page, dataLength, 0xFFFFFFFFu, &params,
                                      decoder.bytesRead, work, nullptr);
    }
    return DecodeGenericRegion(file, page, dataLength, 0xFFFFFFFFu, &params, &decoder, work,
                               nullptr);
}

FilterResult DecodeGenericRegionData(int32_t file, PageImage* page, uint32_t dataLength,
                                     uint32_t rowCount, LoadWork* work, ByteImage* keep) {
    if (dataLength == 0) return FR_SUCCESS;
    MqDecoder decoder{};
    GenericRegionParams params;
    FilterResult result = ReadGenericRegionParams(file, &params, &decoder.bytesRead);
    if (result != FR_SUCCESS) return result;
    if (params.mmr && dataLength == kUnknownDataLength)
        return DecodeMmrOfUnknownLength(file, page, &params, decoder.bytesRead, work, keep);
    if (params.mmr) {
        return DecodeMmrGenericRegion(file, page, dataLength, rowCount, &params, decoder.bytesRead,
                                      work, keep);
    }
    return DecodeGenericRegion(file, page, dataLength, rowCount, &params, &decoder, work, keep);
}
