// Huffman tables: lines of a prefix length, a range length and a range
// low value, turned into prefix codes (shortest first; lines of one length
// in their order; a prefix length of 0 gives no code). A range line's code
// is followed by rangeLength bits of offset above its low value; a lower
// range line's offset counts down from its low value, an upper range
// line's up; an OOB line stands for "out of band" (the end of a run, for
// example). Values wrap to 32 bits.
//
// Decoding looks the next kHuffmanLookupBits bits up in a table; longer
// codes go on bit by bit from where the look-up left them.
#ifndef JBG2_HUFFMAN_TABLE_H
#define JBG2_HUFFMAN_TABLE_H

#include "coding/HuffmanBitReader.h"

#include <stdint.h>

enum HuffmanLineKind : uint8_t { kHuffmanRange, kHuffmanLower, kHuffmanUpper, kHuffmanOob };

struct HuffmanLine {
    int32_t rangeLow;
    uint8_t prefixLength; // 0: the line has no code
    uint8_t rangeLength;  // 0 to 32
    uint8_t kind;         // HuffmanLineKind
};

constexpr uint32_t kHuffmanLookupBits = 9;
constexpr uint32_t kHuffmanMaxPrefixLength = 255;
// Lines a table holds in itself; more go to a kernel block.
constexpr uint32_t kHuffmanInlineLines = 24;

struct HuffmanLookup {
    // Matched: the line (in code order). Otherwise the code goes on past the
    // look-up's bits, from this distance above the lengths' first codes.
    uint32_t value;
    uint8_t length;  // bits of a matched code, 0 otherwise
    uint8_t invalid; // no code begins with these bits
};

struct HuffmanTable {
    uint32_t lineCount; // lines with a code
    uint32_t maxLength;
    uint32_t lookupBits;
    HuffmanLine inlineLines[kHuffmanInlineLines];
    HuffmanLine* heapLines; // a kernel block, or null when inlineLines hold them
    uint32_t counts[kHuffmanMaxPrefixLength + 1]; // codes per length
    HuffmanLookup lookup[1u << kHuffmanLookupBits];
};

// The lines in code order.
inline const HuffmanLine* HuffmanLines(const HuffmanTable* table) {
    return table->heapLines != nullptr ? table->heapLines : table->inlineLines;
}

// Builds *table from count lines: FR_INVALID_FORMAT when their prefix
// lengths give more codes than a prefix code can hold, a line has a range
// longer than 32 bits or no line has a code; FR_NO_MEMORY when the lines
// do not fit. The table is left empty on failure; release it either way.
FilterResult HuffmanTableBuild(HuffmanTable* table, const HuffmanLine* lines, uint32_t count);
void HuffmanTableRelease(HuffmanTable* table);

// Standard tables 1 to 15, built once and shared read-only.
const HuffmanTable* StandardHuffmanTable(uint32_t number);
// The lines of standard table number (1 to 15) as listed, and their count.
const HuffmanLine* StandardHuffmanLines(uint32_t number, uint32_t* count);

// Decodes one value: FR_SUCCESS with *value (wrapped to 32 bits) and *oob
// (an OOB line: *value is 0); FR_INVALID_FORMAT when the bits match no
// code or the data ends inside the code or its offset.
FilterResult HuffmanDecode(const HuffmanTable* table, HuffmanBitReader* reader, uint32_t* value,
                           bool* oob);
// The same, matching the code bit by bit against the lines in code order:
// the plain path the tests compare with.
FilterResult HuffmanDecodePlain(const HuffmanTable* table, HuffmanBitReader* reader,
                                uint32_t* value, bool* oob);

#endif
