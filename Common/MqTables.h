// The probability estimation table of the MQ coder (47 states), shared by the
// decoder and the encoder. SWITCH sits in bit 7 of the NLPS byte, so the
// state update after an LPS is one XOR: new = (old & 0x80) ^ kMqNlps[I].
#ifndef JBG2_MQ_TABLES_H
#define JBG2_MQ_TABLES_H

#include <stdint.h>

constexpr uint32_t kMqStates = 47;
extern const uint16_t kMqQe[kMqStates];
extern const uint8_t kMqNmps[kMqStates];
extern const uint8_t kMqNlps[kMqStates];

#endif
