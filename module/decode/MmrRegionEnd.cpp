// The codes are decoded (without drawing rows) to their end of facsimile
// block, where the end marker and the row count must follow.
// The decoder takes its data in memory: the bytes are read in pieces that
// double, from 64 KiB, and decoded again from the start after each growth,
// so a small region early in a large file never reads the rest of the file
// and the decoding costs at most twice what the last piece does. A piece
// grows only while the decoding stopped near the end of the bytes held,
// where bytes not yet read could still complete a code.
#include "decode/MmrRegionEnd.h"
#include "base/ByteImage.h"
#include "base/FileReading.h"
#include "coding/MmrDecoder.h"

static constexpr wchar_t kSourceTag[] = L"module/decode/MmrRegionEnd";

constexpr uint32_t kFirstPiece = 1u << 16;
// The 0x00 0x00 between the end of facsimile block and the row count.
constexpr uint32_t kMmrEndMarkerSize = 2;
// A decoding that stops further than this before the end of the bytes held
// stopped for a reason that more bytes cannot change: no code is longer
// than 13 bits, and the end of facsimile block is 3 bytes.
constexpr size_t kEndMargin = 8;

// Decodes the bytes held, growing them from the file while the outcome
// could depend on the bytes after them; the file stands after the bytes held.
static FilterResult DecodeToEndOfBlock(int32_t file, uint32_t available, uint32_t width,
                                       uint32_t height, LoadWork* work, const PageImage* page,
                                       uint8_t** data, MmrDecodeStatus* status) {
    uint32_t held = 0;
    for (;;) {
        uint32_t want = held == 0 ? kFirstPiece : held * 2; // held <= INT32_MAX
        if (want > available) want = available;
        // The new bytes and the decoder's two change lists.
        uint64_t bytes = (uint64_t)(want - held) + 8 * ((uint64_t)width + 3);
        FilterResult result = ChargeLoadWork(work, page, bytes / kWorkBytesPerUnit);
        if (result != FR_SUCCESS) return result;
        void* grown = JBG2_REALLOC(*data, want == 0 ? 1 : want);
        if (grown == nullptr) return FR_NO_MEMORY;
        *data = static_cast<uint8_t*>(grown);
        result = ReadExact(file, *data + held, want - held);
        if (result != FR_SUCCESS) return result;
        held = want;
        result = MmrFindEndOfBlock(*data, held, width, height, status);
        if (result == FR_NO_MEMORY) return result;
        FilterResult charged = ChargeLoadWork(work, page, status->rowsDecoded * kWorkPerRow);
        if (charged != FR_SUCCESS) return charged;
        if (result == FR_SUCCESS && status->endOfBlock) return FR_SUCCESS;
        // Codes that match nothing, or rows that all decoded with no end
        // of facsimile block after them.
        if (held == available || status->bytesConsumed + kEndMargin < held)
            return FR_INVALID_FORMAT;
    }
}

FilterResult FindMmrRegionEnd(int32_t file, uint32_t width, uint32_t height, LoadWork* work,
                              const PageImage* page, uint32_t* length, uint32_t* rowCount) {
    int32_t start = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    int32_t end = KernelFileSeek(file, 0, KERNEL_SEEK_END);
    if (start < 0 || end < start) return FR_FILE_READ;
    KernelFileSeek(file, start, KERNEL_SEEK_SET);
    uint8_t* data = nullptr;
    MmrDecodeStatus status{};
    FilterResult result = DecodeToEndOfBlock(file, (uint32_t)(end - start), width, height, work,
                                             page, &data, &status);
    if (data != nullptr) JBG2_FREE(data);
    if (result != FR_SUCCESS) return result;
    // bytesConsumed <= the bytes held, so the position lies inside the file.
    KernelFileSeek(file, start + (int32_t)status.bytesConsumed, KERNEL_SEEK_SET);
    uint8_t trailer[kMmrEndMarkerSize + 4];
    if (ReadExact(file, trailer, sizeof trailer) != FR_SUCCESS) return FR_INVALID_FORMAT;
    if (trailer[0] != 0 || trailer[1] != 0) return FR_INVALID_FORMAT;
    *rowCount = LoadBe32(trailer + kMmrEndMarkerSize);
    *length = (uint32_t)status.bytesConsumed + sizeof trailer;
    return FR_SUCCESS;
}
