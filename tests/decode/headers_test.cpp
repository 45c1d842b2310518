// File and segment headers as read, and the builders' bytes and refusals.
#include "TestSupport.h"

#include "decode/FileHeader.h"
#include "decode/SegmentDirectory.h"
#include "decode/SegmentHeader.h"
#include "encode/GenericRegionWriter.h"
#include "encode/SegmentBuilders.h"

namespace {

class HeaderTest : public KernelCheckedTest {
  protected:
    // Writes the bytes (after a 5-byte number-and-flags prefix that the load
    // driver would have read) and reads the rest of the header.
    FilterResult Read(const Bytes& rest, uint32_t number, uint8_t flags, uint32_t* page,
                      uint32_t* length, int64_t* position) {
        std::string path = dir_.File("seg.bin");
        Bytes bytes = rest;
        bytes.resize(bytes.size() + 64, 0xEE); // what follows the header
        WriteFileBytes(path, bytes);
        int32_t file = OpenForReading(path);
        EXPECT_GE(file, 0);
        FilterResult result = ReadSegmentHeader(file, number, flags, page, length);
        *position = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
        KernelFileClose(file);
        return result;
    }
    TempDir dir_;
};

struct ReferredCase {
    const char* name;
    uint32_t segmentNumber;
    Bytes referredField;     // count/retention bytes
    uint32_t skippedNumbers; // bytes of referred-to numbers that follow
};

TEST_F(HeaderTest, ReferredToFieldsAreSkipped) {
    const ReferredCase cases[] = {
        {"none", 3, {0x00}, 0},
        {"short 3, S=1 at 256", 256, {0x60}, 3 * 1},
        {"short 3, S=2 at 257", 257, {0x60}, 3 * 2},
        {"short 3, S=2 at 65536", 65536, {0x60}, 3 * 2},
        {"short 3, S=4 at 65537", 65537, {0x60}, 3 * 4},
        {"short 5", 10, {0xA0}, 5},
        {"short 6 with retention bits", 10, {0xDF}, 6},
        {"long 9: 2 retention bytes", 10, {0xE0, 0x00, 0x00, 0x09, 0xFF, 0xFF}, 9},
        {"long 9 at 70000", 70000, {0xE0, 0x00, 0x00, 0x09, 0x00, 0x00}, 36},
    };
    for (const ReferredCase& c : cases) {
        SCOPED_TRACE(c.name);
        ByteWriter w;
        w.Raw(c.referredField).Raw(Bytes(c.skippedNumbers, 0x11)).U8(7).Be32(1234);
        uint32_t page = 0, length = 0;
        int64_t position = 0;
        ASSERT_EQ(Read(w.bytes, c.segmentNumber, 0x26, &page, &length, &position), FR_SUCCESS);
        EXPECT_EQ(page, 7u);
        EXPECT_EQ(length, 1234u);
        EXPECT_EQ(position, (int64_t)w.bytes.size());
    }
}

TEST_F(HeaderTest, FourBytePageAssociation) {
    ByteWriter w;
    w.U8(0x00).Be32(0x01020304).Be32(0xFFFFFFFF);
    uint32_t page = 0, length = 0;
    int64_t position = 0;
    ASSERT_EQ(Read(w.bytes, 1, 0x40 | 38, &page, &length, &position), FR_SUCCESS);
    EXPECT_EQ(page, 0x01020304u);
    EXPECT_EQ(length, 0xFFFFFFFFu);
}

TEST_F(HeaderTest, ShortHeadersFail) {
    ByteWriter w;
    w.U8(0x00).U8(1).Be32(19);
    for (size_t cut = 0; cut < w.bytes.size(); ++cut) {
        std::string path = dir_.File("cut.bin");
        WriteFileBytes(path, Bytes(w.bytes.begin(), w.bytes.begin() + cut));
        int32_t file = OpenForReading(path);
        uint32_t page = 0, length = 0;
        EXPECT_EQ(ReadSegmentHeader(file, 1, 48, &page, &length), FR_FILE_READ) << cut;
        KernelFileClose(file);
    }
}

TEST_F(HeaderTest, FileHeaderCheck) {
    struct {
        Bytes bytes;
        bool accepted;
    } cases[] = {
        {FileHeaderBytes(0x01, 1), true},  {FileHeaderBytes(0x03, 1), false}, // page count unknown
        {FileHeaderBytes(0x00, 1), false},                                    // random access
        {FileHeaderBytes(0x01, 2), false}, {FileHeaderBytes(0x01, 0), false},
        {FileHeaderBytes(0x05, 1), false},
    };
    for (auto& c : cases) {
        FileHeader header;
        ParseFileHeader(c.bytes.data(), &header);
        EXPECT_EQ(CheckFileHeader(&header), c.accepted);
    }
    Bytes foreign = FileHeaderBytes();
    foreign[3] = '3';
    FileHeader header;
    ParseFileHeader(foreign.data(), &header);
    EXPECT_FALSE(CheckFileHeader(&header));
}

// The writers' one segment header: each field in its format, checked byte
// for byte and read back by the loader's header reader.
TEST_F(HeaderTest, WrittenSegmentHeadersReadBack) {
    struct {
        const char* name;
        uint32_t number;
        uint8_t type;
        std::vector<uint32_t> referred;
        uint32_t page;
        Bytes afterNumber; // flags byte onwards
    } cases[] = {
        {"no referred-to segment", 5, 49, {}, 1, {0x31, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {"one at 256: 1 byte", 256, 6, {255}, 1, {0x06, 0x20, 0xFF, 0x01, 0x00, 0x00, 0x80, 0xB9}},
        {"one at 257: 2 bytes",
         257,
         6,
         {256},
         1,
         {0x06, 0x20, 0x01, 0x00, 0x01, 0x00, 0x00, 0x80, 0xB9}},
        {"two at 65537: 4 bytes each",
         65537,
         6,
         {2, 65536},
         1,
         {0x06, 0x40, 0, 0, 0, 2, 0, 1, 0, 0, 0x01, 0x00, 0x00, 0x80, 0xB9}},
        {"page 256: four-byte association",
         9,
         38,
         {},
         256,
         {0x66, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0xB9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t bytes[kLongestSegmentHeaderSize];
        uint32_t dataLength = c.type == 49 ? 0 : kDataLengthPlaceholder;
        uint32_t size = WriteSegmentHeader(bytes, c.number, c.type, c.referred.data(),
                                           (uint32_t)c.referred.size(), c.page, dataLength);
        ByteWriter want;
        want.Be32(c.number).Raw(c.afterNumber);
        ASSERT_EQ(Bytes(bytes, bytes + size), want.bytes);
        uint32_t page = 0, length = 0;
        int64_t position = 0;
        Bytes rest(bytes + 5, bytes + size);
        ASSERT_EQ(Read(rest, c.number, bytes[4], &page, &length, &position), FR_SUCCESS);
        EXPECT_EQ(page, c.page);
        EXPECT_EQ(length, dataLength);
        EXPECT_EQ(position, (int64_t)rest.size());
    }
}

// Runs a builder and returns its bytes, releasing the buffer.
template <class Build> Bytes Built(Build build, size_t size) {
    uint8_t* out = nullptr;
    EXPECT_EQ(build(&out), FR_SUCCESS);
    Bytes bytes(out, out + size);
    KernelFree(out, __LINE__, L"test");
    return bytes;
}

TEST_F(HeaderTest, BuildersWriteTheFixedSegments) {
    EXPECT_EQ(Built([](uint8_t** o) { return BuildFileHeader(o, 0x01, 1); }, 13),
              FileHeaderBytes(0x01, 1));
    PageRecord page{399, 400, 300, 200, 4, 1, 0, false};
    ByteWriter info;
    info.Raw(SegmentHeaderBytes(1, 0x30, 1, 19)).Raw(PageInfoData(399, 400, 300, 200, 0x5D));
    EXPECT_EQ(Built([&](uint8_t** o) { return BuildPageInfoSegment(o, &page, 1); }, 30),
              info.bytes);
    EXPECT_EQ(Built([](uint8_t** o) { return BuildEndOfPageSegment(o, 5); }, 11),
              SegmentHeaderBytes(5, 0x31, 1, 0));
    EXPECT_EQ(Built([](uint8_t** o) { return BuildEndOfFileSegment(o, 6); }, 11),
              SegmentHeaderBytes(6, 0x33, 1, 0));
}

TEST_F(HeaderTest, GenericRegionHeader) {
    const int8_t nominal0[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    uint8_t* out = nullptr;
    uint32_t dataHeader = 0;
    ASSERT_EQ(BuildGenericRegionHeader(&out, 10, 20, 1, 0, nominal0, &dataHeader, 3, 4, 2),
              FR_SUCCESS);
    EXPECT_EQ(dataHeader, 26u);
    ByteWriter want;
    want.Be32(2).U8(0x27).U8(0).U8(1).Raw({0x00, 0x00, 0x80, 0xB9});
    want.Be32(10).Be32(20).Be32(3).Be32(4).U8(0x02).U8(0x08);
    for (int8_t a : nominal0) want.U8((uint8_t)a);
    EXPECT_EQ(Bytes(out, out + 37), want.bytes);
    KernelFree(out, __LINE__, L"test");

    // Template 1: only A1 is checked and written.
    const int8_t onlyA1[8] = {3, -1, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(BuildGenericRegionHeader(&out, 1, 1, 0, 1, onlyA1, &dataHeader, 0, 0, 2), FR_SUCCESS);
    EXPECT_EQ(dataHeader, 20u);
    EXPECT_EQ(out[28], 0x02);
    EXPECT_EQ(out[29], 3);
    EXPECT_EQ(out[30], 0xFF);
    KernelFree(out, __LINE__, L"test");
}

TEST_F(HeaderTest, BuildersRefuse) {
    const int8_t a4AtOrigin[8] = {3, -1, -3, -1, 2, -2, 0, 0};
    const int8_t ahead[8] = {2, 0};
    const int8_t valid[8] = {-1, 0};
    uint32_t dataHeader = 0;
    struct {
        uint8_t gbTemplate;
        const int8_t* at;
        FilterResult expected;
    } cases[] = {
        {0, a4AtOrigin, FR_INVALID_PARAMETER},
        {2, ahead, FR_INVALID_PARAMETER},
        {4, valid, FR_INVALID_PARAMETER},
        {3, valid, FR_SUCCESS},
    };
    for (auto& c : cases) {
        uint8_t* out = nullptr;
        EXPECT_EQ(BuildGenericRegionHeader(&out, 1, 1, 0, c.gbTemplate, c.at, &dataHeader, 0, 0, 2),
                  c.expected);
        KernelFree(out, __LINE__, L"test");
    }
    EXPECT_EQ(BuildFileHeader(nullptr, 1, 1), FR_INVALID_PARAMETER);
    EXPECT_EQ(BuildEndOfPageSegment(nullptr, 1), FR_INVALID_PARAMETER);
    KernelTestFailAllocation(1);
    uint8_t* out = nullptr;
    EXPECT_EQ(BuildEndOfFileSegment(&out, 1), FR_NO_MEMORY);
    EXPECT_EQ(out, nullptr);
}

} // namespace

namespace {

// The directory's reading of segment headers: referred-to numbers of each
// size and both forms, page associations of both sizes, and growth.
TEST_F(HeaderTest, DirectoryHeadersKeepTheirFields) {
    const struct {
        const char* name;
        uint32_t number;
        uint8_t flags;
        Bytes rest; // after number and flags
        std::vector<uint32_t> referred;
        uint32_t page, length;
    } cases[] = {
        {"none", 3, 38, {0x00, 0x01, 0, 0, 0, 9}, {}, 1, 9},
        {"short 2 at 256", 256, 6, {0x40, 0x05, 0x07, 0x02, 0, 0, 0, 1}, {5, 7}, 2, 1},
        {"short 1 at 257", 257, 6, {0x20, 0x01, 0x02, 0x03, 0, 0, 0, 2}, {0x102}, 3, 2},
        {"short 1 at 65537", 65537, 6, {0x20, 0, 1, 0, 0, 0x04, 0, 0, 0, 3}, {0x10000}, 4, 3},
        {"long 9, four-byte page",
         10,
         0x40 | 6,
         {0xE0, 0, 0, 9, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1, 0, 0, 0, 0, 4},
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         256,
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteWriter w;
        w.Be32(c.number).U8(c.flags).Raw(c.rest);
        std::string path = dir_.File("dir.bin");
        WriteFileBytes(path, w.bytes);
        int32_t file = OpenForReading(path);
        SegmentDirectory directory{};
        bool ended = false;
        uint32_t failed = 0;
        ASSERT_EQ(ReadDirectoryHeader(&directory, file, SOURCE_MAIN, &ended, &failed), FR_SUCCESS);
        ASSERT_EQ(directory.count, 1u);
        const SegmentEntry& e = directory.entries[0];
        EXPECT_EQ(e.number, c.number);
        EXPECT_EQ(SegmentType(&e), c.flags & 0x3F);
        EXPECT_EQ(e.pageAssociation, c.page);
        EXPECT_EQ(e.dataLength, c.length);
        ASSERT_EQ(e.referredCount, c.referred.size());
        for (size_t i = 0; i < c.referred.size(); ++i)
            EXPECT_EQ(directory.referred[e.referredStart + i], c.referred[i]);
        EXPECT_EQ(KernelFileSeek(file, 0, KERNEL_SEEK_CUR), (int32_t)w.bytes.size());
        // The file ends here: the next read finds no header.
        ASSERT_EQ(ReadDirectoryHeader(&directory, file, SOURCE_MAIN, &ended, &failed), FR_SUCCESS);
        EXPECT_TRUE(ended);
        KernelFileClose(file);
        SegmentDirectoryRelease(&directory);
    }
    // Three thousand empty segments: the directory doubles as it grows.
    ByteWriter many;
    for (uint32_t i = 0; i < 3000; ++i) many.Be32(i).U8(62).U8(0).U8(0).Be32(0);
    WriteFileBytes(dir_.File("many.bin"), many.bytes);
    int32_t file = OpenForReading(dir_.File("many.bin"));
    SegmentDirectory directory{};
    bool ended = false;
    uint32_t failed = 0;
    while (!ended) {
        ASSERT_EQ(ReadDirectoryHeader(&directory, file, SOURCE_MAIN, &ended, &failed), FR_SUCCESS);
        if (!ended) {
            SegmentEntry* last = &directory.entries[directory.count - 1];
            ASSERT_EQ(PassSegmentData(&directory, file, last), FR_SUCCESS);
        }
    }
    EXPECT_EQ(directory.count, 3000u);
    EXPECT_EQ(directory.capacity, 4096u);
    KernelFileClose(file);
    SegmentDirectoryRelease(&directory);
}

} // namespace
