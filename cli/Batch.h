// Running a command over many inputs: inputs are worked on in parallel
// threads (the module keeps no state and the kernel is thread-safe), while
// everything the user sees comes from the calling thread in input order:
// messages, and the outputs, which are written under temporary names and
// put in place in input order. So a parallel run prints and writes the same
// as a run one input at a time.
#ifndef JBG2_BATCH_H
#define JBG2_BATCH_H

#include "OutputFile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What working on one input came to. Messages are kept until the input's
// turn comes to be reported.
struct BatchOutcome {
    bool ok = false;
    // Failed for want of memory while other inputs were being worked on:
    // the kernel's memory limit is shared by all of them, so the input is
    // tried again alone once the others are done.
    bool retryAlone = false;
    std::vector<std::string> errors;   // each a line for stderr
    std::vector<std::string> warnings; // likewise, printed as warnings
    std::vector<std::string> notes;    // lines for stdout (-v)
    // The files this input writes, or would have written had it not failed.
    // Each name belongs to the first input that names it; a later input
    // that names it fails.
    std::vector<std::string> outputs;
    // Written whole (and synced when replacing a file), waiting to be put in
    // place: all, or none if the input turns out to fail.
    std::vector<std::unique_ptr<OutputFile>> files;
    uint64_t pages = 0;
    uint64_t bytesIn = 0;  // file sizes of what was read
    uint64_t bytesOut = 0; // file sizes of what was written
};

struct BatchTotals {
    size_t inputs = 0;
    size_t failed = 0;
    uint64_t pages = 0, bytesIn = 0, bytesOut = 0; // over the inputs that succeeded
    double seconds = 0;
    bool interrupted = false; // stopped by a signal before every input was done
};

// Works on input i with run(i, alone, outcome) for every input, on
// up to `jobs` threads; `alone` says no other input is being worked on. Then,
// on the calling thread and in input order, claims each outcome's outputs,
// puts its files in place, prints its messages and calls deliver(i, outcome). With `progress`, a
// line on stderr tells how far the run is while several inputs run and stderr is a terminal.
BatchTotals RunBatch(const char* command, const std::vector<std::string>& inputs, unsigned jobs,
                     bool progress, const std::function<void(size_t, bool, BatchOutcome*)>& run,
                     const std::function<void(size_t, BatchOutcome*)>& deliver);

// The exit status of a run stopped by a signal, as shells report SIGINT.
constexpr int kInterruptedStatus = 130;

// "encode: 10 files (1 failed), 12 pages, 1234567 bytes in, 23456 bytes out,
// ratio 52.6:1, 1.23 s" on stdout. The ratio is image bytes to JBIG2 bytes:
// `imagesIn` says which side the images are on.
void PrintSummary(const char* command, const BatchTotals& totals, bool imagesIn);

// Ends a run that writes one output per input: the message of an
// interrupted run, the summary for several inputs (unless quiet), and the
// exit status (0 all written, 1 some failed, kInterruptedStatus).
int FinishBatch(const char* command, const BatchTotals& totals, bool quiet, bool imagesIn);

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
struct Argument;
// Takes -j/--jobs N, -f/--force, -v/--verbose, -q/--quiet and --out-dir DIR;
// Bad after printing what is wrong with a value.
FlagResult ParseBatchFlag(const Argument& argument, int argc, char** argv, int* i,
                          const char* command, const BatchFlags& flags);

// The number of processors this process may run on.
unsigned DefaultJobs();
// A positive number of threads; false otherwise.
bool ParseJobs(const std::string& text, unsigned* jobs);

// Output names.
// "out.jb2" for one page; "out-1.jb2" ... "out-3.jb2" for three, the number
// padded with zeros to the width of the page count ("out-01.jb2" for ten
// or more), so that the files sort in page order.
std::string PagePath(const std::string& path, size_t page, size_t pages);
// DIR/<name of the input without its directory and extension><extension>.
std::string OutDirPath(const std::string& dir, const std::string& input,
                       const std::string& extension);
// Prints a problem and returns false when two inputs would give the same
// output name in DIR (a/x.png and b/x.tif).
bool OutDirNamesDistinct(const std::vector<std::string>& inputs);
// Checks the inputs of a run with --out-dir DIR: 0 to go on, else the exit
// status after the problem is printed.
int CheckOutDirRun(const std::vector<std::string>& inputs, const std::string& dir);
// True when something exists at path.
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// "OUT: already exists (use -f or --force to replace it)".
std::string ExistsMessage(const std::string& path);
uint64_t FileSizeOf(const std::string& path);

#endif
