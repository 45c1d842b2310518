// PBM files in and out: P1 and P4 read, P4 written.
#ifndef JBG2_PBM_FILE_H
#define JBG2_PBM_FILE_H

#include "HostImage.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

// Reads a PBM (P1 or P4, 1 = black). False with a message on failure.
bool ReadPbm(const std::string& path, HostImage* image, std::string* error);
bool ReadPbmBytes(const uint8_t* data, size_t size, HostImage* image, std::string* error);
// Reads the PBM image that starts at *position and leaves *position after it,
// for files that hold several images one after another. The image and the
// `heldBytes` of images read before it must fit the kernel's cap (jbg2
// --max-memory); a header that passes it is refused before anything is
// allocated.
bool ReadPbmImageAt(const uint8_t* data, size_t size, size_t* position, HostImage* image,
                    std::string* error, uint64_t heldBytes = 0);
// Every image of a PBM file, one after another (white space and comments
// between them), each within the kernel's cap with the ones before it. False
// with the reason ("image 2: PBM pixel data ends early"), without the name.
bool ReadPbmImages(const uint8_t* data, size_t size, std::vector<HostImage>* images,
                   std::string* error);
// The same read straight from a regular file (a memory file too), rows into
// the images with no copy of the file: 1 when read, 0 when refused with the
// reason in *error, -1 when the path cannot be opened (errno set) or is not
// a regular file, which the caller then reads whole.
int ReadPbmFileImages(const std::string& path, std::vector<HostImage>* images, std::string* error);
// Writes a binary PBM (P4). False with a message on failure.
bool WritePbm(const std::string& path, const HostImage& image, std::string* error);
std::vector<uint8_t> EncodePbm(const HostImage& image);
// "P4\nWIDTH HEIGHT\n": what precedes the rows of a binary PBM.
std::string PbmHeader(const HostImage& image);
std::string PbmHeader(uint32_t width, uint32_t height);

#endif
