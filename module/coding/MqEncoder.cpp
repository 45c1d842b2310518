#include "coding/MqEncoder.h"
#include "coding/MqEncoder_inl.h"
#include "jbg2/Format.h"

static constexpr wchar_t kSourceTag[] = L"module/coding/MqEncoder";

FilterResult MqEncoderAllocate(MqEncoder* encoder, uint32_t contextCount) {
    encoder->contexts = static_cast<uint8_t*>(JBG2_ALLOC(contextCount, 1));
    if (encoder->contexts == nullptr) return FR_NO_MEMORY;
    encoder->contextCount = contextCount;
    return FR_SUCCESS;
}

void MqEncoderRelease(MqEncoder* encoder) {
    if (encoder->contexts != nullptr) JBG2_FREE(encoder->contexts);
    encoder->contexts = nullptr;
}

void MqEncoderInit(MqEncoder* encoder, uint32_t contextCount) {
    KernelFill(encoder->contexts, 0, contextCount);
    encoder->C = 0;
    encoder->A = 0x8000;
    encoder->CT = 12;
    encoder->B = 0;
}

void MqByteOut(MqEncoder* encoder, uint32_t& C, uint32_t& CT, OutputStream* stream) {
    if (encoder->B == 0xFF) {
        // Bit stuffing: the byte after 0xFF carries only 7 bits.
        encoder->B = (C >> 20) & 0xFF;
        StreamPutByte(stream, (uint8_t)encoder->B);
        C &= 0xFFFFF;
        CT = 7;
        return;
    }
    if (C < 0x8000000) {
        encoder->B = (C >> 19) & 0xFF;
        StreamPutByte(stream, (uint8_t)encoder->B);
        C &= 0x7FFFF;
        CT = 8;
        return;
    }
    // Carry into the byte handed over last.
    encoder->B += 1;
    StreamRewriteLastByte(stream, (uint8_t)encoder->B);
    if (encoder->B == 0xFF) {
        C &= 0x7FFFFFF;
        encoder->B = (C >> 20) & 0xFF;
        StreamPutByte(stream, (uint8_t)encoder->B);
        C &= 0xFFFFF;
        CT = 7;
    } else {
        encoder->B = (C >> 19) & 0xFF;
        StreamPutByte(stream, (uint8_t)encoder->B);
        C &= 0x7FFFF;
        CT = 8;
    }
}

void MqEncode(MqEncoder* encoder, uint32_t context, uint32_t decision, OutputStream* stream) {
    uint32_t A = encoder->A, C = encoder->C, CT = encoder->CT;
    MqEncodeStep(encoder, encoder->contexts + context, decision, A, C, CT, stream);
    encoder->A = A;
    encoder->C = C;
    encoder->CT = CT;
}

void MqEncoderFlush(MqEncoder* encoder, OutputStream* stream) {
    uint32_t C = encoder->C, CT = encoder->CT;
    // SETBITS: as many 1-bits as the interval allows.
    uint32_t tempC = C + encoder->A;
    C |= 0xFFFF;
    if (C >= tempC) C -= 0x8000;
    C <<= CT;
    MqByteOut(encoder, C, CT, stream);
    C <<= CT;
    MqByteOut(encoder, C, CT, stream);
    encoder->C = C;
    encoder->CT = CT;
}

FilterResult MqEncoderPutMarker(MqEncoder* encoder, OutputStream* stream) {
    // A last byte of 0xFF already is the marker's first byte.
    if (encoder->B != kEndMarker[0]) {
        FilterResult result = StreamPutByte(stream, kEndMarker[0]);
        if (result != FR_SUCCESS) return result;
    }
    return StreamPutByte(stream, kEndMarker[1]);
}
