// module/coding/: the coding procedures, each once, serving the decoder and
// the encoder: the MQ decoder and encoder, the integer coder and generic
// coding (state, row loop, decoder, encoder). Sources here include base/,
// the output stream of encode/ (where coded bytes go) and include/jbg2/.
//
// The state the generic coding procedure keeps between rows, shared by the
// decoder and the encoder so that both walk the same rows, windows and
// AT pixels: a ring of the last two or three rows, a history of the rows the
// AT pixels reach above the current row, typical prediction, and the
// per-template constants.
//
// Every row buffer is padded with kGenericRowPad zero bytes on both sides, so
// the look-ahead into the rows above (up to x + 3) and any AT pixel
// (-256 <= AX <= 127: a pattern dictionary's A1 lies a pattern's width, up to
// 255, to the left) read 0 outside the region without a bounds check.
//
// An optional skip bitmap (one byte per pixel of the region, 1 = skip) makes
// the coder pass over pixels: a skipped pixel is not coded, is 0 and enters
// the later contexts as 0. It takes the general per-pixel path and excludes
// typical prediction, so neither fast path (nominal, custom AT) sees it.
#ifndef JBG2_GENERIC_CODING_H
#define JBG2_GENERIC_CODING_H

#include "base/Types.h"

// The padding of the refinement coding's rows (its AT pixels and reference
// offsets reach at most 128 columns out).
constexpr int32_t kRowPad = 128;
// The padding of the generic coding's rows.
constexpr int32_t kGenericRowPad = 256;
// Entries of the fast paths' scratch beyond the row's width + 1, so the
// run scan may read four entries at a time.
constexpr uint32_t kInjectPad = 4;
// Every template's contexts fit in 16 bits.
constexpr uint32_t kGenericContexts = 65536;

// The context store a template's contexts reach (INITENC clears only these).
uint32_t GenericContextsUsed(uint8_t gbTemplate);
// SLTP context of each template: the pixel context typical prediction reuses.
uint32_t GenericSltpContext(uint8_t gbTemplate);
// Number of AT pixels of a template: 4 for GBTEMPLATE 0, else 1.
uint32_t GenericAtCount(uint8_t gbTemplate);
// True when every AT pixel of the template points at a pixel already coded:
// AY < 0, or AY = 0 and AX < 0.
bool GenericAtValid(uint8_t gbTemplate, const int8_t atBytes[8]);
// The template's nominal AT pixels, as a file gives them.
const int8_t* GenericNominalAt(uint8_t gbTemplate);

struct GenericCodingState {
    uint8_t gbTemplate;
    int16_t at[8]; // A1x, A1y, ... A4x, A4y; those beyond atCount are 0
    uint32_t atCount;
    bool nominalAt; // the template's standard AT pixels: the nominal fast path applies
    // Every row on the general per-pixel path, whatever the AT pixels: the
    // plain path the fast ones are compared with (set with nominalAt off).
    bool perPixel;
    uint32_t width, height;
    uint32_t capacity;     // width the row buffers are allocated for
    uint32_t ringRows;     // 3, or 2 for GBTEMPLATE 3
    uint8_t* ring[3];      // column 0 of each padded ring buffer
    int32_t rowSlot[3];    // ring buffer of the current row, row y-1, row y-2
    uint32_t historyCount; // rows kept for AT pixels above the current row
    uint8_t** history;     // history[r % historyCount] holds row r
    uint16_t* inject;      // scratch of the fast paths, capacity + 1 + kInjectPad entries
    uint32_t row;          // next row to code
    uint32_t tpgdon;
    int32_t ltp;
    uint32_t sltpContext;
    const uint8_t* skip; // null, or the skip bitmap: row y at skip + y * skipStride
    size_t skipStride;
};

// The rows one pass of the coder reads, for the current row.
struct GenericRowView {
    uint8_t* current;     // decoded into, or holding the row to encode
    const uint8_t* above; // row y-1 (zeros above the region)
    const uint8_t* above2;
    const uint8_t* atRow[4];
    int32_t atX[4];
    uint16_t* inject;    // scratch: the pixels of the rows above entering each context
    const uint8_t* skip; // the current row of the skip bitmap, or null
};

// Allocates the row buffers for width (FR_NO_MEMORY; what exists is left to
// GenericStateRelease) and sets the template's constants. A template above
// 3 is FR_INVALID_PARAMETER, an AT pixel at or after the coded pixel
// FR_INVALID_FORMAT: such a pixel has no row buffer that holds it.
FilterResult GenericStateSetup(GenericCodingState* state, uint32_t width, uint32_t height,
                               uint8_t gbTemplate, const int8_t atBytes[8], uint32_t tpgdon);
// As GenericStateSetup, with AT x offsets down to -kGenericRowPad (a wider
// offset is FR_INVALID_PARAMETER).
FilterResult GenericStateSetupWide(GenericCodingState* state, uint32_t width, uint32_t height,
                                   uint8_t gbTemplate, const int16_t at[8], uint32_t tpgdon);
// Gives the state a skip bitmap of its width x height pixels (row y at
// skip + y * stride, 1 = skip), or none (null). The bitmap must outlive the
// coding. FR_INVALID_PARAMETER with typical prediction on.
FilterResult GenericStateSetSkip(GenericCodingState* state, const uint8_t* skip, size_t stride);
// Prepares the state for a new bitmap of the given size with the same
// template: rows above it and columns outside it read 0. Grows the buffers
// when the bitmap is wider than they are (FR_NO_MEMORY).
FilterResult GenericStateRestart(GenericCodingState* state, uint32_t width, uint32_t height);
void GenericStateRelease(GenericCodingState* state);

// The buffers the current row reads.
void GenericStateView(const GenericCodingState* state, GenericRowView* view);
// After a row: keep it in the history and advance the ring.
void GenericStateAdvance(GenericCodingState* state);

#endif
