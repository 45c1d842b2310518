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

#endif
