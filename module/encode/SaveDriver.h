// module/encode/: the save side: the driver, the file writer and segment
// builders, the region and dictionary writers, the output stream, the source
// image and its clean-up, the object tracer, symbol extraction and dictionary
// preparation. Sources here include base/, coding/, encode/ and
// include/jbg2/, nothing of decode/.
//
// fltSave's work: the bitmap read, cleaned or split into symbols and
// residue, and handed to the file writer; and the scaling of the options'
// size thresholds to the bitmap's resolution.
#ifndef JBG2_SAVE_DRIVER_H
#define JBG2_SAVE_DRIVER_H

#include "base/Types.h"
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

// fltSave's work: encodes the request's 1-bit bitmap as a one-page JBIG2 file.
FilterResult SaveFile(SaveRequest* request);

#endif
