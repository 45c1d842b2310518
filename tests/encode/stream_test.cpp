// The output stream: the 1024-byte buffer, length patches, carries into a
// byte already in the file, and a failed write that every later step
// reports; and the generic region writer's refusals.
#include "TestSupport.h"

#include "base/ByteImage.h"
#include "encode/GenericRegionWriter.h"

namespace {

// Runs the output stream against a real file and reads the file back, so buffering, length patches
// and late corrections are judged by the bytes on disk. A segment goes out as header bytes written
// directly, coded bytes put one at a time through the buffer, a flush, and a patch of the length
// in its header. Write failures come from a byte budget that stays in force until KernelTestReset.
// The last test hands the region writer bad input and expects an empty file.
class StreamTest : public KernelCheckedTest {};

// The last four bytes are the length field: the patched value is read back from offset 7.
const uint8_t kHeader[11] = {0, 0, 0, 7, 0x27, 0, 1, 0x00, 0x00, 0x80, 0xB9};
const uint8_t kDataHeader[5] = {1, 2, 3, 4, 5};

TEST_F(StreamTest, ExactlyOneBufferOfCodedData) {
    TempDir dir;
    std::string path = dir.File("s.bin");
    OutputStream stream;
    ASSERT_EQ(StreamOpen(&stream, path.c_str()), FR_SUCCESS);
    ASSERT_EQ(StreamWriteDirect(kHeader, 11, &stream), FR_SUCCESS);
    ASSERT_EQ(StreamWriteDirect(kDataHeader, 5, &stream), FR_SUCCESS);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(StreamPutByte(&stream, (uint8_t)i), FR_SUCCESS);
    EXPECT_EQ(stream.fill, 0u) << "written out with the 1024th byte";
    // A carry now lands in the file, on the byte written last.
    StreamRewriteLastByte(&stream, 0xEE);
    EXPECT_EQ(stream.fileRewrites, 1u);
    ASSERT_EQ(StreamFlush(&stream), FR_SUCCESS);
    // The 5 adds the data header, which was written directly and is not in the count of coded
    // bytes: 1024 + 5 = 1029 is the length read back below.
    ASSERT_EQ(StreamPatchDataLength(&stream, 5), FR_SUCCESS);
    EXPECT_EQ(stream.segmentBytes, 0u);
    // The next segment follows directly; a carry into its buffered bytes
    // stays in the buffer.
    ASSERT_EQ(StreamWriteDirect(kHeader, 11, &stream), FR_SUCCESS);
    ASSERT_EQ(StreamPutByte(&stream, 0x10), FR_SUCCESS);
    StreamRewriteLastByte(&stream, 0x11);
    ASSERT_EQ(StreamPutByte(&stream, 0x20), FR_SUCCESS);
    EXPECT_EQ(stream.fileRewrites, 1u);
    ASSERT_EQ(StreamFlush(&stream), FR_SUCCESS);
    ASSERT_EQ(StreamPatchDataLength(&stream, 0), FR_SUCCESS);
    ASSERT_EQ(StreamClose(&stream), FR_SUCCESS);

    Bytes file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 11u + 5 + 1024 + 11 + 2);
    EXPECT_EQ(LoadBe32(file.data() + 7), 1029u);
    EXPECT_EQ(file[16], 0);
    EXPECT_EQ(file[16 + 1022], (uint8_t)1022);
    EXPECT_EQ(file[16 + 1023], 0xEE);
    // The second header starts at 11 + 5 + 1024 = 1040 and its data at 1051. A length of 2 shows
    // that the count began again after the first patch.
    EXPECT_EQ(LoadBe32(file.data() + 1040 + 7), 2u);
    EXPECT_EQ(file[1051], 0x11);
    EXPECT_EQ(file[1052], 0x20);
}

TEST_F(StreamTest, AFailedWriteIsReportedByEveryLaterStep) {
    // Budget 0 fails the header, 11 fails the first full buffer at its start and 100 inside it;
    // 1039 lets 11 + 1024 = 1035 bytes through and fails in the second buffer.
    for (int64_t budget : {0, 11, 100, 1039}) {
        SCOPED_TRACE(budget);
        TempDir dir;
        std::string path = dir.File("s.bin");
        OutputStream stream;
        ASSERT_EQ(StreamOpen(&stream, path.c_str()), FR_SUCCESS);
        KernelTestShortWriteAfter(budget);
        FilterResult direct = StreamWriteDirect(kHeader, 11, &stream);
        EXPECT_EQ(direct, budget >= 11 ? FR_SUCCESS : FR_FILE_WRITE);
        FilterResult put = FR_SUCCESS;
        // Far more bytes than the buffer holds: none is stored outside it.
        for (int i = 0; i < 5000; ++i) {
            FilterResult r = StreamPutByte(&stream, (uint8_t)i);
            if (put == FR_SUCCESS) put = r;
        }
        EXPECT_EQ(put, FR_FILE_WRITE);
        StreamRewriteLastByte(&stream, 1);
        EXPECT_EQ(StreamFlush(&stream), FR_FILE_WRITE);
        EXPECT_EQ(StreamFlush(&stream), FR_FILE_WRITE) << "also with nothing left to write";
        EXPECT_EQ(StreamPatchDataLength(&stream, 0), FR_FILE_WRITE);
        EXPECT_EQ(StreamClose(&stream), FR_FILE_WRITE);
        KernelTestReset();
    }
    // A carry whose rewrite in the file fails is reported too.
    TempDir dir;
    std::string path = dir.File("s.bin");
    OutputStream stream;
    ASSERT_EQ(StreamOpen(&stream, path.c_str()), FR_SUCCESS);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(StreamPutByte(&stream, 7), FR_SUCCESS);
    KernelTestShortWriteAfter(0);
    StreamRewriteLastByte(&stream, 8);
    // Writing works again from here and the rewrite returned nothing, so the error below must be
    // one the stream kept.
    KernelTestReset();
    EXPECT_EQ(StreamFlush(&stream), FR_FILE_WRITE);
    EXPECT_EQ(StreamClose(&stream), FR_FILE_WRITE);
}

TEST_F(StreamTest, GenericRegionWriterRefusals) {
    TempDir dir;
    std::string path = dir.File("g.bin");
    ByteImage image;
    ASSERT_EQ(ByteImageAllocate(&image, 3, 2, 1), FR_SUCCESS);
    GenericRegionInput input{};
    input.image = image;
    input.gbTemplate = 1;
    // Offset (0, 0) is the pixel being coded, which a decoder does not have yet.
    const int8_t ahead[8] = {0, 0};
    memcpy(input.atBytes, ahead, 8);
    EXPECT_EQ(WriteGenericRegion(&input, nullptr, 2), FR_NO_MEMORY);
    OutputStream stream;
    ASSERT_EQ(StreamOpen(&stream, path.c_str()), FR_SUCCESS);
    EXPECT_EQ(WriteGenericRegion(&input, &stream, 2), FR_INVALID_PARAMETER);
    // With the offset moved to the pixel on the left, what remains to refuse is the template:
    // JBIG2 numbers them 0 to 3.
    input.gbTemplate = 4;
    input.atBytes[0] = -1;
    EXPECT_EQ(WriteGenericRegion(&input, &stream, 2), FR_INVALID_PARAMETER);
    EXPECT_EQ(WriteGenericRegion(nullptr, &stream, 2), FR_INVALID_PARAMETER);
    EXPECT_EQ(StreamClose(&stream), FR_SUCCESS);
    EXPECT_TRUE(ReadFileBytes(path).empty()) << "nothing written";
    ByteImageRelease(&image);
}

} // namespace
