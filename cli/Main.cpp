// jbg2: the command-line face of the JBIG2 filter module.
#include "Cli.h"

#include <cstdio>
#include <cstring>

namespace {

struct Command {
    const char* name;
    int (*run)(const GlobalOptions&, int, char**);
    const char* summary;
};

const Command kCommands[] = {
    {"encode", CmdEncode, "write PBM, PNG or TIFF images as JBIG2 files"},
    {"decode", CmdDecode, "write JBIG2 files as PBM, PNG or TIFF images"},
    {"pdf", CmdPdf, "write images as a PDF of JBIG2-coded pages"},
    {"info", CmdInfo, "show the size and resolution of a JBIG2 file"},
    {"compare", CmdCompare, "count the pixels in which two bi-level images differ"},
};

void PrintUsage(FILE* out) {
    fprintf(out, "Usage: jbg2 [--module PATH] COMMAND [ARGS...]\n\n"
                 "Read and write bi-level images in the JBIG2 format (ITU-T T.88).\n\n"
                 "Commands:\n");
    for (const Command& command : kCommands)
        fprintf(out, "  %-8s %s\n", command.name, command.summary);
    fprintf(out, "\nOptions:\n"
                 "  --module PATH  use the filter module at PATH instead of the installed one\n"
                 "  -h, --help     show this help\n"
                 "  --version      show the version\n\n"
                 "Examples:\n"
                 "  jbg2 pdf --text scan.tif -o scan.pdf        a scan as a compact PDF\n"
                 "  jbg2 decode page.jb2 page.png               a JBIG2 file as a PNG\n"
                 "  jbg2 encode --out-dir out/ scans/*.png      a folder of scans\n\n"
                 "Outputs appear only when written whole and never replace an existing file\n"
                 "unless -f (--force) is given.\n\n"
                 "Run 'jbg2 COMMAND --help' for the options of a command; see also jbg2(1).\n");
}

} // namespace

void PrintError(const std::string& message) {
    fprintf(stderr, "jbg2: %s\n", message.c_str());
}

bool IsHelp(const char* argument) {
    return strcmp(argument, "-h") == 0 || strcmp(argument, "--help") == 0;
}

bool OpenModule(const GlobalOptions& options, HostModule* module) {
    std::string path = options.modulePath.empty() ? HostDefaultModulePath() : options.modulePath;
    std::string error;
    if (!HostOpenModule(module, path, &error)) {
        PrintError(error);
        return false;
    }
    return true;
}

int main(int argc, char** argv) {
    GlobalOptions options;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (IsHelp(argv[i])) {
            PrintUsage(stdout);
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("jbg2 0.1.0\n");
            return 0;
        }
        if (strcmp(argv[i], "--module") == 0 && i + 1 < argc) {
            options.modulePath = argv[++i];
            continue;
        }
        PrintError(std::string("unknown option '") + argv[i] + "' (see 'jbg2 --help')");
        return 2;
    }
    if (i >= argc) {
        PrintUsage(stderr);
        return 2;
    }
    for (const Command& command : kCommands) {
        if (strcmp(argv[i], command.name) == 0) return command.run(options, argc - i, argv + i);
    }
    PrintError(std::string("unknown command '") + argv[i] + "' (see 'jbg2 --help')");
    return 2;
}
