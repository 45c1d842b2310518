// Shared pieces of the jbg2 commands.
#ifndef JBG2_CLI_H
#define JBG2_CLI_H

#include "Host.h"
#include "ImageFiles.h"

#include <string>
#include <vector>

// Options that come before the command.
struct GlobalOptions {
    std::string modulePath; // empty: the module beside the program
    // Bytes the kernel may hold live at once (0: no limit); past it the
    // module's allocations fail and the command reports FR_NO_MEMORY.
    uint64_t maxMemory = (uint64_t)2 << 30;
};

// Parses a memory size: a number of bytes, or of KiB, MiB, GiB or TiB with
// the suffix K, M, G or T (optionally followed by "iB" or "B"). False for
// anything else and for sizes past 2^64.
bool ParseMemorySize(const char* text, uint64_t* bytes);

// One line on stderr: "jbg2: <message>".
void PrintError(const std::string& message);
// Loads the filter module or prints why not; false on failure.
bool OpenModule(const GlobalOptions& options, HostModule* module);
// True for -h and --help.
bool IsHelp(const char* argument);

// Reads every page of an input image (PBM, PNG or TIFF); false with a message.
bool ReadInputImages(const GlobalOptions& options, const std::string& path, ImageReadResult* result,
                     std::string* error);
// Each as "jbg2: warning: <text>" on stderr.
void PrintWarnings(const std::vector<std::string>& warnings);

int CmdInfo(const GlobalOptions& options, int argc, char** argv);
int CmdDecode(const GlobalOptions& options, int argc, char** argv);
int CmdEncode(const GlobalOptions& options, int argc, char** argv);
int CmdCompare(const GlobalOptions& options, int argc, char** argv);

#endif
