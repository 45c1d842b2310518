#include "DocumentPages.h"
#include "BatchCommand.h"
#include "CodingOptions.h"

DocumentPages::DocumentPages(const GlobalOptions& globals, HostModule* module,
                             const std::vector<std::string>& inputs, const HostSaveOptions& options)
    : globals_(globals), module_(module), inputs_(inputs), options_(options) {}

bool DocumentPages::Count(std::string* error) {
    firstPage_.clear();
    pages_.clear();
    sizes_.clear();
    total_ = 0;
    for (size_t i = 0; i < inputs_.size(); ++i) {
        ImageReadResult images;
        if (!ReadInputImages(globals_, module_, inputs_[i], &images, error)) return false;
        PrintWarnings(images.warnings);
        for (size_t k = 0; k < images.pages.size(); ++k) {
            const HostImage& image = images.pages[k];
            DocumentPageSize size;
            size.width = image.width;
            size.height = image.height;
            if (!CodingResolution(options_, image, &size.xResolution, &size.yResolution, error)) {
                *error = ::PageName(inputs_[i], k, images.pages.size()) + ": " + *error;
                return false;
            }
            sizes_.push_back(size);
        }
        firstPage_.push_back(total_);
        pages_.push_back(images.pages.size());
        total_ += images.pages.size();
        if (i + 1 == inputs_.size()) {
            held_ = std::move(images.pages);
            taken_.assign(held_.size(), false);
            loaded_ = i;
        }
    }
    return true;
}

std::string DocumentPages::PageName(size_t index) const {
    size_t input = 0;
    while (input + 1 < inputs_.size() && firstPage_[input + 1] <= index) ++input;
    return ::PageName(inputs_[input], index - firstPage_[input], pages_[input]);
}

bool DocumentPages::Load(size_t input, size_t page, std::string* error) {
    if (input == loaded_ && !taken_[page]) return true;
    held_.clear();
    taken_.clear();
    loaded_ = (size_t)-1;
    ImageReadResult images;
    if (!ReadInputImages(globals_, module_, inputs_[input], &images, error)) return false;
    if (images.pages.size() != pages_[input]) {
        *error = inputs_[input] + ": changed while it was being read (" +
                 std::to_string(images.pages.size()) + " pages, not " +
                 std::to_string(pages_[input]) + ")";
        return false;
    }
    held_ = std::move(images.pages);
    taken_.assign(held_.size(), false);
    loaded_ = input;
    return true;
}

bool DocumentPages::Page(size_t index, HostImage* image, HostSaveOptions* options,
                         std::string* error) {
    if (index >= total_) {
        *error = "no page " + std::to_string(index + 1);
        return false;
    }
    size_t input = 0;
    while (input + 1 < inputs_.size() && firstPage_[input + 1] <= index) ++input;
    size_t page = index - firstPage_[input];
    if (!Load(input, page, error)) return false;
    // Handed over, not copied, so that a page is held once; asked for
    // again (the second pass of text mode), its input is read again.
    *image = std::move(held_[page]);
    taken_[page] = true;
    *options = options_;
    if (!CodingResolution(options_, *image, &options->xResolution, &options->yResolution, error)) {
        *error = PageName(index) + ": " + *error;
        return false;
    }
    return true;
}

HostDocument DocumentPages::Document() {
    HostDocument document;
    document.pageCount = total_;
    document.options = options_;
    document.page = [this](size_t index, HostImage* image, HostSaveOptions* options,
                           std::string* error) { return Page(index, image, options, error); };
    return document;
}
