// Save-side tools: the builders of the file header and of the fixed
// segments the writer produces, and the generic region writer.
#ifndef JBG2_ENC_TOOLS_H
#define JBG2_ENC_TOOLS_H

#include "base/Types.h"
#include "coding/MqEncoder.h"
#include "encode/OutputStream.h"

// What the page information segment says about a saved page.
struct PageRecord {
    uint32_t width;
    uint32_t height;
    uint32_t xResolution;
    uint32_t yResolution;
    uint8_t defaultPixelFlag; // 4 (default pixel 1) or 0
    uint8_t losslessFlag;     // 1 (eventually lossless) or 0
};

constexpr uint32_t kPageInfoSegmentSize = 30;
constexpr uint32_t kEndSegmentSize = 11;
constexpr uint32_t kGenericHeaderAllocated = 37;
// The placeholder written where a segment's data length goes until it is known.
extern const uint8_t kDataLengthPlaceholder[4];

// Each builder allocates its buffer (FR_NO_MEMORY), fills it and hands it
// back; the caller writes it and releases it with KernelFree. A null out
// pointer is FR_INVALID_PARAMETER.
FilterResult BuildFileHeader(uint8_t** out, uint8_t flags, uint32_t pageCount);
FilterResult BuildPageInfoSegment(uint8_t** out, const PageRecord* page, uint32_t segmentNumber);
FilterResult BuildEndOfPageSegment(uint8_t** out, uint32_t segmentNumber);
FilterResult BuildEndOfFileSegment(uint8_t** out, uint32_t segmentNumber);
// Segment header, region information (operator XOR), generic region flags
// and AT bytes of an immediate lossless generic region, with a placeholder
// data length. Hands back the data-header length (20, or 26 for GBTEMPLATE
// 0): the caller writes 11 + that many bytes. GBTEMPLATE above 3 or an AT
// pixel that does not point at a pixel already coded is
// FR_INVALID_PARAMETER; the buffer already handed back is the caller's.
FilterResult BuildGenericRegionHeader(uint8_t** out, uint32_t width, uint32_t height,
                                      uint32_t tpgdon, uint8_t gbTemplate, const int8_t atBytes[8],
                                      uint32_t* dataHeaderLength, uint32_t x, uint32_t y,
                                      uint32_t segmentNumber);

// The one generic region a save writes: the page's inked box in generic
// mode, the residue in text mode.
struct GenericRegionInput {
    uint32_t flags;     // bit 0: omit the 0xFF 0xAC end marker; bit 4: TPGDON
    uint8_t gbTemplate; // GBTEMPLATE 0-3
    int8_t atBytes[8];  // A1x, A1y, ... A4x, A4y; only A1 unless GBTEMPLATE is 0
    ByteImage image;    // 1 black, 0 white
    uint32_t x, y;      // position on the page
};

// GenericRegionInput.flags bits.
enum : uint32_t { GENERIC_INPUT_NO_MARKER = 0x1, GENERIC_INPUT_TPGDON = 0x10 };

// Writes input as segment segmentNumber: header and data header straight to
// the file, then the coded image, and the data length patched in. A missing
// stream is FR_NO_MEMORY; GBTEMPLATE above 3 or an AT pixel that does not
// precede the coded pixel is FR_INVALID_PARAMETER with nothing written.
FilterResult WriteGenericRegion(const GenericRegionInput* input, OutputStream* stream,
                                uint32_t segmentNumber);
// Codes input's image with an allocated encoder, ends the coded data (FLUSH,
// and the 0xFF 0xAC marker unless input omits it), flushes the stream and
// patches the data length: the coded bytes plus dataHeaderSize.
FilterResult EncodeGenericRegion(MqEncoder* encoder, OutputStream* stream,
                                 const GenericRegionInput* input, uint32_t dataHeaderSize);

#endif
