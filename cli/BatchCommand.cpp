#include "BatchCommand.h"

#include "CodingOptions.h"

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

int RunWithModule(const GlobalOptions& globals, const char* command,
                  const std::vector<std::string>& inputs, unsigned jobs, bool quiet, bool imagesIn,
                  HostModule* module,
                  const std::function<void(size_t, bool, BatchOutcome*)>& work) {
    if (!OpenModule(globals, module)) return 1;
    // The kernel's cap (jbg2 --max-memory) is set once for the process and
    // shared by every input of the run.
    BatchTotals totals =
        RunBatch(command, inputs, jobs, !quiet, work, [](size_t, BatchOutcome*) {});
    HostCloseModule(module);
    return FinishBatch(command, totals, quiet, imagesIn);
}
