// jbg2 encode: images written as one-page JBIG2 files, either the whole
// inked area coded without loss as one generic region, or (--text) symbols
// in a dictionary placed by a text region, with a generic region for the
// rest. One input and its output, or many inputs into a directory.
#include "BatchCommand.h"
#include "Cli.h"
#include "CodingOptions.h"
#include "DocumentPages.h"
#include "InputStreams.h"
#include "Interrupts.h"
#include "OutputNames.h"
#include "jbg2/FilterResults.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

void PrintEncodeUsage(FILE* out) {
    fprintf(out, "Usage: jbg2 encode [OPTIONS] IN OUT.jb2\n"
                 "       jbg2 encode [OPTIONS] --out-dir DIR IN...\n"
                 "       jbg2 encode [OPTIONS] IN... -o OUT.jb2\n\n"
                 "Encode bi-level images as one-page JBIG2 files. IN may be a PBM (P1 or P4),\n"
                 "a PNG, a TIFF (any compression, CCITT G4 included) or a JBIG2 file; grey\n"
                 "and colour images are thresholded at 50 %% with a warning. Each page of a\n"
                 "multi-page TIFF or JBIG2 file becomes a file of its own: OUT-1.jb2,\n"
                 "OUT-2.jb2, ... (the number padded with zeros to the width of the page count:\n"
                 "OUT-01.jb2 for ten pages or more). With --out-dir, IN is written to\n"
                 "DIR/NAME.jb2, NAME being the input's file name without its extension\n"
                 "(DIR/NAME-1.jb2, ... for several pages).\n\n"
                 "By default the bounding box of the black pixels is coded without loss as one\n"
                 "generic region; --text codes repeated shapes once. An output appears only\n"
                 "when it has been written whole; an existing file is never replaced unless\n"
                 "--force is given, and never by a failed encode.\n\n"
                 "With -o, every page of every input, in order, goes into one multi-page file\n"
                 "OUT.jb2. With --text its pages share one symbol dictionary, written before\n"
                 "the first page, of the symbols used on more than one page; each page has a\n"
                 "dictionary of its own symbols. The inputs are read twice (three times in\n"
                 "text mode: once to count the pages; up to four with --refine, the default,\n"
                 "once more for the symbols' majorities), one input at a time.\n\n");
    PrintCodingOptionsHelp(out);
    fprintf(out, "File structure:\n"
                 "  --no-header         no file header (for embedding the segments elsewhere)\n"
                 "  --no-eop            no end-of-page segment\n"
                 "  --no-eof            no end-of-file segment\n"
                 "  -o, --output FILE   one multi-page file of every page of every input\n\n"
                 "Files and batches:\n");
    PrintBatchOptionsHelp(out, "encode");
    fprintf(out, "Exit status: 0 when every input was encoded, 1 when one could not be read\n"
                 "or written, 2 for a usage error.\n");
}

struct EncodeRun {
    const GlobalOptions* globals = nullptr;
    HostModule* module = nullptr;
    HostSaveOptions options;
    std::vector<std::string> inputs;
    std::string output; // one input: its output; empty with --out-dir
    std::string outDir;
    bool force = false;
    bool verbose = false;
};

void EncodeInput(const EncodeRun& run, size_t index, bool alone, BatchOutcome* outcome) {
    const std::string& input = run.inputs[index];
    ImageReadResult images;
    if (!ReadPagesToSave(*run.globals, run.module, input, &images, outcome)) return;
    const std::vector<HostImage>& pages = images.pages;
    std::string base = run.outDir.empty() ? run.output : OutDirPath(run.outDir, input, ".jb2");
    std::string refusal = StreamTakesOneFile(base, pages.size(), "use -o for one file of them all");
    for (size_t page = 0; page < pages.size(); ++page) {
        outcome->outputs.push_back(PagePath(base, page, pages.size()));
        if (refusal.empty()) refusal = OutputRefusal(outcome->outputs.back(), run.force);
    }
    if (!refusal.empty()) {
        outcome->errors.push_back(refusal);
        return;
    }
    // Every page is saved before any is put in place, so an input gives all
    // its files or none.
    for (size_t page = 0; page < pages.size(); ++page) {
        const std::string& name = outcome->outputs[page];
        HostSaveOptions options;
        if (!PageSaveOptions(run.options, pages[page], PageName(input, page, pages.size()),
                             &options, outcome))
            return;
        auto file = std::make_unique<OutputFile>();
        std::string error;
        if (!file->Open(name, run.force ? ExistingFile::Replace : ExistingFile::Keep, &error)) {
            outcome->errors.push_back(error);
            return;
        }
        int32_t result = HostSaveTo(*run.module, pages[page], file.get(), options, &error);
        if (result != FR_SUCCESS) {
            RecordFailure(name, result, error, alone, outcome);
            return;
        }
        if (!file->Sync(&error)) {
            outcome->errors.push_back(error);
            return;
        }
        uint64_t size = file->size();
        outcome->bytesOut += size;
        if (run.verbose) outcome->notes.push_back(name + ": " + std::to_string(size) + " bytes");
        outcome->files.push_back(std::move(file));
    }
    outcome->bytesIn = FileSizeOf(InputPath(input));
    for (const HostImage& page : pages) outcome->imageBytes += PackedBytes(page.width, page.height);
    if (run.verbose) {
        std::string what = pages.size() == 1 ? std::to_string(pages[0].width) + "x" +
                                                   std::to_string(pages[0].height)
                                             : std::to_string(pages.size()) + " pages";
        outcome->notes.insert(outcome->notes.begin(), input + ": " + what + ", " +
                                                          std::to_string(outcome->bytesIn) +
                                                          " bytes");
    }
    outcome->pages = pages.size();
    outcome->ok = true;
}

// Every page of every input as one multi-page document.
int EncodeDocument(const GlobalOptions& globals, const EncodeRun& run, bool quiet) {
    if (std::string refusal = OutputRefusal(run.output, run.force); !refusal.empty()) {
        PrintError(refusal);
        return 1;
    }
    if (std::string mismatch = FormatNameMismatch(run.output, "JBIG2"); !mismatch.empty())
        PrintWarnings({mismatch});
    HostModule module;
    if (!OpenModule(globals, &module)) return 1;
    InterruptGuard interrupts;
    auto stopper = std::make_unique<ModuleStopOnInterrupt>(module);
    DocumentPages pages(globals, &module, run.inputs, run.options);
    std::string error;
    int status = 1;
    OutputFile file;
    if (!pages.Count(&error)) {
        PrintError(error);
    } else if (pages.PageCount() == 0) {
        PrintError("the inputs hold no page");
    } else if (file.Open(run.output, run.force ? ExistingFile::Replace : ExistingFile::Keep,
                         &error)) {
        HostDocument document = pages.Document();
        int32_t result = HostSaveDocumentTo(module, &document, &file, &error);
        if (Interrupted()) {
            PrintError("interrupted; " + run.output + " not written");
            status = kInterruptedStatus;
        } else if (result != FR_SUCCESS) {
            std::string where = document.failedPage < pages.PageCount()
                                    ? pages.PageName(document.failedPage) + ": "
                                    : std::string();
            std::string message = error.empty() ? DescribeResult(result) : error;
            NoteMemoryLimit(result, &message);
            PrintError(where + message + "; " + run.output + " not written");
        } else if (file.Commit(&error)) {
            status = 0;
            if (run.verbose || !quiet) {
                printf("encode: %zu pages, %u shared symbols, %llu bytes out\n", pages.PageCount(),
                       document.sharedSymbols, (unsigned long long)file.size());
            }
        } else {
            PrintError(error);
        }
    } else {
        PrintError(error);
    }
    stopper.reset();
    HostCloseModule(&module);
    return status;
}

} // namespace

int CmdEncode(const GlobalOptions& globals, int argc, char** argv) {
    CodingOptionParser coding("encode");
    EncodeRun run;
    run.globals = &globals;
    uint32_t structure = 0;
    unsigned jobs = 0; // not given
    bool quiet = false;
    std::vector<std::string> files;
    CommandLine line;
    line.command = "encode";
    line.printUsage = PrintEncodeUsage;
    line.coding = &coding;
    line.flags = BatchFlags{&jobs, &run.force, &run.verbose, &quiet, &run.outDir};
    std::string document;
    line.own = [&](const Argument& argument, int argc, char** argv, int* i) {
        const std::string& arg = argument.name;
        if (arg == "--no-header") {
            structure |= SAVE_NO_FILE_HEADER;
        } else if (arg == "--no-eop") {
            structure |= SAVE_NO_END_OF_PAGE;
        } else if (arg == "--no-eof") {
            structure |= SAVE_NO_END_OF_FILE;
        } else if (arg == "-o" || arg == "--output") {
            if (!TakeValue(argument, argc, argv, i, "encode", &document)) return OptionResult::Bad;
        } else {
            return OptionResult::Unknown;
        }
        return OptionResult::Taken;
    };
    if (int status = ScanCommandLine(line, argc, argv, &files); status >= 0) return status;
    if (!document.empty()) {
        if (files.empty() || !run.outDir.empty() || structure != 0) {
            PrintError("encode -o takes one or more inputs, without --out-dir or the file "
                       "structure options (see 'jbg2 encode --help')");
            return 2;
        }
        if (!coding.Finish(&run.options)) return 2;
        run.inputs = files;
        run.output = document;
        if (int status = PrepareInputs(run.inputs, globals.maxMemory)) return status;
        return EncodeDocument(globals, run, quiet);
    }
    if (run.outDir.empty() && files.size() != 2) {
        PrintError("encode takes an input and an output file, or --out-dir DIR and inputs "
                   "(see 'jbg2 encode --help')");
        return 2;
    }
    if (!run.outDir.empty() && files.empty()) {
        PrintError("encode --out-dir takes one or more inputs (see 'jbg2 encode --help')");
        return 2;
    }
    if (!coding.Finish(&run.options)) return 2;
    run.options.flagWord |= structure;
    if (int status = TakeOperands(files, run.outDir, &run.inputs, &run.output)) return status;
    if (std::string mismatch = FormatNameMismatch(run.output, "JBIG2");
        run.outDir.empty() && !mismatch.empty())
        PrintWarnings({mismatch});
    if (int status = PrepareInputs(run.inputs, globals.maxMemory)) return status;
    return RunWithModule(globals, "encode", run.inputs, jobs, quiet, true, &run.module,
                         (run.options.flagWord & SAVE_TEXT_MODE) ? CodingWork::TextEncode
                                                                 : CodingWork::GenericEncode,
                         run.verbose, [&](size_t i, bool alone, BatchOutcome* outcome) {
                             EncodeInput(run, i, alone, outcome);
                         });
}
