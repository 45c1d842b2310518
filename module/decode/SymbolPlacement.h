// Placing a text region's symbols (and a halftone region's patterns): into
// a region image of one-byte pixels, or straight into the page's packed
// rows.
#ifndef JBG2_SYMBOL_PLACEMENT_H
#define JBG2_SYMBOL_PLACEMENT_H

#include "decode/PackedSymbols.h"
#include "decode/PageImage.h"
#include "decode/RegionInfo.h"
#include "decode/SymbolDictionaryDecoder.h"

// Reference corners.
enum : uint8_t {
    CORNER_BOTTOMLEFT = 0,
    CORNER_TOPLEFT = 1,
    CORNER_BOTTOMRIGHT = 2,
    CORNER_TOPRIGHT = 3
};

// Combines a symbol into the region image (one byte per pixel) with
// SBCOMBOP 0-3 (OR, AND, XOR, XNOR), its reference corner at (S, T), or
// (T, S) when transposed. Coordinates wrap in 32 bits, so values past 2^31
// stand left of or above the region; pixels outside the region are dropped.
void PlaceSymbol(uint8_t* const* rows, uint32_t width, uint32_t height, const SymbolBitmap* symbol,
                 uint32_t s, uint32_t t, bool transposed, uint8_t refCorner,
                 uint8_t combinationOperator);

// The visible part of a text region on the page: symbols combined straight
// into the page land at (x, y) + their region position and are clipped to
// width x height (which lie inside the page).
struct PageTarget {
    PageImage* page;
    uint32_t x, y;
    uint32_t width, height;
};

// Combines a packed symbol straight into the page's packed rows with
// SBCOMBOP OR or XOR, placed and clipped exactly as PlaceSymbol places the
// same symbol in a region image.
void PlaceSymbolOnPage(const PageTarget* target, const PackedSymbol* symbol, uint32_t s, uint32_t t,
                       bool transposed, uint8_t refCorner, uint8_t combinationOperator);
// How a region's symbols or patterns reach the page. Combined into the
// region with XOR, the region onto the page with XOR or XNOR, or OR into OR
// over a white region: combining each straight into the page gives the
// same pixels as composing the region image (XOR and OR are associative;
// XNOR and a black background each invert the region's part of the page),
// without an image of the region.
struct DirectPlacement {
    bool direct; // straight into the page
    bool invert; // the region's part of the page inverted before they go on
};
DirectPlacement ChooseDirectPlacement(const PageImage* page, const RegionInfo& info,
                                      uint8_t regionOperator, uint8_t defaultPixel);

// Inverts a rectangle of the page (inside it).
void InvertPageRect(PageImage* page, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

#endif
