// The format-specific halves of ImageFiles: PNG through libpng, TIFF through
// libtiff. Internal to the host; callers use ImageFiles.h.
//
// The codecs themselves live in a library of their own, libjbg2images.so,
// which these functions load the first time one of them is called: libpng,
// libtiff and the libraries libtiff pulls in then cost nothing at the start
// of a run that reads and writes only PBM and JBIG2 files. When the library
// cannot be loaded they fail with a message saying so.
#ifndef JBG2_IMAGE_CODECS_H
#define JBG2_IMAGE_CODECS_H

#include "ImageFiles.h"

#include <functional>
#include <stdint.h>

bool ReadPngImage(const uint8_t* data, size_t size, const std::string& name,
                  ImageReadResult* result, std::string* error);
bool WritePngImage(OutputFile* file, const HostImage& image, std::string* error);

// Any PNG whose rows the caller makes: grey or palette, 1 to 8 bits.
struct PngWriteLayout {
    uint32_t width = 0, height = 0;
    int bitDepth = 1;
    int colorType = 0; // PNG_COLOR_TYPE_GRAY or PNG_COLOR_TYPE_PALETTE
    const uint8_t (*palette)[3] = nullptr;
    int paletteSize = 0;
    bool invertMono = false; // rows hold 1 for black in a 1-bit grey image
};
// `makeRow` fills one packed row of (width * bitDepth + 7) / 8 bytes. The
// resolution is in dots per inch, 0 when unknown.
bool WritePngRows(OutputFile* file, const PngWriteLayout& layout, uint32_t dpiX, uint32_t dpiY,
                  const std::function<void(uint32_t, uint8_t*)>& makeRow, std::string* error);

// Row writers of a 1-bit grey PNG and of a G4 TIFF (ImageRowWriter.h); null
// with a message when the library cannot be loaded. The caller deletes them.
ImageRowWriter* OpenPngRowWriter(OutputFile* file, std::string* error);
ImageRowWriter* OpenTiffRowWriter(OutputFile* file, std::string* error);

// data compressed as one zlib stream (PDF's FlateDecode); false with a
// message when the library cannot be loaded or the compression fails.
bool DeflateBytes(const uint8_t* data, size_t size, std::vector<uint8_t>* out, std::string* error);

bool ReadTiffImages(const uint8_t* data, size_t size, const std::string& name,
                    ImageReadResult* result, std::string* error);
bool WriteTiffImages(OutputFile* file, const std::vector<HostImage>& pages, std::string* error);

#endif
