// zlib's compression, for the streams of the PDFs the tool writes.
#include "codecs/CodecLibrary.h"

#include <zlib.h>

namespace codecs {

// Compresses one buffer in a single zlib call at the highest level, sizing the output for the
// worst case and then trimming it to the length written.
bool Deflate(const uint8_t* data, size_t size, std::vector<uint8_t>* out, std::string* error) {
    uLong bound = compressBound((uLong)size);
    // The cast back catches a size wider than uLong, and bound < size catches a bound that
    // wrapped.
    if ((size_t)(uLong)size != size || bound < size) {
        if (error) *error = "too much data to compress at once";
        return false;
    }
    out->resize(bound);
    uLongf written = bound;
    int status = compress2(out->data(), &written, data, (uLong)size, Z_BEST_COMPRESSION);
    if (status != Z_OK) {
        if (error)
            *error = std::string("zlib: ") + (status == Z_MEM_ERROR ? "out of memory" : "failed");
        out->clear();
        return false;
    }
    out->resize(written);
    return true;
}

} // namespace codecs
