#include "Group4Rows.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

// One strip of Group 4 rows, 1 = black, first pixel in the high bit.
static void SetGroup4Fields(TIFF* tiff, uint32_t width, uint32_t height) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
}

static std::vector<uint8_t> CodeThroughFile(const std::string& path, uint32_t width,
                                            uint32_t height, const std::vector<uint8_t>& pixels) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) return {};
    SetGroup4Fields(tiff, width, height);
    std::vector<uint8_t> packed((width + 7) / 8);
    bool written = true;
    for (uint32_t y = 0; y < height; ++y) {
        std::fill(packed.begin(), packed.end(), 0);
        for (uint32_t x = 0; x < width; ++x) {
            if (pixels[(size_t)y * width + x]) packed[x / 8] |= 0x80 >> (x % 8);
        }
        written &= TIFFWriteScanline(tiff, packed.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    if (!written) return {};
    tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return {};
    std::vector<uint8_t> strip((size_t)TIFFRawStripSize(tiff, 0));
    tmsize_t read = TIFFReadRawStrip(tiff, 0, strip.data(), (tmsize_t)strip.size());
    TIFFClose(tiff);
    strip.resize(read < 0 ? 0 : (size_t)read);
    return strip;
}

std::vector<uint8_t> Group4CodedBytes(uint32_t width, uint32_t height,
                                      const std::vector<uint8_t>& pixels) {
    // A file of its own for each call, removed before returning.
    static std::atomic<uint32_t> calls{0};
    std::string path =
        (std::filesystem::temp_directory_path() /
         ("jbg2-group4-" + std::to_string(getpid()) + "-" + std::to_string(calls++) + ".tif"))
            .string();
    std::vector<uint8_t> strip = CodeThroughFile(path, width, height, pixels);
    std::remove(path.c_str());
    return strip;
}

static std::vector<uint8_t> DecodeThroughFile(const std::string& path, uint32_t width,
                                              uint32_t height, const std::vector<uint8_t>& coded) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) return {};
    SetGroup4Fields(tiff, width, height);
    bool written = TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(coded.data()),
                                     (tmsize_t)coded.size()) == (tmsize_t)coded.size();
    TIFFClose(tiff);
    if (!written) return {};
    tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return {};
    std::vector<uint8_t> pixels((size_t)width * height);
    std::vector<uint8_t> packed((size_t)TIFFScanlineSize(tiff));
    bool read = packed.size() >= (width + 7) / 8;
    for (uint32_t y = 0; read && y < height; ++y) {
        read = TIFFReadScanline(tiff, packed.data(), y, 0) == 1;
        for (uint32_t x = 0; read && x < width; ++x)
            pixels[(size_t)y * width + x] = (packed[x / 8] >> (7 - x % 8)) & 1;
    }
    TIFFClose(tiff);
    return read ? pixels : std::vector<uint8_t>{};
}

std::vector<uint8_t> Group4DecodedPixels(uint32_t width, uint32_t height,
                                         const std::vector<uint8_t>& coded) {
    static std::atomic<uint32_t> calls{0};
    std::string path =
        (std::filesystem::temp_directory_path() /
         ("jbg2-group4-read-" + std::to_string(getpid()) + "-" + std::to_string(calls++) + ".tif"))
            .string();
    std::vector<uint8_t> pixels = DecodeThroughFile(path, width, height, coded);
    std::remove(path.c_str());
    return pixels;
}
