// The MQ arithmetic encoder: one decision at a time in a caller-chosen
// context; each finished byte goes at once to the output stream, and a carry
// into a byte already handed over is applied where that byte now lies.
#ifndef JBG2_MQ_ENCODER_H
#define JBG2_MQ_ENCODER_H

#include "encode/OutputStream.h"

struct MqEncoder {
    uint32_t C;        // code register
    uint32_t A;        // interval register
    uint8_t* contexts; // bit 7 MPS, bits 0-6 state index
    uint32_t CT;       // shifts left before the next BYTEOUT
    uint32_t B;        // the byte handed to the stream last (0 after INITENC)
    uint32_t contextCount;
};

// Allocates the store of contextCount contexts of a record the caller owns
// (FR_NO_MEMORY).
FilterResult MqEncoderAllocate(MqEncoder* encoder, uint32_t contextCount);
// Frees the context store, if present, and clears its pointer.
void MqEncoderRelease(MqEncoder* encoder);
// INITENC: clears the first contextCount contexts and resets the registers.
void MqEncoderInit(MqEncoder* encoder, uint32_t contextCount);
// Encodes one decision (0 or 1). Output failures are kept by the stream.
void MqEncode(MqEncoder* encoder, uint32_t context, uint32_t decision, OutputStream* stream);
// FLUSH without the end marker; B is then the last byte handed over.
void MqEncoderFlush(MqEncoder* encoder, OutputStream* stream);
// Ends coded data with the marker 0xFF 0xAC (only 0xAC when B is already 0xFF).
FilterResult MqEncoderPutMarker(MqEncoder* encoder, OutputStream* stream);

// BYTEOUT, called by the inline step when CT reaches 0.
void MqByteOut(MqEncoder* encoder, uint32_t& C, uint32_t& CT, OutputStream* stream);

#endif
