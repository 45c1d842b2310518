// Saving through the module: the host fills the toolkit's save request from
// a HostImage and the options, serves the image's rows through the row
// source, and has the module write an OutputFile's temporary file, which
// is put in place only when the save succeeded.
#ifndef JBG2_HOST_SAVE_H
#define JBG2_HOST_SAVE_H

#include "Host.h"
#include "OutputFile.h"

#include <string>
#include <vector>

// How the toolkit bitmap stores its rows and colours; the module must read
// the same picture whichever is used.
enum class HostRowOrder { TopDown, BottomUp };
enum class HostPalette {
    None,       // no palette: 1 bits are black
    WhiteFirst, // entry 0 white, entry 1 black: 1 bits are black
    BlackFirst, // entry 0 black, entry 1 white: 0 bits are black
};

struct HostSaveOptions {
    uint8_t gbTemplate = 0;
    int8_t at[8] = {3, -1, -3, -1, 2, -2, -2, -2}; // A1x, A1y, ... A4x, A4y
    bool tpgdon = true;
    uint32_t noiseSize = 0;   // erase objects of at most this many pixels (scaled)
    uint32_t xResolution = 0; // 0: the image's own, else 300
    uint32_t yResolution = 0;
    uint32_t referenceX = 300; // resolution the noise size is meant for
    uint32_t referenceY = 300;
    uint32_t flagWord = 0; // SAVE_TEXT_MODE, SAVE_NO_END_MARKER, SAVE_NO_FILE_HEADER, ...
    // Text mode (SAVE_TEXT_MODE). Sizes are meant for the reference
    // resolution: the module scales them by the ratio of the resolution
    // products, and diffMinPixels and noiseSize by twice that ratio.
    uint32_t minPixels = 1, maxPixels = 0xFFFFFFFFu; // black pixels of a symbol
    uint32_t minWidth = 1, maxWidth = 0xFFFFFFFFu;
    uint32_t minHeight = 1, maxHeight = 0xFFFFFFFFu;
    uint32_t matchPercent = 0;    // differing pixels an occurrence may have, in percent
    uint32_t diffMinPixels = 0;   // 0, or: difference blobs of fewer pixels are dropped
    uint32_t extractionFlags = 0; // EXTRACT_RETAIN_SINGLETONS keeps classes that occur once
    uint8_t sdTemplate = 0;
    int8_t sdAt[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    HostRowOrder rowOrder = HostRowOrder::TopDown;
    HostPalette palette = HostPalette::None;
};

// The standard AT pixels of a template (the unused bytes 0).
void HostDefaultAt(uint8_t gbTemplate, int8_t at[8]);

// The rows of one image as the toolkit's row source serves them.
struct HostRowSource {
    const HostImage* image = nullptr;
    HostRowOrder rowOrder = HostRowOrder::TopDown;
    HostPalette palette = HostPalette::None;
    uint8_t colours[8] = {};
    std::vector<uint8_t> row;
};

// One fltSave call's records, kept together for the duration of the call.
struct HostSaveCall {
    SaveRequest request{};
    ToolkitBitmap bitmap{};
    HostRowSource source;
    std::string fileName;
};

// Fills call for saving image to fileName with the options; the request
// points into call, so call must stay where it is until the save returns.
void HostPrepareSave(HostSaveCall* call, const HostImage& image, const std::string& fileName,
                     const HostSaveOptions& options);

// When a save failed in the kernel's file calls and `error` is still empty:
// the system's reason with the result ("no space left on device
// (FR_FILE_WRITE, -5)"). Call on the thread that ran the save.
void ExplainFileFailure(int32_t result, std::string* error);

// Saves image through the module's fltSave into the temporary file of an
// open OutputFile; the caller commits it (or discards it, which a failed
// save has done already). Returns the module's result, or FR_FILE_CREATE
// when the file is not open (error then says why).
int32_t HostSaveTo(const HostModule& module, const HostImage& image, OutputFile* file,
                   const HostSaveOptions& options, std::string* error = nullptr);

// Saves image to path: the module writes a new file beside path, which
// replaces path only on success (keeping the permissions of a file it
// replaces); on failure path is left as it was. With ExistingFile::Keep an
// existing path is refused. Returns the module's result, or FR_FILE_CREATE
// when the file cannot be made or put in place (error then says why).
int32_t HostSave(const HostModule& module, const HostImage& image, const std::string& path,
                 const HostSaveOptions& options, std::string* error = nullptr,
                 ExistingFile existing = ExistingFile::Replace);

// Reads a whole file the module wrote into bytes; false, with bytes empty
// and the system's reason in why, when it cannot.
bool HostReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* why);

// Saves image into memory: the module writes a private temporary file,
// which is read back and removed. For streams embedded in a PDF: the save
// adds JBG2_SAVE_OR_XOR_ONLY to the options' flag word, so that every
// viewer can combine the regions.
int32_t HostSaveToBytes(const HostModule& module, const HostImage& image,
                        const HostSaveOptions& options, std::vector<uint8_t>* bytes,
                        std::string* error = nullptr);

#endif
