// Fuzz target: arbitrary bytes as a PDF file, through the PDF library as
// jbg2 info and decode use it: the listing of its JBIG2 images, then each
// image's data and globals with the filters before /JBIG2Decode undone,
// wrapped as the file the module would load. Whatever the bytes, the
// library must answer (an error is an answer) within the byte limit, and
// no exception may leave it.
#include "FuzzSupport.h"
#include "HostLoad.h"
#include "PdfInput.h"
#include "jbg2/Format.h"

#include <cstring>

namespace {

// The decoded size of each stream read: small, so that a stream that
// inflates without end is stopped at once.
constexpr uint64_t kStreamLimit = 4u << 20;
// Images read per input; a file may list thousands, the listing is what
// matters for the rest.
constexpr size_t kImagesRead = 32;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUpKernel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PdfFile pdf;
    std::string error;
    if (!pdf.Open("fuzz.pdf", data, size, kStreamLimit, &error)) {
        FUZZ_CHECK(!error.empty(), "a failed open with no message");
        FUZZ_CHECK(pdf.images().empty(), "images listed by a failed open");
        return 0;
    }
    size_t read = 0;
    for (const PdfImage& image : pdf.images()) {
        FUZZ_CHECK(image.page >= 1, "image of page %u", image.page);
        if (read++ == kImagesRead) break;
        std::vector<uint8_t> globals, stream;
        error.clear();
        if (!pdf.ReadImage(image, &globals, &stream, &error)) {
            FUZZ_CHECK(!error.empty(), "a failed read with no message");
            FUZZ_CHECK(globals.empty() && stream.empty(), "data left after a failed read");
            continue;
        }
        FUZZ_CHECK(globals.size() <= kStreamLimit && stream.size() <= kStreamLimit,
                   "streams of %zu and %zu bytes past the limit", globals.size(), stream.size());
        FUZZ_CHECK(image.hasGlobals || globals.empty(), "globals for an image without");
        std::vector<uint8_t> file = HostWrapEmbedded(globals, stream);
        FUZZ_CHECK(file.size() >= sizeof kJbig2Id &&
                       memcmp(file.data(), kJbig2Id, sizeof kJbig2Id) == 0,
                   "a wrapped stream without the file header");
    }
    return 0;
}
