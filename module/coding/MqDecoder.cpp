#include "coding/MqDecoder.h"
#include "coding/MqDecoder_inl.h"
#include "jbg2/Format.h"

static constexpr wchar_t kSourceTag[] = L"module/coding/MqDecoder";

FilterResult MqDecoderAllocate(MqDecoder* decoder, uint32_t contextCount) {
    decoder->contexts = static_cast<uint8_t*>(JBG2_ALLOC(contextCount, 1));
    if (decoder->contexts == nullptr) return FR_NO_MEMORY;
    decoder->contextCount = contextCount;
    decoder->window = static_cast<uint8_t*>(JBG2_ALLOC_UNCLEARED(kMqWindowBytes, 1));
    if (decoder->window == nullptr) return FR_NO_MEMORY;
    decoder->windowPos = decoder->window;
    decoder->windowEnd = decoder->window;
    return FR_SUCCESS;
}

void MqDecoderSetDataLimit(MqDecoder* decoder, uint32_t dataLength) {
    decoder->hasDataLimit = dataLength != kUnknownDataLength;
    decoder->dataLimit = dataLength;
}

FilterResult MqDecoderRefill(MqDecoder* decoder, int32_t file) {
    // Without a data limit nothing past the byte needed is read: the bytes
    // after the coded data belong to whoever reads on.
    uint32_t wanted = 1;
    if (decoder->hasDataLimit) {
        if (decoder->bytesRead >= decoder->dataLimit) return FR_SUCCESS;
        uint32_t left = decoder->dataLimit - decoder->bytesRead;
        wanted = left < kMqWindowBytes ? left : kMqWindowBytes;
    }
    int32_t got = KernelFileRead(file, decoder->window, wanted);
    if (got <= 0) return FR_FILE_READ;
    decoder->windowPos = decoder->window;
    decoder->windowEnd = decoder->window + got;
    decoder->bytesRead += (uint32_t)got;
    return FR_SUCCESS;
}

FilterResult MqDecoderInit(MqDecoder* decoder, uint32_t contextCount, int32_t file) {
    KernelFill(decoder->contexts, 0, contextCount);
    decoder->C = 0;
    decoder->A = 0x8000;
    decoder->CT = 0;
    decoder->B = 0;
    decoder->primingPending = 2;
    decoder->fillBytes = 0;
    decoder->windowPos = decoder->window;
    decoder->windowEnd = decoder->window;
    if (decoder->hasDataLimit && decoder->bytesRead >= decoder->dataLimit) return FR_SUCCESS;
    int32_t got = KernelFileRead(file, decoder->window, 1);
    // Within a segment of known length the file must hold its data.
    if (got < 0 || (got == 0 && decoder->hasDataLimit)) return FR_FILE_READ;
    decoder->windowEnd = decoder->window + got;
    decoder->bytesRead += (uint32_t)got;
    return FR_SUCCESS;
}

FilterResult MqDecoderPrime(MqDecoder* decoder, int32_t file) {
    if (decoder->primingPending == 2) {
        if (decoder->windowPos >= decoder->windowEnd) {
            FilterResult result = MqDecoderRefill(decoder, file);
            if (result != FR_SUCCESS) return result;
        }
        uint32_t first = 0xFF; // nothing left in the segment's data: 1-bits
        if (decoder->windowPos < decoder->windowEnd)
            first = *decoder->windowPos++;
        else
            decoder->fillBytes++;
        decoder->B = first;
        decoder->C += first << 16;
        decoder->primingPending = 1;
    }
    if (decoder->primingPending == 1) {
        if (decoder->CT == 0 && !MqByteIn(decoder, decoder->C, decoder->CT, file))
            return FR_FILE_READ;
        decoder->C <<= 7;
        decoder->CT -= 7;
        decoder->primingPending = 0;
    }
    return FR_SUCCESS;
}

int32_t MqDecode(MqDecoder* decoder, uint32_t context, int32_t file) {
    if (decoder->primingPending != 0) {
        FilterResult primed = MqDecoderPrime(decoder, file);
        if (primed != FR_SUCCESS) return primed;
    }
    uint32_t A = MqScaledA(decoder->A), C = decoder->C, CT = decoder->CT;
    int32_t decision = MqDecodeStep(decoder, decoder->contexts + context, A, C, CT, file);
    decoder->A = MqUnscaledA(A);
    decoder->C = C;
    decoder->CT = CT;
    return decision;
}

void MqDecoderRelease(MqDecoder* decoder) {
    if (decoder->contexts != nullptr) JBG2_FREE(decoder->contexts);
    if (decoder->window != nullptr) JBG2_FREE(decoder->window);
    decoder->contexts = nullptr;
    decoder->window = nullptr;
    decoder->windowPos = nullptr;
    decoder->windowEnd = nullptr;
}
