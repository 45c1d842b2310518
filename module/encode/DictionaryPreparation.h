// Dictionary preparation: the retained symbol classes and occurrences of
// symbol extraction become height classes with symbol bitmaps, and numbered
// symbol instances, the records the dictionary and text region writers take.
#ifndef JBG2_DICTIONARY_PREPARATION_H
#define JBG2_DICTIONARY_PREPARATION_H

#include "base/Types.h"

// One distinct symbol height and its symbols, in dictionary order.
struct HeightClass {
    int32_t height;
    int32_t* widths;   // one per symbol
    uint32_t count;    // symbols in the class
    uint8_t** bitmaps; // one per symbol: width x height bytes, 1 black, 0 white
};

// One occurrence of a dictionary symbol on the page.
struct SymbolInstance {
    int32_t symbolNumber; // in dictionary order, from 0
    int32_t x;            // left edge on the page
    int32_t y;            // top edge on the page
    int32_t width;
    int32_t height;
};

// A class of alike symbols. The rectangle of its first occurrence stands for
// every occurrence and is never changed.
struct SymbolClass {
    PixelRect rect; // right and bottom exclusive
    int32_t width;
    int32_t height;
};

// One accepted symbol occurrence: where it lies and which class it joined.
struct ClassInstance {
    PixelRect rect; // right and bottom exclusive
    uint32_t classIndex;
};

// Groups the classes by height (groups in order of first appearance, classes
// in their order within a group; nothing is sorted), cuts each class's bitmap
// out of the symbol source (0 black, 255 white) over its rectangle, numbers
// the symbols in dictionary order and lists the occurrences as instances of
// those numbers, in their order.
//
// FR_INVALID_PARAMETER, with the outputs untouched, when a pointer is missing,
// there is no class or no occurrence, a class's rectangle does not lie inside
// the source or does not match its size, or an occurrence names no class.
// FR_NO_MEMORY when an allocation fails: the outputs then hold what was built
// and ReleasePreparedDictionary releases it.
FilterResult PrepareDictionary(HeightClass** heightClasses, uint32_t* heightClassCount,
                               const ByteImage* source, const SymbolClass* classes,
                               uint32_t classCount, SymbolInstance** instances,
                               uint32_t* instanceCount, const ClassInstance* occurrences,
                               uint32_t occurrenceCount);

// Releases every bitmap, bitmap list and width list, the height-class list
// and the instance list, whatever part of them exists; leaves both lists
// null and both counts 0.
void ReleasePreparedDictionary(HeightClass** heightClasses, uint32_t* heightClassCount,
                               SymbolInstance** instances, uint32_t* instanceCount);

#endif
