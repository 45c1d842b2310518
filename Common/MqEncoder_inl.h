// The MQ encoding step, inlined into the loops that code many decisions.
// The caller keeps A, C and CT in locals and writes them back when done.
//
// C holds the code value: bits 19-26 are the next byte to go out, bit 27 a
// carry into the byte before it; CT counts the shifts left before BYTEOUT.
#ifndef JBG2_MQ_ENCODER_INL_H
#define JBG2_MQ_ENCODER_INL_H

#include "MqEncoder.h"
#include "MqTables.h"

static inline void MqEncodeStep(MqEncoder* e, uint8_t* cx, uint32_t decision, uint32_t& A,
                                uint32_t& C, uint32_t& CT, OutputStream* stream) {
    uint32_t p = *cx;
    uint32_t index = p & 0x7F;
    uint32_t qe = kMqQe[index];
    A -= qe;
    if (decision != (p >> 7)) { // CODELPS
        if (A < qe) {
            C += qe;
        } else {
            A = qe;
        }
        *cx = (uint8_t)((p & 0x80) ^ kMqNlps[index]);
    } else { // CODEMPS
        if (A >= 0x8000) {
            C += qe;
            return;
        }
        if (A < qe) {
            A = qe;
        } else {
            C += qe;
        }
        *cx = (uint8_t)((p & 0x80) | kMqNmps[index]);
    }
    // RENORME, as many shifts at once as CT allows.
    do {
        uint32_t shift = (uint32_t)__builtin_clz(A) - 16;
        if (shift > CT) shift = CT;
        A <<= shift;
        C <<= shift;
        CT -= shift;
        if (CT == 0) MqByteOut(e, C, CT, stream);
    } while (A < 0x8000);
}

#endif
