// jbg2 decode: the pages of a JBIG2 file as PBM, PNG or TIFF images. One
// input and its output, or many inputs into a directory.
#include "BatchCommand.h"
#include "Cli.h"
#include "Jbig2Input.h"
#include "KernelControl.h"
#include "jbg2/FilterResults.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void PrintDecodeUsage(FILE* out) {
    fprintf(out, "Usage: jbg2 decode [OPTIONS] IN.jb2 OUT\n"
                 "       jbg2 decode [OPTIONS] --out-dir DIR IN.jb2...\n"
                 "       jbg2 decode [OPTIONS] --globals GLOBALS.jb2 STREAM.jb2 OUT\n\n"
                 "Decode the pages of a JBIG2 file and write them as images: a binary PBM\n"
                 "(P4, 1 = black), a 1-bit PNG or a CCITT G4 TIFF, chosen by the extension\n"
                 "of OUT (.pbm, .png, .tif, .tiff) or by --format. The page's resolution is\n"
                 "written into PNG and TIFF files. A file of several pages gives OUT-1.pbm,\n"
                 "OUT-2.pbm ... (the number padded to the width of the page count), or one\n"
                 "TIFF of all its pages when the format is TIFF. With --out-dir, IN is\n"
                 "written to DIR/NAME.EXT, NAME being the input's file name without its\n"
                 "extension. Files of any organisation (sequential, random-access) are read,\n"
                 "and embedded streams (as in a PDF's JBIG2Decode image) with --embedded or\n"
                 "--globals. A page that uses coding the filter module does not support is\n"
                 "refused with the segment and the feature, e.g. 'IN.jb2: page 2: segment 3:\n"
                 "MMR-coded generic region is not supported'.\n\n"
                 "An output appears only when it has been written whole; an existing file is\n"
                 "never replaced unless --force is given, and never by a failed decode: when\n"
                 "one page of an input fails, no page of it is written.\n\n"
                 "Options:\n"
                 "  --format FORMAT     pbm, png or tiff: the format of the outputs, whatever\n"
                 "                      their extension (with --out-dir the default is pbm)\n"
                 "  --page N            only the page numbered N (as 'jbg2 info' lists it),\n"
                 "                      written to OUT\n"
                 "  --embedded          the inputs are embedded streams: no file header, one\n"
                 "                      page, their global segments (if any) inside them\n"
                 "  --globals FILE      the inputs are embedded streams whose global segments\n"
                 "                      are in FILE (a PDF's JBIG2Globals stream)\n"
                 "  --tolerant          skip text region symbols whose number is out of range\n"
                 "                      instead of failing\n");
    PrintBatchOptionsHelp(out, "decode");
    fprintf(out, "Exit status: 0 when every input was decoded, 1 when one could not be\n"
                 "decoded or its output not written (no output file is left behind), 2 for a\n"
                 "usage error.\n\n"
                 "The memory the decoder may use is set by 'jbg2 --max-memory SIZE decode ...'.\n");
}

struct DecodeRun {
    HostModule* module = nullptr;
    HostLoadOptions load;
    uint32_t page = 0;   // --page N; 0: every page
    std::string globals; // --globals G: the inputs are embedded streams with these globals
    bool embedded = false;
    ImageFormat format = ImageFormat::Pbm;
    std::vector<std::string> inputs;
    std::string output; // one input: its output; empty with --out-dir
    std::string outDir;
    bool force = false;
    bool verbose = false;
};

const char* ExtensionOf(ImageFormat format) {
    switch (format) {
    case ImageFormat::Png:
        return ".png";
    case ImageFormat::Tiff:
        return ".tif";
    default:
        return ".pbm";
    }
}

void DecodeInput(const DecodeRun& run, size_t index, bool alone, BatchOutcome* outcome) {
    const std::string& input = run.inputs[index];
    std::string name =
        run.outDir.empty() ? run.output : OutDirPath(run.outDir, input, ExtensionOf(run.format));
    HostPageSource source;
    source.path = input;
    source.globalsPath = run.globals;
    source.flags = run.embedded ? JBG2_EMBEDDED_STREAM : 0;
    Jbig2Input jbig2;
    std::vector<uint32_t> numbers;
    std::string reason;
    int32_t result = OpenJbig2Input(*run.module, source, &jbig2, &reason);
    if (result != FR_SUCCESS || !SelectJbig2Pages(jbig2, run.page, &numbers, &result, &reason)) {
        RecordFailure(input, result, reason, alone, outcome);
        return;
    }
    // Several pages: one file each, numbered, or all in one TIFF.
    bool oneFile = run.format == ImageFormat::Tiff;
    size_t files = oneFile ? 1 : numbers.size();
    for (size_t i = 0; i < files; ++i) {
        std::string path = PagePath(name, i, files);
        outcome->outputs.push_back(path);
        if (!run.force && PathExists(path)) {
            outcome->errors.push_back(ExistsMessage(path));
            return;
        }
    }
    // Each page is written once decoded, and let go unless the TIFF of all
    // of them still needs it; a failure drops the files written so far.
    std::vector<HostImage> pages;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (pages.empty() || oneFile) pages.emplace_back();
        result = LoadJbig2Page(*run.module, jbig2, numbers[i], run.load, &pages.back(), &reason);
        if (result != FR_SUCCESS) {
            outcome->files.clear();
            RecordFailure(input, result, reason, alone, outcome);
            return;
        }
        if (oneFile && i + 1 < numbers.size()) continue;
        const std::string& path = outcome->outputs[oneFile ? 0 : i];
        auto file = std::make_unique<OutputFile>();
        std::string error;
        if (!file->Open(path, run.force ? ExistingFile::Replace : ExistingFile::Keep, &error) ||
            !WriteImageTo(file.get(), run.format, pages, &error) || !file->Sync(&error)) {
            outcome->errors.push_back(error);
            outcome->files.clear();
            return;
        }
        uint64_t bytes = FileSizeOf(file->temporaryPath());
        outcome->bytesOut += bytes;
        if (run.verbose) {
            std::string size =
                std::to_string(pages[0].width) + "x" + std::to_string(pages[0].height) +
                (pages.size() > 1 ? ", " + std::to_string(pages.size()) + " pages" : std::string());
            outcome->notes.push_back(path + ": " + size + ", " + std::to_string(bytes) + " bytes");
        }
        outcome->files.push_back(std::move(file));
        if (!oneFile) pages.clear();
    }
    outcome->ok = true;
    outcome->pages = numbers.size();
    outcome->bytesIn = FileSizeOf(input);
    if (run.verbose)
        outcome->notes.insert(outcome->notes.begin(),
                              input + ": " + std::to_string(outcome->bytesIn) + " bytes");
}
} // namespace

int CmdDecode(const GlobalOptions& options, int argc, char** argv) {
    DecodeRun run;
    unsigned jobs = DefaultJobs();
    bool formatGiven = false, quiet = false;
    std::vector<std::string> files;
    CommandLine line;
    line.command = "decode";
    line.printUsage = PrintDecodeUsage;
    line.helpFirst = true;
    line.namedUnknown = true;
    line.flags = BatchFlags{&jobs, &run.force, &run.verbose, &quiet, &run.outDir};
    line.own = [&](const Argument& argument, int argc, char** argv, int* i) {
        const std::string& arg = argument.name;
        std::string value;
        if (arg == "--tolerant") {
            run.load.tolerant = true;
        } else if (arg == "--embedded") {
            run.embedded = true;
        } else if (arg == "--globals") {
            if (!TakeValue(argument, argc, argv, i, "decode", &run.globals))
                return OptionResult::Bad;
            run.embedded = true;
        } else if (arg == "--page") {
            if (!TakeValue(argument, argc, argv, i, "decode", &value)) return OptionResult::Bad;
            char* end = nullptr;
            errno = 0;
            unsigned long number = strtoul(value.c_str(), &end, 10);
            if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0 || number == 0 ||
                number > 0xFFFFFFFFul) {
                PrintError("--page takes a page number (1 or more), not '" + value + "'");
                return OptionResult::Bad;
            }
            run.page = (uint32_t)number;
        } else if (arg == "--format") {
            if (!TakeValue(argument, argc, argv, i, "decode", &value)) return OptionResult::Bad;
            run.format = ImageFormatFromName(value);
            if (run.format == ImageFormat::Unknown) {
                PrintError("--format takes pbm, png or tiff, not '" + value + "'");
                return OptionResult::Bad;
            }
            formatGiven = true;
        } else {
            return OptionResult::Unknown;
        }
        return OptionResult::Taken;
    };
    if (int status = ScanCommandLine(line, argc, argv, &files); status >= 0) return status;
    if (run.outDir.empty() ? files.size() != 2 : files.empty()) {
        PrintDecodeUsage(stderr);
        return 2;
    }
    if (int status = TakeOperands(files, run.outDir, &run.inputs, &run.output)) return status;
    if (run.outDir.empty()) {
        if (!formatGiven) run.format = ImageFormatFromPath(run.output);
        if (run.format == ImageFormat::Unknown) {
            PrintError(run.output + ": cannot tell the image format from the name (use .pbm, "
                                    ".png, .tif or .tiff, or --format)");
            return 2;
        }
    }
    // The globals file is read for every input: a missing one is said once.
    if (!run.globals.empty()) {
        FILE* globals = fopen(run.globals.c_str(), "rb");
        if (globals == nullptr) {
            PrintError(run.globals + ": " + DescribeResult(FR_FILE_OPEN));
            return 1;
        }
        fclose(globals);
    }
    return RunWithModule(
        options, "decode", run.inputs, jobs, quiet, false, &run.module,
        [&](size_t i, bool alone, BatchOutcome* outcome) { DecodeInput(run, i, alone, outcome); });
}
