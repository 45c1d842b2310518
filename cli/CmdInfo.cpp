// jbg2 info: what fltInfo reads from a JBIG2 file.
#include "Cli.h"

#include <cstdio>

static void PrintInfoUsage(FILE* out) {
    fprintf(out, "Usage: jbg2 info FILE...\n\n"
                 "Show the width, height, resolution, bits per pixel, image size and format\n"
                 "of each JBIG2 file, as the filter module reads them from the file header\n"
                 "and the page information. The module reads sequential files of one page.\n\n"
                 "Exit status: 0 when every file could be read, 1 otherwise.\n");
}

int CmdInfo(const GlobalOptions& options, int argc, char** argv) {
    if (argc < 2) {
        PrintInfoUsage(stderr);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintInfoUsage(stdout);
            return 0;
        }
    }
    HostModule module;
    if (!OpenModule(options, &module)) return 1;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        HostFileInfo info;
        int32_t result = HostInfo(module, argv[i], &info);
        if (result != 1) {
            PrintError(std::string(argv[i]) + ": " + DescribeResult(result));
            status = 1;
            continue;
        }
        if (argc > 2) printf("%s:\n", argv[i]);
        printf("width:          %u\n"
               "height:         %u\n"
               "x resolution:   %u\n"
               "y resolution:   %u\n"
               "bits per pixel: %u\n"
               "image size:     %u bytes\n"
               "format:         %s\n",
               info.width, info.height, info.xResolution, info.yResolution, info.bitsPerPixel,
               info.imageSize, info.formatName.c_str());
    }
    HostCloseModule(&module);
    return status;
}
