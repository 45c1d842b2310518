// fltSaveDocument's work: the pages of a document coded with one set of
// options, their symbols classified across the whole document.
//
// Text mode takes two passes over the pages. The first extracts each page's
// symbols into one class store, so that an occurrence on page 9 joins a
// class founded on page 1 by the same rules as within a page, and keeps per
// page only its occurrences (class and place) and the runs of pixels the
// clean-up may drop. Between the passes each class is placed: a class of
// one occurrence in the whole document stays in the residue (unless
// singletons are retained), one that occurs on two pages or more goes into
// the shared dictionary, any other into its page's dictionary. The shared
// dictionary is written, then the second pass reads each page again and
// writes it at once: page information, its own dictionary, a text region
// referring to the shared and its own dictionary, the residue as a generic
// region and the end of the page. Generic mode takes one pass.
#ifndef JBG2_DOCUMENT_ENCODER_H
#define JBG2_DOCUMENT_ENCODER_H

#include "base/Types.h"
#include "jbg2/DocumentRecords.h"

// FR_INVALID_PARAMETER for a missing request, callback or file name, no
// page, or a page whose second reading has another size than its first; the callbacks' own
// failures, and every failure of a page's read, extraction or write, end the save with failedPage
// set. Files already written are then the caller's to discard.
FilterResult SaveDocument(DocumentSaveRequest* request);

#endif
