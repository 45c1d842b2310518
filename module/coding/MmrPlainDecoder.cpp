// The plain MMR decoder: it reads one bit at a time and matches the code
// words bit by bit, keeps the rows as pixels and finds b1 and b2 by looking
// at the reference row pixel by pixel. The fast decoder must agree with it.
#include "coding/MmrCodes.h"
#include "coding/MmrDecoder.h"

static constexpr wchar_t kSourceTag[] = L"module/coding/MmrPlainDecoder";

namespace {

struct PlainBits {
    const uint8_t* data;
    size_t length;
    uint64_t position; // in bits

    // The next bit, or -1 at the end of the data.
    int ReadBit() {
        if (position >= (uint64_t)length * 8) return -1;
        int bit = (data[position >> 3] >> (7 - (position & 7))) & 1;
        ++position;
        return bit;
    }
};

// The value of the next code word of `codes` (or of `more`, when given),
// or -1 when the data ends or no code of up to maxBits bits matches.
int32_t ReadCode(PlainBits& bits, const MmrCode* codes, size_t count, uint32_t maxBits,
                 const MmrCode* more = nullptr, size_t moreCount = 0) {
    uint32_t word = 0;
    for (uint32_t length = 1; length <= maxBits; ++length) {
        int bit = bits.ReadBit();
        if (bit < 0) return -1;
        word = word << 1 | (uint32_t)bit;
        for (size_t i = 0; i < count; ++i) {
            if (codes[i].length == length && codes[i].bits == word) return codes[i].value;
        }
        for (size_t i = 0; i < moreCount; ++i) {
            if (more[i].length == length && more[i].bits == word) return more[i].value;
        }
    }
    return -1;
}

// A run of make-up codes and a terminating code; -1 for a bad code or a run
// longer than limit.
int64_t ReadRun(PlainBits& bits, uint32_t color, uint64_t limit) {
    const MmrCode* codes = color == 0 ? kMmrWhiteCodes : kMmrBlackCodes;
    size_t count = color == 0 ? kMmrWhiteCodeCount : kMmrBlackCodeCount;
    uint32_t maxBits = color == 0 ? kMmrWhiteCodeBits : kMmrBlackCodeBits;
    uint64_t total = 0;
    for (;;) {
        int32_t run =
            ReadCode(bits, codes, count, maxBits, kMmrSharedMakeUpCodes, kMmrSharedMakeUpCodeCount);
        if (run < 0) return -1;
        total += (uint64_t)run;
        if (total > limit) return -1;
        if (run < 64) return (int64_t)total;
    }
}

// Whether the next 24 bits are an end of facsimile block; consumed if so.
bool ReadEndOfBlock(PlainBits& bits) {
    if (bits.position + kMmrEndOfBlockBits > (uint64_t)bits.length * 8) return false;
    PlainBits peek = bits;
    uint32_t word = 0;
    for (uint32_t i = 0; i < kMmrEndOfBlockBits; ++i) word = word << 1 | (uint32_t)peek.ReadBit();
    if (word != kMmrEndOfBlock) return false;
    bits = peek;
    return true;
}

// The pixel before x on a row, white before the first.
inline uint8_t Before(const uint8_t* row, int64_t x) {
    return x <= 0 ? 0 : row[x - 1];
}

enum RowOutcome { kRowDecoded, kRowEndOfBlock, kRowInvalid };

RowOutcome DecodeRow(PlainBits& bits, uint32_t width, const uint8_t* reference, uint8_t* row) {
    int64_t a0 = -1;
    uint32_t color = 0;
    while (a0 < (int64_t)width) {
        uint64_t before = bits.position;
        int32_t mode = ReadCode(bits, kMmrModeCodes, kMmrModeCodeCount, 12);
        if (mode == kMmrEndOfLine && a0 < 0) {
            bits.position = before;
            return ReadEndOfBlock(bits) ? kRowEndOfBlock : kRowInvalid;
        }
        if (mode < 0 || mode == kMmrExtension || mode == kMmrEndOfLine) return kRowInvalid;
        int64_t start = a0 < 0 ? 0 : a0;
        if (mode == kMmrHorizontal) {
            int64_t run1 = ReadRun(bits, color, width - (uint64_t)start);
            if (run1 < 0) return kRowInvalid;
            int64_t a1 = start + run1;
            int64_t run2 = ReadRun(bits, color ^ 1, width - (uint64_t)a1);
            if (run2 < 0) return kRowInvalid;
            int64_t a2 = a1 + run2;
            for (int64_t x = start; x < a1; ++x) row[x] = (uint8_t)color;
            for (int64_t x = a1; x < a2; ++x) row[x] = (uint8_t)(color ^ 1);
            a0 = a2;
            continue;
        }
        // b1: the first pixel past a0 where the reference turns to the
        // colour opposite a0's; b2: the next change after it.
        int64_t b1 = a0 + 1;
        while (b1 < (int64_t)width && !(reference[b1] != color && Before(reference, b1) == color)) {
            ++b1;
        }
        int64_t b2 = b1 < (int64_t)width ? b1 + 1 : b1;
        while (b2 < (int64_t)width && reference[b2] == Before(reference, b2)) ++b2;
        if (mode == kMmrPass) {
            for (int64_t x = start; x < b2; ++x) row[x] = (uint8_t)color;
            a0 = b2;
            continue;
        }
        int64_t a1 = b1 + MmrVerticalOffset((uint32_t)mode);
        if (a1 < start || a1 > (int64_t)width) return kRowInvalid;
        for (int64_t x = start; x < a1; ++x) row[x] = (uint8_t)color;
        color ^= 1;
        a0 = a1;
    }
    return kRowDecoded;
}

} // namespace

FilterResult MmrDecodeRowsPlain(const uint8_t* data, size_t length, uint32_t width, uint32_t height,
                                uint8_t* destination, size_t stride, MmrDecodeStatus* status) {
    *status = MmrDecodeStatus{};
    if (width == 0 || height == 0) {
        status->rowsDecoded = height;
        return FR_SUCCESS;
    }
    uint8_t* reference = (uint8_t*)JBG2_ALLOC(width, 1); // white above the first row
    uint8_t* row = (uint8_t*)JBG2_ALLOC(width, 1);
    FilterResult result = FR_SUCCESS;
    if (reference == nullptr || row == nullptr) result = FR_NO_MEMORY;
    PlainBits bits{data, length, 0};
    for (uint32_t y = 0; result == FR_SUCCESS && y < height; ++y) {
        RowOutcome outcome = DecodeRow(bits, width, reference, row);
        if (outcome == kRowEndOfBlock) {
            status->endOfBlock = true;
            break;
        }
        if (outcome == kRowInvalid) {
            result = FR_INVALID_FORMAT;
            break;
        }
        uint8_t* out = destination + (size_t)y * stride;
        for (uint32_t x = 0; x < width; ++x) out[x] = row[x];
        uint8_t* swap = reference;
        reference = row;
        row = swap;
        status->rowsDecoded = y + 1;
    }
    if (result == FR_SUCCESS && !status->endOfBlock && ReadEndOfBlock(bits))
        status->endOfBlock = true;
    status->bytesConsumed = (size_t)((bits.position + 7) / 8);
    JBG2_FREE(reference);
    JBG2_FREE(row);
    return result;
}
