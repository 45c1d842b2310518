/*
 * Forwards each PNG, TIFF and deflate call to a table of functions in a library that is loaded on
 * demand. Every function asks Table first and calls through the entry it needs only when the table
 * is there. A failed load thus comes back as an ordinary failure, false or a null writer, with the
 * reason in *error.
 */
#include "ImageCodecs.h"

#include "KernelControl.h"
#include "LibraryLoader.h"
#include "codecs/CodecLibrary.h"

namespace {

// libjbg2images.so's table, loaded once per process; the library stays
// loaded. Null with the reason in *error.
const ImageCodecTable* Table(std::string* error) {
    // The entry name and the table type must match what the library was built with, since all
    // calls go through this table.
    return LibraryTableOnce<ImageCodecTable>("libjbg2images.so", JBG2_IMAGE_CODECS_ENTRY,
                                             "PNG and TIFF files need the image library", error);
}

} // namespace

bool ReadPngImage(const uint8_t* data, size_t size, const std::string& name,
                  ImageReadResult* result, std::string* error) {
    // The && stops at a null table, so *error keeps the loader's message and *result is left
    // alone.
    const ImageCodecTable* table = Table(error);
    // The kernel's cap (jbg2 --max-memory) bounds the image readers too.
    return table && table->readPng(data, size, name, KernelGetByteCap(), result, error);
}

bool WritePngImage(OutputFile* file, const HostImage& image, std::string* error) {
    const ImageCodecTable* table = Table(error);
    return table && table->writePng(file, image, error);
}

bool WritePngRows(OutputFile* file, const PngWriteLayout& layout, uint32_t dpiX, uint32_t dpiY,
                  const std::function<void(uint32_t, uint8_t*)>& makeRow, std::string* error) {
    const ImageCodecTable* table = Table(error);
    return table && table->writePngRows(file, layout, dpiX, dpiY, makeRow, error);
}

ImageRowWriter* OpenPngRowWriter(OutputFile* file, std::string* error) {
    const ImageCodecTable* table = Table(error);
    // Null can mean a failed load or a null from the library's own function; callers test for both
    // at once.
    return table ? table->openPngRows(file, error) : nullptr;
}

ImageRowWriter* OpenTiffRowWriter(OutputFile* file, std::string* error) {
    const ImageCodecTable* table = Table(error);
    return table ? table->openTiffRows(file, error) : nullptr;
}

bool ReadTiffImages(const uint8_t* data, size_t size, const std::string& name,
                    ImageReadResult* result, std::string* error) {
    const ImageCodecTable* table = Table(error);
    // The cap is asked for at each call and not kept with the table, so the image library need not
    // know of the kernel's settings.
    return table && table->readTiff(data, size, name, KernelGetByteCap(), result, error);
}

bool WriteTiffImages(OutputFile* file, const std::vector<HostImage>& pages, std::string* error) {
    const ImageCodecTable* table = Table(error);
    return table && table->writeTiff(file, pages, error);
}

bool DeflateBytes(const uint8_t* data, size_t size, std::vector<uint8_t>* out, std::string* error) {
    const ImageCodecTable* table = Table(error);
    return table && table->deflate(data, size, out, error);
}
