// A page session: a document opened once for several page loads. Its
// segment directory is read whole when it opens; each page then decodes
// from that directory, and a global symbol dictionary one page decoded is
// kept and lent to every later page that reaches it, so a dictionary the
// pages share is decoded once; a global pattern dictionary likewise. A
// page's own segments, its kept regions and the page itself are released
// when its load ends, as without a session. One session is used by one
// thread at a time.
#ifndef JBG2_PAGE_SESSION_H
#define JBG2_PAGE_SESSION_H

#include "decode/DictionaryList.h"
#include "decode/DocumentSource.h"
#include "decode/PageDecoding.h"
#include "jbg2/DocumentRecords.h"

struct PageSession {
    DocumentSource source;
    // How the directory's reading ended. A sequential file that fails after
    // a page's end still gives that page, as a load of it alone would.
    FilterResult directoryResult;
    LoadDiagnosis directoryDiagnosis;
    LoadWork directoryWork;         // what reading the directory cost; every page starts from it
    DictionaryList dictionaries;    // global dictionaries decoded so far, by directory index
    PatternDictionaryList patterns; // global pattern dictionaries decoded so far
};

// Opens the files and reads the directory. Fails as a load would before
// its page: no file, a file that cannot be opened or whose header is not
// JBIG2; and FR_NO_MEMORY or FR_INTERRUPTED from the directory, which a
// later load might not meet. Other directory failures are kept for the
// pages they reach.
FilterResult PageSessionOpen(PageSessionRequest* request);
// Closes the files and releases the directory and the dictionaries (symbol
// and pattern).
void PageSessionClose(PageSession* session);

// Readies the session for a load of the page (0: the first): the
// directory's work is back at what reading it cost. FR_SUCCESS when the
// directory holds the page as a load of it alone would have read it; else
// the directory's failure, with its diagnosis.
FilterResult PageSessionBeginPage(PageSession* session, uint32_t pageNumber,
                                  LoadDiagnosis* diagnosis);

// The dictionary the page's session keeps for the global dictionary segment
// at the index, added to the page's list (borrowed); *lent tells whether it
// was there. Without a session, or when the page's own dictionaries came
// before it, nothing is lent.
FilterResult LendSharedDictionary(PageDecoding* decoding, uint32_t index, bool* lent);
// Adds a dictionary the page decoded to its list. A global one decoded while
// the page's list held global dictionaries alone serves every later page
// alike: it goes to the session, and the page borrows it. On failure the
// dictionary is released (or stays with the session).
FilterResult AddDecodedDictionary(PageDecoding* decoding, DecodedDictionary* dictionary);

// The pattern dictionary decoded from the directory entry: the page's own or
// one its session keeps; null when neither holds it.
const PatternDictionary* FindPatternDictionary(const PageDecoding* decoding, uint32_t index);
// Adds a pattern dictionary the page decoded. A global one decodes alike for
// every page (it refers to nothing and takes nothing from other segments),
// so in a session it goes to the session, for the later pages to find. On
// failure the dictionary is released.
FilterResult AddDecodedPatterns(PageDecoding* decoding, PatternDictionary* dictionary);

#endif
