#include "decode/TextHuffmanSetup.h"
#include "base/FileReading.h"

#include <string.h>

static constexpr wchar_t kSourceTag[] = L"module/decode/TextHuffmanSetup";

FilterResult ChooseTextHuffmanTables(uint16_t huffmanFlags, bool refine, const CustomTables* custom,
                                     TextHuffmanCoding* coding) {
    const HuffmanSelection selections[8] = {
        {0, 3, {6, 7, 0}, &coding->firstS},    {2, 3, {8, 9, 10}, &coding->deltaS},
        {4, 3, {11, 12, 13}, &coding->stripT}, {6, 3, {14, 15, 0}, &coding->rdw},
        {8, 3, {14, 15, 0}, &coding->rdh},     {10, 3, {14, 15, 0}, &coding->rdx},
        {12, 3, {14, 15, 0}, &coding->rdy},    {14, 1, {1, 0, 0}, &coding->refinementSize}};
    // The refinement tables are picked only for a region with refinement.
    for (const HuffmanSelection& selection : selections) *selection.target = nullptr;
    return ChooseHuffmanTables(huffmanFlags, selections, refine ? 8 : 3, custom);
}

// Run codes 32 to 34: the previous length repeated, or zeros, for a count
// of a base plus a field.
struct RepeatCode {
    uint32_t bits, base;
};
static const RepeatCode kRepeats[3] = {{2, 3}, {3, 3}, {7, 11}};

FilterResult ReadSymbolIdTable(HuffmanBitReader* reader, uint32_t symbolCount,
                               const PageImage* page, LoadWork* work, HuffmanTable* table) {
    memset(table, 0, sizeof *table);
    HuffmanLine runLines[35];
    for (uint32_t i = 0; i < 35; ++i) {
        uint32_t length = 0;
        if (HuffmanReadBits(reader, 4, &length) != FR_SUCCESS) return FR_INVALID_FORMAT;
        runLines[i] = HuffmanLine{(int32_t)i, (uint8_t)length, 0, kHuffmanRange};
    }
    FilterResult result = ChargeLoadWork(
        work, page, (uint64_t)symbolCount * sizeof(HuffmanLine) / kWorkBytesPerUnit + kWorkPerItem);
    if (result != FR_SUCCESS) return result;
    // Over no symbols nothing is coded with the run codes, which may then
    // have no code at all.
    if (symbolCount == 0) {
        HuffmanAlignToByte(reader);
        return FR_SUCCESS;
    }
    HuffmanTable runs;
    result = HuffmanTableBuild(&runs, runLines, 35);
    if (result != FR_SUCCESS) {
        HuffmanTableRelease(&runs);
        return result;
    }
    auto* lines =
        static_cast<HuffmanLine*>(JBG2_ALLOC((size_t)symbolCount + 1, sizeof(HuffmanLine)));
    if (lines == nullptr) result = FR_NO_MEMORY;
    uint32_t filled = 0;
    bool coded = false;
    while (result == FR_SUCCESS && filled < symbolCount) {
        uint32_t code = 0;
        bool oob = false;
        result = HuffmanDecode(&runs, reader, &code, &oob);
        if (result != FR_SUCCESS) break;
        uint32_t length = code, repeat = 1;
        if (code >= 32) {
            const RepeatCode& r = kRepeats[code - 32];
            uint32_t field = 0;
            result = HuffmanReadBits(reader, r.bits, &field);
            if (result != FR_SUCCESS) break;
            repeat = r.base + field;
            if (code == 32 && filled == 0) result = FR_INVALID_FORMAT; // nothing to repeat
            length = code == 32 && filled != 0 ? lines[filled - 1].prefixLength : 0;
        }
        if (result == FR_SUCCESS && repeat > symbolCount - filled) result = FR_INVALID_FORMAT;
        for (uint32_t k = 0; result == FR_SUCCESS && k < repeat; ++k, ++filled)
            lines[filled] = HuffmanLine{(int32_t)filled, (uint8_t)length, 0, kHuffmanRange};
        coded = coded || length != 0;
    }
    HuffmanTableRelease(&runs);
    HuffmanAlignToByte(reader);
    // A region over no coded symbol has an empty table, which matches
    // nothing.
    if (result == FR_SUCCESS && coded) result = HuffmanTableBuild(table, lines, symbolCount);
    if (lines != nullptr) JBG2_FREE(lines);
    return result;
}

FilterResult ReadTextHuffmanData(int32_t file, uint32_t codedLength, uint32_t symbolCount,
                                 const PageImage* page, LoadWork* work, TextHuffmanData* data) {
    FilterResult result =
        ChargeLoadWork(work, page, (uint64_t)codedLength / kWorkBytesPerUnit + kWorkPerItem);
    if (result != FR_SUCCESS) return result;
    data->coding.dataPosition = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    data->coded = static_cast<uint8_t*>(JBG2_ALLOC_UNCLEARED((size_t)codedLength + 1, 1));
    if (data->coded == nullptr) return FR_NO_MEMORY;
    result = ReadExact(file, data->coded, codedLength);
    if (result != FR_SUCCESS) return result;
    data->coding.reader = MakeHuffmanBitReader(data->coded, codedLength);
    result = ReadSymbolIdTable(&data->coding.reader, symbolCount, page, work, &data->symbolIds);
    data->coding.symbolIds = &data->symbolIds;
    return result;
}

void TextHuffmanDataRelease(TextHuffmanData* data) {
    if (data->coded != nullptr) JBG2_FREE(data->coded);
    data->coded = nullptr;
    HuffmanTableRelease(&data->symbolIds);
}
