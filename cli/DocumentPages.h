// The pages of a document made of several inputs, for the document saves:
// every page of every input, in order. The inputs are read once to count
// their pages and then again whenever the module asks for a page of an
// input other than the one read last (or for a page handed over already),
// so only one input's pages are held at a time however long the document,
// and each page once.
#ifndef JBG2_DOCUMENT_PAGES_H
#define JBG2_DOCUMENT_PAGES_H

#include "Cli.h"
#include "HostDocument.h"

#include <string>
#include <vector>

// A page's size and the resolution it is coded at.
struct DocumentPageSize {
    uint32_t width = 0, height = 0;
    uint32_t xResolution = 0, yResolution = 0;
};

class DocumentPages {
  public:
    DocumentPages(const GlobalOptions& globals, HostModule* module,
                  const std::vector<std::string>& inputs, const HostSaveOptions& options);
    // Reads every input once (printing its warnings), counts the pages and
    // notes their sizes; false with the message of the first input that
    // cannot be read or page that cannot be coded.
    bool Count(std::string* error);
    const DocumentPageSize& Size(size_t index) const { return sizes_[index]; }
    size_t PageCount() const { return total_; }
    // "IN" for a one-page input, "IN: page 2" for a page of several.
    std::string PageName(size_t index) const;
    // The document for the host's save, serving the pages from here.
    HostDocument Document();
    // Page index's image and its options (the document's, with its
    // resolution); false with a message.
    bool Page(size_t index, HostImage* image, HostSaveOptions* options, std::string* error);

  private:
    // Holds the input's pages unless they are held already with `page`
    // still there.
    bool Load(size_t input, size_t page, std::string* error);
    const GlobalOptions& globals_;
    HostModule* module_;
    std::vector<std::string> inputs_;
    HostSaveOptions options_;
    std::vector<size_t> firstPage_; // of each input
    std::vector<size_t> pages_;     // of each input
    size_t total_ = 0;
    size_t loaded_ = (size_t)-1; // the input whose pages are held
    std::vector<HostImage> held_;
    std::vector<bool> taken_; // the held pages handed over already
    std::vector<DocumentPageSize> sizes_;
};

#endif
