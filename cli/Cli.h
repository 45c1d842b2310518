// Shared pieces of the jbg2 commands.
#ifndef JBG2_CLI_H
#define JBG2_CLI_H

#include "Host.h"

#include <string>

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

int CmdInfo(const GlobalOptions& options, int argc, char** argv);
int CmdDecode(const GlobalOptions& options, int argc, char** argv);

#endif
