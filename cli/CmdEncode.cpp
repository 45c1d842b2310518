// jbg2 encode: a PBM image written as a one-page JBIG2 file, the whole inked
// area coded without loss as one generic region.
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

void PrintEncodeUsage(FILE* out) {
    fprintf(out,
            "Usage: jbg2 encode [OPTIONS] IN.pbm OUT.jb2\n\n"
            "Encode a bi-level PBM image (P1 or P4, 1 = black) as a one-page JBIG2 file.\n"
            "The bounding box of the black pixels is coded without loss as one generic\n"
            "region. OUT.jb2 is replaced only when the whole file has been written.\n\n"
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
            "  --noise N           erase black objects of at most N pixels (default 0: none);\n"
            "                      N is meant for the reference resolution and scaled by\n"
            "                      (X dpi * Y dpi) / (reference X * reference Y)\n"
            "  --dpi X[,Y]         resolution of the image (default 300, or what the input\n"
            "                      file says)\n"
            "  --ref-dpi X[,Y]     reference resolution of --noise (default 300,300)\n\n"
            "File structure:\n"
            "  --no-header         no file header (for embedding the segments elsewhere)\n"
            "  --no-eop            no end-of-page segment\n"
            "  --no-eof            no end-of-file segment\n\n"
            "  -v, --verbose       print the sizes of the input and of the written file\n"
            "  -h, --help          show this help\n\n"
            "Exit status: 0 on success, 1 when the image cannot be read or written,\n"
            "2 for a usage error.\n");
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

long long FileSize(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 ? (long long)info.st_size : -1;
}

} // namespace

int CmdEncode(const GlobalOptions& globals, int argc, char** argv) {
    HostSaveOptions options;
    std::vector<long long> at;
    bool atGiven = false, verbose = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Options that take a value.
        const char* name = arg;
        const char* value = nullptr;
        bool takesValue = strcmp(arg, "--template") == 0 || strcmp(arg, "--at") == 0 ||
                          strcmp(arg, "--noise") == 0 || strcmp(arg, "--dpi") == 0 ||
                          strcmp(arg, "--ref-dpi") == 0;
        if (takesValue) {
            if (i + 1 >= argc) {
                PrintError(std::string("option ") + name +
                           " needs a value (see 'jbg2 encode --help')");
                return 2;
            }
            value = argv[++i];
        }
        std::vector<long long> numbers;
        if (IsHelp(arg)) {
            PrintEncodeUsage(stdout);
            return 0;
        } else if (strcmp(name, "--template") == 0) {
            if (!ParseList(value, 0, 3, &numbers) || numbers.size() != 1) {
                PrintError(std::string("--template takes 0, 1, 2 or 3, not '") + value + "'");
                return 2;
            }
            options.gbTemplate = (uint8_t)numbers[0];
        } else if (strcmp(name, "--at") == 0) {
            if (!ParseList(value, -128, 127, &at) || at.size() % 2 != 0) {
                PrintError(std::string("--at takes pairs X,Y of numbers in -128..127, not '") +
                           value + "'");
                return 2;
            }
            atGiven = true;
        } else if (strcmp(name, "--noise") == 0) {
            if (!ParseList(value, 0, 0xFFFFFFFFLL, &numbers) || numbers.size() != 1) {
                PrintError(std::string("--noise takes a pixel count, not '") + value + "'");
                return 2;
            }
            options.noiseSize = (uint32_t)numbers[0];
        } else if (strcmp(name, "--dpi") == 0) {
            if (!ParseResolution(value, &options.xResolution, &options.yResolution)) {
                PrintError(std::string("--dpi takes X or X,Y (positive numbers), not '") + value +
                           "'");
                return 2;
            }
        } else if (strcmp(name, "--ref-dpi") == 0) {
            if (!ParseResolution(value, &options.referenceX, &options.referenceY)) {
                PrintError(std::string("--ref-dpi takes X or X,Y (positive numbers), not '") +
                           value + "'");
                return 2;
            }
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

    HostDefaultAt(options.gbTemplate, options.at);
    if (atGiven) {
        size_t pairs = options.gbTemplate == 0 ? 4 : 1;
        if (at.size() != 2 * pairs) {
            PrintError("--at: template " + std::to_string(options.gbTemplate) + " takes " +
                       std::to_string(pairs) + (pairs == 1 ? " AT pixel" : " AT pixels") + " (" +
                       std::to_string(2 * pairs) + " numbers), not " + std::to_string(at.size()));
            return 2;
        }
        for (size_t k = 0; k < pairs; ++k) {
            long long x = at[2 * k], y = at[2 * k + 1];
            if (y > 0 || (y == 0 && x >= 0)) {
                PrintError("AT pixel " + std::to_string(x) + "," + std::to_string(y) +
                           " is not coded before the pixel it predicts (it needs Y < 0, or "
                           "Y = 0 and X < 0)");
                return 2;
            }
            options.at[2 * k] = (int8_t)x;
            options.at[2 * k + 1] = (int8_t)y;
        }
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
