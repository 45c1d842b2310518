// Region composition: a region's rows of one-byte pixels, or rows given as
// runs, combined onto the page's packed rows with the page's or the
// region's operator.
#ifndef JBG2_COMPOSITION_H
#define JBG2_COMPOSITION_H

#include "decode/PageImage.h"

// Draws a region (rows of one byte per pixel, 0 or 1) onto the page at
// (x, y) with the page's default operator, or the region's own one when the
// page lets regions override it. Pixels right of or below the page are
// dropped; the page's spare bits are never changed.
void ComposeRegion(PageImage* page, const uint8_t* const* rows, uint32_t x, uint32_t y,
                   uint32_t width, uint32_t height, uint8_t combinationOperator);

// Draws one region row given as its changes of colour (positions, left to
// right, where the row turns black, white, black ... from white; count of
// them, all below width) onto page row y at column x, with the same
// operator and clipping as ComposeRegion: the runs are set, cleared or
// inverted in the page's packed row as whole ranges of bits.
void ComposeRuns(PageImage* page, uint32_t x, uint32_t y, uint32_t width, const uint32_t* changes,
                 uint32_t count, uint8_t combinationOperator);

#endif
