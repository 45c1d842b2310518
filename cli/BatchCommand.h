// The parts the batch commands (decode, encode, pdf) share: the scan of
// their command line, and a run over the inputs with the module loaded.
#ifndef JBG2_BATCH_COMMAND_H
#define JBG2_BATCH_COMMAND_H

#include "Batch.h"
#include "Cli.h"
#include "HostSave.h"
#include "MemoryEstimate.h"
#include "OutputNames.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class CodingOptionParser;

// Where the options every batch command takes land; a null outDir means
// the command takes no --out-dir.
struct BatchFlags {
    unsigned* jobs;
    bool* force;
    bool* verbose;
    bool* quiet;
    std::string* outDir;
};
enum class FlagResult { Taken, NotMine, Bad };
// Takes -j/--jobs N, -f/--force, -v/--verbose, -q/--quiet and --out-dir DIR;
// Bad after printing what is wrong with a value.
FlagResult ParseBatchFlag(const Argument& argument, int argc, char** argv, int* i,
                          const char* command, const BatchFlags& flags);

// The number of processors this process may run on.
unsigned DefaultJobs();
// A positive number of threads; false otherwise.
bool ParseJobs(const std::string& text, unsigned* jobs);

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

// Takes the operands of a run: with no outDir the input and the output
// (files holds both), else every operand is an input, checked as
// CheckOutDirRun does. Returns 0 to go on, else the exit status.
int TakeOperands(const std::vector<std::string>& files, const std::string& outDir,
                 std::vector<std::string>* inputs, std::string* output);

// The help on --out-dir, -j, -f, -v, -q and -h, and on how a run of several
// inputs reports; `verb` is what the command does to an input.
void PrintBatchOptionsHelp(FILE* out, const char* verb);

// Loads the module into *module, works on every input with work(i, alone,
// outcome), closes the module and ends as FinishBatch does. With jobs 0 (no
// -j given) it runs as many inputs at once as there are processors and as
// the memory limit allows by each input's estimate for `kind`.
int RunWithModule(const GlobalOptions& globals, const char* command,
                  const std::vector<std::string>& inputs, unsigned jobs, bool quiet, bool imagesIn,
                  HostModule** module, CodingWork kind, bool verbose,
                  const std::function<void(size_t, bool, BatchOutcome*)>& work);

// Reads every page of an input to save it: false with the error in the
// outcome; its warnings go to the outcome too.
bool ReadPagesToSave(const GlobalOptions& globals, HostModule* module, const std::string& input,
                     ImageReadResult* images, BatchOutcome* outcome);
// "IN" for a one-page input, "IN: page 2" for a page of several.
std::string PageName(const std::string& input, size_t page, size_t pages);
// The save options for one page: the run's, with the page's resolution.
// False with the error, named by where, in the outcome.
bool PageSaveOptions(const HostSaveOptions& runOptions, const HostImage& image,
                     const std::string& where, HostSaveOptions* options, BatchOutcome* outcome);
// A load or save of what failed with result: the error (the host's words,
// else the result's), and a retry alone for want of memory while other
// inputs were being worked on.
void RecordFailure(const std::string& what, int32_t result, const std::string& error, bool alone,
                   BatchOutcome* outcome);

#endif
