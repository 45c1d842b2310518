// jbg2 encode: a PBM image written as a one-page JBIG2 file, either the whole
// inked area coded without loss as one generic region, or (--text) symbols in
// a dictionary placed by a text region, with a generic region for the rest.
#include "Cli.h"
#include "HostSave.h"
#include "Jbg2Types.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {

// Text-mode defaults, chosen for 300-dpi scans and rendered pages (the
// README gives the measurements behind them). Sizes are at the reference
// resolution; the module doubles the difference and noise sizes, so these
// drop difference blobs of 1-3 pixels and specks of 1-2 pixels at 300 dpi.
constexpr uint32_t kTextMatch = 10;
constexpr uint32_t kTextDiffMin = 2;
constexpr uint32_t kTextNoise = 1;
constexpr uint32_t kTextMinPixels = 3, kTextMaxPixels = 90000;
constexpr uint32_t kTextMinWidth = 1, kTextMaxWidth = 300;
constexpr uint32_t kTextMinHeight = 1, kTextMaxHeight = 300;

void PrintEncodeUsage(FILE* out) {
    fprintf(out,
            "Usage: jbg2 encode [OPTIONS] IN.pbm OUT.jb2\n\n"
            "Encode a bi-level PBM image (P1 or P4, 1 = black) as a one-page JBIG2 file.\n"
            "By default the bounding box of the black pixels is coded without loss as one\n"
            "generic region; --text codes repeated shapes once. OUT.jb2 is replaced only\n"
            "when the whole file has been written.\n\n"
            "Coding:\n"
            "  --template N        generic template 0-3 (default 0)\n"
            "  --at X,Y[,X,Y...]   adaptive template pixels: 4 pairs for template 0, 1 pair\n"
            "                      for templates 1-3; each must point at a pixel coded\n"
            "                      before (Y < 0, or Y = 0 and X < 0); X, Y in -128..127\n"
            "                      (default: the template's standard pixels)\n"
            "  --tpgdon            typical prediction on (the default)\n"
            "  --no-tpgdon         typical prediction off\n"
            "  --no-marker         no 0xFF 0xAC marker after the coded data\n\n"
            "Cleaning:\n"
            "  --noise N           generic mode: erase black objects of at most N pixels\n"
            "                      (default 0: none); text mode: drop objects that are no\n"
            "                      symbol and have at most 2N pixels (default %u)\n"
            "  --lossless          keep every pixel: --noise 0 and --diff-min 0, whatever\n"
            "                      else the command line says\n"
            "  --dpi X[,Y]         resolution of the image (default 300, or what the input\n"
            "                      file says)\n"
            "  --ref-dpi X[,Y]     resolution the sizes of --noise and of the text-mode\n"
            "                      options are meant for (default 300,300); they are scaled\n"
            "                      by (X dpi * Y dpi) / (reference X * reference Y)\n\n"
            "Text mode:\n"
            "  --text              code connected objects of symbol size as symbols: each\n"
            "                      class of alike objects is stored once in a dictionary\n"
            "                      and placed by a text region; a generic region adds what\n"
            "                      the symbols do not reproduce\n"
            "  --match P           objects of equal size whose pixels differ in at most P\n"
            "                      percent share a symbol (0-100, default %u, 0 with\n"
            "                      --lossless); differences are kept unless --diff-min\n"
            "                      drops them\n"
            "  --diff-min N        0: keep every difference from the symbol; otherwise drop\n"
            "                      difference blobs of fewer than 2N pixels (default %u)\n"
            "  --min-pixels N, --max-pixels N\n"
            "                      black pixels of a symbol (default %u to %u)\n"
            "  --min-width N, --max-width N\n"
            "                      width of a symbol (default %u to %u)\n"
            "  --min-height N, --max-height N\n"
            "                      height of a symbol (default %u to %u)\n"
            "  --singletons        keep symbols that occur once in the dictionary too\n"
            "                      (default: they go into the generic region)\n"
            "  --sd-template N     template of the symbol bitmaps 0-3 (default 0)\n"
            "  --sd-at X,Y[,X,Y...]\n"
            "                      adaptive template pixels of the symbol bitmaps, as --at\n\n"
            "File structure:\n"
            "  --no-header         no file header (for embedding the segments elsewhere)\n"
            "  --no-eop            no end-of-page segment\n"
            "  --no-eof            no end-of-file segment\n\n"
            "  -v, --verbose       print the sizes of the input and of the written file\n"
            "  -h, --help          show this help\n\n"
            "Exit status: 0 on success, 1 when the image cannot be read or written,\n"
            "2 for a usage error.\n",
            kTextNoise, kTextMatch, kTextDiffMin, kTextMinPixels, kTextMaxPixels, kTextMinWidth,
            kTextMaxWidth, kTextMinHeight, kTextMaxHeight);
}

// Parses a comma-separated list of integers in [low, high].
bool ParseList(const char* text, long long low, long long high, std::vector<long long>* values) {
    values->clear();
    const char* p = text;
    while (true) {
        errno = 0;
        char* end = nullptr;
        long long value = strtoll(p, &end, 10);
        if (end == p || errno != 0 || value < low || value > high) return false;
        values->push_back(value);
        if (*end == '\0') return true;
        if (*end != ',') return false;
        p = end + 1;
    }
}

// One or two positive resolutions: "X" means X,X.
bool ParseResolution(const char* text, uint32_t* x, uint32_t* y) {
    std::vector<long long> values;
    if (!ParseList(text, 1, 0xFFFFFFFFLL, &values) || values.size() > 2) return false;
    *x = (uint32_t)values[0];
    *y = (uint32_t)values.back();
    return true;
}

// The module scales sizes by the ratio of the resolution products, which it
// forms in 32 bits: the bitmap's must fit a signed, the reference's an
// unsigned value, or the scaled sizes come out wrapped.
bool ProductFits(const char* option, uint32_t x, uint32_t y, uint64_t limit) {
    if ((uint64_t)x * y <= limit) return true;
    PrintError(std::string(option) + " " + std::to_string(x) + "," + std::to_string(y) +
               ": the product of the two resolutions must not pass " + std::to_string(limit));
    return false;
}

long long FileSize(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 ? (long long)info.st_size : -1;
}

// Checks AT pixels given on the command line against the template and puts
// them into at; prints the problem and returns false when they do not fit.
bool ApplyAt(const char* option, uint8_t gbTemplate, const std::vector<long long>& given,
             int8_t at[8]) {
    size_t pairs = gbTemplate == 0 ? 4 : 1;
    if (given.size() != 2 * pairs) {
        PrintError(std::string(option) + ": template " + std::to_string(gbTemplate) + " takes " +
                   std::to_string(pairs) + (pairs == 1 ? " AT pixel" : " AT pixels") + " (" +
                   std::to_string(2 * pairs) + " numbers), not " + std::to_string(given.size()));
        return false;
    }
    for (size_t k = 0; k < pairs; ++k) {
        long long x = given[2 * k], y = given[2 * k + 1];
        if (y > 0 || (y == 0 && x >= 0)) {
            PrintError("AT pixel " + std::to_string(x) + "," + std::to_string(y) +
                       " is not coded before the pixel it predicts (it needs Y < 0, or "
                       "Y = 0 and X < 0)");
            return false;
        }
        at[2 * k] = (int8_t)x;
        at[2 * k + 1] = (int8_t)y;
    }
    return true;
}

// A pixel-count option: its name, where it goes, whether only text mode
// takes it, and whether it was given.
struct CountOption {
    const char* name;
    uint32_t* target;
    bool textOnly;
    bool given;
};

} // namespace

int CmdEncode(const GlobalOptions& globals, int argc, char** argv) {
    HostSaveOptions options;
    options.matchPercent = kTextMatch;
    options.minPixels = kTextMinPixels;
    options.maxPixels = kTextMaxPixels;
    options.minWidth = kTextMinWidth;
    options.maxWidth = kTextMaxWidth;
    options.minHeight = kTextMinHeight;
    options.maxHeight = kTextMaxHeight;
    uint32_t noise = 0, diffMin = kTextDiffMin;
    CountOption counts[] = {
        {"--noise", &noise, false, false},
        {"--diff-min", &diffMin, true, false},
        {"--min-pixels", &options.minPixels, true, false},
        {"--max-pixels", &options.maxPixels, true, false},
        {"--min-width", &options.minWidth, true, false},
        {"--max-width", &options.maxWidth, true, false},
        {"--min-height", &options.minHeight, true, false},
        {"--max-height", &options.maxHeight, true, false},
    };
    std::vector<long long> at, sdAt;
    bool atGiven = false, sdAtGiven = false, verbose = false, text = false, lossless = false;
    bool matchGiven = false;
    // Text-only options given, for the check that --text came with them.
    std::vector<const char*> textOnly;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        CountOption* count = nullptr;
        for (CountOption& c : counts) {
            if (strcmp(arg, c.name) == 0) count = &c;
        }
        bool takesValue = count != nullptr || strcmp(arg, "--template") == 0 ||
                          strcmp(arg, "--at") == 0 || strcmp(arg, "--dpi") == 0 ||
                          strcmp(arg, "--ref-dpi") == 0 || strcmp(arg, "--match") == 0 ||
                          strcmp(arg, "--sd-template") == 0 || strcmp(arg, "--sd-at") == 0;
        const char* value = nullptr;
        if (takesValue) {
            if (i + 1 >= argc) {
                PrintError(std::string("option ") + arg +
                           " needs a value (see 'jbg2 encode --help')");
                return 2;
            }
            value = argv[++i];
        }
        std::vector<long long> numbers;
        if (IsHelp(arg)) {
            PrintEncodeUsage(stdout);
            return 0;
        } else if (count != nullptr) {
            if (!ParseList(value, 0, 0xFFFFFFFFLL, &numbers) || numbers.size() != 1) {
                PrintError(std::string(arg) + " takes a pixel count, not '" + value + "'");
                return 2;
            }
            *count->target = (uint32_t)numbers[0];
            count->given = true;
            if (count->textOnly) textOnly.push_back(arg);
        } else if (strcmp(arg, "--template") == 0) {
            if (!ParseList(value, 0, 3, &numbers) || numbers.size() != 1) {
                PrintError(std::string("--template takes 0, 1, 2 or 3, not '") + value + "'");
                return 2;
            }
            options.gbTemplate = (uint8_t)numbers[0];
        } else if (strcmp(arg, "--sd-template") == 0) {
            if (!ParseList(value, 0, 3, &numbers) || numbers.size() != 1) {
                PrintError(std::string("--sd-template takes 0, 1, 2 or 3, not '") + value + "'");
                return 2;
            }
            options.sdTemplate = (uint8_t)numbers[0];
            textOnly.push_back(arg);
        } else if (strcmp(arg, "--at") == 0 || strcmp(arg, "--sd-at") == 0) {
            bool dictionary = strcmp(arg, "--sd-at") == 0;
            if (!ParseList(value, -128, 127, dictionary ? &sdAt : &at) ||
                (dictionary ? sdAt : at).size() % 2 != 0) {
                PrintError(std::string(arg) + " takes pairs X,Y of numbers in -128..127, not '" +
                           value + "'");
                return 2;
            }
            (dictionary ? sdAtGiven : atGiven) = true;
            if (dictionary) textOnly.push_back(arg);
        } else if (strcmp(arg, "--match") == 0) {
            if (!ParseList(value, 0, 100, &numbers) || numbers.size() != 1) {
                PrintError(std::string("--match takes a percentage 0-100, not '") + value + "'");
                return 2;
            }
            options.matchPercent = (uint32_t)numbers[0];
            matchGiven = true;
            textOnly.push_back(arg);
        } else if (strcmp(arg, "--dpi") == 0) {
            if (!ParseResolution(value, &options.xResolution, &options.yResolution)) {
                PrintError(std::string("--dpi takes X or X,Y (positive numbers), not '") + value +
                           "'");
                return 2;
            }
            if (!ProductFits(arg, options.xResolution, options.yResolution, 0x7FFFFFFF)) return 2;
        } else if (strcmp(arg, "--ref-dpi") == 0) {
            if (!ParseResolution(value, &options.referenceX, &options.referenceY)) {
                PrintError(std::string("--ref-dpi takes X or X,Y (positive numbers), not '") +
                           value + "'");
                return 2;
            }
            if (!ProductFits(arg, options.referenceX, options.referenceY, 0xFFFFFFFF)) return 2;
        } else if (strcmp(arg, "--text") == 0) {
            text = true;
        } else if (strcmp(arg, "--lossless") == 0) {
            lossless = true;
        } else if (strcmp(arg, "--singletons") == 0) {
            options.extractionFlags = EXTRACT_RETAIN_SINGLETONS;
            textOnly.push_back(arg);
        } else if (strcmp(arg, "--tpgdon") == 0) {
            options.tpgdon = true;
        } else if (strcmp(arg, "--no-tpgdon") == 0) {
            options.tpgdon = false;
        } else if (strcmp(arg, "--no-marker") == 0) {
            options.flagWord |= SAVE_NO_END_MARKER;
        } else if (strcmp(arg, "--no-header") == 0) {
            options.flagWord |= SAVE_NO_FILE_HEADER;
        } else if (strcmp(arg, "--no-eop") == 0) {
            options.flagWord |= SAVE_NO_END_OF_PAGE;
        } else if (strcmp(arg, "--no-eof") == 0) {
            options.flagWord |= SAVE_NO_END_OF_FILE;
        } else if (strcmp(arg, "-v") == 0 || strcmp(arg, "--verbose") == 0) {
            verbose = true;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            PrintError(std::string("unknown option '") + arg + "' (see 'jbg2 encode --help')");
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) {
        PrintError("encode takes an input and an output file (see 'jbg2 encode --help')");
        return 2;
    }
    if (!text && !textOnly.empty()) {
        PrintError(std::string(textOnly[0]) + " applies to text mode only (add --text)");
        return 2;
    }
    const struct {
        const char* what;
        uint32_t low, high;
    } ranges[] = {{"pixels", options.minPixels, options.maxPixels},
                  {"width", options.minWidth, options.maxWidth},
                  {"height", options.minHeight, options.maxHeight}};
    for (const auto& range : ranges) {
        if (range.low <= range.high) continue;
        PrintError(std::string("--min-") + range.what + " " + std::to_string(range.low) +
                   " is above --max-" + range.what + " " + std::to_string(range.high) +
                   ": no object would be a symbol");
        return 2;
    }

    HostDefaultAt(options.gbTemplate, options.at);
    if (atGiven && !ApplyAt("--at", options.gbTemplate, at, options.at)) return 2;
    HostDefaultAt(options.sdTemplate, options.sdAt);
    if (sdAtGiven && !ApplyAt("--sd-at", options.sdTemplate, sdAt, options.sdAt)) return 2;

    if (text) {
        options.flagWord |= SAVE_TEXT_MODE;
        if (!counts[0].given) noise = kTextNoise;
        options.diffMinPixels = diffMin;
    }
    options.noiseSize = noise;
    if (lossless) {
        options.noiseSize = options.diffMinPixels = 0;
        // Without loss every difference from a symbol is coded again in the
        // generic region, which costs more than a symbol of its own.
        if (!matchGiven) options.matchPercent = 0;
    }

    HostImage image;
    std::string error;
    if (!ReadPbm(files[0], &image, &error)) {
        PrintError(error);
        return 1;
    }
    HostModule module;
    if (!OpenModule(globals, &module)) return 1;
    int32_t result = HostSave(module, image, files[1], options, &error);
    HostCloseModule(&module);
    if (result != FR_SUCCESS) {
        PrintError(std::string(files[1]) + ": " + (error.empty() ? DescribeResult(result) : error));
        return 1;
    }
    if (verbose) {
        printf("%s: %ux%u, %lld bytes\n%s: %lld bytes\n", files[0], image.width, image.height,
               FileSize(files[0]), files[1], FileSize(files[1]));
    }
    return 0;
}
