// What coding features a segment uses, read from its type and the flags at
// the start of its data, and whether the module decodes them.
#ifndef JBG2_SEGMENT_FEATURES_H
#define JBG2_SEGMENT_FEATURES_H

#include "decode/SegmentDirectory.h"
#include "jbg2/DocumentRecords.h"

struct SegmentFeatures {
    uint32_t features;    // JBG2_FEATURE_* bits
    uint32_t unsupported; // the one JBG2_FEATURE_* bit the module cannot decode, or 0
    char text[sizeof(LoadDiagnosis{}.text)]; // what the segment uses, when unsupported
};

// Reads the flags of the segment's data (the file is moved) and fills
// *features. Segments passed over by design (profiles, extensions not marked
// necessary) have no features. FR_FILE_READ when the flags cannot be read.
FilterResult ProbeSegmentFeatures(int32_t file, const SegmentEntry* entry,
                                  SegmentFeatures* features);

#endif
