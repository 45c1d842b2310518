// The code words of two-dimensional (Group 4) coding: the mode codes and the
// white and black run-length codes, as bit strings of up to 13 bits. Both
// MMR decoders work from these lists: the fast one builds its look-up tables
// from them, the plain one matches them bit by bit.
#ifndef JBG2_MMR_CODES_H
#define JBG2_MMR_CODES_H

#include <stddef.h>
#include <stdint.h>

// The coding modes, and the two prefixes that are not a mode.
enum MmrMode : uint8_t {
    kMmrPass,
    kMmrHorizontal,
    kMmrVertical0,
    kMmrVerticalRight1,
    kMmrVerticalRight2,
    kMmrVerticalRight3,
    kMmrVerticalLeft1,
    kMmrVerticalLeft2,
    kMmrVerticalLeft3,
    kMmrExtension, // 0000001xxx: an extension, which the format does not use
    kMmrEndOfLine, // 000000000001: two in a row end the data
};

// A code word: its `length` low bits of `bits`, first bit highest.
struct MmrCode {
    uint16_t value; // the mode, or the run length
    uint8_t length;
    uint16_t bits;
};

extern const MmrCode kMmrModeCodes[];
extern const size_t kMmrModeCodeCount;
// Terminating codes (runs 0-63) and make-up codes (64-1728) of each
// colour; the extended make-up codes (1792-2560) both colours share.
extern const MmrCode kMmrWhiteCodes[];
extern const size_t kMmrWhiteCodeCount;
extern const MmrCode kMmrBlackCodes[];
extern const size_t kMmrBlackCodeCount;
extern const MmrCode kMmrSharedMakeUpCodes[];
extern const size_t kMmrSharedMakeUpCodeCount;

// The longest white and black code words.
constexpr uint32_t kMmrWhiteCodeBits = 12, kMmrBlackCodeBits = 13;
// The end of facsimile block: two end-of-line codes, 24 bits.
constexpr uint32_t kMmrEndOfBlock = 0x001001, kMmrEndOfBlockBits = 24;
// The vertical offset a1 - b1 of each vertical mode.
inline int32_t MmrVerticalOffset(uint32_t mode) {
    static constexpr int8_t kOffsets[] = {0, 1, 2, 3, -1, -2, -3};
    return kOffsets[mode - kMmrVertical0];
}

#endif
