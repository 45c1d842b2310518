// The inside of libjbg2images.so, the library that holds the PNG and TIFF
// codecs: the table of operations it hands the host and what the codecs
// share. Only the library's own sources include this.
#ifndef JBG2_CODEC_LIBRARY_H
#define JBG2_CODEC_LIBRARY_H

#include "ImageCodecs.h"

#include <cctype>
#include <cstring>
#include <string>

// strerror's text in lower case, as the host's messages give it ("no space
// left on device"); the library links nothing of the host to call it there.
inline std::string CodecErrnoText(int error) {
    char buffer[256];
    std::string text = strerror_r(error, buffer, sizeof buffer);
    if (!text.empty()) text[0] = (char)tolower((unsigned char)text[0]);
    return text;
}

// The library's one exported symbol, a C function returning the table.
#define JBG2_IMAGE_CODECS_ENTRY "jbg2ImageCodecs"

// The operations of ImageCodecs.h. `size` is sizeof(ImageCodecTable) as the
// library was built, so a host never uses a table of another shape.
struct ImageCodecTable {
    size_t size;
    bool (*readPng)(const uint8_t* data, size_t size, const std::string& name, uint64_t memoryLimit,
                    ImageReadResult* result, std::string* error);
    bool (*writePng)(OutputFile* file, const HostImage& image, std::string* error);
    bool (*writePngRows)(OutputFile* file, const PngWriteLayout& layout, uint32_t dpiX,
                         uint32_t dpiY, const std::function<void(uint32_t, uint8_t*)>& makeRow,
                         std::string* error);
    bool (*readTiff)(const uint8_t* data, size_t size, const std::string& name,
                     uint64_t memoryLimit, ImageReadResult* result, std::string* error);
    bool (*writeTiff)(OutputFile* file, const std::vector<HostImage>& pages, std::string* error);
    ImageRowWriter* (*openPngRows)(OutputFile* file, std::string* error);
    ImageRowWriter* (*openTiffRows)(OutputFile* file, std::string* error);
    bool (*deflate)(const uint8_t* data, size_t size, std::vector<uint8_t>* out,
                    std::string* error);
};

typedef const ImageCodecTable* (*ImageCodecsEntryFn)();

namespace codecs {

// data compressed as one zlib stream (what PDF's FlateDecode reads).
bool Deflate(const uint8_t* data, size_t size, std::vector<uint8_t>* out, std::string* error);

// The readers hold what they allocate for the file's images, the codec
// library's buffers included, to `memoryLimit` bytes (0: no limit; see
// ImageMemory.h).
bool ReadPngImage(const uint8_t* data, size_t size, const std::string& name, uint64_t memoryLimit,
                  ImageReadResult* result, std::string* error);
bool WritePngImage(OutputFile* file, const HostImage& image, std::string* error);
bool WritePngRows(OutputFile* file, const PngWriteLayout& layout, uint32_t dpiX, uint32_t dpiY,
                  const std::function<void(uint32_t, uint8_t*)>& makeRow, std::string* error);
bool ReadTiffImages(const uint8_t* data, size_t size, const std::string& name, uint64_t memoryLimit,
                    ImageReadResult* result, std::string* error);
bool WriteTiffImages(OutputFile* file, const std::vector<HostImage>& pages, std::string* error);
// New row writers; null with a message when there is no memory for one.
ImageRowWriter* OpenPngRowWriter(OutputFile* file, std::string* error);
ImageRowWriter* OpenTiffRowWriter(OutputFile* file, std::string* error);

// Turns grey, colour and alpha samples into bi-level pixels: the pixel is
// composited onto white and is black when its lightness is below 50 %.
// Counts the pixels that were neither pure black nor pure white, which are
// the ones where thresholding decided something.
struct Thresholder {
    uint64_t undecided = 0;

    // 8-bit samples; the colour is premultiplied by alpha (255: opaque).
    bool BlackPremultiplied(uint32_t r, uint32_t g, uint32_t b, uint32_t alpha) {
        uint32_t grey = (299 * r + 587 * g + 114 * b + 500) / 1000;
        if (grey > alpha) grey = alpha;
        uint32_t onWhite = grey + 255 - alpha;
        if (onWhite != 0 && onWhite != 255) ++undecided;
        return onWhite < 128;
    }
    // 8-bit samples with straight (not premultiplied) alpha.
    bool BlackStraight(uint32_t r, uint32_t g, uint32_t b, uint32_t alpha) {
        return BlackPremultiplied((r * alpha + 127) / 255, (g * alpha + 127) / 255,
                                  (b * alpha + 127) / 255, alpha);
    }
};

// The warning for an image where the thresholder decided `undecided` pixels.
// `page` counts from 0 and is named only when the file has several pages.
std::string ThresholdWarning(const std::string& name, size_t page, bool severalPages,
                             uint64_t undecided);

// Dots per inch from pixels per metre and back, rounded to the nearest.
uint32_t DpiFromPixelsPerMetre(uint32_t perMetre);
uint64_t PixelsPerMetreFromDpi(uint32_t dpi);

} // namespace codecs

#endif
