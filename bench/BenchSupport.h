// Inputs for the benchmarks: the sample page and coded data in files.
#ifndef JBG2_BENCH_SUPPORT_H
#define JBG2_BENCH_SUPPORT_H

#include "HostImage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct MqEncoder;
struct OutputStream;

// The repository's sample page (1 byte per pixel, 1 = black), read once.
struct BytePage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};
const BytePage& SamplePage();
// The sample page tiled to about the size of a 300-dpi letter page.
const BytePage& LetterPage();

// A file in a temporary folder that lives until the program ends.
std::string BenchFile(const std::string& name);

// Encodes through an output stream into a file and returns its path.
std::string EncodeToFile(const std::string& name, uint32_t contexts,
                         const std::function<void(MqEncoder*, OutputStream*)>& body);

#endif
