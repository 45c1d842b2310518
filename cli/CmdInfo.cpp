// jbg2 info: what fltInfo reads from a JBIG2 file, and the JBIG2 images of
// a PDF file.
#include "Cli.h"
#include "PdfInput.h"

#include <cstdio>

static void PrintInfoUsage(FILE* out) {
    fprintf(out, "Usage: jbg2 info FILE...\n\n"
                 "Show the width, height, resolution, bits per pixel, image size and format\n"
                 "of each JBIG2 file, as the filter module reads them from the file header\n"
                 "and the page information. The module reads sequential files of one page.\n\n"
                 "For a PDF file (recognised by its content, %%PDF- at the start), list its\n"
                 "JBIG2 images (image XObjects whose filters end in /JBIG2Decode, drawn by\n"
                 "the pages or by forms they draw), each once, with the first page that\n"
                 "draws it: page, object number, width x height from the image dictionary\n"
                 "and the /JBIG2Globals object the image uses, if any.\n\n"
                 "Exit status: 0 when every file could be read, 1 otherwise.\n");
}

// One line per JBIG2 image of the PDF; false when it cannot be read.
static bool PrintPdfImages(const GlobalOptions& options, const std::string& path) {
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

int CmdInfo(const GlobalOptions& options, int argc, char** argv) {
    if (argc < 2) {
        PrintInfoUsage(stderr);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintInfoUsage(stdout);
            return 0;
        }
    }
    HostModule module;
    if (!OpenModule(options, &module)) return 1;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (LooksLikePdf(std::string(argv[i]))) {
            if (argc > 2) printf("%s:\n", argv[i]);
            if (!PrintPdfImages(options, argv[i])) status = 1;
            continue;
        }
        HostFileInfo info;
        int32_t result = HostInfo(module, argv[i], &info);
        if (result != 1) {
            PrintError(std::string(argv[i]) + ": " + DescribeResult(result));
            status = 1;
            continue;
        }
        if (argc > 2) printf("%s:\n", argv[i]);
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
    HostCloseModule(&module);
    return status;
}
