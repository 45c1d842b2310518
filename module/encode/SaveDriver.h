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
#include "encode/GenericRegionWriter.h"
#include "encode/SymbolExtraction.h"
#include "jbg2/ToolkitRecords.h"

// The ratio of the bitmap's resolution product to the reference product,
// both formed in 64 bits. A reference product of 0 gives an infinite or
// undefined ratio, which the scaling functions turn into 0.
double ResolutionRatio(uint32_t xResolution, uint32_t yResolution, uint32_t referenceX,
                       uint32_t referenceY);

// A size limit in pixels ("at most", or a symbol's least size) at the
// bitmap's resolution: value * factor * ratio, truncated toward zero, as
// its low 32 bits. A limit above 0 stays at least 1, so a threshold that
// does something at the reference resolution does something at every
// resolution. A result that is not finite is 0.
uint32_t ScaleThreshold(uint32_t value, uint32_t factor, double ratio);

// A "fewer than" threshold (blobs of fewer than value * factor pixels are
// dropped) at the bitmap's resolution: the largest dropped count,
// value * factor - 1, is scaled and kept at least 1, and the threshold is
// one more. 0 stays 0.
uint32_t ScaleFewerThan(uint32_t value, uint32_t factor, double ratio);

// With JBG2_SAVE_REFINE, the residue pixels an occurrence's rectangle must
// hold for the occurrence to be refined.
constexpr uint32_t kRefineMinPixels = 1;

// The extraction settings of the options for a width x height page whose
// resolution ratio to the reference is ratio.
ExtractionSettings ExtractionSettingsFor(const SaveOptions& options, double ratio, uint32_t width,
                                         uint32_t height);

// Generic mode's clean-up: specks of at most noiseSize pixels (scaled) are
// erased from the page, but those of a picture (noiseSize 0: nothing).
FilterResult CleanGenericPage(ByteImage* page, uint32_t noiseSize, double ratio);
// The same clean-up on a packed page (1 black): the same specks erased.
FilterResult CleanGenericPagePacked(PackedImage* page, uint32_t noiseSize, double ratio);

// The inked box of rows as the crop the generic region codes: height 0
// when rows hold no black pixel. The read's failure is passed up.
FilterResult InkedCrop(const PackedRows* rows, PackedCrop* crop);

// The generic region of the crop, which it codes from the crop's rows, as
// the options say.
GenericRegionInput GenericInputFor(const PackedCrop* region, const SaveOptions& options,
                                   uint32_t flagWord);

// fltSave's work: encodes the request's 1-bit bitmap as a one-page JBIG2 file.
FilterResult SaveFile(SaveRequest* request);

#endif
