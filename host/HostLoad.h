// Loading a JBIG2 file through the module's fltLoad, as the toolkit does:
// the host fills a LoadRequest, receives the page row by row through its
// RowCallback and keeps it as a HostImage.
#ifndef JBG2_HOST_LOAD_H
#define JBG2_HOST_LOAD_H

#include "Host.h"

#include <cstdint>
#include <string>
#include <vector>

// The memory a load may use is the kernel's cap for the whole process
// (KernelSetByteCap), which the program sets once.
struct HostLoadOptions {
    // Skip text region instances whose symbol number is out of range
    // instead of failing (the load settings' tolerance bit).
    bool tolerant = false;
};

// The page size a JBIG2 file declares: the first page information segment
// with data, found by walking the segment headers. False when the file is not
// a sequential JBIG2 file or has no such segment before its end of page or
// before a segment of unknown length (a load of such a file delivers rows
// the host does not expect, and fails with FR_INVALID_FORMAT).
struct HostPageSize {
    uint32_t width = 0, height = 0;
    uint32_t xResolution = 0, yResolution = 0;
};
bool HostReadPageSize(const std::string& path, HostPageSize* size);

// Decodes the page of the file into image (1 = black). Returns the load's
// result: the module's, or FR_NO_MEMORY when the host cannot hold the page,
// or FR_INVALID_FORMAT when the rows delivered do not match the page the
// file declares. A module without fltLoad is FR_UNSUPPORTED.
int32_t HostLoad(const HostModule& module, const std::string& path, const HostLoadOptions& options,
                 HostImage* image);

// A JBIG2 image stream embedded in another file (a PDF's /JBIG2Decode
// stream), with the globals stream it refers to (empty when none), as the
// standalone file of one page that HostLoadEmbedded decodes: the file header
// (sequential, one page), the globals' segments, the stream's segments, then
// an end-of-page segment for page 1 and an end-of-file segment where the
// stream has none, numbered after the last segment. Segment numbers are kept
// as they are. A stream that starts with the file header is a file already
// and is taken as it is.
std::vector<uint8_t> HostWrapEmbedded(const std::vector<uint8_t>& globals,
                                      const std::vector<uint8_t>& stream);

// Decodes an embedded stream into image through the module's embedded
// organisation, with its globals (a stream that starts with the file
// header is read as a file); a module without page operations reads it
// wrapped as a one-page file (HostWrapEmbedded). Returns the load's result;
// on failure *error says why: the module's diagnosis ("segment 3: ... is
// not supported"), or what the host could not do (write a temporary file).
int32_t HostLoadEmbedded(const HostModule& module, const std::vector<uint8_t>& globals,
                         const std::vector<uint8_t>& stream, HostImage* image, std::string* error);

#endif
