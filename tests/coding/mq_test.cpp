// The MQ decoder and encoder: the published test sequence, carries across
// the stream buffer, markers and the end of the coded data.
#include "CoderSupport.h"

#include "coding/MqDecoder_inl.h"

#include <random>

namespace {

const Bytes kSequence = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                         0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                         0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
const Bytes kCoded = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                      0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                      0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};

int SequenceBit(size_t i) {
    return kSequence[i / 8] >> (7 - i % 8) & 1;
}

class MqTest : public KernelCheckedTest {};

TEST_F(MqTest, EncodesThePublishedSequence) {
    Bytes coded = EncodeToBytes(1, [](MqEncoder* encoder, OutputStream* stream) {
        for (size_t i = 0; i < 256; ++i) MqEncode(encoder, 0, SequenceBit(i), stream);
    });
    EXPECT_EQ(coded, kCoded);
}

TEST_F(MqTest, DecodesThePublishedSequence) {
    Bytes withTrailer = kCoded;
    withTrailer.insert(withTrailer.end(), {0x12, 0x34, 0x56});
    BytesDecoder d(withTrailer, 1);
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(d.Decode(0), SequenceBit(i)) << "decision " << i;
    EXPECT_LE(d.decoder.bytesRead, 30u) << "nothing read past the 0xFF 0xAC ending";
    EXPECT_EQ(d.decoder.B, 0xFFu);
    EXPECT_LT(d.decoder.windowPos, d.decoder.windowEnd) << "the marker byte stays in the window";
}

TEST_F(MqTest, MarkerBytesAfterFF) {
    // 0xFF 0x8F is data: the second byte is taken. 0xFF 0x90 is a marker.
    BytesDecoder data({0xFF, 0x8F, 0x00, 0x00}, 1);
    ASSERT_GE(data.Decode(0), 0);
    EXPECT_EQ(data.decoder.bytesRead, 2u);
    EXPECT_EQ(data.decoder.B, 0x8Fu);
    BytesDecoder marker({0xFF, 0x90, 0x00, 0x00}, 1);
    ASSERT_GE(marker.Decode(0), 0);
    EXPECT_EQ(marker.decoder.bytesRead, 2u);
    EXPECT_EQ(marker.decoder.B, 0xFFu);
    EXPECT_LT(marker.decoder.windowPos, marker.decoder.windowEnd);
    for (int i = 0; i < 1000; ++i) ASSERT_GE(marker.Decode(0), 0);
    EXPECT_EQ(marker.decoder.bytesRead, 2u) << "never read past a marker";
}

TEST_F(MqTest, FirstByteZeroAndFreshContexts) {
    BytesDecoder d({0x00, 0x00, 0x00, 0x00}, 4);
    EXPECT_EQ(d.decoder.primingPending, 2);
    EXPECT_EQ(d.decoder.A, 0x8000u);
    EXPECT_EQ(d.Decode(3), 0) << "a zero code value in a fresh context is the MPS 0";
    EXPECT_EQ(d.decoder.primingPending, 0);
}

TEST_F(MqTest, DataThatEndsEarlyFailsAndNeverLoops) {
    BytesDecoder d({0x84, 0xC7, 0x3B}, 1);
    int32_t result = 0;
    int calls = 0;
    while (calls < 10000 && (result == 0 || result == 1)) {
        result = d.Decode(0);
        ++calls;
    }
    EXPECT_EQ(result, FR_FILE_READ);
    BytesDecoder empty({}, 1);
    EXPECT_EQ(empty.Decode(0), FR_FILE_READ);
}

TEST_F(MqTest, DataLimitActsAsAMarker) {
    // The coded data without its end marker, followed by unrelated bytes: with
    // the segment's length known, the decoder never takes those bytes.
    Bytes coded(kCoded.begin(), kCoded.end() - 2);
    Bytes file = coded;
    file.insert(file.end(), {0x00, 0x00, 0x00, 0x02, 0x31, 0x00, 0x01, 0x00});
    BytesDecoder d(file, 1);
    MqDecoderSetDataLimit(&d.decoder, (uint32_t)coded.size());
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(d.Decode(0), SequenceBit(i)) << "decision " << i;
    EXPECT_LE(d.decoder.bytesRead, coded.size());
}

// Within a known length the decoder reads ahead into its window: never
// past the length, and a file shorter than the length decodes the same
// decisions as far as it goes, then fails without looping.
TEST_F(MqTest, ReadingAheadStaysInsideTheDataAndItsFile) {
    Bytes coded(kCoded.begin(), kCoded.end() - 2);
    for (size_t limit : {(size_t)1, (size_t)5, coded.size()}) {
        Bytes file(coded.begin(), coded.begin() + (long)limit);
        file.insert(file.end(), {0x12, 0x34});
        BytesDecoder d(file, 1);
        MqDecoderSetDataLimit(&d.decoder, (uint32_t)limit);
        for (size_t i = 0; i < 256; ++i) ASSERT_GE(d.Decode(0), 0);
        EXPECT_EQ(d.decoder.bytesRead, limit) << "limit " << limit;
    }
    Bytes truncated(coded.begin(), coded.begin() + 12);
    BytesDecoder d(truncated, 1);
    MqDecoderSetDataLimit(&d.decoder, (uint32_t)coded.size());
    size_t i = 0;
    int32_t result = 0;
    for (; i < 100000 && result >= 0; ++i) {
        result = d.Decode(0);
        if (result >= 0 && i < 64) {
            ASSERT_EQ(result, SequenceBit(i)) << "decision " << i;
        }
    }
    EXPECT_EQ(result, FR_FILE_READ);
    EXPECT_EQ(d.decoder.bytesRead, truncated.size());
}

TEST_F(MqTest, StateIndexAbove46IsRefused) {
    BytesDecoder d(kCoded, 2);
    d.decoder.contexts[1] = 47;
    EXPECT_EQ(d.Decode(1), FR_INVALID_PARAMETER);
}

// Random decisions in a few skewed contexts, coded and decoded back.
std::vector<int> RandomDecisions(uint32_t seed, size_t count, std::vector<uint32_t>* contexts) {
    std::mt19937 random(seed);
    std::vector<int> decisions(count);
    contexts->resize(count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t cx = random() % 8;
        (*contexts)[i] = cx;
        decisions[i] = (random() % 100) < (cx * 12 + 2) ? 1 : 0;
    }
    return decisions;
}

TEST_F(MqTest, RoundTripsWithCarriesIntoTheWrittenFile) {
    uint32_t rewrites = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::vector<uint32_t> contexts;
        std::vector<int> decisions = RandomDecisions(seed, 60000, &contexts);
        uint32_t seen = 0;
        Bytes coded = EncodeToBytes(8, [&](MqEncoder* encoder, OutputStream* stream) {
            for (size_t i = 0; i < decisions.size(); ++i)
                MqEncode(encoder, contexts[i], decisions[i], stream);
            seen = stream->fileRewrites;
        });
        rewrites += seen;
        BytesDecoder d(coded, 8);
        for (size_t i = 0; i < decisions.size(); ++i)
            ASSERT_EQ(d.Decode(contexts[i]), decisions[i]) << "seed " << seed << " decision " << i;
    }
    EXPECT_GT(rewrites, 0u) << "some carry reached a byte already written to the file";
}

TEST_F(MqTest, LongRunsWithAndWithoutMarker) {
    for (int decision : {0, 1}) {
        for (bool marker : {true, false}) {
            Bytes coded = EncodeToBytes(
                1,
                [&](MqEncoder* encoder, OutputStream* stream) {
                    for (int i = 0; i < 100000; ++i) MqEncode(encoder, 0, decision, stream);
                },
                marker);
            if (marker) {
                ASSERT_GE(coded.size(), 2u);
                EXPECT_EQ(coded[coded.size() - 1], 0xAC);
                EXPECT_EQ(coded[coded.size() - 2], 0xFF);
            }
            // Whatever follows the data in the file, the limit keeps it out.
            Bytes file = coded;
            file.insert(file.end(), {0x00, 0x12, 0xFF, 0x7F});
            BytesDecoder d(file, 1);
            MqDecoderSetDataLimit(&d.decoder, (uint32_t)coded.size());
            for (int i = 0; i < 100000; ++i) ASSERT_EQ(d.Decode(0), decision) << i;
        }
    }
}

TEST_F(MqTest, InlineStepMatchesTheCall) {
    std::vector<uint32_t> contexts;
    std::vector<int> decisions = RandomDecisions(99, 20000, &contexts);
    Bytes coded = EncodeToBytes(8, [&](MqEncoder* encoder, OutputStream* stream) {
        for (size_t i = 0; i < decisions.size(); ++i)
            MqEncode(encoder, contexts[i], decisions[i], stream);
    });
    BytesDecoder d(coded, 8);
    ASSERT_EQ(MqDecoderPrime(&d.decoder, d.file), FR_SUCCESS);
    uint32_t A = MqScaledA(d.decoder.A), C = d.decoder.C, CT = d.decoder.CT;
    for (size_t i = 0; i < decisions.size(); ++i) {
        ASSERT_EQ(MqDecodeStep(&d.decoder, d.decoder.contexts + contexts[i], A, C, CT, d.file),
                  decisions[i]);
    }
}

// Encodes random decisions and watches each step: a carry that turns the
// byte before into 0xFF must make the next byte a stuffed 7-bit byte.
TEST_F(MqTest, CarryThatMakesFFStuffsTheNextByte) {
    int found = 0;
    for (uint32_t seed = 1; seed <= 400 && found < 3; ++seed) {
        std::vector<uint32_t> contexts;
        std::vector<int> decisions = RandomDecisions(seed, 3000, &contexts);
        bool seen = false;
        Bytes coded = EncodeToBytes(8, [&](MqEncoder* encoder, OutputStream* stream) {
            for (size_t i = 0; i < decisions.size(); ++i) {
                uint32_t fill = stream->fill;
                uint8_t last = fill > 0 ? stream->buffer[fill - 1] : 0;
                MqEncode(encoder, contexts[i], decisions[i], stream);
                if (fill == 0 || stream->fill <= fill) continue;
                uint8_t now = stream->buffer[fill - 1];
                if (now != last && now == 0xFF) {
                    EXPECT_EQ(last, 0xFE) << "a carry adds one";
                    EXPECT_LT(stream->buffer[fill], 0x80) << "the byte after 0xFF has 7 bits";
                    seen = true;
                }
            }
        });
        if (!seen) continue;
        ++found;
        BytesDecoder d(coded, 8);
        for (size_t i = 0; i < decisions.size(); ++i)
            ASSERT_EQ(d.Decode(contexts[i]), decisions[i]) << "seed " << seed << " decision " << i;
    }
    EXPECT_GT(found, 0) << "no carry into a byte that became 0xFF";
}

// Whatever the data, no 0xFF is followed by a byte above 0x8F (a marker
// code) before the end marker.
TEST_F(MqTest, CodedDataHoldsNoMarkerCode) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::vector<uint32_t> contexts;
        std::vector<int> decisions = RandomDecisions(seed + 1000, 20000, &contexts);
        Bytes coded = EncodeToBytes(8, [&](MqEncoder* encoder, OutputStream* stream) {
            for (size_t i = 0; i < decisions.size(); ++i)
                MqEncode(encoder, contexts[i], decisions[i], stream);
        });
        ASSERT_GE(coded.size(), 2u);
        for (size_t i = 0; i + 2 < coded.size(); ++i)
            ASSERT_FALSE(coded[i] == 0xFF && coded[i + 1] > 0x8F) << "seed " << seed << " at " << i;
    }
}

// When the last FLUSH byte is 0xFF, the end marker adds only 0xAC.
TEST_F(MqTest, EndMarkerAfterAFlushByteOfFF) {
    int found = 0;
    for (uint32_t seed = 1; seed <= 400 && found < 3; ++seed) {
        std::vector<uint32_t> contexts;
        std::vector<int> decisions = RandomDecisions(seed + 5000, 200 + seed, &contexts);
        TempDir dir;
        std::string path = dir.File("coded.bin");
        OutputStream stream;
        ASSERT_EQ(StreamOpen(&stream, path.c_str()), FR_SUCCESS);
        MqEncoder encoder{};
        ASSERT_EQ(MqEncoderAllocate(&encoder, 8), FR_SUCCESS);
        MqEncoderInit(&encoder, 8);
        for (size_t i = 0; i < decisions.size(); ++i)
            MqEncode(&encoder, contexts[i], decisions[i], &stream);
        MqEncoderFlush(&encoder, &stream);
        uint32_t lastByte = encoder.B, flushedBytes = stream.segmentBytes;
        EXPECT_EQ(MqEncoderPutMarker(&encoder, &stream), FR_SUCCESS);
        MqEncoderRelease(&encoder);
        ASSERT_EQ(StreamClose(&stream), FR_SUCCESS);
        if (lastByte != 0xFF) continue;
        ++found;
        Bytes coded = ReadFileBytes(path);
        ASSERT_EQ(coded.size(), flushedBytes + 1u) << "one marker byte added";
        EXPECT_EQ(coded[coded.size() - 2], 0xFF);
        EXPECT_EQ(coded.back(), 0xAC);
        coded.insert(coded.end(), {0x00, 0x00, 0x00, 0x03});
        BytesDecoder d(coded, 8);
        for (size_t i = 0; i < decisions.size(); ++i)
            ASSERT_EQ(d.Decode(contexts[i]), decisions[i]) << "seed " << seed << " decision " << i;
    }
    EXPECT_GT(found, 0) << "no data whose last FLUSH byte is 0xFF";
}

} // namespace
