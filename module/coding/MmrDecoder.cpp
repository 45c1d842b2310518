// The fast MMR decoder. A row is held as its changing elements: the
// positions where the colour changes, left to right, starting from white,
// so entries 0, 2, 4... turn a pixel black and 1, 3, 5... turn it white.
// Three copies of the width close each list, so looking two entries past
// the last real one always finds the row's end.
//
//   reference  ....XXXX.....XX...      changes: 4 8 14 16 | w w w
//   coding     ......XXXX..........    a0 on white at 0: b1 = 4 (first
//                                      change to black past a0), b2 = 8
//
// Mode and run codes are looked up on the next 7, 12 or 13 bits of a
// 64-bit bit buffer; b1 comes from an index into the reference's list that
// moves with a0; a decoded row is written from its list as runs.
#include "coding/MmrDecoder.h"
#include "coding/MmrCodes.h"

#include <pthread.h>
#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/coding/MmrDecoder";

namespace {

constexpr uint32_t kModeBits = 7;

struct ModeEntry {
    uint8_t mode;
    uint8_t length; // 0: the bits begin 0000000, an end-of-line code or nothing
};

struct RunEntry {
    int16_t run; // -1: no code begins with these bits
    uint8_t length;
};

struct MmrTables {
    ModeEntry modes[1u << kModeBits];
    RunEntry white[1u << kMmrWhiteCodeBits];
    RunEntry black[1u << kMmrBlackCodeBits];
};

template <class Entry, class Make>
void FillTable(Entry* table, uint32_t bits, const MmrCode* codes, size_t count, Make make) {
    for (size_t i = 0; i < count; ++i) {
        if (codes[i].length > bits) continue;
        uint32_t shift = bits - codes[i].length;
        uint32_t first = (uint32_t)codes[i].bits << shift;
        for (uint32_t j = 0; j < (1u << shift); ++j) table[first + j] = make(codes[i]);
    }
}

MmrTables BuildTables() {
    MmrTables tables;
    for (ModeEntry& entry : tables.modes) entry = ModeEntry{0, 0};
    for (RunEntry& entry : tables.white) entry = RunEntry{-1, 0};
    for (RunEntry& entry : tables.black) entry = RunEntry{-1, 0};
    FillTable(tables.modes, kModeBits, kMmrModeCodes, kMmrModeCodeCount, [](const MmrCode& code) {
        return ModeEntry{(uint8_t)code.value, code.length};
    });
    auto run = [](const MmrCode& code) { return RunEntry{(int16_t)code.value, code.length}; };
    FillTable(tables.white, kMmrWhiteCodeBits, kMmrWhiteCodes, kMmrWhiteCodeCount, run);
    FillTable(tables.black, kMmrBlackCodeBits, kMmrBlackCodes, kMmrBlackCodeCount, run);
    FillTable(tables.white, kMmrWhiteCodeBits, kMmrSharedMakeUpCodes, kMmrSharedMakeUpCodeCount,
              run);
    FillTable(tables.black, kMmrBlackCodeBits, kMmrSharedMakeUpCodes, kMmrSharedMakeUpCodeCount,
              run);
    return tables;
}

// Built on first use, once, safely across threads, through the C library:
// the C++ runtime's guard of a function's static would bind the module to
// libstdc++, whose loading costs more than decoding a small page.
MmrTables gTables;
pthread_once_t gTablesOnce = PTHREAD_ONCE_INIT;

void BuildTablesOnce() {
    gTables = BuildTables();
}

const MmrTables& Tables() {
    pthread_once(&gTablesOnce, BuildTablesOnce);
    return gTables;
}

// The coded bits, first bit highest in `bits`; past the data it reads
// zeros, and `used` past the data's bits tells that the codes ran over.
struct BitReader {
    const uint8_t* data;
    size_t length;
    size_t next;
    uint64_t bits;
    uint32_t count;
    uint64_t used;

    // At least 57 bits in the buffer afterwards.
    void Refill() {
        while (count <= 56) {
            uint64_t byte = next < length ? data[next] : 0;
            ++next;
            bits |= byte << (56 - count);
            count += 8;
        }
    }
    uint32_t Peek(uint32_t n) const { return (uint32_t)(bits >> (64 - n)); }
    void Skip(uint32_t n) {
        bits <<= n;
        count -= n;
        used += n;
    }
    bool Overrun() const { return used > (uint64_t)length * 8; }
};

// A run: make-up codes, then one terminating code. False for bits that
// match no code or a run longer than limit.
inline bool DecodeRun(BitReader& reader, const RunEntry* table, uint32_t bits, uint64_t limit,
                      uint64_t* run) {
    uint64_t total = 0;
    for (;;) {
        reader.Refill();
        RunEntry entry = table[reader.Peek(bits)];
        if (entry.run < 0) return false;
        reader.Skip(entry.length);
        total += (uint64_t)entry.run;
        if (total > limit) return false;
        if (entry.run < 64) break;
    }
    *run = total;
    return true;
}

enum RowOutcome { kRowDecoded, kRowEndOfBlock, kRowInvalid };

// Decodes one row against `reference` into the change list `changes`
// (its length to *changeCount).
RowOutcome DecodeRowWith(BitReader& reader, const MmrTables& tables, uint32_t width,
                         const uint32_t* reference, uint32_t* changes, uint32_t* changeCount);

// The reader is copied into a local for the row: its registers then stay
// in registers, not in memory that the change list's stores might alias.
RowOutcome DecodeRow(BitReader& reader, const MmrTables& tables, uint32_t width,
                     const uint32_t* reference, uint32_t* changes, uint32_t* changeCount) {
    BitReader local = reader;
    RowOutcome outcome = DecodeRowWith(local, tables, width, reference, changes, changeCount);
    reader = local;
    return outcome;
}

inline RowOutcome DecodeRowWith(BitReader& reader, const MmrTables& tables, uint32_t width,
                                const uint32_t* reference, uint32_t* changes,
                                uint32_t* changeCount) {
    uint32_t n = 0;
    size_t bi = 0;
    uint32_t a0 = 0, color = 0;
    bool started = false; // a0 still on the imaginary white pixel before the row
    // Two changes at one place cancel: the list holds only real changes.
    auto append = [&](uint64_t position) {
        if (position >= width) return;
        if (n > 0 && changes[n - 1] == position) {
            --n;
        } else {
            changes[n++] = (uint32_t)position;
        }
    };
    while (!started || a0 < width) {
        reader.Refill();
        ModeEntry mode = tables.modes[reader.Peek(kModeBits)];
        if (mode.length == 0) {
            if (!started && reader.Peek(kMmrEndOfBlockBits) == kMmrEndOfBlock) {
                reader.Skip(kMmrEndOfBlockBits);
                return kRowEndOfBlock;
            }
            return kRowInvalid;
        }
        if (mode.mode == kMmrExtension) return kRowInvalid;
        reader.Skip(mode.length);
        uint32_t start = started ? a0 : 0;
        if (mode.mode == kMmrHorizontal) {
            uint64_t run1 = 0, run2 = 0;
            const RunEntry* first = color == 0 ? tables.white : tables.black;
            const RunEntry* second = color == 0 ? tables.black : tables.white;
            uint32_t firstBits = color == 0 ? kMmrWhiteCodeBits : kMmrBlackCodeBits;
            uint32_t secondBits = color == 0 ? kMmrBlackCodeBits : kMmrWhiteCodeBits;
            if (!DecodeRun(reader, first, firstBits, width - start, &run1)) return kRowInvalid;
            uint64_t a1 = start + run1;
            if (!DecodeRun(reader, second, secondBits, width - a1, &run2)) return kRowInvalid;
            append(a1);
            append(a1 + run2);
            a0 = (uint32_t)(a1 + run2);
            started = true;
            continue;
        }
        // b1: the first change past a0 to the colour opposite a0's.
        uint32_t threshold = started ? a0 + 1 : 0;
        while (bi > 0 && reference[bi - 1] >= threshold) --bi;
        while (reference[bi] < threshold) ++bi;
        if ((bi & 1) != color) ++bi;
        uint32_t b1 = reference[bi], b2 = reference[bi + 1];
        if (mode.mode == kMmrPass) {
            a0 = b2;
            started = true;
            continue;
        }
        int64_t a1 = (int64_t)b1 + MmrVerticalOffset(mode.mode);
        if (a1 < (int64_t)start || a1 > (int64_t)width) return kRowInvalid;
        append((uint64_t)a1);
        color ^= 1;
        a0 = (uint32_t)a1;
        started = true;
    }
    if (reader.Overrun()) return kRowInvalid;
    *changeCount = n;
    return kRowDecoded;
}

// Sets n bytes to 1. Runs of text and symbols are mostly short: up to 16
// bytes take two overlapping stores instead of a call.
inline void FillBlack(uint8_t* p, uint32_t n) {
    constexpr uint64_t kOnes8 = 0x0101010101010101ull;
    constexpr uint32_t kOnes4 = 0x01010101u;
    if (n >= 8 && n <= 16) {
        memcpy(p, &kOnes8, 8);
        memcpy(p + n - 8, &kOnes8, 8);
    } else if (n >= 4 && n < 8) {
        memcpy(p, &kOnes4, 4);
        memcpy(p + n - 4, &kOnes4, 4);
    } else if (n < 4) {
        for (uint32_t i = 0; i < n; ++i) p[i] = 1;
    } else {
        memset(p, 1, n);
    }
}

// Writes a row from its change list: white, then each black run at once.
void RenderRow(uint8_t* row, uint32_t width, const uint32_t* changes, uint32_t count) {
    memset(row, 0, width);
    for (uint32_t k = 0; k < count; k += 2) {
        uint32_t end = k + 1 < count ? changes[k + 1] : width;
        FillBlack(row + changes[k], end - changes[k]);
    }
}

template <class Deliver>
FilterResult DecodeFast(const uint8_t* data, size_t length, uint32_t width, uint32_t height,
                        MmrDecodeStatus* status, Deliver&& deliver) {
    *status = MmrDecodeStatus{};
    // A row of no pixels has no codes.
    if (width == 0 || height == 0) {
        status->rowsDecoded = height;
        return FR_SUCCESS;
    }
    // Two change lists of width + 3 entries; their byte size must fit.
    if ((uint64_t)width + 3 > SIZE_MAX / sizeof(uint32_t)) return FR_NO_MEMORY;
    const MmrTables& tables = Tables();
    uint32_t* reference = (uint32_t*)JBG2_ALLOC_UNCLEARED((size_t)width + 3, sizeof(uint32_t));
    uint32_t* changes = (uint32_t*)JBG2_ALLOC_UNCLEARED((size_t)width + 3, sizeof(uint32_t));
    FilterResult result = FR_SUCCESS;
    if (reference == nullptr || changes == nullptr) result = FR_NO_MEMORY;
    BitReader reader{data, length, 0, 0, 0, 0};
    if (result == FR_SUCCESS) {
        // The row above the first is white.
        reference[0] = reference[1] = reference[2] = width;
        for (uint32_t y = 0; y < height; ++y) {
            uint32_t count = 0;
            RowOutcome outcome = DecodeRow(reader, tables, width, reference, changes, &count);
            if (outcome == kRowEndOfBlock) {
                status->endOfBlock = true;
                break;
            }
            if (outcome == kRowInvalid) {
                result = FR_INVALID_FORMAT;
                break;
            }
            deliver(y, changes, count);
            changes[count] = changes[count + 1] = changes[count + 2] = width;
            uint32_t* swap = reference;
            reference = changes;
            changes = swap;
            status->rowsDecoded = y + 1;
        }
    }
    // An end of facsimile block after the last row belongs to the data. Its
    // last bit is 1, so the zeros read past the data never make one.
    if (result == FR_SUCCESS && !status->endOfBlock) {
        reader.Refill();
        if (reader.Peek(kMmrEndOfBlockBits) == kMmrEndOfBlock) {
            reader.Skip(kMmrEndOfBlockBits);
            status->endOfBlock = true;
        }
    }
    uint64_t used = reader.used < (uint64_t)length * 8 ? reader.used : (uint64_t)length * 8;
    status->bytesConsumed = (size_t)((used + 7) / 8);
    JBG2_FREE(reference);
    JBG2_FREE(changes);
    return result;
}

} // namespace

FilterResult MmrDecodeRows(const uint8_t* data, size_t length, uint32_t width, uint32_t height,
                           uint8_t* destination, size_t stride, MmrDecodeStatus* status) {
    return DecodeFast(data, length, width, height, status,
                      [&](uint32_t y, const uint32_t* changes, uint32_t count) {
                          RenderRow(destination + (size_t)y * stride, width, changes, count);
                      });
}

FilterResult MmrFindEndOfBlock(const uint8_t* data, size_t length, uint32_t width, uint32_t height,
                               MmrDecodeStatus* status) {
    if (width == 0) {
        *status = MmrDecodeStatus{};
        status->rowsDecoded = height;
        BitReader reader{data, length, 0, 0, 0, 0};
        reader.Refill();
        if (reader.Peek(kMmrEndOfBlockBits) == kMmrEndOfBlock) {
            status->endOfBlock = true;
            status->bytesConsumed = (kMmrEndOfBlockBits + 7) / 8;
        }
        return FR_SUCCESS;
    }
    return DecodeFast(data, length, width, height, status,
                      [](uint32_t, const uint32_t*, uint32_t) {});
}

FilterResult MmrDecodeRowsToSink(const uint8_t* data, size_t length, uint32_t width,
                                 uint32_t height, const GenericRowSink* sink,
                                 MmrDecodeStatus* status) {
    if (width == 0 || height == 0)
        return DecodeFast(data, length, width, height, status,
                          [](uint32_t, const uint32_t*, uint32_t) {});
    uint8_t* row = (uint8_t*)JBG2_ALLOC_UNCLEARED(width, 1);
    if (row == nullptr) {
        *status = MmrDecodeStatus{};
        return FR_NO_MEMORY;
    }
    FilterResult result = DecodeFast(data, length, width, height, status,
                                     [&](uint32_t y, const uint32_t* changes, uint32_t count) {
                                         RenderRow(row, width, changes, count);
                                         sink->deliver(sink->context, y, row, width);
                                     });
    JBG2_FREE(row);
    return result;
}

FilterResult MmrDecodeRowsToChanges(const uint8_t* data, size_t length, uint32_t width,
                                    uint32_t height, const MmrChangeSink* sink,
                                    MmrDecodeStatus* status) {
    return DecodeFast(data, length, width, height, status,
                      [&](uint32_t y, const uint32_t* changes, uint32_t count) {
                          sink->deliver(sink->context, y, changes, count);
                      });
}
