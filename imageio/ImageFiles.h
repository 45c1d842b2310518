// imageio/: what the tool needs besides the host: PBM, PNG and TIFF files
// (PNG and TIFF in a library loaded when first needed), image comparison and
// the PDF writer. It builds on host/ (the image record, output files).
//
// Bi-level image files in and out: PBM (P1/P4), PNG and TIFF.
//
// Reading gives one HostImage per image in the file (a TIFF may hold many
// pages, a PBM file several images one after another) with its resolution in
// dots per inch, 0 where the file does not say. Images that are not bi-level
// (grey, colour, with alpha or a palette) are thresholded at 50 % lightness
// after compositing onto white; each image that had pixels other than pure
// black and pure white gets a warning for the caller to show.
//
// Writing gives PBM (P4), PNG (1 bit, grey) or TIFF (CCITT G4, one page per
// image), with the resolution where the format holds it. The file appears
// whole or not at all (see OutputFile.h).
#ifndef JBG2_IMAGE_FILES_H
#define JBG2_IMAGE_FILES_H

#include "HostImage.h"
#include "ImageRowWriter.h"
#include "OutputFile.h"
#include "PbmFile.h"

#include <memory>
#include <string>
#include <vector>

enum class ImageFormat {
    Unknown,
    Pbm,
    Png,
    Tiff,
};

// "pbm", "png", "tiff".
const char* ImageFormatName(ImageFormat format);
// From a name as a user writes it: pbm, png, tif, tiff (any case).
ImageFormat ImageFormatFromName(const std::string& name);
// From the extension of a path: .pbm, .png, .tif, .tiff (any case).
ImageFormat ImageFormatFromPath(const std::string& path);
// From the first bytes of a file's content.
ImageFormat ImageFormatFromContent(const uint8_t* data, size_t size);

struct ImageReadResult {
    std::vector<HostImage> pages;
    std::vector<std::string> warnings; // each a full sentence naming the file
};

// Reads every image of the file. With ImageFormat::Unknown the format is
// taken from the content. False with a message naming the file on failure;
// nothing is returned then.
bool ReadImageFile(const std::string& path, ImageFormat format, ImageReadResult* result,
                   std::string* error);
// The same from bytes in memory; `name` is used in messages.
bool ReadImageBytes(const uint8_t* data, size_t size, const std::string& name, ImageFormat format,
                    ImageReadResult* result, std::string* error);

// The whole file, or false with a message naming it.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Writes the images. With ImageFormat::Unknown the format is taken from the
// path's extension. PBM and PNG hold one image; TIFF holds any number.
bool WriteImageFile(const std::string& path, ImageFormat format,
                    const std::vector<HostImage>& pages, ExistingFile existing, std::string* error);
// The same into an open OutputFile, which the caller commits; with
// ImageFormat::Unknown the format is taken from the file's target name.
bool WriteImageTo(OutputFile* file, ImageFormat format, const std::vector<HostImage>& pages,
                  std::string* error);
// A writer of the format's rows into an open OutputFile, which the caller
// commits after Finish; null with a message when the format cannot be
// written (the PNG and TIFF library missing).
std::unique_ptr<ImageRowWriter> OpenImageRowWriter(OutputFile* file, ImageFormat format,
                                                   std::string* error);

#endif
