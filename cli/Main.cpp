// jbg2: the command-line face of the JBIG2 filter module.
#include "Cli.h"
#include "KernelControl.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Command {
    const char* name;
    int (*run)(const GlobalOptions&, int, char**);
    const char* summary;
};

const Command kCommands[] = {
    {"encode", CmdEncode, "write PBM, PNG or TIFF images as JBIG2 files"},
    {"decode", CmdDecode, "write JBIG2 files and PDF's JBIG2 images as images"},
    {"pdf", CmdPdf, "write images as a PDF of JBIG2-coded pages"},
    {"info", CmdInfo, "show the size and resolution of a JBIG2 file, a PDF's images"},
    {"compare", CmdCompare, "count the pixels in which two bi-level images differ"},
};

void PrintUsage(FILE* out) {
    fprintf(out, "Usage: jbg2 [--module PATH] [--max-memory SIZE] COMMAND [ARGS...]\n\n"
                 "Read and write bi-level images in the JBIG2 format (ITU-T T.88).\n\n"
                 "Commands:\n");
    for (const Command& command : kCommands)
        fprintf(out, "  %-8s %s\n", command.name, command.summary);
    fprintf(out, "\nOptions:\n"
                 "  --module PATH  use the filter module at PATH instead of the installed one\n"
                 "  --max-memory SIZE\n"
                 "                 memory the filter module may hold at once (default 2G;\n"
                 "                 512M, 2G, ... or bytes; 0: no limit); a file that needs\n"
                 "                 more fails with FR_NO_MEMORY; also the most a stream of\n"
                 "                 a PDF input may decode to\n"
                 "  -h, --help     show this help\n"
                 "  --version      show the version\n"
                 "--module and --max-memory may also follow the command.\n\n"
                 "Examples:\n"
                 "  jbg2 pdf --text scan.tif -o scan.pdf        a scan as a compact PDF\n"
                 "  jbg2 decode page.jb2 page.png               a JBIG2 file as a PNG\n"
                 "  jbg2 encode --out-dir out/ scans/*.png      a folder of scans\n\n"
                 "Outputs appear only when written whole and never replace an existing file\n"
                 "unless -f (--force) is given; '-', a device or a FIFO is written through.\n"
                 "An input of '-' is standard input.\n\n"
                 "Run 'jbg2 COMMAND --help' for the options of a command; see also jbg2(1).\n");
}

} // namespace

bool ParseMemorySize(const char* text, uint64_t* bytes) {
    uint64_t value = 0;
    const char* p = text;
    if (!isdigit((unsigned char)*p)) return false;
    for (; isdigit((unsigned char)*p); ++p) {
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, (uint64_t)(*p - '0'), &value))
            return false;
    }
    unsigned shift = 0;
    switch (toupper((unsigned char)*p)) {
    case 'K':
        shift = 10;
        break;
    case 'M':
        shift = 20;
        break;
    case 'G':
        shift = 30;
        break;
    case 'T':
        shift = 40;
        break;
    case '\0':
        break;
    default:
        return false;
    }
    if (shift != 0) {
        ++p;
        if (strcmp(p, "iB") == 0 || strcmp(p, "B") == 0) p += strlen(p);
    }
    if (*p != '\0' || (shift != 0 && value > (UINT64_MAX >> shift))) return false;
    *bytes = value << shift;
    return true;
}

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

namespace {

// Takes the global option at argv[*i] with its value ("--max-memory 64M"
// or "--max-memory=64M"), moving *i past it. 1: taken; 0: not a global
// option; 2: a usage error, printed.
int TakeGlobalOption(int argc, char** argv, int* i, GlobalOptions* options) {
    Argument argument = SplitArgument(argv[*i]);
    if (argument.name != "--module" && argument.name != "--max-memory") return 0;
    std::string value = argument.value;
    if (!argument.hasValue) {
        if (*i + 1 >= argc) {
            PrintError(argument.name + " takes a value (see 'jbg2 --help')");
            return 2;
        }
        value = argv[++*i];
    }
    if (argument.name == "--module") {
        options->modulePath = value;
    } else if (!ParseMemorySize(value.c_str(), &options->maxMemory)) {
        PrintError("--max-memory takes a size such as 512M or 2G (see 'jbg2 --help')");
        return 2;
    }
    return 1;
}

} // namespace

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
        int taken = TakeGlobalOption(argc, argv, &i, &options);
        if (taken == 2) return 2;
        if (taken == 1) continue;
        PrintError(std::string("unknown option '") + argv[i] + "' (see 'jbg2 --help')");
        return 2;
    }
    if (i >= argc) {
        PrintUsage(stderr);
        return 2;
    }
    // The global options may follow the command too (up to a "--"): taken
    // out here, so that no command reads them as its own or as file names.
    std::vector<char*> commandArgs = {argv[i]};
    bool operandsOnly = false;
    for (int k = i + 1; k < argc; ++k) {
        if (strcmp(argv[k], "--") == 0) operandsOnly = true;
        int taken = operandsOnly ? 0 : TakeGlobalOption(argc, argv, &k, &options);
        if (taken == 2) return 2;
        if (taken == 0) commandArgs.push_back(argv[k]);
    }
    commandArgs.push_back(nullptr);
    // One cap for every command: the kernel refuses allocations past it, so a
    // small crafted file cannot take the machine's memory.
    KernelSetByteCap(options.maxMemory);
    int commandCount = (int)commandArgs.size() - 1;
    for (const Command& command : kCommands) {
        if (strcmp(argv[i], command.name) == 0)
            return command.run(options, commandCount, commandArgs.data());
    }
    PrintError(std::string("unknown command '") + argv[i] + "' (see 'jbg2 --help')");
    return 2;
}
