// Decoding one page of a document whose segment directory has been read:
// its page information first, then its other segments and the global
// segments before its end, in file order.
#ifndef JBG2_PAGE_DECODING_H
#define JBG2_PAGE_DECODING_H

#include "decode/CodeTableSegment.h"
#include "decode/DictionaryList.h"
#include "decode/DocumentSource.h"
#include "decode/PageImage.h"
#include "decode/PatternDictionaryDecoder.h"
#include "decode/RegionBuffers.h"
#include "jbg2/DocumentRecords.h"
#include "jbg2/ToolkitRecords.h"

struct PageDecoding {
    const LoadRequest* request; // the load settings
    DocumentSource* source;
    PageImage page;
    LoadWork work;
    DictionaryList dictionaries;
    DictionaryList* shared;         // a session's global dictionaries, or null for a load alone
    PatternDictionaryList patterns; // the pattern dictionaries decoded so far
    RegionBuffers regions;          // intermediate regions waiting for a later refinement
    CodeTableList tables;           // the code tables decoded so far
    LoadDiagnosis* diagnosis;
    // A session's global pattern dictionaries, or null for a load alone.
    PatternDictionaryList* sharedPatterns;
};

// The directory index of the page information of the page (0: the first
// page information of the file), or -1 when there is none.
int64_t FindPageInformation(const SegmentDirectory* directory, uint32_t pageNumber);
// The index one past the last segment of the page: after its end of page
// (or an end of file); without one, the next page's information, or the
// directory's count when no page follows.
uint32_t FindPageEnd(const SegmentDirectory* directory, uint32_t pageInformation);

// Decodes the page whose page information is at the index into
// decoding->page. Every failure inside a segment names it in the
// diagnosis; unsupported coding is FR_UNSUPPORTED with its feature.
FilterResult DecodePage(PageDecoding* decoding, uint32_t pageInformation);

// Releases the page, the dictionaries (symbol and pattern), the code
// tables and the kept regions.
void PageDecodingRelease(PageDecoding* decoding);

#endif
