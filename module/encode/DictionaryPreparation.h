// Dictionary preparation: retained symbol classes and their occurrences
// become height classes with symbol bitmaps, and numbered symbol instances,
// the records the dictionary and text region writers take.
#ifndef JBG2_DICTIONARY_PREPARATION_H
#define JBG2_DICTIONARY_PREPARATION_H

#include "base/Types.h"
#include "encode/SymbolClasses.h"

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

// One accepted symbol occurrence: where it lies and which class of the
// symbol class store it joined.
struct ClassInstance {
    PixelRect rect; // right and bottom exclusive
    uint32_t classIndex;
    // It joined its class as no copy of it, keeping pixels of its own: it
    // will be refined, or its differences coded in the residue.
    bool inexact = false;
};

// Whether the occurrence has its class's size. One that has not joined it
// as a refinement (a class of a near size): it is never drawn as the class,
// and its instance takes its own size and the class's padding.
inline bool SameSizeAsClass(const StoredClass& c, const ClassInstance& occurrence) {
    return occurrence.rect.right - occurrence.rect.left == c.width &&
           occurrence.rect.bottom - occurrence.rect.top == c.height;
}

// The instance's width and height: its class's symbol's, or for an
// occurrence of another size its own with the class's padding.
inline int32_t InstanceWidth(const StoredClass& c, const ClassInstance& occurrence) {
    return (int32_t)((uint32_t)(occurrence.rect.right - occurrence.rect.left) + c.padRight);
}
inline int32_t InstanceHeight(const StoredClass& c, const ClassInstance& occurrence) {
    return (int32_t)((uint32_t)(occurrence.rect.bottom - occurrence.rect.top) + c.padBelow);
}

// Groups the listed classes of the store by height (groups in order of first
// appearance in the list, classes in list order within a group; nothing is
// sorted), copies each class's bitmap, and numbers the symbols in dictionary
// order from 0: symbolOf (one entry per listed class) gets each one's number.
//
// FR_INVALID_PARAMETER, with the outputs untouched, when a pointer is
// missing, the list is empty or names a class the store does not have.
// FR_NO_MEMORY when an allocation fails: the outputs then hold what was
// built and ReleaseHeightClasses releases it.
FilterResult PrepareHeightClasses(const SymbolClassStore* store, const uint32_t* classList,
                                  uint32_t listCount, HeightClass** heightClasses,
                                  uint32_t* heightClassCount, uint32_t* symbolOf);

// Releases every bitmap, bitmap list and width list and the height-class
// list, whatever part of them exists; leaves the list null and its count 0.
void ReleaseHeightClasses(HeightClass** heightClasses, uint32_t* heightClassCount);

// One page's dictionary: PrepareHeightClasses over the listed classes, and
// the occurrences, whose classes must all be listed, as instances of their
// symbol numbers, in their order. Errors as PrepareHeightClasses, and
// FR_INVALID_PARAMETER when there is no occurrence or one names a class not
// listed; ReleasePreparedDictionary releases what was built.
FilterResult PrepareDictionary(HeightClass** heightClasses, uint32_t* heightClassCount,
                               const SymbolClassStore* store, const uint32_t* classList,
                               uint32_t listCount, SymbolInstance** instances,
                               uint32_t* instanceCount, const ClassInstance* occurrences,
                               uint32_t occurrenceCount);

// Releases every bitmap, bitmap list and width list, the height-class list
// and the instance list, whatever part of them exists; leaves both lists
// null and both counts 0.
void ReleasePreparedDictionary(HeightClass** heightClasses, uint32_t* heightClassCount,
                               SymbolInstance** instances, uint32_t* instanceCount);

#endif
