#include "HuffmanSupport.h"

#include <algorithm>

void BitWriter::Bits(uint64_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) {
        if (bitCount_ % 8 == 0) bytes.push_back(0);
        if ((value >> i) & 1) bytes.back() |= (uint8_t)(0x80 >> (bitCount_ % 8));
        bitCount_++;
    }
}

void BitWriter::Code(const std::string& bits) {
    for (char c : bits) Bits(c == '1' ? 1 : 0, 1);
}

void BitWriter::Align() {
    bitCount_ = bytes.size() * 8;
}

void BitWriter::Raw(const Bytes& more) {
    Align();
    bytes.insert(bytes.end(), more.begin(), more.end());
    bitCount_ = bytes.size() * 8;
}

TestTable::TestTable(std::vector<TestLine> lines) : lines_(std::move(lines)) {
    codes_.assign(lines_.size(), "");
    std::vector<size_t> order;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].prefixLength != 0) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return lines_[a].prefixLength < lines_[b].prefixLength;
    });
    uint64_t code = 0;
    uint32_t length = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        uint32_t next = lines_[order[k]].prefixLength;
        if (k != 0) code++;
        code <<= (next - length);
        length = next;
        std::string bits;
        for (uint32_t i = length; i-- > 0;) bits += ((code >> i) & 1) ? '1' : '0';
        codes_[order[k]] = bits;
    }
}

bool TestTable::Value(BitWriter* w, int64_t value) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const TestLine& line = lines_[i];
        if (line.prefixLength == 0) continue;
        uint64_t offset = 0;
        switch (line.kind) {
        case LineKind::kRange:
            if (value < line.low || value >= line.low + ((int64_t)1 << line.rangeLength)) continue;
            offset = (uint64_t)(value - line.low);
            break;
        case LineKind::kLower:
            if (value > line.low) continue;
            offset = (uint64_t)(line.low - value);
            break;
        case LineKind::kUpper:
            if (value < line.low) continue;
            offset = (uint64_t)(value - line.low);
            break;
        case LineKind::kOob:
            continue;
        }
        w->Code(codes_[i]);
        w->Bits(offset, line.rangeLength);
        return true;
    }
    return false;
}

void TestTable::Oob(BitWriter* w) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == LineKind::kOob) w->Code(codes_[i]);
    }
}

namespace {

using K = LineKind;
constexpr K R = K::kRange, L = K::kLower, U = K::kUpper, O = K::kOob;

std::vector<TestTable> MakeStandard() {
    std::vector<std::vector<TestLine>> all = {
        {{0, 1, 4}, {16, 2, 8}, {272, 3, 16}, {65808, 3, 32, U}},
        {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}, {3, 4, 3}, {11, 5, 6}, {75, 6, 32, U}, {0, 6, 0, O}},
        {{-256, 8, 8},
         {0, 1, 0},
         {1, 2, 0},
         {2, 3, 0},
         {3, 4, 3},
         {11, 5, 6},
         {-257, 8, 32, L},
         {75, 7, 32, U},
         {0, 6, 0, O}},
        {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 3}, {12, 5, 6}, {76, 5, 32, U}},
        {{-255, 7, 8},
         {1, 1, 0},
         {2, 2, 0},
         {3, 3, 0},
         {4, 4, 3},
         {12, 5, 6},
         {-256, 7, 32, L},
         {76, 6, 32, U}},
        {{-2048, 5, 10},
         {-1024, 4, 9},
         {-512, 4, 8},
         {-256, 4, 7},
         {-128, 5, 6},
         {-64, 5, 5},
         {-32, 4, 5},
         {0, 2, 7},
         {128, 3, 7},
         {256, 3, 8},
         {512, 4, 9},
         {1024, 4, 10},
         {-2049, 6, 32, L},
         {2048, 6, 32, U}},
        {{-1024, 4, 9},
         {-512, 3, 8},
         {-256, 4, 7},
         {-128, 5, 6},
         {-64, 5, 5},
         {-32, 4, 5},
         {0, 4, 5},
         {32, 5, 5},
         {64, 5, 6},
         {128, 4, 7},
         {256, 3, 8},
         {512, 3, 9},
         {1024, 3, 10},
         {-1025, 5, 32, L},
         {2048, 5, 32, U}},
        {{-15, 8, 3},     {-7, 9, 1},       {-5, 8, 1},  {-3, 9, 0},  {-2, 7, 0},  {-1, 4, 0},
         {0, 2, 1},       {2, 5, 0},        {3, 6, 0},   {4, 3, 4},   {20, 6, 1},  {22, 4, 4},
         {38, 4, 5},      {70, 5, 6},       {134, 5, 7}, {262, 6, 7}, {390, 7, 8}, {646, 6, 10},
         {-16, 9, 32, L}, {1670, 9, 32, U}, {0, 2, 0, O}},
        {{-31, 8, 4},   {-15, 9, 2},     {-11, 8, 2},      {-7, 9, 1},  {-5, 7, 1},  {-3, 4, 1},
         {-1, 3, 1},    {1, 3, 1},       {3, 5, 1},        {5, 6, 1},   {7, 3, 5},   {39, 6, 2},
         {43, 4, 5},    {75, 4, 6},      {139, 5, 7},      {267, 5, 8}, {523, 6, 8}, {779, 7, 9},
         {1291, 6, 11}, {-32, 9, 32, L}, {3339, 9, 32, U}, {0, 2, 0, O}},
        {{-21, 7, 4},     {-5, 8, 0},       {-4, 7, 0},  {-3, 5, 0},  {-2, 2, 2},    {2, 5, 0},
         {3, 6, 0},       {4, 7, 0},        {5, 8, 0},   {6, 2, 6},   {70, 5, 5},    {102, 6, 5},
         {134, 6, 6},     {198, 6, 7},      {326, 6, 8}, {582, 6, 9}, {1094, 6, 10}, {2118, 7, 11},
         {-22, 8, 32, L}, {4166, 8, 32, U}, {0, 2, 0, O}},
        {{1, 1, 0},
         {2, 2, 1},
         {4, 4, 0},
         {5, 4, 1},
         {7, 5, 1},
         {9, 5, 2},
         {13, 6, 2},
         {17, 7, 2},
         {21, 7, 3},
         {29, 7, 4},
         {45, 7, 5},
         {77, 7, 6},
         {141, 7, 32, U}},
        {{1, 1, 0},
         {2, 2, 0},
         {3, 3, 1},
         {5, 5, 0},
         {6, 5, 1},
         {8, 6, 1},
         {10, 7, 0},
         {11, 7, 1},
         {13, 7, 2},
         {17, 7, 3},
         {25, 7, 4},
         {41, 8, 5},
         {73, 8, 32, U}},
        {{1, 1, 0},
         {2, 3, 0},
         {3, 4, 0},
         {4, 5, 0},
         {5, 4, 1},
         {7, 3, 3},
         {15, 6, 1},
         {17, 6, 2},
         {21, 6, 3},
         {29, 6, 4},
         {45, 6, 5},
         {77, 7, 6},
         {141, 7, 32, U}},
        {{-2, 3, 0}, {-1, 3, 0}, {0, 1, 0}, {1, 3, 0}, {2, 3, 0}},
        {{-24, 7, 4},
         {-8, 6, 2},
         {-4, 5, 1},
         {-2, 4, 0},
         {-1, 3, 0},
         {0, 1, 0},
         {1, 3, 0},
         {2, 4, 0},
         {3, 5, 1},
         {5, 6, 2},
         {9, 7, 4},
         {-25, 7, 32, L},
         {25, 7, 32, U}},
    };
    std::vector<TestTable> tables;
    for (auto& lines : all) tables.emplace_back(lines);
    return tables;
}

} // namespace

const TestTable& TestStandardTable(uint32_t number) {
    static const std::vector<TestTable> tables = MakeStandard();
    return tables.at(number - 1);
}

TestTable TableOf(const CodeTableFields& fields) {
    std::vector<TestLine> lines;
    int64_t low = fields.low;
    for (auto [prefix, range] : fields.lines) {
        lines.push_back({low, prefix, range, R});
        low += (int64_t)1 << range;
    }
    lines.push_back({(int64_t)fields.low - 1, fields.lowerPrefix, 32, L});
    lines.push_back({fields.high, fields.upperPrefix, 32, U});
    if (fields.oob) lines.push_back({0, fields.oobPrefix, 0, O});
    return TestTable(lines);
}

Bytes CodeTableData(const CodeTableFields& fields) {
    BitWriter w;
    uint8_t flags = (uint8_t)((fields.oob ? 1 : 0) | (fields.prefixBits - 1) << 1 |
                              (fields.rangeBits - 1) << 4);
    w.Bits(flags, 8);
    w.Bits((uint32_t)fields.low, 32);
    w.Bits((uint32_t)fields.high, 32);
    for (auto [prefix, range] : fields.lines) {
        w.Bits(prefix, fields.prefixBits);
        w.Bits(range, fields.rangeBits);
    }
    w.Bits(fields.lowerPrefix, fields.prefixBits);
    w.Bits(fields.upperPrefix, fields.prefixBits);
    if (fields.oob) w.Bits(fields.oobPrefix, fields.prefixBits);
    return w.bytes;
}

TestTable WriteSymbolIdTable(BitWriter* w, const std::vector<uint32_t>& codeLengths) {
    // Run codes: 29 of 5 bits, 6 of 6 bits (a complete prefix code).
    std::vector<TestLine> runLines;
    for (int i = 0; i < 35; ++i) runLines.push_back({i, i < 29 ? 5u : 6u, 0, R});
    for (const TestLine& line : runLines) w->Bits(line.prefixLength, 4);
    TestTable runs(runLines);
    for (size_t i = 0; i < codeLengths.size();) {
        uint32_t length = codeLengths[i];
        size_t same = 1;
        while (i + same < codeLengths.size() && codeLengths[i + same] == length) ++same;
        if (length == 0 && same >= 11) {
            size_t n = std::min<size_t>(same, 11 + 127);
            runs.Value(w, 34);
            w->Bits(n - 11, 7);
            i += n;
        } else if (length == 0 && same >= 3) {
            size_t n = std::min<size_t>(same, 10);
            runs.Value(w, 33);
            w->Bits(n - 3, 3);
            i += n;
        } else if (i != 0 && length == codeLengths[i - 1] && same >= 3) {
            size_t n = std::min<size_t>(same, 6);
            runs.Value(w, 32);
            w->Bits(n - 3, 2);
            i += n;
        } else {
            runs.Value(w, length);
            i += 1;
        }
    }
    w->Align();
    std::vector<TestLine> idLines;
    for (size_t i = 0; i < codeLengths.size(); ++i)
        idLines.push_back({(int64_t)i, codeLengths[i], 0, R});
    return TestTable(idLines);
}
