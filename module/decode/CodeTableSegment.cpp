#include "decode/CodeTableSegment.h"
#include "base/FileReading.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/decode/CodeTableSegment";

constexpr uint8_t kTableHasOob = 0x01;
constexpr uint32_t kTableFieldsSize = 9; // flags, lowest and highest value

FilterResult ChooseHuffmanTables(uint16_t flags, const HuffmanSelection* selections, uint32_t count,
                                 const CustomTables* custom) {
    uint32_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const HuffmanSelection& selection = selections[i];
        uint32_t value = (flags >> selection.shift) & selection.mask;
        if (value == selection.mask) {
            if (custom == nullptr || next >= custom->count) return FR_INVALID_FORMAT;
            *selection.target = custom->tables[next++];
        } else if (selection.standard[value] == 0) {
            return FR_INVALID_FORMAT;
        } else {
            *selection.target = StandardHuffmanTable(selection.standard[value]);
        }
    }
    return FR_SUCCESS;
}

namespace {

struct TableFields {
    bool oob;
    uint32_t prefixBits, rangeBits;
    int64_t low, high;
};

} // namespace

// Reads the lines into lines (null: only counts them, in *count).
static FilterResult ReadLines(HuffmanBitReader reader, const TableFields& fields,
                              HuffmanLine* lines, uint32_t* count) {
    uint32_t n = 0;
    auto add = [&](int64_t low, uint32_t prefix, uint32_t range, uint8_t kind) {
        if (lines != nullptr)
            lines[n] = HuffmanLine{(int32_t)low, (uint8_t)prefix, (uint8_t)range, kind};
        n++;
    };
    uint32_t prefix = 0, range = 0;
    for (int64_t low = fields.low; low < fields.high;) {
        if (HuffmanReadBits(&reader, fields.prefixBits, &prefix) != FR_SUCCESS ||
            HuffmanReadBits(&reader, fields.rangeBits, &range) != FR_SUCCESS)
            return FR_INVALID_FORMAT;
        // The line's values must stay within 32 bits.
        if (range > 32 || low + ((int64_t)1 << range) - 1 > INT32_MAX) return FR_INVALID_FORMAT;
        add(low, prefix, range, kHuffmanRange);
        low += (int64_t)1 << range;
    }
    if (fields.low - 1 < INT32_MIN) return FR_INVALID_FORMAT;
    if (HuffmanReadBits(&reader, fields.prefixBits, &prefix) != FR_SUCCESS)
        return FR_INVALID_FORMAT;
    add(fields.low - 1, prefix, 32, kHuffmanLower);
    if (HuffmanReadBits(&reader, fields.prefixBits, &prefix) != FR_SUCCESS)
        return FR_INVALID_FORMAT;
    add(fields.high, prefix, 32, kHuffmanUpper);
    if (fields.oob) {
        if (HuffmanReadBits(&reader, fields.prefixBits, &prefix) != FR_SUCCESS)
            return FR_INVALID_FORMAT;
        add(0, prefix, 0, kHuffmanOob);
    }
    *count = n;
    return FR_SUCCESS;
}

FilterResult DecodeCodeTableData(int32_t file, const PageImage* page, uint32_t dataLength,
                                 HuffmanTable* table, LoadWork* work) {
    memset(table, 0, sizeof *table);
    if (dataLength < kTableFieldsSize || dataLength == kUnknownDataLength) return FR_INVALID_FORMAT;
    uint64_t codedLength = dataLength - kTableFieldsSize;
    // The coded lines, and the lines they can give (a line takes two bits at
    // least), charged before anything is allocated.
    FilterResult result = ChargeLoadWork(
        work, page,
        (codedLength + 4 * codedLength * sizeof(HuffmanLine)) / kWorkBytesPerUnit + kWorkPerItem);
    if (result != FR_SUCCESS) return result;
    uint8_t head[kTableFieldsSize];
    result = ReadExact(file, head, kTableFieldsSize);
    if (result != FR_SUCCESS) return result;
    TableFields fields;
    fields.oob = (head[0] & kTableHasOob) != 0;
    fields.prefixBits = ((head[0] >> 1) & 7) + 1;
    fields.rangeBits = ((head[0] >> 4) & 7) + 1;
    fields.low = (int32_t)LoadBe32(head + 1);
    fields.high = (int32_t)LoadBe32(head + 5);
    if (fields.high <= fields.low) return FR_INVALID_FORMAT;
    uint8_t* coded = static_cast<uint8_t*>(JBG2_ALLOC_UNCLEARED(codedLength + 1, 1));
    if (coded == nullptr) return FR_NO_MEMORY;
    result = ReadExact(file, coded, (uint32_t)codedLength);
    HuffmanBitReader reader = MakeHuffmanBitReader(coded, (size_t)codedLength);
    uint32_t count = 0;
    if (result == FR_SUCCESS) result = ReadLines(reader, fields, nullptr, &count);
    HuffmanLine* lines = nullptr;
    if (result == FR_SUCCESS) {
        lines = static_cast<HuffmanLine*>(JBG2_ALLOC(count, sizeof(HuffmanLine)));
        if (lines == nullptr) result = FR_NO_MEMORY;
    }
    if (result == FR_SUCCESS) result = ReadLines(reader, fields, lines, &count);
    if (result == FR_SUCCESS) result = HuffmanTableBuild(table, lines, count);
    if (lines != nullptr) JBG2_FREE(lines);
    JBG2_FREE(coded);
    return result;
}

FilterResult CodeTableListAdd(CodeTableList* list, uint32_t entry, HuffmanTable* table) {
    if (list->count == list->capacity) {
        if (list->capacity > UINT32_MAX / 2) {
            HuffmanTableRelease(table);
            JBG2_FREE(table);
            return FR_NO_MEMORY;
        }
        uint32_t capacity = list->capacity == 0 ? 4 : list->capacity * 2;
        uint32_t* entries = static_cast<uint32_t*>(JBG2_ALLOC(capacity, sizeof(uint32_t)));
        HuffmanTable** tables =
            static_cast<HuffmanTable**>(JBG2_ALLOC(capacity, sizeof(HuffmanTable*)));
        if (entries == nullptr || tables == nullptr) {
            if (entries != nullptr) JBG2_FREE(entries);
            if (tables != nullptr) JBG2_FREE(tables);
            HuffmanTableRelease(table);
            JBG2_FREE(table);
            return FR_NO_MEMORY;
        }
        if (list->count != 0) {
            memcpy(entries, list->entries, list->count * sizeof(uint32_t));
            memcpy(tables, list->tables, list->count * sizeof(HuffmanTable*));
            JBG2_FREE(list->entries);
            JBG2_FREE(list->tables);
        }
        list->entries = entries;
        list->tables = tables;
        list->capacity = capacity;
    }
    list->entries[list->count] = entry;
    list->tables[list->count] = table;
    list->count++;
    return FR_SUCCESS;
}

const HuffmanTable* CodeTableListFind(const CodeTableList* list, uint32_t entry) {
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->entries[i] == entry) return list->tables[i];
    }
    return nullptr;
}

void CodeTableListRelease(CodeTableList* list) {
    for (uint32_t i = 0; i < list->count; ++i) {
        HuffmanTableRelease(list->tables[i]);
        JBG2_FREE(list->tables[i]);
    }
    if (list->entries != nullptr) JBG2_FREE(list->entries);
    if (list->tables != nullptr) JBG2_FREE(list->tables);
    *list = CodeTableList{};
}
