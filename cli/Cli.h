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
};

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
