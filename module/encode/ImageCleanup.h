// The working image made ready for the generic region: small specks can be
// erased from it, and it is cut to its inked box and turned into the coders'
// sense (1 black, 0 white).
#ifndef JBG2_IMAGE_CLEANUP_H
#define JBG2_IMAGE_CLEANUP_H

#include "base/Types.h"
#include "encode/PackedRows.h"

struct TextureMap;

// Erases every 8-connected black object of at most threshold pixels
// (threshold 0 erases nothing) but those the texture map covers (none when
// it is null): specks of a dithered or halftoned picture stay. FR_NO_MEMORY
// when the tracer cannot get or grow its stack: objects erased by then stay
// erased, every other object is left whole, so no object is ever erased in
// part.
FilterResult RemoveSmallObjects(ByteImage* image, uint32_t threshold, const TextureMap* texture);

// RemoveSmallObjects on a packed page (1 black): the same objects erased.
// The objects are traced on a packed copy of the page, which is made and
// released here (FR_NO_MEMORY when it cannot be had, the page untouched),
// and a traced object's runs are cleared from the page when it is erased.
// FR_NO_MEMORY when the tracer cannot grow, as RemoveSmallObjects.
FilterResult RemoveSmallObjectsPacked(PackedImage* page, uint32_t threshold,
                                      const TextureMap* texture);

// Finds the bounding box of the pixels that are 0 and copies it into
// cropped, 1 where the source is 0 and 0 elsewhere; rect gets the box with
// right and bottom exclusive. An image without a 0 pixel gives no cropped
// image (left empty), FR_SUCCESS, and rect {width, height, -1, -1}.
FilterResult CropAndInvert(const ByteImage* image, ByteImage* cropped, PixelRect* rect);

#endif
