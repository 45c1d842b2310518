// Reading the images a command takes as input.
#include "Cli.h"
#include "InputStreams.h"
#include "Jbig2Input.h"
#include "OutputNames.h"
#include "PdfInput.h"
#include "jbg2/FilterResults.h"
#include "jbg2/Format.h"

#include <cstdio>
#include <cstring>

bool LooksLikeJbig2(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t head[sizeof kJbig2Id];
    bool match = fread(head, 1, sizeof head, file) == sizeof head &&
                 memcmp(head, kJbig2Id, sizeof kJbig2Id) == 0;
    fclose(file);
    return match;
}

bool LooksLikeHeaderlessStream(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t head[6];
    bool read = fread(head, 1, sizeof head, file) == sizeof head;
    fclose(file);
    if (!read) return false;
    // A stream's first segment has a small number and starts its page or
    // its globals: page information (referring to nothing), a symbol
    // dictionary, a code table or an extension.
    uint32_t number =
        (uint32_t)head[0] << 24 | (uint32_t)head[1] << 16 | (uint32_t)head[2] << 8 | head[3];
    uint8_t type = head[4] & 0x3F;
    if (number > 0xFFFF || (head[4] & 0x80) != 0) return false;
    if (type == SEGMENT_PAGE_INFORMATION) return (head[5] & 0xE0) == 0;
    return type == SEGMENT_SYMBOL_DICTIONARY || type == SEGMENT_TABLES || type == SEGMENT_EXTENSION;
}

// An image without a row or a column has nothing to code or show.
static bool EveryPageHasPixels(const std::string& path, const ImageReadResult& result,
                               std::string* error) {
    for (size_t k = 0; k < result.pages.size(); ++k) {
        const HostImage& page = result.pages[k];
        if (page.width != 0 && page.height != 0) continue;
        if (error) {
            *error = path + (result.pages.size() > 1 ? ": page " + std::to_string(k + 1) : "") +
                     ": the image is " + std::to_string(page.width) + " x " +
                     std::to_string(page.height) +
                     " pixels: an image needs at least one row and one column";
        }
        return false;
    }
    return true;
}

bool ReadInputImages(const GlobalOptions& options, HostModule* module, const std::string& path,
                     ImageReadResult* result, std::string* error) {
    *result = ImageReadResult();
    const std::string openPath = InputPath(path);
    bool jbig2 = LooksLikeJbig2(openPath);
    bool headerless = !jbig2 && LooksLikeHeaderlessStream(openPath);
    if (!jbig2 && !headerless) {
        if (LooksLikePdf(openPath)) {
            if (error) {
                *error = path + ": a PDF file, not an image ('jbg2 decode' writes its JBIG2 "
                                "images as image files)";
            }
            return false;
        }
        if (!ReadImageFile(openPath, ImageFormat::Unknown, result, error)) {
            if (error) *error = InInputTerms(path, *error);
            // The tool reads JBIG2 files too: say so where the image
            // libraries name only their own formats.
            const std::string kTheirs = ": not a PBM, PNG or TIFF image";
            if (error && error->size() >= kTheirs.size() &&
                error->compare(error->size() - kTheirs.size(), kTheirs.size(), kTheirs) == 0)
                *error = error->substr(0, error->size() - kTheirs.size()) +
                         ": not a PBM, PNG, TIFF or JBIG2 image";
            return false;
        }
        // Messages of the reader name the input as the user gave it.
        if (openPath != path) {
            for (std::string& warning : result->warnings) warning = InInputTerms(path, warning);
        }
        if (EveryPageHasPixels(path, *result, error)) return true;
        *result = ImageReadResult();
        return false;
    }
    if (module->handle == nullptr) {
        std::string why;
        std::string modulePath =
            options.modulePath.empty() ? HostDefaultModulePath() : options.modulePath;
        if (!HostOpenModule(module, modulePath, &why)) {
            if (error) *error = path + ": " + why;
            return false;
        }
    }
    // Every page, in page order.
    HostPageSource source;
    source.path = openPath;
    if (headerless) source.flags = JBG2_EMBEDDED_STREAM;
    int32_t loaded;
    std::string why;
    if (!ReadJbig2Pages(*module, source, 0, HostLoadOptions{}, &result->pages, &loaded, &why)) {
        if (error) *error = InInputTerms(path, why);
        return false;
    }
    return true;
}

void PrintWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings)
        fprintf(stderr, "jbg2: warning: %s\n", warning.c_str());
}
