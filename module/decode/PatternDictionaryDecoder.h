// Pattern dictionaries: a row of equally sized patterns, coded as one
// collective bitmap (generic or MMR coding), which halftone regions draw by
// gray value. A page's load keeps each decoded one by the index of its
// segment in the directory until the load ends; a page session keeps the
// global ones until it closes.
#ifndef JBG2_PATTERN_DICTIONARY_DECODER_H
#define JBG2_PATTERN_DICTIONARY_DECODER_H

#include "decode/PageImage.h"
#include "decode/WorkBudget.h"

struct PatternDictionary {
    uint32_t entry;  // index in the segment directory
    uint32_t width;  // HDPW
    uint32_t height; // HDPH
    uint32_t count;  // GRAYMAX + 1
    // The collective bitmap, count * width x height: pattern i is columns
    // i * width ... (i + 1) * width - 1.
    ByteImage bitmap;
};

struct PatternDictionaryList {
    PatternDictionary* items;
    uint32_t count, capacity;
};

// Decodes a pattern dictionary's data (dataLength bytes from the file's
// position) into *dictionary (its entry is left to the caller). A pattern
// size of 0 or a data length too short for the fields is FR_INVALID_FORMAT;
// a collective bitmap whose size does not fit is FR_NO_MEMORY; its pixels
// and set-up are charged to the load's work before anything is allocated.
FilterResult DecodePatternDictionaryData(int32_t file, const PageImage* page, uint32_t dataLength,
                                         PatternDictionary* dictionary, LoadWork* work);
void PatternDictionaryRelease(PatternDictionary* dictionary);

// Adds a dictionary (its bitmap now belongs to the list; on failure it is
// released). FR_NO_MEMORY when the list cannot grow.
FilterResult PatternDictionaryListAdd(PatternDictionaryList* list, PatternDictionary* dictionary);
// The dictionary decoded from the directory entry, or null.
const PatternDictionary* PatternDictionaryListFind(const PatternDictionaryList* list,
                                                   uint32_t entry);
void PatternDictionaryListRelease(PatternDictionaryList* list);

#endif
