// Huffman tables: the fifteen standard tables against their listed codes,
// code table segments with every kind of line, long codes past the look-up,
// the fast decoder against the plain one, and the malformed tables and
// data that must be refused.
#include "HuffmanSupport.h"

#include "Kernel.h"
#include "coding/HuffmanTable.h"
#include "decode/CodeTableSegment.h"

#include <random>

namespace {

// The codes as the standard lists them, line by line in its order.
const std::vector<std::vector<const char*>> kListedCodes = {
    {"0", "10", "110", "111"},
    {"0", "10", "110", "1110", "11110", "111110", "111111"},
    {"11111110", "0", "10", "110", "1110", "11110", "11111111", "1111110", "111110"},
    {"0", "10", "110", "1110", "11110", "11111"},
    {"1111110", "0", "10", "110", "1110", "11110", "1111111", "111110"},
    {"11100", "1000", "1001", "1010", "11101", "11110", "1011", "00", "010", "011", "1100", "1101",
     "111110", "111111"},
    {"1000", "000", "1001", "11010", "11011", "1010", "1011", "11100", "11101", "1100", "001",
     "010", "011", "11110", "11111"},
    {"11111100", "111111100", "11111101", "111111101", "1111100",   "1010",      "00",
     "11010",    "111010",    "100",      "111011",    "1011",      "1100",      "11011",
     "11100",    "111100",    "1111101",  "111101",    "111111110", "111111111", "01"},
    {"11111100", "111111100", "11111101", "111111101", "1111100",   "1010", "010",   "011",
     "11010",    "111010",    "100",      "111011",    "1011",      "1100", "11011", "11100",
     "111100",   "1111101",   "111101",   "111111110", "111111111", "00"},
    {"1111010", "11111100", "1111011", "11000",   "00",       "11001",    "110110",
     "1111100", "11111101", "01",      "11010",   "110111",   "111000",   "111001",
     "111010",  "111011",   "111100",  "1111101", "11111110", "11111111", "10"},
    {"0", "10", "1100", "1101", "11100", "11101", "111100", "1111010", "1111011", "1111100",
     "1111101", "1111110", "1111111"},
    {"0", "10", "110", "11100", "11101", "111100", "1111010", "1111011", "1111100", "1111101",
     "1111110", "11111110", "11111111"},
    {"0", "100", "1100", "11100", "1101", "101", "111010", "111011", "111100", "111101", "111110",
     "1111110", "1111111"},
    {"100", "101", "0", "110", "111"},
    {"1111100", "111100", "11100", "1100", "100", "0", "101", "1101", "11101", "111101", "1111101",
     "1111110", "1111111"},
};

// Values that exercise a line: its ends, or a few values beyond a lower or
// upper range line's limit.
std::vector<int64_t> ValuesOf(const TestLine& line) {
    switch (line.kind) {
    case LineKind::kRange:
        return {line.low, line.low + ((int64_t)1 << line.rangeLength) - 1};
    case LineKind::kLower:
        return {line.low, line.low - 1, line.low - 100000, (int64_t)INT32_MIN};
    case LineKind::kUpper:
        return {line.low, line.low + 1, line.low + 100000, (int64_t)INT32_MAX};
    case LineKind::kOob:
        return {};
    }
    return {};
}

struct Decoded {
    FilterResult result;
    uint32_t value;
    bool oob;
};

// Decodes every value of the data with the fast or the plain decoder until
// the data ends or a decoding fails.
std::vector<Decoded> DecodeAll(const HuffmanTable* table, const Bytes& data, size_t bits,
                               bool plain) {
    HuffmanBitReader reader = MakeHuffmanBitReader(data.data(), data.size());
    std::vector<Decoded> out;
    while (reader.position < bits) {
        Decoded d{FR_SUCCESS, 0, false};
        d.result = plain ? HuffmanDecodePlain(table, &reader, &d.value, &d.oob)
                         : HuffmanDecode(table, &reader, &d.value, &d.oob);
        out.push_back(d);
        if (d.result != FR_SUCCESS) break;
    }
    return out;
}

// Writes every value (INT64_MIN for OOB) through the test table and checks
// that both decoders give them back, wrapped to 32 bits.
void ExpectRoundTrip(const HuffmanTable* table, const TestTable& written,
                     const std::vector<int64_t>& values) {
    BitWriter w;
    for (int64_t value : values) {
        if (value == INT64_MIN)
            written.Oob(&w);
        else
            ASSERT_TRUE(written.Value(&w, value)) << value;
    }
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain" : "fast");
        std::vector<Decoded> got = DecodeAll(table, w.bytes, w.BitCount(), plain);
        ASSERT_EQ(got.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(got[i].result, FR_SUCCESS) << "value " << i;
            EXPECT_EQ(got[i].oob, values[i] == INT64_MIN) << "value " << i;
            if (values[i] != INT64_MIN) {
                EXPECT_EQ(got[i].value, (uint32_t)values[i]) << "value " << i;
            }
        }
    }
}

TEST(HuffmanTables, StandardTablesGiveTheListedCodes) {
    for (uint32_t number = 1; number <= 15; ++number) {
        SCOPED_TRACE("table " + std::to_string(number));
        const TestTable& written = TestStandardTable(number);
        const std::vector<const char*>& listed = kListedCodes[number - 1];
        ASSERT_EQ(written.lines().size(), listed.size());
        // The module's lines are those listed, and the codes assigned to
        // them are the listed codes.
        uint32_t count = 0;
        const HuffmanLine* lines = StandardHuffmanLines(number, &count);
        ASSERT_EQ(count, listed.size());
        std::vector<int64_t> values;
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(written.CodeOf(i), listed[i]) << "line " << i;
            const TestLine& line = written.lines()[i];
            EXPECT_EQ(lines[i].prefixLength, line.prefixLength) << "line " << i;
            EXPECT_EQ(lines[i].rangeLength, line.rangeLength) << "line " << i;
            if (line.kind != LineKind::kOob) {
                EXPECT_EQ(lines[i].rangeLow, line.low) << "line " << i;
            }
            std::vector<int64_t> more = ValuesOf(line);
            if (line.kind == LineKind::kOob) more = {INT64_MIN};
            values.insert(values.end(), more.begin(), more.end());
        }
        ExpectRoundTrip(StandardHuffmanTable(number), written, values);
    }
}

// A code table segment's data decoded through the module from a file.
FilterResult DecodeTableBytes(const Bytes& data, HuffmanTable* table) {
    TempDir dir;
    std::string path = dir.File("table.bin");
    WriteFileBytes(path, data);
    int32_t file = OpenForReading(path);
    if (file < 0) return FR_FILE_READ;
    PageImage page{};
    LoadWork work{};
    FilterResult result = DecodeCodeTableData(file, &page, (uint32_t)data.size(), table, &work);
    KernelFileClose(file);
    return result;
}

TEST(HuffmanTables, CodeTableWithEveryKindOfLine) {
    // Range lines of 0, 1, 3 and 8 bits, lower, upper and OOB lines.
    CodeTableFields fields;
    fields.oob = true;
    fields.prefixBits = 3;
    fields.rangeBits = 4;
    fields.low = -10;
    fields.lines = {{3, 0}, {2, 1}, {3, 3}, {4, 8}, {2, 0}};
    fields.high = -10 + 1 + 2 + 8 + 256 + 1;
    fields.lowerPrefix = 5;
    fields.upperPrefix = 5;
    fields.oobPrefix = 3;
    TestTable written = TableOf(fields);
    HuffmanTable table;
    ASSERT_EQ(DecodeTableBytes(CodeTableData(fields), &table), FR_SUCCESS);
    std::vector<int64_t> values;
    for (const TestLine& line : written.lines()) {
        std::vector<int64_t> more = ValuesOf(line);
        if (line.kind == LineKind::kOob) more = {INT64_MIN};
        values.insert(values.end(), more.begin(), more.end());
    }
    ExpectRoundTrip(&table, written, values);
    HuffmanTableRelease(&table);

    // Without OOB, a line without a code, and a last range line that ends
    // past the highest value (the upper range line then codes only what lies
    // beyond both).
    CodeTableFields plain;
    plain.prefixBits = 2;
    plain.rangeBits = 5;
    plain.low = 1000;
    plain.high = 1010;
    plain.lines = {{1, 2}, {0, 0}, {2, 4}};
    plain.lowerPrefix = 3;
    plain.upperPrefix = 3;
    TestTable writtenPlain = TableOf(plain);
    ASSERT_EQ(DecodeTableBytes(CodeTableData(plain), &table), FR_SUCCESS);
    ExpectRoundTrip(&table, writtenPlain, {1000, 1003, 1005, 1020, 999, 0, 1021, 5000000});
    HuffmanTableRelease(&table);
}

TEST(HuffmanTables, MalformedTablesAreRefused) {
    const struct {
        const char* what;
        CodeTableFields fields;
    } cases[] = {
        {"three codes of one bit", {false, 2, 2, 0, 2, {{1, 0}, {1, 0}}, 1, 2, 0}},
        {"a range of 33 bits", {false, 4, 6, 0, 100, {{1, 33}}, 2, 2, 0}},
        {"a range past 2^31", {false, 4, 6, INT32_MAX - 4, INT32_MAX, {{1, 3}}, 2, 2, 0}},
        {"highest value not above the lowest", {false, 4, 4, 5, 5, {}, 1, 1, 0}},
        {"no line has a code", {true, 4, 4, 0, 2, {{0, 1}}, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HuffmanTable table;
        EXPECT_EQ(DecodeTableBytes(CodeTableData(c.fields), &table), FR_INVALID_FORMAT);
        HuffmanTableRelease(&table);
    }
    // Data that ends inside the lines or before the fields.
    CodeTableFields good{false, 4, 4, 0, 64, {{1, 5}, {2, 5}}, 3, 3, 0};
    Bytes data = CodeTableData(good);
    for (size_t cut : {size_t(0), size_t(5), size_t(9), data.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        HuffmanTable table;
        Bytes shorter(data.begin(), data.begin() + cut);
        EXPECT_EQ(DecodeTableBytes(shorter, &table), FR_INVALID_FORMAT);
        HuffmanTableRelease(&table);
    }
}

TEST(HuffmanTables, BitsMatchingNoCodeOrEndingInsideOneAreRefused) {
    // Codes 0, 10 (no code begins 11); 0 and 1 + 12 offset bits; lengths
    // 1 to 9 and 9 (the last code 111111111).
    HuffmanLine incomplete[] = {{0, 1, 0, kHuffmanRange}, {1, 2, 4, kHuffmanRange}};
    HuffmanLine wide[] = {{0, 1, 0, kHuffmanRange}, {1, 1, 12, kHuffmanRange}};
    HuffmanLine deep[10];
    for (uint32_t i = 0; i < 10; ++i)
        deep[i] = HuffmanLine{(int32_t)i, (uint8_t)(i < 9 ? i + 1 : 9), 0, kHuffmanRange};
    const struct {
        const char* what;
        const HuffmanLine* lines;
        uint32_t count;
        uint8_t byte;
        size_t successes; // decodings before the failure
    } cases[] = {
        {"bits no code begins with", incomplete, 2, 0x30, 2}, // 0, 0, then 11
        {"data ending inside an offset", wide, 2, 0x40, 1},   // 0, then 1 + only 6 bits
        {"data ending inside a code", deep, 10, 0x7F, 1},     // 0, then 1111111 and no more
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HuffmanTable table;
        ASSERT_EQ(HuffmanTableBuild(&table, c.lines, c.count), FR_SUCCESS);
        Bytes data = {c.byte};
        for (bool plain : {false, true}) {
            std::vector<Decoded> got = DecodeAll(&table, data, 8, plain);
            ASSERT_EQ(got.size(), c.successes + 1) << (plain ? "plain" : "fast");
            EXPECT_EQ(got.back().result, FR_INVALID_FORMAT) << (plain ? "plain" : "fast");
        }
        HuffmanTableRelease(&table);
    }
}

TEST(HuffmanTables, LongCodesAgreeWithThePlainDecoder) {
    // Prefix lengths 1, 2, ..., 40, 40: a complete code whose long codes go
    // far past the look-up's bits.
    std::vector<TestLine> longLines;
    for (uint32_t i = 1; i <= 40; ++i) longLines.push_back({(int64_t)i * 10, i, i % 4});
    longLines.push_back({1000, 40, 2});
    std::mt19937 random(7);
    {
        std::vector<HuffmanLine> lines;
        for (const TestLine& l : longLines)
            lines.push_back(
                {(int32_t)l.low, (uint8_t)l.prefixLength, (uint8_t)l.rangeLength, kHuffmanRange});
        HuffmanTable table;
        ASSERT_EQ(HuffmanTableBuild(&table, lines.data(), (uint32_t)lines.size()), FR_SUCCESS);
        TestTable written(longLines);
        std::vector<int64_t> values;
        for (int i = 0; i < 500; ++i) {
            const TestLine& line = longLines[random() % longLines.size()];
            values.push_back(line.low + (int64_t)(random() % (1u << line.rangeLength)));
        }
        ExpectRoundTrip(&table, written, values);
        // Random bits: the decoders agree on every value and failure.
        Bytes noise(64);
        for (uint8_t& byte : noise) byte = (uint8_t)random();
        std::vector<Decoded> fast = DecodeAll(&table, noise, noise.size() * 8, false);
        std::vector<Decoded> plain = DecodeAll(&table, noise, noise.size() * 8, true);
        ASSERT_EQ(fast.size(), plain.size());
        for (size_t i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(fast[i].result, plain[i].result) << i;
            EXPECT_EQ(fast[i].value, plain[i].value) << i;
        }
        HuffmanTableRelease(&table);
    }
    // Tables of more lines than a table holds in itself: 400 codes of 10
    // bits and 248 of 11; 1024 codes of 10 bits fill the code, and one more
    // is no prefix code.
    std::vector<HuffmanLine> many;
    for (uint32_t i = 0; i < 648; ++i)
        many.push_back({(int32_t)i, (uint8_t)(i < 400 ? 10 : 11), 0, kHuffmanRange});
    HuffmanTable manyTable;
    ASSERT_EQ(HuffmanTableBuild(&manyTable, many.data(), (uint32_t)many.size()), FR_SUCCESS);
    std::vector<TestLine> manyLines;
    for (const HuffmanLine& l : many) manyLines.push_back({l.rangeLow, l.prefixLength, 0});
    TestTable manyWritten(manyLines);
    std::vector<int64_t> values;
    for (int i = 0; i < 300; ++i) values.push_back(random() % 648);
    ExpectRoundTrip(&manyTable, manyWritten, values);
    HuffmanTableRelease(&manyTable);
    std::vector<HuffmanLine> full(1025, HuffmanLine{0, 10, 0, kHuffmanRange});
    EXPECT_EQ(HuffmanTableBuild(&manyTable, full.data(), 1024), FR_SUCCESS);
    HuffmanTableRelease(&manyTable);
    EXPECT_EQ(HuffmanTableBuild(&manyTable, full.data(), 1025), FR_INVALID_FORMAT);
    HuffmanTableRelease(&manyTable);
}

} // namespace
