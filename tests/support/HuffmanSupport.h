// Huffman-coded data for tests, written with codes this support assigns on
// its own from the lines' prefix lengths (shortest first, each length's
// lines in their order), so the module's table construction is checked
// against an independent assignment: code table segment data, symbol ID
// tables and the instances of Huffman text regions and dictionaries.
#ifndef JBG2_HUFFMAN_SUPPORT_H
#define JBG2_HUFFMAN_SUPPORT_H

#include "TestSupport.h"

#include <string>
#include <vector>

// Bits, first bit highest in each byte.
class BitWriter {
  public:
    void Bits(uint64_t value, uint32_t count); // the low count bits, highest first
    void Code(const std::string& bits);        // "0110"
    void Align();                              // zeros up to the next byte
    void Raw(const Bytes& bytes);              // whole bytes (after Align)
    size_t BitCount() const { return bitCount_; }
    Bytes bytes;

  private:
    size_t bitCount_ = 0;
};

enum class LineKind { kRange, kLower, kUpper, kOob };

struct TestLine {
    int64_t low;
    uint32_t prefixLength;
    uint32_t rangeLength;
    LineKind kind = LineKind::kRange;
};

// A table's codes and a writer of its values.
class TestTable {
  public:
    explicit TestTable(std::vector<TestLine> lines);
    // The code of line i as a bit string ("" for a line without a code).
    const std::string& CodeOf(size_t line) const { return codes_[line]; }
    // Writes value through the line that holds it (false when none does).
    bool Value(BitWriter* w, int64_t value) const;
    void Oob(BitWriter* w) const;
    const std::vector<TestLine>& lines() const { return lines_; }

  private:
    std::vector<TestLine> lines_;
    std::vector<std::string> codes_;
};

// The standard tables as this support writes them (1 to 15).
const TestTable& TestStandardTable(uint32_t number);

// Code table segment data: flags (OOB, prefix and range field widths),
// lowest and highest value, the lines' prefix and range lengths (ranges
// chained from low), then the lower, upper and, with oob, OOB prefix
// lengths; TableOf gives the table it defines.
struct CodeTableFields {
    bool oob = false;
    uint32_t prefixBits = 4, rangeBits = 4;
    int32_t low = 0, high = 0;
    std::vector<std::pair<uint32_t, uint32_t>> lines; // prefix length, range length
    uint32_t lowerPrefix = 0, upperPrefix = 0, oobPrefix = 0;
};
Bytes CodeTableData(const CodeTableFields& fields);
TestTable TableOf(const CodeTableFields& fields);

// Writes the symbol ID table of a Huffman text region: 35 run-code
// lengths, then the symbols' code lengths in run codes (repeats where they
// apply), then alignment. Returns the symbol ID table.
TestTable WriteSymbolIdTable(BitWriter* w, const std::vector<uint32_t>& codeLengths);

#endif
