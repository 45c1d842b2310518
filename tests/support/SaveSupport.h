// Saving through the module's real fltSave (by way of the host) and reading
// the files back with independent decoders, for the save tests.
#ifndef JBG2_SAVE_SUPPORT_H
#define JBG2_SAVE_SUPPORT_H

#include "HostSave.h"
#include "TestSupport.h"

#include <functional>

// Reads a saved file back into page; false with a reason when it cannot.
// embedded: the file has no file header.
using DecodeFn = bool (*)(const std::string& path, bool embedded, HostImage* page,
                          std::string* error);
struct NamedDecoder {
    const char* name;
    DecodeFn decode;
};
// Every decoder a saved file must read back with.
const std::vector<NamedDecoder>& SaveDecoders();

// The module's own fltLoad, through the host.
bool DecodeWithModule(const std::string& path, bool embedded, HostImage* page, std::string* error);
// jbig2dec, run as a program.
bool DecodeWithJbig2dec(const std::string& path, bool embedded, HostImage* page,
                        std::string* error);

// Saves image through HostSave and the loaded module into a temporary file,
// expects success and every decoder to give back exactly the image's pixels
// (or, when expected is given, those pixels). Returns the file's bytes.
Bytes SaveAndCheck(const HostImage& image, const HostSaveOptions& options,
                   const HostImage* expected = nullptr);

// The segments of a saved file, found by walking their data lengths.
struct SegmentInfo {
    uint32_t number;
    uint8_t type;
    uint32_t dataLength;
    size_t dataOffset; // of the first data byte in the file
};
// Walks the segment headers the writer produces (no referred-to segments
// but the text region's one, one-byte page association). The walk must end
// exactly at the end of the file: every data length equals the bytes that
// follow its header.
std::vector<SegmentInfo> WalkSegments(const Bytes& file, bool hasFileHeader);

// SDNUMEXSYMS of a saved file's symbol dictionary and SBNUMINSTANCES of its
// text region, each 0 when the file has none.
std::pair<uint32_t, uint32_t> SymbolsAndInstances(const Bytes& file, bool hasFileHeader = true);

// The entries of a directory.
size_t FilesIn(const std::string& directory);

// What FailEveryAllocation puts at the target before each save.
extern const Bytes kOldFile;

// Fails the 1st, 2nd, ... allocation of a save through HostSave until one
// succeeds: each failed save is FR_NO_MEMORY and leaves no block live, no
// file open and the old file at the target as it was; the one that
// succeeds writes a file jbig2dec reads. Returns the number of allocations
// the save makes; saved, when given, gets the file's bytes.
uint64_t FailEveryAllocation(const HostImage& image, const HostSaveOptions& options,
                             Bytes* saved = nullptr);

// Text mode with the sizes jbg2 uses at 300 dpi, without loss.
HostSaveOptions LosslessText();

// Images for tests (1 = black).
HostImage MakeImage(uint32_t width, uint32_t height,
                    const std::function<bool(uint32_t x, uint32_t y)>& black);
HostImage RandomImage(uint32_t seed, uint32_t width, uint32_t height, int blackPercent);

#endif
