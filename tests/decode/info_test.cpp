// fltInfo and fltGetDimension through the module's exported operations.
#include "TestSupport.h"

#include <cstring>

namespace {

class InfoTest : public KernelCheckedTest {
  protected:
    // Calls fltInfo on the bytes; the record starts filled with 0xCC.
    int32_t Info(const Bytes& bytes, FileInfo* info) {
        std::string path = dir_.File("f.jb2");
        WriteFileBytes(path, bytes);
        int32_t file = OpenForReading(path);
        EXPECT_GE(file, 0);
        memset(info, 0xCC, sizeof *info);
        InfoRequest request{};
        request.fileHandle = file;
        request.fileInfo = info;
        int32_t result = Module().info(&request);
        KernelFileClose(file);
        return result;
    }
    TempDir dir_;
};

Bytes PageFile(uint32_t width, uint32_t height, uint8_t firstType = 0x30, uint16_t striping = 0,
               uint32_t xRes = 300, uint32_t yRes = 300) {
    ByteWriter w;
    w.Raw(FileHeaderBytes()).Raw(SegmentHeaderBytes(0, firstType, 1, 19));
    w.Raw(PageInfoData(width, height, xRes, yRes, 0, striping));
    return w.bytes;
}

TEST_F(InfoTest, ReportsThePage) {
    FileInfo info;
    ASSERT_EQ(Info(PageFile(399, 400, 0x30, 0, 72, 0), &info), 1);
    EXPECT_EQ(info.formatCode, 183u);
    EXPECT_EQ(info.width, 399u);
    EXPECT_EQ(info.height, 400u);
    EXPECT_EQ(info.bitsPerPixel, 1u);
    EXPECT_EQ(info.imageSize, 52u * 400u);
    EXPECT_EQ(info.xResolution, 72u);
    EXPECT_EQ(info.yResolution, 0u) << "resolution copied as stored, 0 included";
    EXPECT_EQ(info.countField, 1u);
    EXPECT_EQ(info.flags, 0xCCCCCCCCu | 0x40u) << "bit 0x40 set, the rest kept";
    EXPECT_EQ(std::u16string(info.formatName), u"JBIG2");
    EXPECT_EQ(info.reserved1[0], 0xCC) << "fields not written stay untouched";
}

TEST_F(InfoTest, ImageSizeRoundsRowsToFourBytes) {
    const struct {
        uint32_t width, height, size;
    } cases[] = {{1, 10, 40}, {32, 10, 40}, {33, 10, 80}, {0, 5, 0}, {64, 0, 0}};
    for (const auto& c : cases) {
        FileInfo info;
        ASSERT_EQ(Info(PageFile(c.width, c.height), &info), 1);
        EXPECT_EQ(info.imageSize, c.size) << c.width << "x" << c.height;
    }
}

TEST_F(InfoTest, RefusesWhatItCannotDescribe) {
    Bytes foreign = PageFile(8, 8);
    foreign[0] = 'P';
    Bytes reservedFlags = PageFile(8, 8);
    reservedFlags[8] = 0x11;
    Bytes full = PageFile(8, 8);
    ByteWriter noPage;
    noPage.Raw(FileHeaderBytes()).Raw(SegmentHeaderBytes(0, 0x00, 0, 0));
    noPage.Raw(SegmentHeaderBytes(1, 0x33, 0, 0));
    const struct {
        const char* name;
        Bytes bytes;
        int32_t expected;
    } cases[] = {
        {"empty file", {}, -7},
        {"short file header", Bytes(full.begin(), full.begin() + 12), -7},
        {"short page information", Bytes(full.begin(), full.end() - 1), -7},
        {"foreign file", foreign, -9},
        {"reserved header flags", reservedFlags, -9},
        {"no page information", noPage.bytes, -9},
        {"striped page", PageFile(8, 8, 0x30, 0x8100), -16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileInfo info;
        EXPECT_EQ(Info(c.bytes, &info), c.expected);
        EXPECT_EQ(info.formatCode, 0xCCCCCCCCu) << "record untouched";
        EXPECT_EQ(info.width, 0xCCCCCCCCu);
    }
}

// Page 1 of a file of any organisation and page count, and behind other
// segments, is found as a load of page 1 finds it.
TEST_F(InfoTest, DescribesPageOneOfEveryOrganisation) {
    Bytes page = PageInfoData(21, 13, 96, 72);
    ByteWriter twoPages, unknownCount, noCount, randomAccess, behindDictionary;
    twoPages.Raw(FileHeaderBytes(0x01, 2)).Raw(SegmentHeaderBytes(0, 0x30, 1, 19)).Raw(page);
    twoPages.Raw(SegmentHeaderBytes(1, 0x31, 1, 0));
    twoPages.Raw(SegmentHeaderBytes(2, 0x30, 2, 19)).Raw(PageInfoData(5, 5));
    unknownCount.Raw({0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x03});
    unknownCount.Raw(SegmentHeaderBytes(0, 0x30, 1, 19)).Raw(page);
    noCount.Raw(FileHeaderBytes(0x01, 0)).Raw(SegmentHeaderBytes(0, 0x30, 1, 19)).Raw(page);
    randomAccess.Raw(FileHeaderBytes(0x00, 1)).Raw(SegmentHeaderBytes(0, 0x30, 1, 19));
    randomAccess.Raw(SegmentHeaderBytes(1, 0x31, 1, 0)).Raw(SegmentHeaderBytes(2, 0x33, 0, 0));
    randomAccess.Raw(page);
    behindDictionary.Raw(FileHeaderBytes()).Raw(SegmentHeaderBytes(0, 0x00, 0, 0));
    behindDictionary.Raw(SegmentHeaderBytes(1, 0x30, 1, 19)).Raw(page);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"two pages", twoPages.bytes},
                 {"page count not given", unknownCount.bytes},
                 {"page count 0", noCount.bytes},
                 {"random access", randomAccess.bytes},
                 {"a dictionary before the page information", behindDictionary.bytes}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileInfo info;
        ASSERT_EQ(Info(c.bytes, &info), 1);
        EXPECT_EQ(info.width, 21u);
        EXPECT_EQ(info.height, 13u);
        EXPECT_EQ(info.xResolution, 96u);
        EXPECT_EQ(info.yResolution, 72u);
    }
}

// The page information segment's header is read as the load reads it, so
// its referred-to field and a four-byte page association move the data; a
// data length too short for page information is malformed, not a page.
TEST_F(InfoTest, ReadsThePageBehindEveryHeaderForm) {
    Bytes page = PageInfoData(77, 55, 150, 200);
    ByteWriter longPage, referring, tooShort;
    longPage.Raw(FileHeaderBytes()).Be32(1).U8(0x30 | 0x40).U8(0).Be32(1).Be32(19).Raw(page);
    referring.Raw(FileHeaderBytes()).Be32(2).U8(0x30).U8(2 << 5).U8(0).U8(1).U8(1).Be32(19);
    referring.Raw(page);
    tooShort.Raw(FileHeaderBytes()).Raw(SegmentHeaderBytes(0, 0x30, 1, 0)).Raw(page);
    FileInfo info;
    for (const Bytes& bytes : {longPage.bytes, referring.bytes}) {
        ASSERT_EQ(Info(bytes, &info), 1);
        EXPECT_EQ(info.width, 77u);
        EXPECT_EQ(info.height, 55u);
        EXPECT_EQ(info.xResolution, 150u);
        EXPECT_EQ(info.yResolution, 200u);
    }
    EXPECT_EQ(Info(tooShort.bytes, &info), -9);
    EXPECT_EQ(info.width, 0xCCCCCCCCu) << "record untouched";
}

TEST_F(InfoTest, RewindsAndLeavesThePositionAfterTheHeader) {
    std::string path = dir_.File("f.jb2");
    WriteFileBytes(path, PageFile(5, 6));
    int32_t file = OpenForReading(path);
    uint8_t skip[7];
    ASSERT_EQ(KernelFileRead(file, skip, 7), 7);
    FileInfo info{};
    InfoRequest request{};
    request.fileHandle = file;
    request.fileInfo = &info;
    EXPECT_EQ(Module().info(&request), 1);
    EXPECT_EQ(info.width, 5u);
    EXPECT_EQ(KernelFileSeek(file, 0, KERNEL_SEEK_CUR), 43);
    KernelFileClose(file);
}

TEST_F(InfoTest, GetDimensionCopiesTheRequest) {
    uint32_t width = 0, height = 0;
    DimensionRequest request{};
    request.widthCell = &width;
    request.heightCell = &height;
    request.width = 1728;
    request.height = 2339;
    EXPECT_EQ(Module().getDimension(&request), 1);
    EXPECT_EQ(width, 1728u);
    EXPECT_EQ(height, 2339u);
}

TEST_F(InfoTest, MissingRecordsAreRefusedNotDereferenced) {
    EXPECT_EQ(Module().info(nullptr), -13);
    InfoRequest request{};
    EXPECT_EQ(Module().info(&request), -13);
    EXPECT_EQ(Module().getDimension(nullptr), -13);
    DimensionRequest dimension{};
    EXPECT_EQ(Module().getDimension(&dimension), -13);
}

} // namespace
