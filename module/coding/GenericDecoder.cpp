#include "coding/GenericDecoder.h"
#include "base/StopRequest.h"
#include "coding/GenericRowLoop_inl.h"
#include "coding/MqDecoder_inl.h"

#include <string.h>

namespace {

// Decodes pixels with the MQ registers in locals.
struct MqPixelDecoder {
    static constexpr bool kStoresPixels = true;
    MqDecoder* decoder;
    int32_t file;
    uint8_t* contexts;
    uint32_t scaledA, C, CT;

    inline int32_t Decide(uint32_t context) {
        return MqDecodeStep(decoder, contexts + context, scaledA, C, CT, file);
    }
    inline int32_t Code(uint32_t context, uint8_t*) { return Decide(context); }
    // White runs need context 0's MPS to be white.
    inline uint32_t ZeroRoom() const {
        return contexts[0] < 0x80 ? MqDecodeMpsRoom(contexts, scaledA, C) : 0;
    }
    inline uint32_t CodeZeros(uint8_t* pixels, uint32_t run) {
        uint32_t coded = MqDecodeMpsRun(contexts, run, scaledA, C);
        memset(pixels, 0, coded);
        return coded;
    }
};

} // namespace

FilterResult GenericDecoderSetup(GenericRegionDecoder* generic, MqDecoder* decoder, uint32_t width,
                                 uint32_t height, uint8_t gbTemplate, const int8_t atBytes[8],
                                 uint32_t tpgdon, uint32_t contextCount) {
    generic->decoder = decoder;
    FilterResult result = MqDecoderAllocate(decoder, contextCount);
    if (result != FR_SUCCESS) return result;
    return GenericStateSetup(&generic->state, width, height, gbTemplate, atBytes, tpgdon);
}

// The row loop; deliver(y, row) receives each decoded row.
template <class Deliver>
static FilterResult DecodeRows(GenericRegionDecoder* generic, int32_t file, Deliver&& deliver) {
    MqDecoder* decoder = generic->decoder;
    GenericCodingState& state = generic->state;
    if (decoder->primingPending != 0) {
        FilterResult primed = MqDecoderPrime(decoder, file);
        if (primed != FR_SUCCESS) return primed;
    }
    MqPixelDecoder coder{decoder,    file,       decoder->contexts, MqScaledA(decoder->A),
                         decoder->C, decoder->CT};
    FilterResult result = FR_SUCCESS;
    GenericRowView view;
    for (uint32_t y = 0; y < state.height; ++y) {
        if ((result = UnlessStopped(result)) != FR_SUCCESS) break;
        GenericStateView(&state, &view);
        if (state.tpgdon) {
            int32_t sltp = coder.Decide(state.sltpContext);
            if (sltp < 0) {
                result = sltp;
                break;
            }
            state.ltp ^= sltp;
        }
        if (state.tpgdon && state.ltp) {
            // A typical row repeats the row above.
            KernelCopy(view.current, view.above, state.width);
        } else {
            int32_t coded = CodeGenericRowFor(state, coder, view);
            if (coded < 0) {
                result = coded;
                break;
            }
        }
        deliver(y, view.current);
        GenericStateAdvance(&state);
    }
    decoder->A = MqUnscaledA(coder.scaledA);
    decoder->C = coder.C;
    decoder->CT = coder.CT;
    return result;
}

FilterResult GenericDecodeRows(GenericRegionDecoder* generic, uint8_t* destination, size_t stride,
                               int32_t file) {
    uint32_t width = generic->state.width;
    return DecodeRows(generic, file, [&](uint32_t y, const uint8_t* row) {
        KernelCopy(destination + (size_t)y * stride, row, width);
    });
}

FilterResult GenericDecodeRowsToSink(GenericRegionDecoder* generic, const GenericRowSink* sink,
                                     int32_t file) {
    uint32_t width = generic->state.width;
    return DecodeRows(generic, file, [&](uint32_t y, const uint8_t* row) {
        sink->deliver(sink->context, y, row, width);
    });
}

FilterResult GenericDecoderRestart(GenericRegionDecoder* generic, uint32_t width, uint32_t height) {
    return GenericStateRestart(&generic->state, width, height);
}

void GenericDecoderRelease(GenericRegionDecoder* generic) {
    if (generic == nullptr) return;
    if (generic->decoder != nullptr) MqDecoderRelease(generic->decoder);
    GenericStateRelease(&generic->state);
}
