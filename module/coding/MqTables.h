// The probability estimation table of the MQ coder (47 states), shared by the
// decoder and the encoder. SWITCH sits in bit 7 of the NLPS byte, so the
// state update after an LPS is one XOR: new = (old & 0x80) ^ kMqNlps[I].
#ifndef JBG2_MQ_TABLES_H
#define JBG2_MQ_TABLES_H

#include <stdint.h>

constexpr uint32_t kMqStates = 47;

inline constexpr uint16_t kMqQe[kMqStates] = {
    0x5601, 0x3401, 0x1801, 0x0AC1, 0x0521, 0x0221, 0x5601, 0x5401, 0x4801, 0x3801, 0x3001, 0x2401,
    0x1C01, 0x1601, 0x5601, 0x5401, 0x5101, 0x4801, 0x3801, 0x3401, 0x3001, 0x2801, 0x2401, 0x2201,
    0x1C01, 0x1801, 0x1601, 0x1401, 0x1201, 0x1101, 0x0AC1, 0x09C1, 0x08A1, 0x0521, 0x0441, 0x02A1,
    0x0221, 0x0141, 0x0111, 0x0085, 0x0049, 0x0025, 0x0015, 0x0009, 0x0005, 0x0001, 0x5601,
};

inline constexpr uint8_t kMqNmps[kMqStates] = {
    1,  2,  3,  4,  5,  38, 7,  8,  9,  10, 11, 12, 13, 29, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 45, 46,
};

// NLPS with SWITCH in bit 7 (set at states 0, 6 and 14).
inline constexpr uint8_t kMqNlps[kMqStates] = {
    0x80 | 1, 6,  9,  12, 29, 33, 0x80 | 6, 14, 14, 14, 17, 18, 20, 21, 0x80 | 14, 14,
    15,       16, 17, 18, 19, 19, 20,       21, 22, 23, 24, 25, 26, 27, 28,        29,
    30,       31, 32, 33, 34, 35, 36,       37, 38, 39, 40, 41, 42, 43, 46,
};

// Qe << 16 by the whole context byte (MPS in bit 7), for the decoder's hot
// path, which keeps its interval register scaled by 2^16. A byte whose
// state index is above 46 maps to kMqBadScaledQe: as no code value reaches
// it, such a context always lands in the decoder's rarely taken branch,
// where it is refused.
constexpr uint32_t kMqBadScaledQe = 0xFFFFFFFFu;

struct MqScaledQeTable {
    uint32_t values[256];
};

constexpr MqScaledQeTable MakeMqScaledQeByContext() {
    MqScaledQeTable table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t index = byte & 0x7F;
        table.values[byte] = index < kMqStates ? (uint32_t)kMqQe[index] << 16 : kMqBadScaledQe;
    }
    return table;
}

inline constexpr MqScaledQeTable kMqScaledQeByContext = MakeMqScaledQeByContext();

#endif
