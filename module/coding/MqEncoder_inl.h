// The MQ encoding step, inlined into the loops that code many decisions.
// The caller keeps A, C and CT in locals and writes them back when done.
//
// C holds the code value: bits 19-26 are the next byte to go out, bit 27 a
// carry into the byte before it; CT counts the shifts left before BYTEOUT.
#ifndef JBG2_MQ_ENCODER_INL_H
#define JBG2_MQ_ENCODER_INL_H

#include "coding/MqEncoder.h"
#include "coding/MqTables.h"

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
        if (CT == 0) {
            // Through copies: the caller's registers stay out of memory.
            uint32_t code = C, count = CT;
            MqByteOut(e, code, count, stream);
            C = code;
            CT = count;
        }
    } while (A < 0x8000);
}

// At least as many MPS decisions as MqEncodeMpsRun can code in the context
// byte cx now, and at most twice as many; 0 when not even one.
static inline uint32_t MqEncodeMpsRoom(const uint8_t* cx, uint32_t A) {
    uint32_t index = *cx & 0x7F;
    if (index >= kMqStates) return 0;
    uint32_t qe = kMqQe[index];
    uint32_t room = A - 0x8000;
    if (room < qe) return 0;
    return room >> (31 - __builtin_clz(qe));
}

// Codes up to count MPS decisions in the context byte cx at once, as many as
// MqEncodeStep would code one after the other without renormalising (each
// leaves A at or above 0x8000, so the context keeps its state). Returns how
// many were coded.
static inline uint32_t MqEncodeMpsRun(const uint8_t* cx, uint32_t count, uint32_t& A, uint32_t& C) {
    uint32_t index = *cx & 0x7F;
    if (index >= kMqStates) return 0;
    uint32_t qe = kMqQe[index];
    uint32_t room = A - 0x8000;
    if (room < qe) return 0;
    uint32_t n = count;
    if (n * (uint64_t)qe > room) n = room / qe;
    A -= n * qe;
    C += n * qe;
    return n;
}

#endif
