// Reading the images a command takes as input.
#include "Cli.h"

#include <cstdio>
#include <cstring>

namespace {

// True when the file starts with the JBIG2 file header's ID string.
bool LooksLikeJbig2(const std::string& path) {
    static const uint8_t kId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t head[8];
    bool match = fread(head, 1, sizeof head, file) == sizeof head && memcmp(head, kId, 8) == 0;
    fclose(file);
    return match;
}

} // namespace

bool ReadInputImages(const GlobalOptions& options, const std::string& path, ImageReadResult* result,
                     std::string* error) {
    if (LooksLikeJbig2(path)) {
        if (error) *error = path + ": a JBIG2 file; this command reads PBM, PNG and TIFF images";
        return false;
    }
    return ReadImageFile(path, ImageFormat::Unknown, result, error);
}

void PrintWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings)
        fprintf(stderr, "jbg2: warning: %s\n", warning.c_str());
}
