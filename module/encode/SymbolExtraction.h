// Symbol extraction: splits a page into symbols (connected objects of a size
// the settings describe, a mark above a glyph, as the dot of an i, joined
// with it), grouped into classes of alike symbols; noise, which is dropped;
// and a residue image of everything the symbols do not reproduce.
// The retained classes and their occurrences come back as the height classes
// and instances the dictionary and text region writers take.
#ifndef JBG2_SYMBOL_EXTRACTION_H
#define JBG2_SYMBOL_EXTRACTION_H

#include "encode/DictionaryPreparation.h"
#include "encode/OccurrenceRefinement.h"
#include "encode/PackedRows.h"
#include "encode/SymbolClasses.h"
#include "encode/TextureDetection.h"
#include "jbg2/ToolkitRecords.h"

// RetainSingletons: classes with a single occurrence stay in the dictionary
// when (flags & kExtractionFlagMask) == kRetainSingletons.
constexpr uint32_t kExtractionFlagMask = EXTRACT_RETAIN_MASK;
constexpr uint32_t kRetainSingletons = EXTRACT_RETAIN_SINGLETONS;

// What an extraction is asked to do. A symbol is an object of minPixels to
// maxPixels pixels whose box is minWidth to maxWidth wide and minHeight to
// maxHeight high; it joins a class of its size that differs from it in at
// most matchPercent percent of its pixels. Noise objects of at most
// noiseMaxPixels pixels may be dropped, and so may difference blobs of fewer
// than diffMinPixels pixels inside an occurrence (0: none). flags holds the
// extraction flags (kExtractionFlagMask). width and height are the size both
// images must have. Objects the texture map covers (none when it is null)
// are never symbols and never dropped: they stay in the residue whole.
struct ExtractionSettings {
    uint32_t minPixels, minWidth, minHeight;
    uint32_t maxPixels, maxWidth, maxHeight;
    uint32_t matchPercent;
    uint32_t diffMinPixels;
    uint32_t noiseMaxPixels;
    uint32_t flags;
    uint32_t width, height;
    const TextureMap* texture;
    // With refinements asked for, an occurrence whose rectangle holds at
    // least this many residue pixels takes them (0: none is refined).
    uint32_t refineMinPixels;
    // ExtractSymbolsFromRows pads the classes to their lines' baselines
    // (AlignClasses) before it makes the dictionary.
    bool alignBaselines;
};

// Whether nothing may be dropped.
inline bool KeepsEveryPixel(const ExtractionSettings& s) {
    return s.diffMinPixels == 0 && s.noiseMaxPixels == 0;
}

// Whether an occurrence that joins a class it is no exact copy of, and
// keeps pixels the class has not, also founds a latent class of its own
// pixels: with refinement (and singletons not kept), so that shapes that
// recur exactly, as the few variants of a rendered glyph do, end with
// classes of their own (PromoteLatentClasses) instead of every copy being
// refined.
inline bool FoundsLatentClasses(const ExtractionSettings& s) {
    return s.refineMinPixels != 0 && (s.flags & EXTRACT_RETAIN_MASK) != EXTRACT_RETAIN_SINGLETONS;
}

// page and residue are width x height working images (0 black, 255 white);
// the page comes back unchanged, the residue is overwritten. A decoder that draws the
// instances' bitmaps with XOR on white and then XORs the residue onto the
// result rebuilds the page exactly, except that noise objects of at most
// noiseMaxPixels pixels may vanish and, with diffMinPixels non-zero,
// difference blobs of fewer than diffMinPixels pixels inside an occurrence
// may take its class's pixels.
//
// FR_INVALID_PARAMETER, touching nothing, for a missing image, settings or
// output, an image whose size is not width x height, minPixels above
// maxPixels or matchPercent above 100. FR_NO_MEMORY when any allocation
// fails, including a tracer's stack; the outputs are then empty and the
// residue is not to be used. On success the caller releases the outputs with
// ReleasePreparedDictionary.
FilterResult ExtractSymbols(const ByteImage* page, ByteImage* residue,
                            const ExtractionSettings* settings, HeightClass** heightClasses,
                            uint32_t* heightClassCount, SymbolInstance** instances,
                            uint32_t* instanceCount);

// As ExtractSymbols, with the residue made packed (1 black) in residue,
// which it allocates (the caller releases it with PackedImageRelease; it is
// left empty on failure). Beside the page it holds the symbol source, and
// then two packed images, never a residue of a byte per pixel: the same
// residue bit for bit.
FilterResult ExtractSymbolsPacked(const ByteImage* page, PackedImage* residue,
                                  const ExtractionSettings* settings, HeightClass** heightClasses,
                                  uint32_t* heightClassCount, SymbolInstance** instances,
                                  uint32_t* instanceCount);

// The same extraction for a page read as packed rows (1 black) of
// settings' size, on packed planes: the same dictionary, instances and
// residue as ExtractSymbols and ExtractSymbolsPacked. The texture map is
// found here (from the page, at ratio) when anything may be dropped; the
// settings' own is not used. The page is read twice; beside the outputs it
// holds two packed page-sized planes at most, and the rows of a third that
// hold a dropped pixel. FR_INVALID_PARAMETER as
// ExtractSymbols, a failing read's result, FR_NO_MEMORY; on failure the
// outputs and residue are left empty.
// With settings->alignBaselines the classes are padded to the page's
// baselines, which the dictionary's symbols and the instances' sizes then
// hold. With refinements given and settings->refineMinPixels set, the classes
// first take their majority bitmaps (TakeMajorityBitmaps; the small
// differences that may be dropped are judged again against them, under the
// scan's rules), so the dictionary and residue are no longer those of
// ExtractSymbols; then the instances (in their order) are refined as
// RefineOccurrences refines occurrences, from the residue; the caller
// releases the list with ReleaseOccurrenceRefinements (it is left empty on
// failure). Extra with them: a plane of the noise drops alone, rows held
// only where one is dropped.
FilterResult ExtractSymbolsFromRows(const PackedRows* page, double ratio,
                                    const ExtractionSettings* settings, PackedImage* residue,
                                    HeightClass** heightClasses, uint32_t* heightClassCount,
                                    SymbolInstance** instances, uint32_t* instanceCount,
                                    OccurrenceRefinements* refinements = nullptr);

// One page of a document: the scan alone, into store, whose classes carry
// over from earlier pages and are tallied with pageNumber. occurrences gets
// every symbol occurrence in raster order of their first pixels (the
// caller frees the list with KernelFree); the residue holds only the
// dropped marks: 0 where a pixel may be dropped, 255 elsewhere. The page's
// pixels are marked while the scan runs and come back unchanged, also on
// failure. canvas, when given, is left empty: MakeResidue needs none. With
// source given, it receives the symbol source the classes were loaded from,
// packed, 1 black (the caller releases it with PackedImageRelease). Errors as ExtractSymbols; on
// failure nothing is handed out, and classes already added to the store stay in it.
FilterResult ExtractPageSymbols(const ByteImage* page, ByteImage* residue,
                                const ExtractionSettings* settings, SymbolClassStore* store,
                                uint32_t pageNumber, ClassInstance** occurrences,
                                uint32_t* occurrenceCount, ByteImage* canvas, PackedImage* source);

// A run of pixels the clean-up may drop: row y, columns x to x + length - 1.
struct DropRun {
    uint32_t y, x, length;
};

// ExtractPageSymbols for a page read as packed rows (1 black) of settings'
// size, on packed planes: the same classes added to and tallied in store,
// the same occurrences; the pixels that may be dropped come back as runs in
// raster order (the caller frees both lists with KernelFree). The texture
// map is found as ExtractSymbolsFromRows finds it. The page is read once;
// beside the store and lists it holds what ExtractSymbolsFromRows holds
// while it scans. Errors as ExtractSymbolsFromRows; on failure nothing is
// handed out, and classes already added to the store stay in it.
// With noiseRuns given, the runs of the noise drops alone come back there
// too (freed as the others), for JudgePageDropsFromRows once the classes'
// bitmaps have changed.
FilterResult ExtractPageSymbolsFromRows(const PackedRows* page, double ratio,
                                        const ExtractionSettings* settings, SymbolClassStore* store,
                                        uint32_t pageNumber, ClassInstance** occurrences,
                                        uint32_t* occurrenceCount, DropRun** runs,
                                        uint32_t* runCount, DropRun** noiseRuns = nullptr,
                                        uint32_t* noiseRunCount = nullptr);

// A document page's drops judged again against its classes' bitmaps now
// (their majorities): from the page read again as packed rows, its noise
// runs, and its drawn occurrences in page order, each dropping the small
// blobs of its difference from its class's bitmap under the scan's rules
// (ExtractSymbolsFromRows judges its drops again the same way). The runs
// that may be dropped come back in raster order (the caller frees them with
// KernelFree). Holds a packed copy of the page while it judges. An
// occurrence or run outside the page is FR_INVALID_PARAMETER; a failing
// read's result and FR_NO_MEMORY hand nothing out.
FilterResult JudgePageDropsFromRows(const PackedRows* page, SymbolClassStore* store,
                                    const ClassInstance* occurrences, uint32_t occurrenceCount,
                                    const DropRun* noise, uint32_t noiseCount,
                                    uint32_t diffMinPixels, bool retainSingletons, DropRun** runs,
                                    uint32_t* runCount);

// The residue of the listed occurrences for a page read again as packed
// rows, in residue (allocated here, 1 black; the caller releases it with
// PackedImageRelease): the page XOR their class bitmaps, white over the
// runs. The same residue as MakeResidue on the working image with the runs
// marked dropped. A run outside the page is FR_INVALID_PARAMETER; a failing
// read's result and FR_NO_MEMORY leave the residue empty.
FilterResult MakeResidueFromRows(const PackedRows* page, const SymbolClassStore* store,
                                 const ClassInstance* occurrences, uint32_t occurrenceCount,
                                 const DropRun* runs, uint32_t runCount, PackedImage* residue);

// Keeps, in their order, the occurrences of classes of more than one
// occurrence (all with retainSingletons); returns how many remain.
uint32_t KeepDrawnOccurrences(const SymbolClassStore* store, ClassInstance* occurrences,
                              uint32_t occurrenceCount, bool retainSingletons);

// Turns the dropped marks in residue into the residue of the listed
// occurrences: with canvas their class bitmaps XORed together, residue =
// dropped ? white : page XOR canvas. The canvas is drawn in the residue
// itself; the canvas argument is not used and may be null.
void MakeResidue(const ByteImage* page, ByteImage* residue, ByteImage* canvas,
                 const SymbolClassStore* store, const ClassInstance* occurrences,
                 uint32_t occurrenceCount);
// The same residue made the plain way, on canvas (a working image of the
// page's size, overwritten), pixel by pixel: what tests hold MakeResidue to.
void MakeResidueOnCanvas(const ByteImage* page, ByteImage* residue, ByteImage* canvas,
                         const SymbolClassStore* store, const ClassInstance* occurrences,
                         uint32_t occurrenceCount);

// XORs class k's bitmap into a packed image at (at.left, at.top), eight
// pixels at a time; nothing when at is not of the class's size. Bits past
// the class's width are 0, so the byte after a row's last pixel may be
// XORed with 0 (the image's padding holds it).
void DrawClassPacked(PackedImage* image, const SymbolClassStore* store, uint32_t k,
                     const PixelRect& at);

// Pieces both extractions share.

// Appends an occurrence to a list that doubles as it grows. FR_NO_MEMORY,
// the list unchanged, when it cannot.
FilterResult AppendOccurrence(ClassInstance** list, uint32_t* count, uint32_t* room,
                              const PixelRect& rect, uint32_t classIndex);

// The difference of one occurrence from its class, kept between calls.
struct DifferenceScratch {
    ByteImage diff;
    size_t bytes;
    uint32_t rows;
    uint64_t kept; // the pixels the latest JudgeDifferences kept
};
void DifferenceScratchRelease(DifferenceScratch* scratch);
// Marks of JudgeDifferences in the scratch's image.
constexpr uint8_t kDifferenceKept = 64;
constexpr uint8_t kDifferenceDropped = 65;

// Looks at the blobs (8-connected within the occurrence's rectangle rect)
// of the difference between the rectangle of source (1 black) and class
// model. A blob of fewer than diffMinPixels pixels may be dropped unless
// one of its pixels touches a pixel dropped already (touchesDropped, at
// page positions: the two would change a larger blob of the page); the
// others are kept. accepted is set when the kept pixels number at most
// mostKept: the occurrence joins the class, and its droppable blobs are
// kDifferenceDropped in the scratch's image for the caller to mark.
// Otherwise the occurrence is another shape, not a worn copy of this one.
FilterResult JudgeDifferences(DifferenceScratch* scratch, const PackedImage* source,
                              const SymbolClassStore* store, const PixelRect& rect, uint32_t model,
                              uint32_t diffMinPixels, uint64_t mostKept,
                              bool (*touchesDropped)(const void* context, int32_t x, int32_t y),
                              const void* context, bool* accepted);

#endif
