// The MQ decision step, inlined into the loops that decode many decisions.
//
// Registers: C is 32 bits; its upper half (C >> 16) is compared with the
// interval A (16 bits once renormalised) and with Qe. Each BYTEIN adds the
// next byte below the upper half, at bit 8 (or bit 9 after a 0xFF, whose
// next byte carries only 7 bits), and CT counts the bits that may still be
// shifted up before the next BYTEIN:
//
//      31            16 15      8 7       0
//     +----------------+---------+---------+
//     | C high (vs. A) | new byte| spare   |      A: 0x8000 <= A < 0x10000
//     +----------------+---------+---------+
//
// Renormalisation is deferred from the end of one decision to the start of
// the next, so a byte is read only when a decision really needs it: after
// the last decision of a segment nothing beyond its data is read, and an
// 0xFF followed by a byte above 0x8F (a marker) stops BYTEIN for good, which
// then feeds 1-bits (0xFF00) without taking anything more.
//
// When the window is empty the step refills it in place and goes on, so a
// decision never has to be retried for want of a byte.
//
// The caller keeps A (scaled, see MqDecodeStep), C and CT in locals and
// writes them back to the decoder when it is done; the decoder must be
// primed (MqDecoderPrime).
#ifndef JBG2_MQ_DECODER_INL_H
#define JBG2_MQ_DECODER_INL_H

#include "coding/MqDecoder.h"
#include "coding/MqTables.h"

// BYTEIN: the next coded byte into C. Returns false when the file cannot
// deliver the byte.
static inline bool MqByteIn(MqDecoder* d, uint32_t& C, uint32_t& CT, int32_t file) {
    if (d->windowPos >= d->windowEnd) [[unlikely]] {
        if (MqDecoderRefill(d, file) != FR_SUCCESS) return false;
        if (d->windowPos >= d->windowEnd) { // end of the segment's data: act as a marker
            d->fillBytes++;
            C += 0xFF00;
            CT = 8;
            return true;
        }
    }
    uint32_t next = *d->windowPos;
    if (d->B == 0xFF) {
        if (next > 0x8F) { // a marker: leave it in the window
            d->fillBytes++;
            C += 0xFF00;
            CT = 8;
        } else {
            d->B = next;
            C += next << 9;
            CT = 7;
            d->windowPos++;
        }
    } else {
        d->B = next;
        C += next << 8;
        CT = 8;
        d->windowPos++;
    }
    return true;
}

// One decision in the context byte cx: 0 or 1, or a negative FilterResult.
// The caller's interval register is kept scaled by 2^16 (MqScaledA), level
// with C's upper half, so Qe is compared and subtracted without shifts.
static inline int32_t MqDecodeStep(MqDecoder* d, uint8_t* cx, uint32_t& scaledA, uint32_t& C,
                                   uint32_t& CT, int32_t file) {
    if ((int32_t)scaledA >= 0) {
        // Deferred renormalisation: shift as far as CT allows in one go.
        do {
            if (CT == 0 && !MqByteIn(d, C, CT, file)) return FR_FILE_READ;
            uint32_t shift = (uint32_t)__builtin_clz(scaledA);
            if (shift > CT) shift = CT;
            scaledA <<= shift;
            C <<= shift;
            CT -= shift;
        } while ((int32_t)scaledA >= 0);
    }
    uint32_t p = *cx;
    uint32_t qe = kMqScaledQeByContext.values[p];
    uint32_t mps = p >> 7;
    scaledA -= qe;
    if (C < qe) {
        // LPS sub-interval, with the conditional exchange. A context byte
        // whose state index is above 46 always comes here.
        if (qe == kMqBadScaledQe) [[unlikely]]
            return FR_INVALID_PARAMETER;
        uint32_t index = p & 0x7F;
        int32_t decision;
        if (scaledA < qe) {
            decision = (int32_t)mps;
            *cx = (uint8_t)((p & 0x80) | kMqNmps[index]);
        } else {
            decision = (int32_t)(mps ^ 1);
            *cx = (uint8_t)((p & 0x80) ^ kMqNlps[index]);
        }
        scaledA = qe;
        return decision;
    }
    C -= qe;
    if ((int32_t)scaledA < 0) return (int32_t)mps;
    uint32_t index = p & 0x7F;
    if (scaledA < qe) {
        *cx = (uint8_t)((p & 0x80) ^ kMqNlps[index]);
        return (int32_t)(mps ^ 1);
    }
    *cx = (uint8_t)((p & 0x80) | kMqNmps[index]);
    return (int32_t)mps;
}

// At least as many MPS decisions as MqDecodeMpsRun can take in the context
// byte cx now, and at most twice as many (Qe is rounded down to a power of
// two instead of dividing by it); 0 when not even one.
static inline uint32_t MqDecodeMpsRoom(const uint8_t* cx, uint32_t scaledA, uint32_t C) {
    if ((int32_t)scaledA >= 0) return 0;
    uint32_t qe = kMqScaledQeByContext.values[*cx];
    uint32_t room = scaledA - 0x80000000u;
    if (C < room) room = C;
    if (room < qe) return 0;
    return room >> (31 - __builtin_clz(qe));
}

// Decides up to count decisions in the context byte cx at once, as many as
// MqDecodeStep would decide one after the other on its MPS path without
// renormalising: the interval must be renormalised already, and each
// decision leaves C at or above Qe and A at or above 0x8000, so the context
// keeps its state. Returns how many were decided (each is the MPS), 0 when
// not even the first one qualifies.
static inline uint32_t MqDecodeMpsRun(const uint8_t* cx, uint32_t count, uint32_t& scaledA,
                                      uint32_t& C) {
    if ((int32_t)scaledA >= 0) return 0;
    uint32_t qe = kMqScaledQeByContext.values[*cx];
    // Room for the run: n decisions take n * Qe from both A (down to 0x8000)
    // and C. A refused state's Qe never fits.
    uint32_t room = scaledA - 0x80000000u;
    if (C < room) room = C;
    if (room < qe) return 0;
    uint32_t n = count;
    if ((uint64_t)n * qe > room) n = room / qe;
    scaledA -= n * qe;
    C -= n * qe;
    return n;
}

// Converts between the decoder's A and the scaled form the step keeps.
static inline uint32_t MqScaledA(uint32_t A) {
    return A << 16;
}
static inline uint32_t MqUnscaledA(uint32_t scaledA) {
    return scaledA >> 16;
}

#endif
