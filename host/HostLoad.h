// Loading a JBIG2 file through the module's fltLoad, as the toolkit does:
// the host fills a LoadRequest, receives the page row by row through its
// RowCallback and keeps it as a HostImage.
#ifndef JBG2_HOST_LOAD_H
#define JBG2_HOST_LOAD_H

#include "Host.h"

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

#endif
