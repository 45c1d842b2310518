// The generic coding procedure's encoding direction: the exact mirror of
// GenericDecodeRows over the same state, windows and contexts.
#ifndef JBG2_GENERIC_ENCODER_H
#define JBG2_GENERIC_ENCODER_H

#include "coding/GenericCoding.h"
#include "coding/MqEncoder.h"

// Codes the state's height rows of width pixels; row y is read from
// source + y * stride (any non-zero byte is black). The encoder must be
// initialised; it is not flushed here. Output failures are kept by the stream.
void GenericEncodeRows(GenericCodingState* state, MqEncoder* encoder, OutputStream* stream,
                       const uint8_t* source, size_t stride);

// Where the fed encoder gets its rows: fill writes row y's width pixels into
// pixels as bytes, 1 for black and 0 for white, and returns FR_SUCCESS or
// the failure that stops the coding. Rows are asked for once each, top down.
struct GenericRowFeed {
    void* context;
    FilterResult (*fill)(void* context, uint32_t y, uint8_t* pixels);
};

// As GenericEncodeRows, with the rows taken from feed one at a time, so the
// image never has to exist whole; the coded bytes are the same. Returns the
// feed's first failure (the rows after it are not coded) or FR_SUCCESS.
FilterResult GenericEncodeFedRows(GenericCodingState* state, MqEncoder* encoder,
                                  OutputStream* stream, const GenericRowFeed& feed);

#endif
