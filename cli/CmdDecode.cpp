// jbg2 decode: the page of a JBIG2 file as a PBM, PNG or TIFF image. One
// input and its output, or many inputs into a directory.
#include "BatchCommand.h"
#include "Cli.h"
#include "HostLoad.h"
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
                 "       jbg2 decode [OPTIONS] --out-dir DIR IN.jb2...\n\n"
                 "Decode the page of a JBIG2 file and write it as an image: a binary PBM\n"
                 "(P4, 1 = black), a 1-bit PNG or a CCITT G4 TIFF, chosen by the extension\n"
                 "of OUT (.pbm, .png, .tif, .tiff) or by --format. The page's resolution is\n"
                 "written into PNG and TIFF files. With --out-dir, IN is written to\n"
                 "DIR/NAME.EXT, NAME being the input's file name without its extension.\n"
                 "Regions the filter module does not decode (MMR, Huffman, refinement,\n"
                 "halftone) are passed over.\n\n"
                 "An output appears only when it has been written whole; an existing file is\n"
                 "never replaced unless --force is given, and never by a failed decode.\n\n"
                 "Options:\n"
                 "  --format FORMAT     pbm, png or tiff: the format of the outputs, whatever\n"
                 "                      their extension (with --out-dir the default is pbm)\n"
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
    outcome->outputs.push_back(name);
    if (!run.force && PathExists(name)) {
        outcome->errors.push_back(ExistsMessage(name));
        return;
    }
    // Decoded straight into the list the writers take: no copy of the page.
    std::vector<HostImage> pages(1);
    const HostImage& image = pages[0];
    int32_t result = HostLoad(*run.module, input, run.load, &pages[0]);
    if (result != FR_SUCCESS) {
        RecordFailure(input, result, std::string(), alone, outcome);
        return;
    }
    auto file = std::make_unique<OutputFile>();
    std::string error;
    if (!file->Open(name, run.force ? ExistingFile::Replace : ExistingFile::Keep, &error) ||
        !WriteImageTo(file.get(), run.format, pages, &error) || !file->Sync(&error)) {
        outcome->errors.push_back(error);
        return;
    }
    outcome->ok = true;
    outcome->pages = 1;
    outcome->bytesIn = FileSizeOf(input);
    outcome->bytesOut = FileSizeOf(file->temporaryPath());
    outcome->files.push_back(std::move(file));
    if (run.verbose) {
        outcome->notes.push_back(input + ": " + std::to_string(outcome->bytesIn) + " bytes");
        outcome->notes.push_back(name + ": " + std::to_string(image.width) + "x" +
                                 std::to_string(image.height) + ", " +
                                 std::to_string(outcome->bytesOut) + " bytes");
    }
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
    return RunWithModule(
        options, "decode", run.inputs, jobs, quiet, false, &run.module,
        [&](size_t i, bool alone, BatchOutcome* outcome) { DecodeInput(run, i, alone, outcome); });
}
