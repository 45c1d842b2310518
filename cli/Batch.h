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
    // Some of the input's outputs were written and others failed (the
    // images of a PDF): what was written is put in place, and the input
    // counts as failed.
    bool incomplete = false;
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
    uint64_t bytesIn = 0;    // file sizes of what was read
    uint64_t bytesOut = 0;   // file sizes of what was written
    uint64_t imageBytes = 0; // the pages' pixels, packed 8 to a byte
};

struct BatchTotals {
    size_t inputs = 0;
    size_t failed = 0;
    uint64_t pages = 0, bytesIn = 0, bytesOut = 0, imageBytes = 0; // of the inputs that succeeded
    double seconds = 0;
    // Inputs that ran out of memory beside others and were tried again alone.
    size_t retried = 0;
    bool interrupted = false; // stopped by a signal before every input was done
};

// What bounds the inputs in flight besides the threads: an input starts only
// when the estimates of the inputs running plus its own fit the limit (the
// kernel's, shared by all of them); one input always runs, even one whose
// estimate alone passes it.
struct BatchMemory {
    uint64_t limit = 0;          // 0: no bound
    std::vector<uint64_t> needs; // bytes per input; 0 or missing: not known
};

// Works on input i with run(i, alone, outcome) for every input, on
// up to `jobs` threads; `alone` says no other input is being worked on. Then,
// on the calling thread and in input order, claims each outcome's outputs,
// puts its files in place, prints its messages and calls deliver(i, outcome). With `progress`, a
// line on stderr tells how far the run is while several inputs run and stderr is a terminal.
// With `memory`, inputs start as it allows; with `verbose`, each retry alone is
// noted on stdout.
BatchTotals RunBatch(const char* command, const std::vector<std::string>& inputs, unsigned jobs,
                     bool progress, const std::function<void(size_t, bool, BatchOutcome*)>& run,
                     const std::function<void(size_t, BatchOutcome*)>& deliver,
                     const BatchMemory* memory = nullptr, bool verbose = false);

// Bytes of a width x height page packed 8 pixels to a byte.
inline uint64_t PackedBytes(uint64_t width, uint64_t height) {
    return (width + 7) / 8 * height;
}

// The exit status of a run stopped by a signal, as shells report SIGINT.
constexpr int kInterruptedStatus = 130;

// "encode: 10 files (1 failed), 12 pages, 1234567 bytes in, 23456 bytes out,
// ratio 52.6:1, 1.23 s" on stdout. The ratio is the pages' pixels packed 8
// to a byte against the JBIG2 bytes: `imagesIn` says that those are the
// bytes out (else the bytes in).
void PrintSummary(const char* command, const BatchTotals& totals, bool imagesIn);

// Ends a run that writes one output per input: the message of an
// interrupted run, the summary for several inputs (unless quiet), and the
// exit status (0 all written, 1 some failed, kInterruptedStatus).
int FinishBatch(const char* command, const BatchTotals& totals, bool quiet, bool imagesIn);

#endif
