// Helpers for the tests that run the jbg2 program on image files.
#ifndef JBG2_CLI_SUPPORT_H
#define JBG2_CLI_SUPPORT_H

#include "ImageFiles.h"
#include "SaveSupport.h"

// Writes the pages to path in the format its extension names.
void WriteImages(const std::string& path, const std::vector<HostImage>& pages);
// Every page of an image file (any format jbg2 writes); none on failure.
std::vector<HostImage> ReadImages(const std::string& path);
// The page of a JBIG2 file as the module decodes it (empty on failure).
HostImage DecodedPage(const std::string& path);

// The image with the resolution given.
HostImage WithResolution(HostImage image, uint32_t x, uint32_t y);

// A page of text-like shapes: copies of a few glyphs, some with a pixel
// missing, and a few specks, so that text mode finds symbols, differences
// and noise. The resolution is the caller's.
HostImage GlyphPage(uint32_t seed, uint32_t width, uint32_t height);
// A page of copies of `shapes` 9 x 11 glyphs of their own (seeded by
// shapeSeed: glyphs of other seeds differ from them), in an order seeded by
// layoutSeed; every copy loses the top pixel of a column at times, as a
// scan's copies differ.
HostImage ShapesPage(uint32_t shapeSeed, uint32_t shapes, uint32_t layoutSeed, uint32_t width,
                     uint32_t height);

// The names in a directory, sorted.
std::vector<std::string> Listing(const std::string& dir);

// Page `page` (from 1) of a PDF as poppler (pdftoppm -mono) and as MuPDF
// (mutool draw) render it at the given resolution; MuPDF renders one
// resolution for both axes, so with xDpi != yDpi only poppler's is made.
struct Renders {
    HostImage poppler;
    HostImage mupdf;
    bool haveMupdf = false;
};
Renders RenderPdfPage(const std::string& pdf, int page, uint32_t xDpi, uint32_t yDpi);

#endif
