// The parts the batch commands (decode, encode, pdf) share: the scan of
// their command line, and a run over the inputs with the module loaded.
#ifndef JBG2_BATCH_COMMAND_H
#define JBG2_BATCH_COMMAND_H

#include "Batch.h"
#include "Cli.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class CodingOptionParser;

// What the command's own options make of an argument.
enum class OptionResult { Taken, Unknown, Bad };

struct CommandLine {
    const char* command;
    void (*printUsage)(FILE*);
    // Looks for -h/--help among all arguments before anything else is
    // parsed; otherwise help is taken in order, after the options before it.
    bool helpFirst = false;
    // The message for an unknown option starts with the command's name.
    bool namedUnknown = false;
    CodingOptionParser* coding = nullptr; // the commands that save
    BatchFlags flags;
    // The command's own options: Bad after printing what is wrong.
    std::function<OptionResult(const Argument&, int argc, char** argv, int* i)> own;
};

// Scans argv: operands (anything after "--", "-" and what does not start with
// '-') into `files`, help, the coding options, the batch flags and the
// command's own. Returns -1 to go on, else the exit status: 0 after the
// usage was printed for help, 2 after a problem was printed.
int ScanCommandLine(const CommandLine& line, int argc, char** argv,
                    std::vector<std::string>* files);

// Loads the module into *module, works on every input with work(i, alone,
// outcome), closes the module and ends as FinishBatch does.
int RunWithModule(const GlobalOptions& globals, const char* command,
                  const std::vector<std::string>& inputs, unsigned jobs, bool quiet, bool imagesIn,
                  HostModule* module, const std::function<void(size_t, bool, BatchOutcome*)>& work);

#endif
