// Dictionary preparation: the retained symbol classes and occurrences of
// symbol extraction become height classes with symbol bitmaps, and numbered
// symbol instances, the records the dictionary and text region writers take.
#ifndef JBG2_FAST_PRP_DIC_H
#define JBG2_FAST_PRP_DIC_H

#include "Jbg2Types.h"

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

#endif
