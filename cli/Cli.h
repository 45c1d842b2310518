// cli/: the jbg2 tool, one file per command, over host/ and imageio/.
//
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

// When `result` is FR_NO_MEMORY and the kernel's cap (--max-memory) refused
// an allocation, adds " (raise --max-memory, now 64M)" to *message, unless
// it names the option already. The cap is the process's, so in a run of
// several inputs at once another input's refusal counts too; such an input
// is tried again alone anyway.
void NoteMemoryLimit(int32_t result, std::string* message);

// One line on stderr: "jbg2: <message>".
void PrintError(const std::string& message);
// Loads the filter module or prints why not; false on failure.
bool OpenModule(const GlobalOptions& options, HostModule* module);
// True for -h and --help.
bool IsHelp(const char* argument);

// True when the file starts with the JBIG2 file header's ID string.
bool LooksLikeJbig2(const std::string& path);
// True when the file starts as an embedded stream's segments do, without a
// file header (as `jbg2 encode --no-header` writes them).
bool LooksLikeHeaderlessStream(const std::string& path);
// Reads every page of an input image: PBM, PNG, TIFF, or a JBIG2 file, which
// is decoded through the module. When `module` is not loaded yet it is
// loaded on the first JBIG2 input (the caller closes it); callers on several
// threads pass a loaded one. False with a message naming the file.
bool ReadInputImages(const GlobalOptions& options, HostModule* module, const std::string& path,
                     ImageReadResult* result, std::string* error);
// Each as "jbg2: warning: <text>" on stderr.
void PrintWarnings(const std::vector<std::string>& warnings);

// Splits "--name=value" into its name and value; other arguments are left
// whole with no value.
struct Argument {
    std::string name;
    bool hasValue = false;
    std::string value;
};
Argument SplitArgument(const char* text);
// Takes the value of the option argv[*i] (written "--name=value" or as
// "--name value"), moving *i past it. False with the problem printed when it
// has none. `command` names the help to see.
bool TakeValue(const Argument& argument, int argc, char** argv, int* i, const char* command,
               std::string* value);

int CmdInfo(const GlobalOptions& options, int argc, char** argv);
int CmdDecode(const GlobalOptions& options, int argc, char** argv);
int CmdEncode(const GlobalOptions& options, int argc, char** argv);
int CmdPdf(const GlobalOptions& options, int argc, char** argv);
int CmdCompare(const GlobalOptions& options, int argc, char** argv);

#endif
