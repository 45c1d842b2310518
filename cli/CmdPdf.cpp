// jbg2 pdf: bi-level images as a PDF whose every page is one JBIG2 image.
#include "BatchCommand.h"
#include "Cli.h"
#include "CodingOptions.h"
#include "DocumentPages.h"
#include "InputStreams.h"
#include "Interrupts.h"
#include "OutputNames.h"
#include "PdfWriter.h"
#include "jbg2/DocumentRecords.h"
#include "jbg2/FilterResults.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

void PrintPdfUsage(FILE* out) {
    fprintf(out, "Usage: jbg2 pdf [OPTIONS] IN... -o OUT.pdf\n\n"
                 "Write the images as a PDF document, one page per image, in the order given.\n"
                 "IN may be a PBM, a PNG, a TIFF or a JBIG2 file (every page of a multi-page\n"
                 "TIFF or JBIG2 file becomes a page, in page order); grey and colour images are "
                 "thresholded at 50 %% with\n"
                 "a warning. Each page holds its image coded as JBIG2 (the JBIG2Decode filter\n"
                 "of PDF), in generic or text mode as with 'jbg2 encode', and is as large as\n"
                 "the image at its resolution (300 dpi when the file does not say). In text\n"
                 "mode the pages are coded as one document, the symbols used on more than one\n"
                 "page written once, in a JBIG2Globals stream every page refers to; several\n"
                 "pages are also coded each on its own, and the PDF takes the smaller of the\n"
                 "two (pages that share few symbols, as unrelated pages do, are smaller\n"
                 "apart). The inputs are then read more than once.\n\n"
                 "OUT.pdf appears only when every input has been read and coded; an existing\n"
                 "file is never replaced unless --force is given, and never by a failed run.\n\n");
    PrintCodingOptionsHelp(out);
    fprintf(out, "Files:\n"
                 "  -o, --output FILE   the PDF to write (required)\n"
                 "  -j, --jobs N        code up to N inputs at once (default: the number of\n"
                 "                      processors; text mode codes the document in one go)\n"
                 "  -f, --force         replace FILE if it exists already\n"
                 "  -v, --verbose       print the size and resolution of every page\n"
                 "  -q, --quiet         no progress line and no summary\n"
                 "  -h, --help          show this help\n\n"
                 "Exit status: 0 when the PDF was written, 1 when an input could not be read\n"
                 "or coded or the PDF not written (no file is left behind), 2 for a usage\n"
                 "error.\n");
}

struct PdfRun {
    const GlobalOptions* globals = nullptr;
    HostModule* module = nullptr;
    HostSaveOptions options;
    std::vector<std::string> inputs;
    std::string output;
    unsigned jobs = 1;
    bool force = false;
    bool quiet = false;
    std::vector<std::vector<PdfPage>> pages; // by input, until written
    bool verbose = false;
};

// Pages as coded, before they go to the writer: their streams, and the
// JBIG2Globals stream that they all refer to (empty: none).
struct CodedPages {
    std::vector<uint8_t> shared;
    std::vector<PdfPage> pages;
};

// What the pages add to the PDF beside the image dictionaries every layout
// has: their streams, the shared one, and each page's reference to it
// ("/DecodeParms<</JBIG2Globals N 0 R>>", its number no more than 7 digits)
// and the shared stream's own object (about 60 bytes).
uint64_t CodedBytes(const CodedPages& coded) {
    constexpr uint64_t kReferenceBytes = 36, kSharedObjectBytes = 60;
    uint64_t bytes = 0;
    for (const PdfPage& page : coded.pages) bytes += page.jbig2.size();
    if (!coded.shared.empty())
        bytes += coded.shared.size() + kSharedObjectBytes + kReferenceBytes * coded.pages.size();
    return bytes;
}

// Adds a page to the writer; false, the problem printed, when it cannot.
bool AddPage(const PdfPage& page, PdfWriter* writer) {
    std::string error;
    if (writer->AddPage(page, &error)) return true;
    PrintError(error);
    return false;
}

// Adds the pages (and the shared stream before them) to the writer.
bool AddCodedPages(CodedPages& coded, PdfWriter* writer) {
    std::string error;
    uint32_t globals = 0;
    if (!coded.shared.empty() && !writer->AddGlobals(coded.shared, &globals, &error)) {
        PrintError(error);
        return false;
    }
    for (PdfPage& page : coded.pages) {
        page.globals = globals;
        if (!AddPage(page, writer)) return false;
        page.jbig2 = std::vector<uint8_t>();
    }
    return true;
}

void CodeInput(PdfRun& run, const HostSaveOptions& runOptions, size_t index, bool alone,
               BatchOutcome* outcome) {
    const std::string& input = run.inputs[index];
    ImageReadResult images;
    if (!ReadPagesToSave(*run.globals, run.module, input, &images, outcome)) return;
    std::vector<PdfPage>& pages = run.pages[index];
    pages.clear();
    for (size_t k = 0; k < images.pages.size(); ++k) {
        const HostImage& image = images.pages[k];
        std::string where = PageName(input, k, images.pages.size());
        HostSaveOptions options;
        if (!PageSaveOptions(runOptions, image, where, &options, outcome)) return;
        PdfPage page;
        page.width = image.width;
        page.height = image.height;
        page.xResolution = options.xResolution;
        page.yResolution = options.yResolution;
        std::string error;
        int32_t result = HostSaveToBytes(*run.module, image, options, &page.jbig2, &error);
        if (result != FR_SUCCESS) {
            RecordFailure(where, result, error, alone, outcome);
            pages.clear();
            return;
        }
        if (run.verbose) {
            outcome->notes.push_back(
                where + ": " + std::to_string(page.width) + "x" + std::to_string(page.height) +
                " at " + std::to_string(page.xResolution) + "x" + std::to_string(page.yResolution) +
                " dpi, " + std::to_string(page.jbig2.size()) + " bytes of JBIG2 data");
        }
        outcome->bytesOut += page.jbig2.size();
        outcome->imageBytes += PackedBytes(page.width, page.height);
        pages.push_back(std::move(page));
    }
    outcome->pages = pages.size();
    outcome->bytesIn = FileSizeOf(InputPath(input));
    outcome->ok = true;
}

// The command line into run: 0 or more to end with that exit status, -1
// to go on.
int ParsePdfCommandLine(int argc, char** argv, PdfRun* run) {
    CodingOptionParser coding("pdf");
    CommandLine line;
    line.command = "pdf";
    line.printUsage = PrintPdfUsage;
    line.coding = &coding;
    line.flags = BatchFlags{&run->jobs, &run->force, &run->verbose, &run->quiet, nullptr};
    line.own = [&](const Argument& argument, int argc, char** argv, int* i) {
        const std::string& arg = argument.name;
        if (arg != "-o" && arg != "--output") return OptionResult::Unknown;
        if (!TakeValue(argument, argc, argv, i, "pdf", &run->output)) return OptionResult::Bad;
        return OptionResult::Taken;
    };
    if (int status = ScanCommandLine(line, argc, argv, &run->inputs); status >= 0) return status;
    if (run->output.empty()) {
        PrintError("pdf needs the file to write: -o OUT.pdf (see 'jbg2 pdf --help')");
        return 2;
    }
    if (run->inputs.empty()) {
        PrintError("pdf takes one or more images (see 'jbg2 pdf --help')");
        return 2;
    }
    if (!coding.Finish(&run->options)) return 2;
    // The page's segments alone: the PDF's image dictionary takes the place
    // of the file header, and the page ends with its stream. Its regions are
    // combined by OR and XOR alone, which every PDF viewer decodes.
    run->options.flagWord |=
        SAVE_NO_FILE_HEADER | SAVE_NO_END_OF_PAGE | SAVE_NO_END_OF_FILE | JBG2_SAVE_OR_XOR_ONLY;
    return -1;
}

// Codes the inputs on the run's threads, each page on its own with options,
// and hands the pages to take in input order, as each input is done; false
// once an input failed or take refused a page. Silent, nothing is printed:
// not even the inputs' messages, progress or notes.
bool CodePages(PdfRun& run, const HostSaveOptions& options, bool silent,
               const std::function<bool(PdfPage&&)>& take, BatchTotals* totals) {
    run.pages.assign(run.inputs.size(), std::vector<PdfPage>());
    bool coding = true;
    *totals = RunBatch(
        "pdf", run.inputs, run.jobs, !run.quiet && !silent,
        [&](size_t i, bool alone, BatchOutcome* outcome) {
            CodeInput(run, options, i, alone, outcome);
            if (silent) outcome->errors.clear(), outcome->warnings.clear(), outcome->notes.clear();
        },
        [&](size_t i, BatchOutcome* outcome) {
            if (!outcome->ok) coding = false;
            for (PdfPage& page : run.pages[i])
                if (coding && !take(std::move(page))) coding = false;
            run.pages[i] = std::vector<PdfPage>();
        });
    return coding;
}

// Text mode: every page of every input through one document save, the
// symbols used on more than one page in one JBIG2Globals stream that every
// page refers to, into coded.
bool CodeDocument(PdfRun& run, CodedPages* coded, BatchTotals* totals) {
    auto start = std::chrono::steady_clock::now();
    DocumentPages pages(*run.globals, run.module, run.inputs, run.options);
    std::string error;
    if (!pages.Count(&error)) {
        PrintError(error);
        return false;
    }
    totals->inputs = run.inputs.size();
    std::vector<uint8_t>& shared = coded->shared;
    HostPageStreamFn pageDone = [&](size_t index, std::vector<uint8_t>&& stream, std::string*) {
        const DocumentPageSize& size = pages.Size(index);
        PdfPage page;
        page.width = size.width;
        page.height = size.height;
        page.xResolution = size.xResolution;
        page.yResolution = size.yResolution;
        page.jbig2 = std::move(stream);
        if (run.verbose) {
            printf("%s: %ux%u at %ux%u dpi, %zu bytes of JBIG2 data\n",
                   pages.PageName(index).c_str(), page.width, page.height, page.xResolution,
                   page.yResolution, page.jbig2.size());
        }
        totals->bytesOut += page.jbig2.size();
        totals->imageBytes += PackedBytes(page.width, page.height);
        ++totals->pages;
        coded->pages.push_back(std::move(page));
        return true;
    };
    HostDocument document = pages.Document();
    int32_t result = HostSaveDocumentStreams(*run.module, &document, &shared, pageDone, &error);
    totals->interrupted = Interrupted();
    if (totals->interrupted) return false;
    if (result != FR_SUCCESS) {
        std::string where = document.failedPage < pages.PageCount()
                                ? pages.PageName(document.failedPage) + ": "
                                : std::string();
        std::string message = error.empty() ? DescribeResult(result) : error;
        NoteMemoryLimit(result, &message);
        PrintError(where + message);
        totals->failed = 1;
        return false;
    }
    if (run.verbose) {
        printf("%zu pages, %u symbols shared in %zu bytes of JBIG2Globals\n", pages.PageCount(),
               document.sharedSymbols, shared.size());
    }
    totals->bytesOut += shared.size();
    for (const std::string& input : run.inputs) totals->bytesIn += FileSizeOf(InputPath(input));
    totals->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

} // namespace

int CmdPdf(const GlobalOptions& globals, int argc, char** argv) {
    PdfRun run;
    run.globals = &globals;
    run.jobs = DefaultJobs();
    if (int status = ParsePdfCommandLine(argc, argv, &run); status >= 0) return status;
    const std::string& output = run.output;
    if (int status = PrepareInputs(run.inputs, globals.maxMemory)) return status;
    if (std::string refusal = OutputRefusal(output, run.force); !refusal.empty()) {
        PrintError(refusal);
        return 1;
    }
    if (std::string mismatch = FormatNameMismatch(output, "PDF"); !mismatch.empty())
        PrintWarnings({mismatch});

    HostModule module;
    if (!OpenModule(globals, &module)) return 1;
    run.module = &module;
    // In place before the output is opened, so that no signal finds it
    // without someone to remove it.
    InterruptGuard interrupts;
    PdfWriter writer;
    std::string error;
    if (!writer.Open(output, run.force ? ExistingFile::Replace : ExistingFile::Keep, &error)) {
        PrintError(error);
        HostCloseModule(&module);
        return 1;
    }
    BatchTotals totals;
    bool writing = false;
    {
        ModuleStopOnInterrupt stopper(module);
        if (run.options.flagWord & SAVE_TEXT_MODE) {
            CodedPages coded;
            writing = CodeDocument(run, &coded, &totals);
            // Pages that share few symbols (a set of unrelated pages) code
            // smaller each on its own, where a page that is mostly no
            // symbols falls back to one generic region: the smaller of the
            // two is kept. Until then the pages' streams are held.
            CodedPages alone;
            BatchTotals aloneTotals;
            auto hold = [&](PdfPage&& page) {
                alone.pages.push_back(std::move(page));
                return true;
            };
            if (writing && coded.pages.size() > 1 &&
                CodePages(run, run.options, true, hold, &aloneTotals) &&
                CodedBytes(alone) < CodedBytes(coded)) {
                if (run.verbose)
                    printf("coded page by page: %llu bytes, against %llu as one document\n",
                           (unsigned long long)CodedBytes(alone),
                           (unsigned long long)CodedBytes(coded));
                coded = std::move(alone);
            }
            totals.interrupted = totals.interrupted || aloneTotals.interrupted || Interrupted();
            writing = writing && !totals.interrupted && AddCodedPages(coded, &writer);
        } else {
            // Generic pages go to the writer as their inputs are done.
            writing = CodePages(
                run, run.options, false, [&](PdfPage&& page) { return AddPage(page, &writer); },
                &totals);
        }
    }
    HostCloseModule(&module);
    if (totals.interrupted) {
        PrintError("interrupted; " + output + " not written");
        return kInterruptedStatus;
    }
    if (!writing || totals.failed != 0) {
        PrintError(output + ": not written");
        return 1;
    }
    if (!writer.Finish(&error)) {
        PrintError(error);
        return 1;
    }
    totals.bytesOut = writer.size();
    if (run.inputs.size() > 1 && !run.quiet) PrintSummary("pdf", totals, true);
    return 0;
}
