// The file of a save, segment by segment in the order it holds them.
#ifndef JBG2_FILE_WRITER_H
#define JBG2_FILE_WRITER_H

#include "encode/GenericRegionWriter.h"
#include "encode/SegmentBuilders.h"
#include "encode/SymbolDictionaryWriter.h"
#include "encode/TextRegionWriter.h"
#include "jbg2/ToolkitRecords.h"

// Writes the file of a save to request->fileName: file header (unless
// SAVE_NO_FILE_HEADER), page information, the symbol dictionary, the text
// region and the generic region when their records are given, end of page
// and end of file (unless SAVE_NO_END_OF_PAGE / SAVE_NO_END_OF_FILE),
// numbered from 1 in that order. The first failure ends the file and is
// the result; what was written stays in the file.
FilterResult WriteJbig2File(SaveRequest* request, const GenericRegionInput* generic,
                            const SymbolDictionaryInput* dictionary, const TextRegionInput* text,
                            const PageRecord* page, uint32_t writerFlags);

#endif
