#include "coding/GenericEncoder.h"
#include "base/StopRequest.h"
#include "coding/GenericRowLoop_inl.h"
#include "coding/MqEncoder_inl.h"

#include <string.h>

namespace {

// Encodes pixels with the MQ registers in locals.
struct MqPixelEncoder {
    static constexpr bool kStoresPixels = false;
    MqEncoder* encoder;
    OutputStream* stream;
    uint8_t* contexts;
    uint32_t A, C, CT;

    inline void Decide(uint32_t context, uint32_t decision) {
        MqEncodeStep(encoder, contexts + context, decision, A, C, CT, stream);
    }
    inline int32_t Code(uint32_t context, uint8_t* pixel) {
        uint32_t bit = *pixel;
        Decide(context, bit);
        return (int32_t)bit;
    }
    // White runs need context 0's MPS to be white.
    inline uint32_t ZeroRoom() const {
        return contexts[0] < 0x80 ? MqEncodeMpsRoom(contexts, A) : 0;
    }
    inline uint32_t CodeZeros(uint8_t* pixels, uint32_t run) {
        uint32_t white = ZeroPixels(pixels, run);
        return white == 0 ? 0 : MqEncodeMpsRun(contexts, white, A, C);
    }
};

} // namespace

// The row loop of both entry points: fill(y, current) puts row y's pixels
// (0 or 1) into the ring's current row and returns FR_SUCCESS to go on.
template <class Fill>
static FilterResult EncodeRowsWith(GenericCodingState* state, MqEncoder* encoder,
                                   OutputStream* stream, Fill fill) {
    MqPixelEncoder coder{encoder, stream, encoder->contexts, encoder->A, encoder->C, encoder->CT};
    GenericRowView view;
    uint32_t width = state->width;
    FilterResult result = FR_SUCCESS;
    for (uint32_t y = 0; y < state->height; ++y) {
        if (StopRequested()) break; // the operation reports the stop
        GenericStateView(state, &view);
        result = fill(y, view.current);
        if (result != FR_SUCCESS) break;
        bool typical = false;
        if (state->tpgdon) {
            typical = memcmp(view.current, view.above, width) == 0;
            coder.Decide(state->sltpContext, (uint32_t)typical ^ (uint32_t)state->ltp);
            state->ltp = typical;
        }
        if (!typical) CodeGenericRowFor(*state, coder, view);
        GenericStateAdvance(state);
    }
    encoder->A = coder.A;
    encoder->C = coder.C;
    encoder->CT = coder.CT;
    return result;
}

void GenericEncodeRows(GenericCodingState* state, MqEncoder* encoder, OutputStream* stream,
                       const uint8_t* source, size_t stride) {
    uint32_t width = state->width;
    EncodeRowsWith(state, encoder, stream, [=](uint32_t y, uint8_t* __restrict current) {
        const uint8_t* __restrict row = source + (size_t)y * stride;
        for (uint32_t x = 0; x < width; ++x) current[x] = row[x] != 0;
        return (FilterResult)FR_SUCCESS;
    });
}

FilterResult GenericEncodeFedRows(GenericCodingState* state, MqEncoder* encoder,
                                  OutputStream* stream, const GenericRowFeed& feed) {
    return EncodeRowsWith(state, encoder, stream, [&feed](uint32_t y, uint8_t* current) {
        return feed.fill(feed.context, y, current);
    });
}
