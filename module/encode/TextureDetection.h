// Texture detection: finds the areas of a page that are dense with small
// objects, as dithered and halftoned pictures are. A speck there is part of
// a tone, not dust, and the objects there are dots of a picture, not
// letters: the clean-up leaves them alone and text mode codes them with the
// generic region.
//
// The page is cut into square cells (16 pixels a side at 300 dpi, scaled
// with the resolution). Each object found is counted in the cell of its
// box's centre, once among the small objects (at most 8 pixels at 300 dpi)
// when it is one, and among the dots (at most 64 pixels) when it is one. A
// cell is texture when the 3 x 3 cells around it hold at least 8 small
// objects, 40 dots or 64 pieces of fine detail (black pixels with no black
// 4-neighbour, and two black pixels that meet only at a corner): text holds
// a few of each there (the dots of i and j, full stops, a speck or two), the
// light tones of a dither or a halftone far more small objects, the middle
// tones of a halftone many dots, those of a dither and a screen whose dots
// join much fine detail. The verdict is grown by one cell, and an object is
// texture when a cell within one cell of its box is.
#ifndef JBG2_TEXTURE_DETECTION_H
#define JBG2_TEXTURE_DETECTION_H

#include "base/Types.h"
#include "encode/PackedRows.h"

struct TextureMap {
    uint32_t width, height; // of the page
    uint32_t cellSize;      // pixels a side of a cell
    uint32_t columns, rows; // cells
    uint32_t smallPixels;   // an object of at most this many pixels is small
    uint32_t dotPixels;     // an object of at most this many pixels is a dot
    uint16_t* smallCounts;  // per cell, row after row; saturate at 65535
    uint16_t* dotCounts;
    uint16_t* detailCounts; // lone black pixels and diagonal touches
    uint8_t* texture;       // per cell: 1 for texture, after TextureMapFinish
    uint32_t* columnSums;   // TextureMapFinish's own: three per column
};

// Makes an empty map for a width x height page whose sizes are meant for
// the reference resolution times ratio in pixels (the (X dpi x Y dpi) /
// (reference X x reference Y) of the save). FR_NO_MEMORY when the cells
// cannot be allocated; the map is then empty.
FilterResult TextureMapPrepare(TextureMap* map, uint32_t width, uint32_t height, double ratio);
// Counts an object of count pixels whose inclusive box is box.
void TextureMapNote(TextureMap* map, const PixelRect& box, uint32_t count);
// Decides every cell from the counts around it.
void TextureMapFinish(TextureMap* map);
// The same, each cell's window summed cell by cell: what tests hold
// TextureMapFinish to.
void TextureMapFinishPlain(TextureMap* map);
// True when the cell of the centre of the inclusive box is texture; false
// for a null map.
bool TextureMapCovers(const TextureMap* map, const PixelRect& box);
void TextureMapRelease(TextureMap* map);

// Prepares, fills and finishes the map of a working image (0 black, 255
// white) by tracing its 8-connected objects. The image is marked while the
// objects are traced and comes back unchanged, also on failure. FR_NO_MEMORY
// when the cells or a tracer's stack cannot be obtained; the map is then
// empty.
FilterResult FindTexture(ByteImage* image, double ratio, TextureMap* map);

// FindTexture on packed planes: the objects are traced on plane (its bits
// are all cleared on success) and the fine detail counted on black, which
// holds the page's black pixels; the same map. FR_NO_MEMORY as FindTexture.
FilterResult FindTexturePacked(PackedImage* plane, const PackedImage* black, double ratio,
                               TextureMap* map);

#endif
