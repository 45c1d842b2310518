// jbg2 info: what fltInfo reads from a JBIG2 file and the pages the module
// lists in it, and the JBIG2 images of a PDF file.
#include "Cli.h"
#include "InputStreams.h"
#include "Jbig2Input.h"
#include "PdfInput.h"
#include "jbg2/FilterResults.h"

#include <cstdio>
#include <cstring>

namespace {

void PrintInfoUsage(FILE* out) {
    fprintf(out, "Usage: jbg2 info [--embedded | --globals GLOBALS.jb2] [--] FILE...\n\n"
                 "Show the width, height, resolution, bits per pixel, image size and format\n"
                 "of each JBIG2 file, as the filter module reads them from the file header\n"
                 "and the first page information, then the file's organisation, its page\n"
                 "count (and the one its header declares) and each page: its number, size,\n"
                 "resolution, whether it is striped (a height of 'unknown' until its last\n"
                 "stripe) and the coding features it uses.\n\n"
                 "For a PDF file (recognised by its content, %%PDF- at the start), list its\n"
                 "JBIG2 images (image XObjects whose filters end in /JBIG2Decode, drawn by\n"
                 "the pages or by forms they draw), each once, with the first page that\n"
                 "draws it: page, object number, width x height from the image dictionary\n"
                 "and the /JBIG2Globals object the image uses, if any.\n\n"
                 "Options:\n"
                 "  --embedded          the files are embedded streams (no file header)\n"
                 "  --globals FILE      the files are embedded streams whose global segments\n"
                 "                      are in FILE\n\n"
                 "Exit status: 0 when every file could be read, 1 otherwise, 2 for a usage\n"
                 "error.\n");
}

const char* OrganisationName(uint32_t organisation) {
    switch (organisation) {
    case JBG2_ORGANISATION_SEQUENTIAL:
        return "sequential";
    case JBG2_ORGANISATION_RANDOM_ACCESS:
        return "random-access";
    case JBG2_ORGANISATION_EMBEDDED:
        return "embedded stream";
    default:
        return "unknown";
    }
}

std::string Count(uint32_t value) {
    return value == 0xFFFFFFFFu ? std::string("unknown") : std::to_string(value);
}

void PrintFileInfo(const HostFileInfo& info) {
    printf("width:          %u\n"
           "height:         %u\n"
           "x resolution:   %u\n"
           "y resolution:   %u\n"
           "bits per pixel: %u\n"
           "image size:     %u bytes\n"
           "format:         %s\n",
           info.width, info.height, info.xResolution, info.yResolution, info.bitsPerPixel,
           info.imageSize, info.formatName.c_str());
}

void PrintPages(const HostFileDescription& description) {
    printf("organisation:   %s\n"
           "pages:          %zu (declared: %s)\n",
           OrganisationName(description.organisation), description.pages.size(),
           Count(description.declaredPageCount).c_str());
    for (const PageDescription& page : description.pages) {
        std::string label = "page " + std::to_string(page.pageNumber) + ":";
        printf("%-15s %u x %s, resolution %u x %u, %s, features: %s\n", label.c_str(), page.width,
               Count(page.height).c_str(), page.xResolution, page.yResolution,
               (page.flags & JBG2_PAGE_STRIPED) ? "striped" : "not striped",
               HostFeatureNames(page.features).c_str());
    }
}

// One line per JBIG2 image of the PDF; false when it cannot be read.
bool PrintPdfImages(const GlobalOptions& options, const std::string& path) {
    PdfFile pdf;
    std::string error;
    if (!pdf.Open(path, nullptr, 0, options.maxMemory, &error)) {
        PrintError(error.rfind(path, 0) == 0 ? error : path + ": " + error);
        return false;
    }
    const std::vector<PdfImage>& images = pdf.images();
    if (images.empty()) {
        printf("JBIG2 images:   none\n");
        return true;
    }
    printf("JBIG2 images:   %zu\n", images.size());
    for (const PdfImage& image : images) {
        std::string globals = "no globals";
        if (image.hasGlobals) globals = "globals object " + std::to_string(image.globalsObject);
        std::string label = "page " + std::to_string(image.page) + ":";
        printf("%-15s object %d, %lldx%lld, %s\n", label.c_str(), image.objectNumber,
               (long long)image.width, (long long)image.height, globals.c_str());
    }
    return true;
}

} // namespace

int CmdInfo(const GlobalOptions& options, int argc, char** argv) {
    HostPageSource source;
    std::vector<std::string> files;
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        Argument argument = SplitArgument(argv[i]);
        if (operandsOnly || strcmp(argv[i], "-") == 0) {
            files.push_back(argv[i]);
        } else if (strcmp(argv[i], "--") == 0) {
            operandsOnly = true;
        } else if (IsHelp(argv[i])) {
            PrintInfoUsage(stdout);
            return 0;
        } else if (argument.name == "--embedded") {
            source.flags |= JBG2_EMBEDDED_STREAM;
        } else if (argument.name == "--globals") {
            if (!TakeValue(argument, argc, argv, &i, "info", &source.globalsPath)) return 2;
            source.flags |= JBG2_EMBEDDED_STREAM;
        } else if (argv[i][0] == '-') {
            PrintError(std::string("info: unknown option '") + argv[i] +
                       "' (see 'jbg2 info --help')");
            return 2;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        PrintInfoUsage(stderr);
        return 2;
    }
    if (int status = PrepareInputs(files, options.maxMemory)) return status;
    HostModule module;
    if (!OpenModule(options, &module)) return 1;
    int status = 0;
    for (const std::string& name : files) {
        // Opened by the memory file a pipe or standard input was read
        // into; named as given.
        const std::string file = InputPath(name);
        if (LooksLikePdf(file)) {
            if (files.size() > 1) printf("%s:\n", name.c_str());
            if (!PrintPdfImages(options, file)) status = 1;
            continue;
        }
        HostFileInfo info;
        // Segments without a file header are listed as the embedded stream
        // they are; fltInfo reads files with a file header only.
        HostPageSource fileSource = source;
        if (fileSource.flags == 0 && !LooksLikeJbig2(file) && LooksLikeHeaderlessStream(file))
            fileSource.flags = JBG2_EMBEDDED_STREAM;
        int32_t result = fileSource.flags ? FR_UNSUPPORTED : HostInfo(module, file, &info);
        fileSource.path = file;
        Jbig2Input input;
        std::string reason;
        int32_t listed = OpenJbig2Input(module, fileSource, &input, &reason);
        bool pages = listed == FR_SUCCESS && input.pageOperations;
        if (result != FR_SUCCESS && !pages) {
            // The listing's reason; fltInfo's with a module that has no
            // page operations (the listing then succeeds with no pages).
            if (listed == FR_SUCCESS) reason = DescribeResult(result);
            PrintError(name + ": " + reason);
            status = 1;
            continue;
        }
        if (files.size() > 1) printf("%s:\n", name.c_str());
        if (result == FR_SUCCESS) PrintFileInfo(info);
        if (pages) {
            PrintPages(input.description);
        } else if (listed != FR_SUCCESS) {
            PrintError(name + ": " + reason);
            status = 1;
        }
    }
    HostCloseModule(&module);
    return status;
}
