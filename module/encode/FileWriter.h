// The file of a save, segment by segment in the order it holds them.
#ifndef JBG2_FILE_WRITER_H
#define JBG2_FILE_WRITER_H

#include "encode/GenericRegionWriter.h"
#include "encode/SegmentBuilders.h"
#include "encode/SymbolDictionaryWriter.h"
#include "encode/TextRegionWriter.h"
#include "jbg2/DocumentRecords.h"
#include "jbg2/ToolkitRecords.h"

// The OR and XOR layout of JBG2_SAVE_OR_XOR_ONLY: the page starts white
// with OR as its default operator, and its text region (when given) is
// placed by OR; the generic region is placed by XOR in either layout. The
// same pixels as the default layout, in which a page with symbols starts
// black and takes its text region by XNOR.
void LayOutForOrAndXor(PageRecord* page, TextRegionInput* text);

// The flag word bits the file writer takes.
constexpr uint32_t kFileWriterFlags = (uint32_t)SAVE_WRITER_FLAGS | (uint32_t)JBG2_SAVE_OR_XOR_ONLY;

// Writes the file of a save to request->fileName: file header (unless
// SAVE_NO_FILE_HEADER), page information, the symbol dictionary, the text
// region and the generic region when their records are given, end of page
// and end of file (unless SAVE_NO_END_OF_PAGE / SAVE_NO_END_OF_FILE),
// numbered from 1 in that order. JBG2_SAVE_OR_XOR_ONLY in writerFlags lays
// the page out for OR and XOR alone (LayOutForOrAndXor). The first failure
// ends the file and is the result; what was written stays in the file.
// written, when given, gets the file's size and its generic region's.
// With into (an open stream, left open) the file goes there instead.
struct WrittenSizes {
    uint64_t file, genericRegion;
};
FilterResult WriteJbig2File(SaveRequest* request, const GenericRegionInput* generic,
                            const SymbolDictionaryInput* dictionary, const TextRegionInput* text,
                            const PageRecord* page, uint32_t writerFlags,
                            WrittenSizes* written = nullptr, OutputStream* into = nullptr);

#endif
