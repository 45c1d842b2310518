// The MQ arithmetic decoder: one adaptive binary decision at a time, in a
// context the caller chooses, with coded bytes pulled from the open input
// file into a window: up to kMqWindowBytes at a time within a segment of
// known length, one at a time otherwise (its end is found only by reading).
#ifndef JBG2_MQ_DECODER_H
#define JBG2_MQ_DECODER_H

#include "base/Types.h"

struct MqDecoder {
    uint32_t C;              // code register
    uint16_t primingPending; // 2: first byte not yet in C, 1: first byte in C, 0: primed
    uint32_t A;              // interval register
    uint8_t* contexts;       // one byte per context: bit 7 MPS, bits 0-6 state index
    uint32_t CT;             // bits left in C's low byte before the next BYTEIN
    uint8_t* window;         // buffer of the next coded bytes (kMqWindowBytes)
    uint8_t* windowPos;      // next byte of the window not yet taken
    uint8_t* windowEnd;      // one past the last valid window byte
    uint32_t B;              // the byte most recently taken into C
    uint32_t bytesRead;      // segment data bytes read so far, the handler's included
    uint32_t contextCount;
    // When set, the decoder reads no byte of the file once bytesRead reaches
    // dataLimit (the segment's data length) and acts as if a marker followed:
    // coded data whose trailing bytes were stripped decodes as intended, and
    // the bytes of the next segment are never taken as coded data.
    uint8_t hasDataLimit;
    uint32_t dataLimit;
    // 1-bit fillers fed so far in place of coded bytes (at a marker or at
    // the data limit): a decoding that stays in step with its data needs
    // only the one or two its last decisions read ahead.
    uint32_t fillBytes;
};

constexpr uint32_t kMqWindowBytes = 256;

// Allocates the context store (contextCount bytes) and the window.
FilterResult MqDecoderAllocate(MqDecoder* decoder, uint32_t contextCount);
// Limits the coded bytes to the segment's data: reading stops when bytesRead
// reaches dataLength. An unknown length (kUnknownDataLength) sets no limit.
void MqDecoderSetDataLimit(MqDecoder* decoder, uint32_t dataLength);
// Clears contextCount contexts, resets the registers and reads the first
// coded byte into the window. FR_FILE_READ when that read fails.
FilterResult MqDecoderInit(MqDecoder* decoder, uint32_t contextCount, int32_t file);
// Decodes one decision: 0 or 1, or FR_FILE_READ when the file cannot deliver
// a needed byte, FR_INVALID_PARAMETER for a context byte with an index above 46.
int32_t MqDecode(MqDecoder* decoder, uint32_t context, int32_t file);
// Frees the context store and the window (each only if present).
void MqDecoderRelease(MqDecoder* decoder);

// Completes INITDEC before the first decision, if it is still pending. The
// inline decision step expects a primed decoder. FR_FILE_READ when the file
// cannot deliver a needed byte.
FilterResult MqDecoderPrime(MqDecoder* decoder, int32_t file);
// Brings the next coded bytes into the empty window (bytesRead counts
// them, taken or not): FR_SUCCESS, with the window still empty at the
// segment's data limit; FR_FILE_READ when the file has no byte.
FilterResult MqDecoderRefill(MqDecoder* decoder, int32_t file);

#endif
