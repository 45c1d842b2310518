// Code table segments: Huffman tables a file defines for its dictionaries
// and text regions, which pick them by referring to the segment. A page's
// load keeps each decoded one by the index of its segment in the directory
// until the load ends.
#ifndef JBG2_CODE_TABLE_SEGMENT_H
#define JBG2_CODE_TABLE_SEGMENT_H

#include "coding/HuffmanTable.h"
#include "decode/PageImage.h"
#include "decode/WorkBudget.h"

// The tables a segment refers to, in the order it refers to them; a
// selection of "user table" takes the next one.
struct CustomTables {
    const HuffmanTable* const* tables;
    uint32_t count;
};

// One table selection of a segment's flags: its bits (mask, at shift),
// the standard table each value picks (0: a reserved value), the all-ones
// value picking the next user table; the table chosen goes to *target.
struct HuffmanSelection {
    uint32_t shift, mask;
    uint8_t standard[3];
    const HuffmanTable** target;
};

// Picks the tables of count selections in order, user tables taken from
// custom in that order: FR_INVALID_FORMAT for a reserved value or a user
// table that was not referred to.
FilterResult ChooseHuffmanTables(uint16_t flags, const HuffmanSelection* selections, uint32_t count,
                                 const CustomTables* custom);

// Decodes a code table segment's data (dataLength bytes from the file's
// position) into *table: its flags (OOB line, prefix and range field
// widths), lowest and highest value, then its range lines up to the highest
// value, the lower and upper range lines and, when flagged, the OOB line.
// A highest value not above the lowest, a range past 32 bits, data that
// ends inside the lines or prefix lengths that give no prefix code are
// FR_INVALID_FORMAT. Release the table either way.
FilterResult DecodeCodeTableData(int32_t file, const PageImage* page, uint32_t dataLength,
                                 HuffmanTable* table, LoadWork* work);

struct CodeTableList {
    uint32_t* entries;     // index in the segment directory of each table
    HuffmanTable** tables; // kernel blocks
    uint32_t count, capacity;
};

// Adds a table (a kernel block, which now belongs to the list; on failure
// it is released). FR_NO_MEMORY when the list cannot grow.
FilterResult CodeTableListAdd(CodeTableList* list, uint32_t entry, HuffmanTable* table);
// The table decoded from the directory entry, or null.
const HuffmanTable* CodeTableListFind(const CodeTableList* list, uint32_t entry);
void CodeTableListRelease(CodeTableList* list);

#endif
