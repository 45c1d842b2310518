/*
 * Turns a batch command's argv into options and inputs, then works on those inputs with the module
 * loaded. ScanCommandLine offers each option to the coding parser, then to ParseBatchFlag, then to
 * the command itself, and TakeOperands sorts the operands into inputs and output. RunWithModule
 * settles the number of threads, lends the module to the caller's work while RunBatch runs, and
 * takes it back before closing it. The helpers at the end put errors into a BatchOutcome instead
 * of printing them, because RunBatch reports in input order.
 */
#include "BatchCommand.h"

#include "CodingOptions.h"
#include "Interrupts.h"
#include "jbg2/FilterResults.h"

#include <sched.h>
#include <thread>

// NotMine leaves *i alone and prints nothing, so the caller can offer the argument elsewhere. Only
// flags.outDir may be null.
FlagResult ParseBatchFlag(const Argument& argument, int argc, char** argv, int* i,
                          const char* command, const BatchFlags& flags) {
    const std::string& arg = argument.name;
    std::string value;
    if (arg == "-j" || arg == "--jobs") {
        if (!TakeValue(argument, argc, argv, i, command, &value)) return FlagResult::Bad;
        if (!ParseJobs(value, flags.jobs)) {
            PrintError(arg + " takes a positive number of jobs, not '" + value + "'");
            return FlagResult::Bad;
        }
    } else if (arg == "--out-dir" && flags.outDir != nullptr) {
        if (!TakeValue(argument, argc, argv, i, command, flags.outDir)) return FlagResult::Bad;
        // An empty outDir means "no --out-dir" to TakeOperands, so an empty name has to be refused
        // here.
        if (flags.outDir->empty()) {
            PrintError("--out-dir needs a directory name");
            return FlagResult::Bad;
        }
    } else if (arg == "-f" || arg == "--force") {
        *flags.force = true;
    } else if (arg == "-v" || arg == "--verbose") {
        *flags.verbose = true;
    } else if (arg == "-q" || arg == "--quiet") {
        *flags.quiet = true;
    } else {
        return FlagResult::NotMine;
    }
    return FlagResult::Taken;
}

// The affinity mask comes first because it can be narrower than the machine: a process bound to 2
// of 8 processors gets 2. The fallback may itself report 0, hence the final 1.
unsigned DefaultJobs() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return (unsigned)n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

bool ParseJobs(const std::string& text, unsigned* jobs) {
    // Six digits at most keep the value at 999999 or less, so the sum below cannot overflow.
    if (text.empty() || text.size() > 6) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (unsigned)(c - '0');
    }
    // Zero is refused because RunWithModule reads jobs 0 as "no -j given". On any failure *jobs
    // keeps its old value.
    if (value == 0) return false;
    *jobs = value;
    return true;
}

int ScanCommandLine(const CommandLine& line, int argc, char** argv,
                    std::vector<std::string>* files) {
    if (line.helpFirst) {
        for (int i = 1; i < argc; ++i) {
            if (IsHelp(argv[i])) {
                line.printUsage(stdout);
                return 0;
            }
        }
    }
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* text = argv[i];
        // A lone "-" is an operand, and so is everything after "--".
        if (optionsEnded || text[0] != '-' || text[1] == '\0') {
            files->push_back(text);
            continue;
        }
        Argument argument = SplitArgument(text);
        const std::string& arg = argument.name;
        if (IsHelp(text)) {
            line.printUsage(stdout);
            return 0;
        }
        // The coding options come before the batch flags, so a name known to both would go to the
        // coding parser. Each parser gets &i and moves it past a value it takes; the loop then
        // steps to the next argument.
        if (line.coding != nullptr) {
            CodingOptionParser::Result parsed = line.coding->Parse(argument, argc, argv, &i);
            if (parsed == CodingOptionParser::Result::Bad) return 2;
            if (parsed == CodingOptionParser::Result::Taken) continue;
        }
        FlagResult flag = ParseBatchFlag(argument, argc, argv, &i, line.command, line.flags);
        if (flag == FlagResult::Bad) return 2;
        if (flag == FlagResult::Taken) continue;
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        OptionResult own = line.own(argument, argc, argv, &i);
        if (own == OptionResult::Bad) return 2;
        if (own == OptionResult::Unknown) {
            std::string command = line.command;
            PrintError((line.namedUnknown ? command + ": " : std::string()) + "unknown option '" +
                       arg + "' (see 'jbg2 " + command + " --help')");
            return 2;
        }
    }
    return -1;
}

// Without outDir, files must already hold two names: nothing here checks the count. With outDir,
// *output is left untouched.
int TakeOperands(const std::vector<std::string>& files, const std::string& outDir,
                 std::vector<std::string>* inputs, std::string* output) {
    if (outDir.empty()) {
        *inputs = {files[0]};
        *output = files[1];
        return 0;
    }
    *inputs = files;
    return CheckOutDirRun(*inputs, outDir);
}

void PrintBatchOptionsHelp(FILE* out, const char* verb) {
    fprintf(out,
            "  --out-dir DIR       write every output into DIR (which must exist); all\n"
            "                      file arguments are inputs\n"
            "  -j, --jobs N        %s up to N inputs at once (default: the number of\n"
            "                      processors, and no more than the memory limit\n"
            "                      allows for the inputs' page sizes)\n"
            "  -f, --force         replace outputs that exist already\n"
            "  -v, --verbose       print the size of each input and of each written file\n"
            "  -q, --quiet         no progress line and no summary\n"
            "  -h, --help          show this help\n\n"
            "With several inputs a progress line is shown on stderr when it is a\n"
            "terminal, and a summary is printed at the end. An input that fails is\n"
            "reported and the others go on.\n\n",
            verb);
}

int RunWithModule(const GlobalOptions& globals, const char* command,
                  const std::vector<std::string>& inputs, unsigned jobs, bool quiet, bool imagesIn,
                  HostModule** module, CodingWork kind, bool verbose,
                  const std::function<void(size_t, bool, BatchOutcome*)>& work) {
    BatchMemory memory;
    // Only the default number of jobs is bounded by memory. A -j from the user leaves the limit at
    // 0, which RunBatch takes as no bound.
    if (jobs == 0) {
        jobs = DefaultJobs();
        // With one input or one thread nothing runs side by side, so the estimates are skipped.
        memory.limit = inputs.size() > 1 && jobs > 1 ? globals.maxMemory : 0;
        if (memory.limit != 0) {
            // One estimate per input, in the same order, since RunBatch matches needs to inputs by
            // index.
            for (const std::string& input : inputs)
                memory.needs.push_back(EstimateInputBytes(kind, input));
        }
    }
    HostModule loaded;
    if (!OpenModule(globals, &loaded)) return 1;
    *module = &loaded;
    // The kernel's cap (jbg2 --max-memory) is set once for the process and
    // shared by every input of the run.
    BatchTotals totals;
    {
        // The stopper refers to the loaded module, so this block ends its life before the module
        // is closed.
        ModuleStopOnInterrupt stopper(loaded);
        totals = RunBatch(
            command, inputs, jobs, !quiet, work, [](size_t, BatchOutcome*) {}, &memory, verbose);
    }
    // *module pointed to a local of this function, so it is cleared before returning; work may use
    // it only during RunBatch.
    HostCloseModule(&loaded);
    *module = nullptr;
    return FinishBatch(command, totals, quiet, imagesIn);
}

bool ReadPagesToSave(const GlobalOptions& globals, HostModule* module, const std::string& input,
                     ImageReadResult* images, BatchOutcome* outcome) {
    std::string error;
    if (!ReadInputImages(globals, module, input, images, &error)) {
        outcome->errors.push_back(error);
        return false;
    }
    // The warnings are moved out of images and replace those the outcome held.
    outcome->warnings = std::move(images->warnings);
    return true;
}

// Pages count from 0 here and from 1 in the text: page 1 of 3 in "a.tif" gives "a.tif: page 2".
std::string PageName(const std::string& input, size_t page, size_t pages) {
    return pages > 1 ? input + ": page " + std::to_string(page + 1) : input;
}

// Works on a copy, as runOptions is the same for every page; only the two resolution fields are
// then set for this page.
bool PageSaveOptions(const HostSaveOptions& runOptions, const HostImage& image,
                     const std::string& where, HostSaveOptions* options, BatchOutcome* outcome) {
    *options = runOptions;
    std::string error;
    if (CodingResolution(runOptions, image, &options->xResolution, &options->yResolution, &error))
        return true;
    outcome->errors.push_back(where + ": " + error);
    return false;
}

void RecordFailure(const std::string& what, int32_t result, const std::string& error, bool alone,
                   BatchOutcome* outcome) {
    std::string message = error.empty() ? DescribeResult(result) : error;
    NoteMemoryLimit(result, &message);
    outcome->errors.push_back(what + ": " + message);
    // A failure while running alone does not ask for another retry, so the input then counts as
    // failed for good.
    outcome->retryAlone = result == FR_NO_MEMORY && !alone;
}
