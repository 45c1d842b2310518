// The segment header walker: valid headers of each shape, and hostile ones
// that end inside the header or claim more than the bytes hold.
#include "SegmentWalker.h"
#include "TestSupport.h"
#include "jbg2/Format.h"

namespace {

// Runs the segment header parser, the file header reader and the sequential walk over small byte
// arrays built by hand or by helpers. The parser is driven by a table of these cases, each giving
// the bytes and the fields expected from them; the walk relies on the same headers to step from
// one segment to the next. Throughout, input that ends too early must be refused or must stop the
// walk, never be read past its end. For a case that does not parse, the expected fields keep their
// zeros and are not compared.
struct HeaderCase {
    const char* name;
    Bytes bytes;
    bool parses;
    uint32_t number = 0, type = 0, referredCount = 0, referredNumberSize = 0, pageSize = 0,
             page = 0, dataLength = 0;
    uint64_t size = 0;
};

// The values after `parses` follow the order of the fields in HeaderCase. The top three bits of
// the count byte hold a short count: 0x40 >> 5 = 2. Numbers referred to take one byte up to
// segment 256, so segment 300 uses two and 70000 uses four. In the long form the count is in four
// bytes, followed by one retain bit for each of the 9 segments and one for the segment itself, 10
// bits in 2 bytes: 4 + 1 + 4 + 2 + 9 + 1 + 4 = 25.
const HeaderCase kHeaderCases[] = {
    {"short form, one-byte page",
     {0, 0, 0, 5, 0x30, 0x00, 0x01, 0, 0, 0, 19},
     true,
     5,
     SEGMENT_PAGE_INFORMATION,
     0,
     1,
     1,
     1,
     19,
     11},
    {"long page association",
     {0, 0, 0, 2, 0x40 | 0x31, 0x00, 0, 0, 1, 2, 0, 0, 0, 0},
     true,
     2,
     SEGMENT_END_OF_PAGE,
     0,
     1,
     4,
     0x102,
     0,
     14},
    {"two referred-to segments, one-byte numbers",
     {0, 0, 0, 9, 0x06, 0x40, 3, 4, 1, 0, 0, 0, 7},
     true,
     9,
     SEGMENT_IMMEDIATE_TEXT,
     2,
     1,
     1,
     1,
     7,
     13},
    {"two-byte referred-to numbers by the segment's number",
     {0, 0, 0x01, 0x2C, 0x06, 0x20, 0x01, 0x2B, 1, 0, 0, 0, 0},
     true,
     300,
     SEGMENT_IMMEDIATE_TEXT,
     1,
     2,
     1,
     1,
     0,
     13},
    {"four-byte referred-to numbers",
     {0, 1, 0x11, 0x70, 0x06, 0x20, 0, 1, 0x11, 0x6F, 1, 0, 0, 0, 0},
     true,
     70000,
     SEGMENT_IMMEDIATE_TEXT,
     1,
     4,
     1,
     1,
     0,
     15},
    {"long-form count: 9 referred-to segments, two retain bytes",
     {0, 0, 0, 20, 0x00, 0xE0, 0, 0, 9, 0xFF, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 0, 0, 0, 0},
     true,
     20,
     SEGMENT_SYMBOL_DICTIONARY,
     9,
     1,
     1,
     1,
     0,
     25},
    {"unknown data length",
     {0, 0, 0, 1, 0x26, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
     true,
     1,
     SEGMENT_IMMEDIATE_GENERIC,
     0,
     1,
     1,
     1,
     kUnknownDataLength,
     11},
    {"empty", {}, false},
    {"cut inside the number", {0, 0, 0}, false},
    {"cut inside the data length", {0, 0, 0, 5, 0x30, 0x00, 0x01, 0, 0}, false},
    {"cut inside the long count", {0, 0, 0, 20, 0x00, 0xE0, 0}, false},
    {"long count larger than the bytes",
     {0, 0, 0, 20, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
     false},
    {"referred-to numbers past the end", {0, 0, 0, 9, 0x06, 0xC0, 1, 2}, false},
    {"long page association cut short", {0, 0, 0, 2, 0x71, 0x00, 0, 0, 1, 2, 0, 0}, false},
};

TEST(SegmentWalker, ParsesHeadersAndRefusesTruncatedOnes) {
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        SegmentHeaderFields header;
        // An ASSERT, because the fields compared below mean something only if the outcome is the
        // one expected.
        ASSERT_EQ(ParseSegmentHeader(c.bytes.data(), c.bytes.size(), 0, &header), c.parses);
        if (!c.parses) continue;
        EXPECT_EQ(header.number, c.number);
        EXPECT_EQ(header.type, c.type);
        EXPECT_EQ(header.referredCount, c.referredCount);
        EXPECT_EQ(header.referredNumberSize, c.referredNumberSize);
        EXPECT_EQ(header.pageSize, c.pageSize);
        EXPECT_EQ(header.page, c.page);
        EXPECT_EQ(header.dataLength, c.dataLength);
        EXPECT_EQ(header.size, c.size);
        // Each case that parses consists of the header alone, so its size must be that of the
        // whole array.
        EXPECT_EQ(header.size, c.bytes.size());
        // The data length comes last and the page just before it. In the 11-byte short form they
        // start at 7 and 6.
        EXPECT_EQ(header.lengthOffset, c.size - kSegmentDataLengthSize);
        EXPECT_EQ(header.pageOffset, header.lengthOffset - c.pageSize);
        // The same header further into the bytes: offsets stay relative.
        Bytes shifted(3, 0xAA);
        shifted.insert(shifted.end(), c.bytes.begin(), c.bytes.end());
        SegmentHeaderFields again;
        // With three bytes in front the header starts at 3, yet its size must not include them.
        ASSERT_TRUE(ParseSegmentHeader(shifted.data(), shifted.size(), 3, &again));
        EXPECT_EQ(again.size, header.size);
        // One byte less is a header cut short.
        EXPECT_FALSE(ParseSegmentHeader(c.bytes.data(), c.bytes.size() - 1, 0, &again));
    }
}

// The page count is optional: the header is kFileHeaderSize long with it and ends at
// kPageCountOffset without it. The source must be left just behind the header, where the caller
// goes on reading.
TEST(SegmentWalker, ReadsTheFileHeader) {
    Bytes withCount = FileHeaderBytes(FILE_SEQUENTIAL, 3);
    FileHeaderFields header;
    ByteSegmentSource source(withCount.data(), withCount.size());
    ASSERT_TRUE(ReadFileHeader(source, &header));
    EXPECT_TRUE(header.sequential);
    EXPECT_TRUE(header.pageCountKnown);
    EXPECT_EQ(header.pageCount, 3u);
    EXPECT_EQ(header.size, kFileHeaderSize);
    EXPECT_EQ(source.Position(), kFileHeaderSize);

    Bytes withoutCount(withCount.begin(), withCount.begin() + kPageCountOffset);
    // This overwrites the whole flags byte, so the sequential flag goes as well, which is why
    // `sequential` is expected to be false.
    withoutCount[kFileFlagsOffset] = FILE_PAGE_COUNT_UNKNOWN;
    ByteSegmentSource second(withoutCount.data(), withoutCount.size());
    ASSERT_TRUE(ReadFileHeader(second, &header));
    EXPECT_FALSE(header.sequential);
    EXPECT_FALSE(header.pageCountKnown);
    EXPECT_EQ(header.size, kPageCountOffset);

    // A page count announced but cut short, and a wrong ID string.
    ByteSegmentSource cut(withCount.data(), withCount.size() - 1);
    EXPECT_FALSE(ReadFileHeader(cut, &header));
    Bytes wrong = withCount;
    // One flipped bit in the ID string is enough for a refusal.
    wrong[1] ^= 1;
    ByteSegmentSource notJbig2(wrong.data(), wrong.size());
    EXPECT_FALSE(ReadFileHeader(notJbig2, &header));
}

// Two whole segments come first in each case, then a tail that cannot be stepped over. The walk
// must report the two and return the offset where the tail begins.
TEST(SegmentWalker, WalkStopsAtUnknownLengthsAndDataPastTheEnd) {
    // The header announces the 2 data bytes added next, so the second segment starts at
    // page.size(), behind the data and not just behind the header.
    Bytes page = SegmentHeaderBytes(0, SEGMENT_PAGE_INFORMATION, 1, 2);
    page.insert(page.end(), {7, 7});
    Bytes end = SegmentHeaderBytes(1, SEGMENT_END_OF_PAGE, 1, 0);
    Bytes unknown = SegmentHeaderBytes(2, SEGMENT_IMMEDIATE_GENERIC, 1, kUnknownDataLength);
    // Its header is complete but claims 100 bytes of data, and none follow.
    Bytes overlong = SegmentHeaderBytes(2, SEGMENT_IMMEDIATE_GENERIC, 1, 100);
    const struct {
        const char* name;
        Bytes tail; // after the page information and the end of page
    } cases[] = {
        {"to the end", {}},
        {"unknown length", unknown},
        {"data past the end", overlong},
        {"header cut short", Bytes(unknown.begin(), unknown.begin() + 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = page;
        bytes.insert(bytes.end(), end.begin(), end.end());
        // Taken before the tail is added. With an empty tail it is also the end of the bytes.
        uint64_t stop = bytes.size();
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        std::vector<uint32_t> numbers;
        std::vector<uint64_t> starts;
        uint64_t at = WalkSequentialSegments(
            bytes.data(), bytes.size(), 0, [&](const SegmentHeaderFields& header, uint64_t start) {
                numbers.push_back(header.number);
                starts.push_back(start);
                return true;
            });
        // Segment 2 must not reach the visitor even when its header is whole, since the end of its
        // data is unknown or lies outside the bytes.
        EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1}));
        EXPECT_EQ(starts, (std::vector<uint64_t>{0, page.size()}));
        EXPECT_EQ(at, stop);
    }
    // The visitor ends the walk.
    size_t visits = 0;
    // When the visitor returns false, the result is the start of the segment it was shown, here 0,
    // and not the offset behind it.
    EXPECT_EQ(WalkSequentialSegments(page.data(), page.size(), 0,
                                     [&](const SegmentHeaderFields&, uint64_t) {
                                         ++visits;
                                         return false;
                                     }),
              0u);
    EXPECT_EQ(visits, 1u);
}

} // namespace
