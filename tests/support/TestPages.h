// Whole pages made in code, for the tests and the benchmarks (which build
// this file on its own: it needs nothing but the standard library): a
// dithered grey ramp, a halftoned photograph, a page of scanner dust and a
// page of random blobs. Each is the same for the same arguments.
#ifndef JBG2_TEST_PAGES_H
#define JBG2_TEST_PAGES_H

#include <cstdint>
#include <string>
#include <vector>

struct TestPage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> ink; // 1 black, 0 white, row after row
    bool Black(uint32_t x, uint32_t y) const { return ink[(size_t)y * width + x] != 0; }
    uint64_t BlackCount() const;
};

// A horizontal ramp from white (left) to black (right), error-diffused
// (Floyd-Steinberg): the light end is single pixels far apart.
TestPage DitheredRamp(uint32_t width, uint32_t height);

// A smooth synthetic picture (light and dark blobs over a gradient, every
// tone from white to black) under a clustered-dot screen of 6-pixel cells
// at 45 degrees: dots grow from one pixel in the light tones until they
// join in the dark ones.
TestPage HalftonePhoto(uint32_t width, uint32_t height);

// Lines of a few repeated glyph shapes (identical at every occurrence) with
// sparse specks of one or two pixels between them, at least 12 pixels from
// any ink and from each other. clean is the same page without its specks;
// specks is the number of specks.
struct DustPage {
    TestPage page, clean;
    uint32_t specks = 0;
};
DustPage ScannerDust(uint32_t width, uint32_t height, uint32_t seed);

// An 8-pixel grid of random 6 x 6 blobs (each pixel black with probability
// one half): many distinct small objects of many sizes.
TestPage RandomBlobs(uint32_t width, uint32_t height, uint32_t seed);

// An A4 page at 300 dpi.
constexpr uint32_t kA4Width = 2480, kA4Height = 3508;

// The page as a binary PBM (P4).
std::vector<uint8_t> PbmBytes(const TestPage& page);

#endif
