// MMR decoding: rows coded two-dimensionally (Group 4 facsimile coding), as
// generic regions with MMR set carry them. Every row is coded against the
// row above it (an all-white row above the first) by pass, horizontal and
// vertical modes; there are no end-of-line codes and no byte alignment
// between rows, and an end of facsimile block (two end-of-line codes) may
// end the data early. The coded bytes are in memory, and no decoder reads
// past `length`.
//
// Rows come out one byte per pixel, 1 = black: the "white" runs of the
// coding are the 0 pixels. A row is delivered only once it is decoded whole,
// so a failure leaves the rows before it and nothing of the failed one.
#ifndef JBG2_MMR_DECODER_H
#define JBG2_MMR_DECODER_H

#include "coding/GenericDecoder.h"

#include <stddef.h>
#include <stdint.h>

struct MmrDecodeStatus {
    uint32_t rowsDecoded; // rows delivered
    // Bytes the decoded codes took, counting the end of facsimile block when
    // present and a last partly used byte as whole.
    size_t bytesConsumed;
    bool endOfBlock; // the data ended with an end of facsimile block
};

// Decodes up to `height` rows of `width` pixels; row y goes to
// destination + y * stride. FR_SUCCESS when all rows were decoded or the
// data ended at an end of facsimile block before them (then
// status->rowsDecoded < height: the caller decides); FR_INVALID_FORMAT for
// a code that matches nothing, an extension code, a run past the row's end
// or data that ends before the rows do; FR_NO_MEMORY when the working rows
// cannot be allocated. *status is filled in every case.
FilterResult MmrDecodeRows(const uint8_t* data, size_t length, uint32_t width, uint32_t height,
                           uint8_t* destination, size_t stride, MmrDecodeStatus* status);
// The same, each row handed to the sink as soon as it is decoded.
FilterResult MmrDecodeRowsToSink(const uint8_t* data, size_t length, uint32_t width,
                                 uint32_t height, const GenericRowSink* sink,
                                 MmrDecodeStatus* status);
// Decodes the codes of up to `height` rows without drawing them, to find
// where the data ends: *status as MmrDecodeRows fills it. The work is a
// few steps per code, not per pixel. Rows of no pixels have no codes, so
// for width 0 only an end of facsimile block at the data's start is
// looked for.
FilterResult MmrFindEndOfBlock(const uint8_t* data, size_t length, uint32_t width, uint32_t height,
                               MmrDecodeStatus* status);
// Receives each decoded row as its changes of colour: positions, left to
// right, where the row turns black, white, black ... from white (count of
// them, all below the width). The list is the decoder's own: valid only
// during the call.
struct MmrChangeSink {
    void* context;
    void (*deliver)(void* context, uint32_t row, const uint32_t* changes, uint32_t count);
};
// The same, each row handed over as its changes as soon as it is decoded,
// never written out as pixels.
FilterResult MmrDecodeRowsToChanges(const uint8_t* data, size_t length, uint32_t width,
                                    uint32_t height, const MmrChangeSink* sink,
                                    MmrDecodeStatus* status);
// The plain decoder: bit-by-bit code matching and pixel-by-pixel rows. Same
// contract and same results as MmrDecodeRows; the tests compare the two.
FilterResult MmrDecodeRowsPlain(const uint8_t* data, size_t length, uint32_t width, uint32_t height,
                                uint8_t* destination, size_t stride, MmrDecodeStatus* status);

#endif
