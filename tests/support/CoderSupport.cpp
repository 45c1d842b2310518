#include "CoderSupport.h"

Bytes EncodeToBytes(uint32_t contextCount,
                    const std::function<void(MqEncoder*, OutputStream*)>& body, bool endMarker) {
    TempDir dir;
    std::string path = dir.File("coded.bin");
    OutputStream stream;
    EXPECT_EQ(StreamOpen(&stream, path.c_str()), FR_SUCCESS);
    MqEncoder encoder{};
    EXPECT_EQ(MqEncoderAllocate(&encoder, contextCount), FR_SUCCESS);
    MqEncoderInit(&encoder, contextCount);
    body(&encoder, &stream);
    MqEncoderFlush(&encoder, &stream);
    if (endMarker) {
        EXPECT_EQ(MqEncoderPutMarker(&encoder, &stream), FR_SUCCESS);
    }
    MqEncoderRelease(&encoder);
    EXPECT_EQ(StreamClose(&stream), FR_SUCCESS);
    return ReadFileBytes(path);
}

BytesDecoder::BytesDecoder(const Bytes& bytes, uint32_t contextCount) {
    std::string path = dir_.File("coded.bin");
    WriteFileBytes(path, bytes);
    file = OpenForReading(path);
    EXPECT_GE(file, 0);
    EXPECT_EQ(MqDecoderAllocate(&decoder, contextCount), FR_SUCCESS);
    EXPECT_EQ(MqDecoderInit(&decoder, contextCount, file), FR_SUCCESS);
}

BytesDecoder::~BytesDecoder() {
    MqDecoderRelease(&decoder);
    if (file >= 0) KernelFileClose(file);
}
