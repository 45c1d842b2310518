// The records of the operations that go beyond what the toolkit asks: any
// page of a multi-page file, embedded streams with their global segments,
// the list of a file's pages and what stopped a load. The toolkit never
// calls these operations, so its own records stay as they are.
#ifndef JBG2_DOCUMENT_RECORDS_H
#define JBG2_DOCUMENT_RECORDS_H

#include "ToolkitRecords.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Coding features, as bits: the features a page uses (PageDescription) and
// the one a load stopped at (LoadDiagnosis).
enum {
    JBG2_FEATURE_GENERIC = 0x1,             // arithmetically coded generic regions
    JBG2_FEATURE_MMR = 0x2,                 // MMR-coded generic regions or bitmaps
    JBG2_FEATURE_SYMBOL_DICTIONARY = 0x4,   // arithmetically coded symbol dictionaries
    JBG2_FEATURE_TEXT_REGION = 0x8,         // arithmetically coded text regions
    JBG2_FEATURE_HUFFMAN = 0x10,            // Huffman-coded dictionaries or text regions
    JBG2_FEATURE_REFINEMENT = 0x20,         // refinement regions, refined or aggregated symbols
    JBG2_FEATURE_PATTERN_DICTIONARY = 0x40, // pattern dictionaries
    JBG2_FEATURE_HALFTONE = 0x80,           // halftone regions
    JBG2_FEATURE_CODE_TABLES = 0x100,       // code table segments
    JBG2_FEATURE_STRIPES = 0x200,           // end-of-stripe segments
    JBG2_FEATURE_UNKNOWN_HEIGHT = 0x400,    // a page whose height its stripes give
    JBG2_FEATURE_INTERMEDIATE = 0x800,      // intermediate regions
    JBG2_FEATURE_OTHER_SEGMENT = 0x1000,    // segment types that cannot be passed over
};

// Where a load stopped and why, for a message such as "segment 3:
// MMR-coded generic region is not supported". Filled on every result.
enum { JBG2_NO_SEGMENT = 0xFFFFFFFFu };
typedef struct LoadDiagnosis {
    uint32_t segmentNumber; // JBG2_NO_SEGMENT: the load stopped outside any segment
    uint32_t feature;       // one JBG2_FEATURE_* bit with FR_UNSUPPORTED, else 0
    char text[96];          // what the segment uses, e.g. "MMR-coded generic region"; "" if none
} LoadDiagnosis;

// A SaveOptions.flagWord bit of fltSave beside the toolkit's own: the page
// starts white and takes every region by OR or XOR alone, the operators
// every decoder combines with (some PDF viewers know no others). The
// pixels and the size are those of the default layout, in which a page
// with symbols starts black and takes its text region by XNOR. Set for
// every stream a PDF gets.
enum { JBG2_SAVE_OR_XOR_ONLY = 0x10 };
// A SaveOptions.flagWord bit of fltSave beside the toolkit's own: each
// generic region gets the AT pixels and typical prediction that code it in
// the fewest bytes among a few tried (the template stays the one given).
enum { JBG2_SAVE_CHOOSE_AT = 0x20 };
// A SaveOptions.flagWord bit of fltSave beside the toolkit's own: in text
// mode an occurrence that differs from its class is coded as a refinement
// of the class's bitmap, exact, instead of leaving its differences to the
// generic region.
enum { JBG2_SAVE_REFINE = 0x40 };
// A SaveOptions.flagWord bit of fltSaveDocument beside the toolkit's own:
// in text mode the glyphs of a word that recurs become one symbol, an
// aggregate of theirs in a dictionary of words, and each occurrence of the
// word one instance.
enum { JBG2_SAVE_WORDS = 0x80 };
// A SaveOptions.flagWord bit of fltSave beside the toolkit's own: in text
// mode, when the page coded as one generic region of every pixel takes
// fewer bytes than its symbols, text region and residue, the file is that
// generic region (the page then loses nothing).
enum { JBG2_SAVE_SMALLEST = 0x200 };

// Flags of the page requests.
enum {
    // The file is an embedded stream: no file header, sequential segments,
    // one page (as in a PDF's JBIG2Decode stream). The globals file, if
    // named, is one too.
    JBG2_EMBEDDED_STREAM = 0x1,
};

// One page as the file declares it. JBG2_PAGE_NO_END_OF_PAGE (set by
// fltLoadPage only): no end-of-page or end-of-file segment closed the page
// in a file, the next page's information or the end of the data did; a
// file cut short after a whole segment reads the same way.
enum { JBG2_PAGE_STRIPED = 0x1, JBG2_PAGE_NO_END_OF_PAGE = 0x2 };
typedef struct PageDescription {
    uint32_t pageNumber; // the page association of its segments
    uint32_t width;
    uint32_t height; // 0xFFFFFFFF: unknown until its last stripe ends
    uint32_t xResolution;
    uint32_t yResolution;
    uint32_t flags;    // JBG2_PAGE_STRIPED, JBG2_PAGE_NO_END_OF_PAGE
    uint32_t features; // JBG2_FEATURE_* bits of its own and of the global segments it uses
} PageDescription;

// File organisations.
enum {
    JBG2_ORGANISATION_SEQUENTIAL = 0,
    JBG2_ORGANISATION_RANDOM_ACCESS = 1,
    JBG2_ORGANISATION_EMBEDDED = 2,
};

// fltDescribeFile: the pages of a file, in the order of their page
// information segments.
typedef struct FileDescriptionRequest {
    const char* fileName;
    const char* globalsName; // null, or an embedded stream's global segments
    uint32_t flags;          // JBG2_EMBEDDED_STREAM
    PageDescription* pages;  // room for pageCapacity descriptions (may be null with 0)
    uint32_t pageCapacity;
    // Filled by the module:
    uint32_t organisation;      // JBG2_ORGANISATION_*
    uint32_t declaredPageCount; // the file header's page count, 0xFFFFFFFF when unknown
    uint32_t pageCount;         // pages found; the first min(pageCount, pageCapacity) described
    LoadDiagnosis diagnosis;
} FileDescriptionRequest;

// A page session (fltOpenPageSession): a file (and its globals file) kept
// open over several page loads, its segment directory read once, and the
// global symbol and pattern dictionaries a page decoded kept for the later
// pages, so a dictionary the pages share is decoded once. Opaque to its callers. One
// session is used by one thread at a time; different sessions may be used
// at once on different threads.
typedef struct PageSession PageSession;

typedef struct PageSessionRequest {
    const char* fileName;
    const char* globalsName; // null, or an embedded stream's global segments
    uint32_t flags;          // JBG2_EMBEDDED_STREAM
    // Filled by the module: the open session, or null on failure.
    PageSession* session;
} PageSessionRequest;

// fltLoadPage: one page, delivered as fltLoad delivers page 1.
typedef struct PageLoadRequest {
    LoadRequest* load;       // file name, bitmap, row callback, settings, as for fltLoad
    const char* globalsName; // null, or an embedded stream's global segments
    uint32_t flags;          // JBG2_EMBEDDED_STREAM
    uint32_t pageNumber;     // page association of the page to deliver; 0: the first page
    // Null: the load stands alone and opens the file itself. Otherwise an
    // open session: the page comes from the session's file (the load's file
    // name, globalsName and flags are not used) and the global dictionaries
    // it decodes stay in the session for the next pages.
    PageSession* session;
    // Filled by the module: the page's description before its first row is
    // delivered (its final height for a page of unknown height), and what
    // stopped the load.
    PageDescription page;
    LoadDiagnosis diagnosis;
} PageLoadRequest;

// A document save (fltSaveDocument): every page coded with one set of
// options into one multi-page file, or, embedded, into one stream per page
// plus a stream of the segments the pages share (a PDF's JBIG2Globals). In
// text mode the symbols that occur on more than one page go into one shared
// dictionary and each page has a dictionary of its own symbols; the module
// reads every page twice, once to classify its symbols and once to write it,
// and keeps symbols and their placements between the passes, never pages.
// Pages are written with page default pixel 0 and combined with OR and XOR
// only, which every viewer's decoder takes.
enum { JBG2_DOCUMENT_EMBEDDED = 0x1 };
enum { JBG2_NO_PAGE = 0xFFFFFFFFu };

// Fills request (bitmap, bitsPerPixel, row source and what they need, as
// for fltSave; the file name and options are the module's) for page index,
// counted from 0. Each successful call is followed by one of closePage once
// the module has read the rows. A result other than FR_SUCCESS ends the
// save with that result.
typedef int32_t (*DocumentOpenPageFn)(void* context, uint32_t index, SaveRequest* request);
typedef void (*DocumentClosePageFn)(void* context, uint32_t index, SaveRequest* request);
// Embedded: the file page index's stream is written to.
typedef const char* (*DocumentPageFileFn)(void* context, uint32_t index);

typedef struct DocumentSaveRequest {
    const char* fileName; // the document; embedded: the shared segments' stream
    uint32_t pageCount;   // at least 1
    uint32_t flags;       // JBG2_DOCUMENT_EMBEDDED
    SaveOptions options;  // as fltSave's, for every page
    void* context;        // handed to the callbacks
    DocumentOpenPageFn openPage;
    DocumentClosePageFn closePage;
    DocumentPageFileFn pageFile; // embedded only
    // Filled by the module: the symbols of the shared dictionary (embedded:
    // 0 when none was needed, and fileName is then not written), and the
    // page a failure came from, or JBG2_NO_PAGE.
    uint32_t sharedSymbols;
    uint32_t failedPage;
} DocumentSaveRequest;

#ifdef __cplusplus
}
#endif

#endif
