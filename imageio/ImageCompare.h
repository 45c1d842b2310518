// Comparing two bi-level images: how many pixels differ, how large the
// largest 8-connected blob of differing pixels is, and a colour picture of
// the differences.
#ifndef JBG2_IMAGE_COMPARE_H
#define JBG2_IMAGE_COMPARE_H

#include "HostImage.h"
#include "OutputFile.h"

#include <stdint.h>
#include <string>

struct ImageDifference {
    bool sameSize = false; // when false, nothing else was measured
    uint64_t differing = 0;
    // The largest set of differing pixels connected through their eight
    // neighbours, and its bounding box (inclusive; valid when blobPixels > 0).
    uint64_t blobPixels = 0;
    uint32_t blobLeft = 0, blobTop = 0, blobRight = 0, blobBottom = 0;
};

ImageDifference CompareImages(const HostImage& a, const HostImage& b);

// The colours of the difference picture.
struct DiffColour {
    uint8_t r, g, b;
};
constexpr DiffColour kDiffWhite = {255, 255, 255}; // white in both
constexpr DiffColour kDiffBoth = {160, 160, 160};  // black in both: A in grey
constexpr DiffColour kDiffOnlyA = {255, 0, 0};     // black only in A
constexpr DiffColour kDiffOnlyB = {0, 0, 255};     // black only in B

// Writes the difference picture of two images of the same size as a PNG
// (with A's resolution).
bool WriteDiffPng(const std::string& path, const HostImage& a, const HostImage& b,
                  ExistingFile existing, std::string* error);

#endif
