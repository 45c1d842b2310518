// The generic region a save writes: its segment header and data header, and
// the MQ-coded image after them, with the data length patched in.
#ifndef JBG2_GENERIC_REGION_WRITER_H
#define JBG2_GENERIC_REGION_WRITER_H

#include "base/Types.h"
#include "encode/OutputStream.h"
#include "encode/PackedRows.h"
#include "jbg2/Format.h"
#include "jbg2/ToolkitRecords.h"

// The one generic region a save writes: the page's inked box in generic
// mode, the residue in text mode.
struct GenericRegionInput {
    uint32_t flags;     // GENERIC_INPUT_NO_MARKER, GENERIC_INPUT_TPGDON
    uint8_t gbTemplate; // GBTEMPLATE 0-3
    int8_t atBytes[8];  // A1x, A1y, ... A4x, A4y; only A1 unless GBTEMPLATE is 0
    ByteImage image;    // 1 black, 0 white
    // When set, the region is these rows of a packed page, read while it is
    // coded, and image is not used.
    const PackedCrop* packed = nullptr;
    uint32_t x, y;     // position on the page
    uint32_t page = 0; // page association; 0 for the single page of a save
};

// GenericRegionInput.flags bits: the save's writer flags and generic coder
// flags, as the options give them.
enum : uint32_t {
    GENERIC_INPUT_NO_MARKER = GENERIC_NO_END_MARKER, // omit the 0xFF 0xAC end marker
    GENERIC_INPUT_TPGDON = GENERIC_TPGDON,
    // Choose the AT pixels and typical prediction by the bytes they give
    // (the AT pixels and GENERIC_INPUT_TPGDON given are not used).
    GENERIC_INPUT_CHOOSE_AT = 0x10000,
    // With GENERIC_INPUT_CHOOSE_AT: also among sets that reach further up,
    // on a larger sample (ChooseGenericCoding), as text mode chooses.
    GENERIC_INPUT_CHOOSE_WIDELY = 0x20000,
};

// The generic region header's buffer: a segment header with no referred-to
// segment, the region information, the flags and the AT bytes of GBTEMPLATE 0.
constexpr uint32_t kGenericHeaderAllocated = kShortSegmentHeaderSize + kRegionInfoSize + 1 + 8;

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

// Writes input as segment segmentNumber: header and data header straight to
// the file, then the coded image, and the data length patched in. A missing
// stream is FR_NO_MEMORY; GBTEMPLATE above 3 or an AT pixel that does not
// precede the coded pixel is FR_INVALID_PARAMETER with nothing written.
FilterResult WriteGenericRegion(const GenericRegionInput* input, OutputStream* stream,
                                uint32_t segmentNumber);

#endif
