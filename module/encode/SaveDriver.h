// The save side's driver pieces: the file writer and the scaling of size
// thresholds to the bitmap's resolution.
#ifndef JBG2_SAVE_H
#define JBG2_SAVE_H

#include "encode/SegmentBuilders.h"
#include "encode/TextRegionWriter.h"
#include "jbg2/ToolkitRecords.h"

// The ratio of the bitmap's resolution product to the reference product.
// Each product is formed in 32 bits and wraps; the bitmap's is read as
// signed, the reference's as unsigned. A reference product of 0 gives an
// infinite or undefined ratio, which ScaleThreshold turns into 0.
double ResolutionRatio(uint32_t xResolution, uint32_t yResolution, uint32_t referenceX,
                       uint32_t referenceY);

// value * factor * ratio, truncated toward zero, as its low 32 bits (a
// negative result wraps as a two's complement integer would). A result
// that is not finite is 0.
uint32_t ScaleThreshold(uint32_t value, uint32_t factor, double ratio);

// Writes the file of a save to request->fileName: file header (unless
// SAVE_NO_FILE_HEADER), page information, the symbol dictionary, the text
// region and the generic region when their records are given, end of page
// and end of file (unless SAVE_NO_END_OF_PAGE / SAVE_NO_END_OF_FILE),
// numbered from 1 in that order. The first failure ends the file and is
// the result; what was written stays in the file.
FilterResult WriteJbig2File(SaveRequest* request, const GenericRegionInput* generic,
                            const SymbolDictionaryInput* dictionary, const TextRegionInput* text,
                            const PageRecord* page, uint32_t writerFlags);

// fltSave's work: encodes the request's 1-bit bitmap as a one-page JBIG2 file.
FilterResult SaveFile(SaveRequest* request);

#endif
