// The Huffman coding of a text region: its Huffman flags pick each value's
// table (a standard one or the next referred-to code table), and its data
// begins with the code lengths of the symbol IDs, themselves coded with a
// table of 35 run codes whose lengths come first.
#ifndef JBG2_TEXT_HUFFMAN_SETUP_H
#define JBG2_TEXT_HUFFMAN_SETUP_H

#include "decode/CodeTableSegment.h"
#include "decode/TextInstances.h"

struct TextHuffmanData {
    TextHuffmanCoding coding;
    uint8_t* coded;         // the region's data after its header, a kernel block
    HuffmanTable symbolIds; // built from the code lengths
};

// Picks the tables of the Huffman flags: FR_INVALID_FORMAT for a reserved
// selection or a user table that was not referred to. The refinement
// tables are taken only for a region with refinement.
FilterResult ChooseTextHuffmanTables(uint16_t huffmanFlags, bool refine, const CustomTables* custom,
                                     TextHuffmanCoding* coding);

// Reads the codedLength bytes of data at the file's position into memory
// (charged first) and the symbol ID code lengths of symbolCount symbols
// from it; the reader is left at the first instance. dataPosition is the
// file offset of the data. FR_INVALID_FORMAT for code lengths that run past
// the symbols or form no prefix code, or data that ends inside them.
// Release *data either way.
FilterResult ReadTextHuffmanData(int32_t file, uint32_t codedLength, uint32_t symbolCount,
                                 const PageImage* page, LoadWork* work, TextHuffmanData* data);
void TextHuffmanDataRelease(TextHuffmanData* data);

// The symbol ID table: 35 run-code lengths of 4 bits, then the symbols'
// code lengths in run codes, then the reader goes to the next byte.
FilterResult ReadSymbolIdTable(HuffmanBitReader* reader, uint32_t symbolCount,
                               const PageImage* page, LoadWork* work, HuffmanTable* table);

#endif
