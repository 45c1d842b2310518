// The JBIG2 format's constants: the file header, the segment types, the bits
// of a segment header and the sizes of its parts, the region segment
// information field and the combination operators. The module's readers
// and writers, the host's segment walk, the tests and the fuzz targets all
// take them from here.
#ifndef JBG2_FORMAT_H
#define JBG2_FORMAT_H

#include <stdint.h>

// The file header: the eight-byte ID string, a flags byte and, when the
// page count is known, a four-byte page count.
constexpr uint32_t kFileHeaderSize = 13;
inline constexpr uint8_t kJbig2Id[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
// The flags byte follows the ID string, the page count the flags: its offset
// is also the size of a header without one.
constexpr uint32_t kFileFlagsOffset = 8;
constexpr uint32_t kPageCountOffset = 9;
enum : uint8_t {
    FILE_SEQUENTIAL = 0x01,         // else: random access (all headers first)
    FILE_PAGE_COUNT_UNKNOWN = 0x02, // no page count field follows
};

// Segment types.
enum : uint8_t {
    SEGMENT_SYMBOL_DICTIONARY = 0,
    SEGMENT_INTERMEDIATE_TEXT = 4,
    SEGMENT_IMMEDIATE_TEXT = 6,
    SEGMENT_IMMEDIATE_LOSSLESS_TEXT = 7,
    SEGMENT_PATTERN_DICTIONARY = 16,
    SEGMENT_INTERMEDIATE_HALFTONE = 20,
    SEGMENT_IMMEDIATE_HALFTONE = 22,
    SEGMENT_IMMEDIATE_LOSSLESS_HALFTONE = 23,
    SEGMENT_INTERMEDIATE_GENERIC = 36,
    SEGMENT_IMMEDIATE_GENERIC = 38,
    SEGMENT_IMMEDIATE_LOSSLESS_GENERIC = 39,
    SEGMENT_INTERMEDIATE_REFINEMENT = 40,
    SEGMENT_IMMEDIATE_REFINEMENT = 42,
    SEGMENT_IMMEDIATE_LOSSLESS_REFINEMENT = 43,
    SEGMENT_PAGE_INFORMATION = 48,
    SEGMENT_END_OF_PAGE = 49,
    SEGMENT_END_OF_STRIPE = 50,
    SEGMENT_END_OF_FILE = 51,
    SEGMENT_PROFILES = 52,
    SEGMENT_TABLES = 53,
    SEGMENT_COLOUR_PALETTE = 54,
    SEGMENT_EXTENSION = 62,
};

// The segment header: a four-byte number, a flags byte, the referred-to
// segment count (with the retain bits), the referred-to segment numbers,
// the page association (one byte, or four with the flag) and the four-byte
// data length.
enum : uint8_t {
    SEGMENT_TYPE_MASK = 0x3F,
    SEGMENT_PAGE_ASSOCIATION_LONG = 0x40, // four-byte page association
    SEGMENT_DEFERRED_NON_RETAIN = 0x80,
};
constexpr uint32_t kSegmentNumberSize = 4;
constexpr uint32_t kSegmentDataLengthSize = 4;
// A referred-to count above this value is the long form: a four-byte count
// with 7 in the top three bits, then the retain bits.
constexpr uint32_t kShortReferredToLimit = 4;
// The value of the count byte's top three bits that announces the long form.
constexpr uint32_t kReferredToLongForm = 7;
// Data length of a region whose length is found only by decoding it.
constexpr uint32_t kUnknownDataLength = 0xFFFFFFFFu;
// The header of a segment with no referred-to segments and a one-byte page
// association: number, flags, count byte, page byte, data length.
constexpr uint32_t kShortSegmentHeaderSize = 11;

// The page information segment's data: width, height, resolutions, flags
// and the striping field.
constexpr uint32_t kPageInformationSize = 19;
// Bits of the page information's flags byte; the page's default combination
// operator sits in bits 3-4.
enum : uint8_t {
    PAGE_EVENTUALLY_LOSSLESS = 0x01,
    PAGE_DEFAULT_PIXEL_ONE = 0x04,
    PAGE_OPERATOR_OVERRIDE = 0x40, // regions may use other operators
};
constexpr uint32_t kPageDefaultOperatorShift = 3;

// Bytes of the region segment information field that starts every region's data.
constexpr uint32_t kRegionInfoSize = 17;

// Bits of a generic region's flags byte, the byte after the region
// information; GBTEMPLATE sits in bits 1-2.
enum : uint8_t {
    GENERIC_REGION_TPGDON = 0x08,
};
constexpr uint32_t kGenericRegionTemplateShift = 1;

// Region and page combination operators.
enum : uint8_t {
    COMBINE_OR = 0,
    COMBINE_AND = 1,
    COMBINE_XOR = 2,
    COMBINE_XNOR = 3,
    COMBINE_REPLACE = 4
};

// The marker that ends arithmetically coded data of unknown length.
constexpr uint8_t kEndMarker[2] = {0xFF, 0xAC};

#endif
