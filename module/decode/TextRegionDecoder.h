// Text region decoding: instances of stored symbols placed strip by strip
// into a region image, or straight into the page, which the region image is
// then composed onto.
#ifndef JBG2_TEXT_REGION_DECODER_H
#define JBG2_TEXT_REGION_DECODER_H

#include "decode/CodeTableSegment.h"
#include "decode/PageImage.h"
#include "decode/SymbolDictionaryDecoder.h"
#include "decode/WorkBudget.h"
#include "jbg2/ToolkitRecords.h"

// The handler of text region segments (types 4, 6, 7): the symbols are the
// whole store, numbered in the order the dictionaries exported them.
// Huffman and refinement regions are passed over. The declared instances,
// and each placed symbol's pixels, are charged to the load's work. Starts
// after the segment number and flags byte; reads the request's setting that
// tolerates symbol numbers out of range.
FilterResult DecodeTextRegionSegment(const LoadRequest* request, int32_t file, PageImage* page,
                                     uint32_t segmentNumber, uint8_t flags,
                                     const SymbolStore* store, LoadWork* work);

// The same from the data's first byte, for a segment the directory has
// located, over the given symbols (SBSYMS), with the code tables it refers
// to for the Huffman coding's user tables. Over exactly one symbol the
// arithmetic-coded IDs are read in 0 bits, or in 1 bit where only that
// reading stays in step with the data. With
// keep set the region is not drawn: its whole image (region information
// size, SBDEFPIXEL where no symbol lies) goes to *keep, for a refinement.
FilterResult DecodeTextRegionData(const LoadRequest* request, int32_t file, PageImage* page,
                                  uint32_t dataLength, const SymbolStore* symbols,
                                  const CustomTables* tables, LoadWork* work,
                                  ByteImage* keep = nullptr);

#endif
