// Huffman table construction and decoding. Codes are assigned shortest
// first, each length's codes following on from the last code of the
// length before, doubled. Decoding keeps, past the look-up's bits, only
// how far the bits read so far lie above the first code of their length:
// at each further bit that distance doubles (plus the bit) and drops by
// the codes of the length just passed, and once it reaches the count of
// the codes still to come no code can match. So codes of any length up to
// 255 bits decode without big numbers.
#include "coding/HuffmanTable.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/coding/HuffmanTable";

void HuffmanTableRelease(HuffmanTable* table) {
    if (table->heapLines != nullptr) JBG2_FREE(table->heapLines);
    table->heapLines = nullptr;
    table->lineCount = 0;
}

// Fills the look-up entries of every lookupBits-bit prefix.
static void FillLookup(HuffmanTable* table) {
    uint32_t bits = table->lookupBits;
    for (uint32_t prefix = 0; prefix < (1u << bits); ++prefix) {
        HuffmanLookup entry{0, 0, 0};
        uint64_t distance = 0;
        uint32_t base = 0, remaining = table->lineCount;
        for (uint32_t length = 1; length <= bits; ++length) {
            distance = 2 * distance + ((prefix >> (bits - length)) & 1);
            uint32_t count = table->counts[length];
            if (distance < count) {
                entry.value = base + (uint32_t)distance;
                entry.length = (uint8_t)length;
                break;
            }
            distance -= count;
            base += count;
            remaining -= count;
            if (distance >= remaining) {
                entry.invalid = 1;
                break;
            }
        }
        if (entry.length == 0 && entry.invalid == 0) entry.value = (uint32_t)distance;
        table->lookup[prefix] = entry;
    }
}

FilterResult HuffmanTableBuild(HuffmanTable* table, const HuffmanLine* lines, uint32_t count) {
    memset(table, 0, sizeof *table);
    uint32_t coded = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (lines[i].rangeLength > 32) return FR_INVALID_FORMAT;
        uint32_t length = lines[i].prefixLength;
        if (length == 0) continue;
        coded++;
        table->counts[length]++;
        if (length > table->maxLength) table->maxLength = length;
    }
    if (coded == 0) return FR_INVALID_FORMAT;
    // More codes of a length than the shorter ones leave room for is no
    // prefix code. Room beyond the codes still to come is never used up,
    // so it is capped there.
    uint64_t room = 1;
    uint32_t remaining = coded;
    for (uint32_t length = 1; length <= table->maxLength; ++length) {
        room *= 2;
        uint32_t here = table->counts[length];
        if (room < here) {
            memset(table, 0, sizeof *table);
            return FR_INVALID_FORMAT;
        }
        room -= here;
        remaining -= here;
        if (room > remaining) room = remaining;
    }
    HuffmanLine* sorted = table->inlineLines;
    if (coded > kHuffmanInlineLines) {
        sorted = static_cast<HuffmanLine*>(JBG2_ALLOC(coded, sizeof(HuffmanLine)));
        if (sorted == nullptr) {
            memset(table, 0, sizeof *table);
            return FR_NO_MEMORY;
        }
        table->heapLines = sorted;
    }
    // Each length's lines in their order, shortest length first.
    uint32_t next[kHuffmanMaxPrefixLength + 1];
    uint32_t start = 0;
    for (uint32_t length = 0; length <= kHuffmanMaxPrefixLength; ++length) {
        next[length] = start;
        start += table->counts[length];
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (lines[i].prefixLength != 0) sorted[next[lines[i].prefixLength]++] = lines[i];
    }
    table->lineCount = coded;
    table->lookupBits =
        table->maxLength < kHuffmanLookupBits ? table->maxLength : kHuffmanLookupBits;
    FillLookup(table);
    return FR_SUCCESS;
}

// The value of a matched line, with its offset bits read.
static FilterResult LineValue(const HuffmanLine& line, HuffmanBitReader* reader, uint32_t* value,
                              bool* oob) {
    *oob = line.kind == kHuffmanOob;
    *value = 0;
    if (*oob) return FR_SUCCESS;
    uint32_t offset = 0;
    FilterResult result = HuffmanReadBits(reader, line.rangeLength, &offset);
    if (result != FR_SUCCESS) return result;
    uint32_t low = (uint32_t)line.rangeLow;
    *value = line.kind == kHuffmanLower ? low - offset : low + offset;
    return FR_SUCCESS;
}

FilterResult HuffmanDecode(const HuffmanTable* table, HuffmanBitReader* reader, uint32_t* value,
                           bool* oob) {
    if (table->lineCount == 0) return FR_INVALID_FORMAT;
    uint32_t bits = table->lookupBits;
    const HuffmanLookup& entry = table->lookup[HuffmanPeek32(reader) >> (32 - bits)];
    uint32_t index = entry.value;
    if (entry.length != 0) {
        if (HuffmanSkipBits(reader, entry.length) != FR_SUCCESS) return FR_INVALID_FORMAT;
    } else {
        if (entry.invalid || HuffmanSkipBits(reader, bits) != FR_SUCCESS) return FR_INVALID_FORMAT;
        uint64_t distance = entry.value;
        uint32_t base = 0;
        for (uint32_t length = 1; length <= bits; ++length) base += table->counts[length];
        uint32_t remaining = table->lineCount - base;
        bool matched = false;
        for (uint32_t length = bits + 1; length <= table->maxLength && !matched; ++length) {
            uint32_t bit = 0;
            if (HuffmanReadBits(reader, 1, &bit) != FR_SUCCESS) return FR_INVALID_FORMAT;
            distance = 2 * distance + bit;
            uint32_t count = table->counts[length];
            if (distance < count) {
                index = base + (uint32_t)distance;
                matched = true;
                break;
            }
            distance -= count;
            base += count;
            remaining -= count;
            if (distance >= remaining) return FR_INVALID_FORMAT;
        }
        if (!matched) return FR_INVALID_FORMAT;
    }
    return LineValue(HuffmanLines(table)[index], reader, value, oob);
}

FilterResult HuffmanDecodePlain(const HuffmanTable* table, HuffmanBitReader* reader,
                                uint32_t* value, bool* oob) {
    const HuffmanLine* lines = HuffmanLines(table);
    uint64_t read = 0;
    for (uint32_t length = 1; length <= table->maxLength && length < 64; ++length) {
        uint32_t bit = 0;
        if (HuffmanReadBits(reader, 1, &bit) != FR_SUCCESS) return FR_INVALID_FORMAT;
        read = read << 1 | bit;
        // Every line's code, in code order, until those of this length.
        uint64_t code = 0;
        uint32_t codeLength = 0;
        for (uint32_t i = 0; i < table->lineCount; ++i) {
            if (i != 0) code++;
            code <<= lines[i].prefixLength - codeLength;
            codeLength = lines[i].prefixLength;
            if (codeLength > length) break;
            if (codeLength == length && code == read)
                return LineValue(lines[i], reader, value, oob);
        }
    }
    return FR_INVALID_FORMAT;
}
