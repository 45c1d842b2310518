/*
 * Hands the host the codecs' functions as one table behind a C entry point, and holds the warning
 * text and resolution conversions that the codecs share.
 */
#include "codecs/CodecLibrary.h"

namespace codecs {

std::string ThresholdWarning(const std::string& name, size_t page, bool severalPages,
                             uint64_t undecided) {
    std::string where = name;
    if (severalPages) where += " (page " + std::to_string(page + 1) + ")";
    return where + ": not a bi-level image; " + std::to_string(undecided) +
           (undecided == 1 ? " pixel that was" : " pixels that were") +
           " neither black nor white thresholded at 50 %";
}

uint32_t DpiFromPixelsPerMetre(uint32_t perMetre) {
    // Adding half the divisor rounds to nearest, in 64 bits so the product cannot overflow: 11811
    // gives 3004994 / 10000 = 300.
    return (uint32_t)(((uint64_t)perMetre * 254 + 5000) / 10000);
}

uint64_t PixelsPerMetreFromDpi(uint32_t dpi) {
    return ((uint64_t)dpi * 10000 + 127) / 254;
}

} // namespace codecs

extern "C" __attribute__((visibility("default"))) const ImageCodecTable* jbg2ImageCodecs() {
    // Initialised by position, so the order must match the struct's fields.
    static const ImageCodecTable table = {
        sizeof(ImageCodecTable),  codecs::ReadPngImage,      codecs::WritePngImage,
        codecs::WritePngRows,     codecs::ReadTiffImages,    codecs::WriteTiffImages,
        codecs::OpenPngRowWriter, codecs::OpenTiffRowWriter, codecs::Deflate,
    };
    return &table;
}
