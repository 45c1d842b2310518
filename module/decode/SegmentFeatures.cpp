// Segment features: dictionaries and text regions by their Huffman and
// refinement flags, generic regions by their MMR flag and template,
// extensions by their necessary bit, every other type by its type.
#include "decode/SegmentFeatures.h"
#include "base/FileReading.h"
#include "jbg2/Format.h"

#include <stdio.h>
#include <string.h>

// Flag bits of the segments' data.
constexpr uint16_t kDictionaryHuffman = 0x0001, kDictionaryRefinement = 0x0002;
constexpr uint16_t kTextHuffman = 0x0001, kTextRefinement = 0x0002;
constexpr uint8_t kGenericMmr = 0x01, kGenericExtendedTemplate = 0x10;
constexpr uint32_t kExtensionNecessary = 0x80000000u;

static void Unsupported(SegmentFeatures* features, uint32_t feature, const char* text) {
    features->features |= feature;
    features->unsupported = feature;
    snprintf(features->text, sizeof features->text, "%s", text);
}

// Reads `count` bytes at the data's start; false (no error) when the data is
// shorter.
static FilterResult ReadLead(int32_t file, const SegmentEntry* entry, uint8_t* bytes,
                             uint32_t count, bool* present) {
    *present = entry->dataLength >= count;
    if (!*present) return FR_SUCCESS;
    KernelFileSeek(file, (int32_t)entry->dataOffset, KERNEL_SEEK_SET);
    return ReadExact(file, bytes, count);
}

static FilterResult ProbeDictionary(int32_t file, const SegmentEntry* entry,
                                    SegmentFeatures* features) {
    uint8_t bytes[kRegionInfoSize + 2] = {};
    bool present = false;
    FilterResult result = ReadLead(file, entry, bytes, 2, &present);
    uint16_t flags = present ? (uint16_t)(bytes[0] << 8 | bytes[1]) : 0;
    features->features = JBG2_FEATURE_SYMBOL_DICTIONARY;
    if (flags & kDictionaryHuffman) features->features |= JBG2_FEATURE_HUFFMAN;
    if (flags & kDictionaryRefinement) features->features |= JBG2_FEATURE_REFINEMENT;
    return result;
}

static FilterResult ProbeTextRegion(int32_t file, const SegmentEntry* entry,
                                    SegmentFeatures* features) {
    uint8_t bytes[kRegionInfoSize + 2] = {};
    bool present = false;
    FilterResult result = ReadLead(file, entry, bytes, kRegionInfoSize + 2, &present);
    uint16_t flags =
        present ? (uint16_t)(bytes[kRegionInfoSize] << 8 | bytes[kRegionInfoSize + 1]) : 0;
    features->features = JBG2_FEATURE_TEXT_REGION;
    if (flags & kTextHuffman) features->features |= JBG2_FEATURE_HUFFMAN;
    if (flags & kTextRefinement) features->features |= JBG2_FEATURE_REFINEMENT;
    return result;
}

static FilterResult ProbeGenericRegion(int32_t file, const SegmentEntry* entry,
                                       SegmentFeatures* features) {
    uint8_t bytes[kRegionInfoSize + 2] = {};
    bool present = false;
    FilterResult result = ReadLead(file, entry, bytes, kRegionInfoSize + 1, &present);
    uint8_t flags = present ? bytes[kRegionInfoSize] : 0;
    if (flags & kGenericMmr)
        features->features = JBG2_FEATURE_MMR;
    else if ((flags & kGenericExtendedTemplate) &&
             ((flags >> kGenericRegionTemplateShift) & 3) == 0)
        Unsupported(features, JBG2_FEATURE_OTHER_SEGMENT,
                    "generic region with twelve adaptive template pixels");
    else
        features->features = JBG2_FEATURE_GENERIC;
    return result;
}

static FilterResult ProbeExtension(int32_t file, const SegmentEntry* entry,
                                   SegmentFeatures* features) {
    uint8_t bytes[kRegionInfoSize + 2] = {};
    bool present = false;
    // An extension too short to hold its type cannot be marked necessary.
    FilterResult result = ReadLead(file, entry, bytes, 4, &present);
    if (present && (LoadBe32(bytes) & kExtensionNecessary))
        Unsupported(features, JBG2_FEATURE_OTHER_SEGMENT, "necessary extension segment");
    return result;
}

FilterResult ProbeSegmentFeatures(int32_t file, const SegmentEntry* entry,
                                  SegmentFeatures* features) {
    *features = SegmentFeatures{};
    FilterResult result = FR_SUCCESS;
    uint8_t type = SegmentType(entry);
    switch (type) {
    case SEGMENT_SYMBOL_DICTIONARY:
        result = ProbeDictionary(file, entry, features);
        break;
    case SEGMENT_INTERMEDIATE_TEXT:
    case SEGMENT_IMMEDIATE_TEXT:
    case SEGMENT_IMMEDIATE_LOSSLESS_TEXT:
        result = ProbeTextRegion(file, entry, features);
        break;
    case SEGMENT_INTERMEDIATE_GENERIC:
    case SEGMENT_IMMEDIATE_GENERIC:
    case SEGMENT_IMMEDIATE_LOSSLESS_GENERIC:
        result = ProbeGenericRegion(file, entry, features);
        break;
    case SEGMENT_PATTERN_DICTIONARY:
        features->features = JBG2_FEATURE_PATTERN_DICTIONARY;
        break;
    case SEGMENT_INTERMEDIATE_HALFTONE:
    case SEGMENT_IMMEDIATE_HALFTONE:
    case SEGMENT_IMMEDIATE_LOSSLESS_HALFTONE:
        features->features = JBG2_FEATURE_HALFTONE;
        break;
    case SEGMENT_INTERMEDIATE_REFINEMENT:
    case SEGMENT_IMMEDIATE_REFINEMENT:
    case SEGMENT_IMMEDIATE_LOSSLESS_REFINEMENT:
        features->features = JBG2_FEATURE_REFINEMENT;
        break;
    case SEGMENT_TABLES:
        features->features = JBG2_FEATURE_CODE_TABLES;
        break;
    case SEGMENT_END_OF_STRIPE:
        features->features = JBG2_FEATURE_STRIPES;
        break;
    case SEGMENT_PAGE_INFORMATION:
    case SEGMENT_END_OF_PAGE:
    case SEGMENT_END_OF_FILE:
    case SEGMENT_PROFILES:
        break;
    case SEGMENT_EXTENSION:
        result = ProbeExtension(file, entry, features);
        break;
    case SEGMENT_COLOUR_PALETTE:
        Unsupported(features, JBG2_FEATURE_OTHER_SEGMENT, "colour palette segment");
        break;
    default: {
        char text[32];
        snprintf(text, sizeof text, "segment of type %u", (unsigned)type);
        Unsupported(features, JBG2_FEATURE_OTHER_SEGMENT, text);
        break;
    }
    }
    if (type == SEGMENT_INTERMEDIATE_TEXT || type == SEGMENT_INTERMEDIATE_GENERIC ||
        type == SEGMENT_INTERMEDIATE_HALFTONE || type == SEGMENT_INTERMEDIATE_REFINEMENT)
        features->features |= JBG2_FEATURE_INTERMEDIATE;
    return result;
}
