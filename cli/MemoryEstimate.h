// What an input will need of the kernel's memory limit, estimated from the
// page size in its file header before the input is read, so that a batch
// starts no more inputs at once than the limit lets run side by side.
#ifndef JBG2_MEMORY_ESTIMATE_H
#define JBG2_MEMORY_ESTIMATE_H

#include <cstdint>
#include <string>

// What the module does with the input.
enum class CodingWork { GenericEncode, TextEncode, Decode };

// The width and height of the first image of a PBM, PNG, TIFF or JBIG2 file
// from its header alone; false when the file is none of these or its header
// does not say (a JBIG2 file whose first segment is not the page's
// information).
bool ReadImageSize(const std::string& path, uint32_t* width, uint32_t* height);

// The module's peak bytes for one page of that size; 0 when the size is
// unknown, which the batch counts as needing nothing.
uint64_t EstimateKernelBytes(CodingWork work, uint32_t width, uint32_t height);

// Both: the estimate for the input at path.
uint64_t EstimateInputBytes(CodingWork work, const std::string& path);

#endif
