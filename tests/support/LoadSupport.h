// Building JBIG2 files for load tests, editing the segments of real ones,
// and loading them through the module.
#ifndef JBG2_LOAD_SUPPORT_H
#define JBG2_LOAD_SUPPORT_H

#include "CoderSupport.h"
#include "HostLoad.h"

#include <functional>

// A one-byte-per-pixel image (1 black) for building and checking regions.
struct Pixels {
    uint32_t width = 0, height = 0;
    Bytes data;
    Pixels() = default;
    Pixels(uint32_t w, uint32_t h, uint8_t fill = 0)
        : width(w), height(h), data((size_t)w * h, fill) {}
    uint8_t& At(uint32_t x, uint32_t y) { return data[(size_t)y * width + x]; }
    uint8_t At(uint32_t x, uint32_t y) const { return data[(size_t)y * width + x]; }
    bool operator==(const Pixels& other) const {
        return width == other.width && height == other.height && data == other.data;
    }
};
// Random pixels; with rowRuns some rows repeat the row above (typical rows).
Pixels RandomPixels(uint32_t seed, uint32_t width, uint32_t height, int blackPercent,
                    bool rowRuns = false);
// Rows of text as pixels: '#' black, anything else white.
Pixels PixelsFromText(std::initializer_list<const char*> rows);
// Rows of '#' and '.', for failure messages.
std::string PixelsText(const Pixels& image);
// The pixels of a host image.
Pixels PixelsOf(const HostImage& image);
// A region drawn onto a model page at (x, y) with operator op (0 OR, 1 AND,
// 2 XOR, 3 XNOR, 4 REPLACE), clipped at the page's edges: what a decoder
// must make of the page.
void ComposeModel(Pixels* page, const Pixels& region, uint32_t x, uint32_t y, uint8_t op = 0);

// Generic region coding parameters.
struct GenericParams {
    uint8_t gbTemplate = 0;
    int8_t at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    uint32_t tpgdon = 0;
};
// The template's standard AT pixels.
GenericParams NominalGeneric(uint8_t gbTemplate, uint32_t tpgdon = 0);
// The MQ-coded bytes of an image, ending in 0xFF 0xAC unless told not to.
Bytes GenericCodedBytes(const Pixels& image, const GenericParams& params, bool endMarker = true);
// Region segment information field (17 bytes).
Bytes RegionInfoBytes(uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint8_t op);
// Generic region segment data: region information, flags, AT bytes, coded data.
Bytes GenericRegionData(const Pixels& image, uint32_t x, uint32_t y, uint8_t op,
                        const GenericParams& params, bool endMarker = true);

// Appends segments to a file with increasing numbers from 0.
struct FileBuilder {
    ByteWriter w;
    uint32_t next = 0;
    explicit FileBuilder(bool withHeader = true);
    // The number the next segment gets.
    FileBuilder& Number(uint32_t number) {
        next = number;
        return *this;
    }
    // A segment with a short header (no referred-to segments, one-byte page).
    FileBuilder& Segment(uint8_t type, uint32_t page, const Bytes& data);
    FileBuilder& SegmentWithLength(uint8_t type, uint32_t page, uint32_t dataLength,
                                   const Bytes& data);
    // A segment referring to earlier segments (one-byte numbers).
    FileBuilder& Referring(uint8_t type, uint32_t page, const std::vector<uint8_t>& referred,
                           const Bytes& data);
    FileBuilder& PageInfo(uint32_t width, uint32_t height, uint8_t flags = 0, uint32_t page = 1);
    FileBuilder& Generic(const Pixels& image, uint32_t x, uint32_t y, uint8_t op = 0,
                         const GenericParams& params = {}, uint32_t page = 1);
    FileBuilder& EndOfPage(uint32_t page = 1);
    FileBuilder& EndOfFile();
    const Bytes& bytes() const { return w.bytes; }
};

// The segments of a sequential file, located for editing.
struct SegmentLocation {
    uint32_t number;
    uint8_t type;
    size_t start;        // offset of the segment number
    size_t pageOffset;   // offset of the page association
    size_t pageSize;     // 1 or 4
    size_t lengthOffset; // offset of the data length
    size_t dataOffset;
    size_t dataSize; // also for unknown lengths: up to and with the row count
};
struct JbigFile {
    Bytes bytes;
    size_t headerSize = 0; // 13, or 9 without a page count
    std::vector<SegmentLocation> segments;
};
// Locates the segments; random-access files are read headers first.
JbigFile ParseJbigFile(const Bytes& bytes);
// The offsets at which each segment of a sequential file ends, in order.
std::vector<size_t> SegmentEnds(const Bytes& bytes);
// Edits for patched copies.
void SetPageCount(JbigFile* file, uint32_t pages); // adds the field when it is missing
void SetSegmentNumber(JbigFile* file, size_t index, uint32_t number);
void SetSegmentPage(JbigFile* file, size_t index, uint32_t page);
void SetPageHeight(JbigFile* file, uint32_t height); // of the page information
// Rewrites a random-access file as a sequential one: header flags 0x01, each
// segment's data right after its header.
void MakeSequential(JbigFile* file);
// The index of the first segment of the type.
size_t FindSegment(const JbigFile& file, uint8_t type);

// What fltLoad hands to its row callback, captured as it comes.
struct CapturedLoad {
    int32_t result = 0;
    uint32_t rowBytes = 0; // bytes kept of each row
    std::vector<Bytes> rows;
    std::vector<uint32_t> rowFlags, rowIndexes, rowCounts;
    std::vector<uint32_t> firstValues, lastValues;
    std::vector<uint64_t> allocationCalls; // the kernel's count as each row came
    int failAt = -1;
    int32_t failWith = FR_NO_MEMORY;
    ToolkitBitmap bitmap{}; // its owner points at this record during the call
};
// Calls the module's fltLoad on the file; each delivered row's first rowBytes
// bytes are kept. The callback answers failWith from call failAt on (-1:
// never). A null settings pointer when tolerant is -1.
CapturedLoad LoadCaptured(const std::string& path, uint32_t rowBytes, int failAt = -1,
                          int32_t failWith = FR_NO_MEMORY, int tolerant = 0);

// Loads through the host (HostLoad), as jbg2 does.
int32_t LoadImage(const std::string& path, HostImage* image, bool tolerant = false);
// Writes the bytes to a file in dir and loads it through the host.
int32_t LoadBytes(const TempDir& dir, const Bytes& bytes, HostImage* image, bool tolerant = false);
// Loads the file's bytes through the module and expects the page; with
// peer set, through jbig2dec too (skipped, saying so, where it is not
// installed).
void ExpectDecodesTo(const TempDir& dir, const Bytes& file, const Pixels& page, bool peer);
// Fails allocation 1, 2, ... of the load in turn until a load succeeds
// (within 400): each failed load is FR_NO_MEMORY and leaves no block live,
// and the one that succeeds gives the page. Returns the allocation count
// the loop reached, for the caller to check that the load allocates.
uint64_t ExpectEachAllocationFailureReleased(const std::function<int32_t(HostImage*)>& load,
                                             const Pixels& page);

// True when the module's fltLoadPage decodes a plain one-page file of ours;
// a module whose page operations are not there yet answers FR_UNSUPPORTED.
bool ModuleLoadsPages();
#define SKIP_WITHOUT_PAGE_LOADING()                                                                \
    if (ModuleLoadsPages()) {                                                                      \
    } else                                                                                         \
        GTEST_SKIP() << "module without page loading"

// SHA-256 of the packed rows, padding bits cleared: the manifest's digest.
std::string RasterSha256(const HostImage& image);

#endif
