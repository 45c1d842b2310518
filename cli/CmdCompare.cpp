// jbg2 compare: how two bi-level images differ, for seeing what lossy
// settings did to a page.
#include "Cli.h"
#include "InputStreams.h"
#include "OutputNames.h"

#include "ImageCompare.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

void PrintCompareUsage(FILE* out) {
    // The text is a printf format, so a percent sign in it has to be doubled.
    fprintf(out, "Usage: jbg2 compare [OPTIONS] A B\n\n"
                 "Compare two bi-level images pixel by pixel. A and B may be PBM, PNG, TIFF or\n"
                 "JBIG2 files in any mix; grey and colour images are thresholded at 50 %%\n"
                 "first. Prints the number of pixels that differ and the size of the largest\n"
                 "blob of differing pixels that touch, diagonals included. Files of several\n"
                 "pages (TIFF, JBIG2) are compared page by page.\n\n"
                 "Options:\n"
                 "  --diff OUT.png  write a picture of the differences: pixels black in both\n"
                 "                  in grey, black only in A in red, black only in B in blue;\n"
                 "                  for several pages, one picture per page (OUT-1.png, ...,\n"
                 "                  OUT-01.png, ... for ten pages or more)\n"
                 "  -f, --force     replace the picture if it exists (by default an existing\n"
                 "                  file is left alone and the command fails)\n"
                 "  -h, --help      show this help\n\n"
                 "Exit status: 0 when the images are identical, 1 when they differ (in\n"
                 "pixels, size or number of pages), 2 on bad usage, an unreadable input or a\n"
                 "picture that cannot be written.\n");
}

// Prints the comparison of one pair of pages; true when they are identical.
bool ReportPage(const HostImage& a, const HostImage& b, const ImageDifference& difference,
                const std::string& prefix) {
    // Pages of different sizes have no pixel count to report, so this line stands in for both of
    // the others.
    if (!difference.sameSize) {
        printf("%ssizes differ: A is %ux%u, B is %ux%u\n", prefix.c_str(), a.width, a.height,
               b.width, b.height);
        return false;
    }
    // Widened before multiplying: 100000 x 50000 is 5000000000, more than 32 bits hold.
    uint64_t total = (uint64_t)a.width * a.height;
    // Returning here also keeps a page without pixels away from the division by total below.
    if (difference.differing == 0) {
        printf("%sdiffering pixels: 0 of %" PRIu64 "\n%slargest blob:     0 pixels\n",
               prefix.c_str(), total, prefix.c_str());
        return true;
    }
    // The exact count stands beside the percentage because small differences round away: 3 of
    // 1000000 prints as 0.000 %, while 125 of 10000 prints as 1.250 %.
    printf("%sdiffering pixels: %" PRIu64 " of %" PRIu64 " (%.3f %%)\n", prefix.c_str(),
           difference.differing, total, 100.0 * (double)difference.differing / (double)total);
    printf("%slargest blob:     %" PRIu64 " pixel%s, x %u-%u, y %u-%u\n", prefix.c_str(),
           difference.blobPixels, difference.blobPixels == 1 ? "" : "s", difference.blobLeft,
           difference.blobRight, difference.blobTop, difference.blobBottom);
    return false;
}

// An empty diff means that no picture was asked for.
struct CompareArguments {
    std::vector<std::string> inputs;
    std::string diff;
    bool force = false;
};

// The command line: 0 or more to end with that exit status, -1 to go on.
int ParseCompareArguments(int argc, char** argv, CompareArguments* arguments) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // As in the batch commands, a lone "-" is an input, and so is everything after "--".
        if (!optionsEnded && argument[0] == '-' && argument[1] != '\0') {
            if (IsHelp(argument)) {
                PrintCompareUsage(stdout);
                return 0;
            }
            if (strcmp(argument, "--") == 0) {
                optionsEnded = true;
            } else if (strcmp(argument, "-f") == 0 || strcmp(argument, "--force") == 0) {
                // A "--diff" that is the last argument fails the next test for want of a name and
                // ends in the error branch, which words its message for that case. Otherwise the
                // argument after it is taken as the name, whatever it looks like.
                arguments->force = true;
            } else if (strcmp(argument, "--diff") == 0 && i + 1 < argc) {
                arguments->diff = argv[++i];
            } else if (strncmp(argument, "--diff=", 7) == 0) {
                arguments->diff = argument + 7;
            } else {
                PrintError(std::string("compare: ") +
                           (strcmp(argument, "--diff") == 0
                                ? "--diff needs a file name"
                                : "unknown option '" + std::string(argument) + "'") +
                           " (see 'jbg2 compare --help')");
                return 2;
            }
            continue;
        }
        arguments->inputs.push_back(argument);
    }
    // Counted only after the whole scan, so "compare a.png --help" still prints the help and
    // returns 0.
    if (arguments->inputs.size() != 2) {
        PrintError("compare: needs exactly two images (see 'jbg2 compare --help')");
        return 2;
    }
    return -1;
}

// Compares the pages the two inputs have in common, writing a picture of
// each pair's differences with --diff. 0 when all are identical (and the
// page counts agree), 1 when not, 2 when a picture could not be written.
int ComparePages(const std::vector<HostImage>& pagesA, const std::vector<HostImage>& pagesB,
                 const CompareArguments& arguments) {
    const std::string& diff = arguments.diff;
    size_t common = std::min(pagesA.size(), pagesB.size());
    // Labels follow the longer input, picture names the common count. With 3 pages against 1, the
    // report says "page 1: " while PagePath is told of a single page.
    bool several = pagesA.size() > 1 || pagesB.size() > 1;
    // Differing page counts already settle that the result is not "identical", yet the common
    // pages are still compared and reported.
    bool identical = pagesA.size() == pagesB.size();
    if (!identical) {
        printf("page counts differ: A has %zu, B has %zu\n", pagesA.size(), pagesB.size());
    }
    int status = 0;
    for (size_t page = 0; page < common; ++page) {
        const HostImage& a = pagesA[page];
        const HostImage& b = pagesB[page];
        ImageDifference difference = CompareImages(a, b);
        std::string prefix = several ? "page " + std::to_string(page + 1) + ": " : "";
        if (!ReportPage(a, b, difference, prefix)) identical = false;
        // A picture needs both pages to have the same size. A pair without one is skipped and the
        // later pages keep their own numbers.
        if (diff.empty() || !difference.sameSize) continue;
        std::string error;
        if (!WriteDiffPng(PagePath(diff, page, common), a, b,
                          arguments.force ? ExistingFile::Replace : ExistingFile::Keep, &error)) {
            PrintError(error);
            // A picture that fails does not stop the loop: the remaining pages are still reported,
            // and the 2 kept here outranks the answer of identical or different.
            status = 2;
        }
    }
    fflush(stdout);
    if (status != 0) return status;
    return identical ? 0 : 1;
}

} // namespace

int CmdCompare(const GlobalOptions& options, int argc, char** argv) {
    CompareArguments arguments;
    // Help gives 0 and must end the command too, so the test is for 0 or more and only -1 goes on.
    if (int status = ParseCompareArguments(argc, argv, &arguments); status >= 0) return status;
    // Status 1 from the preparation becomes 2, because for this command 1 is the answer "the
    // images differ".
    if (int status = PrepareInputs(arguments.inputs, options.maxMemory))
        return status == 1 ? 2 : status;
    ImageReadResult images[2];
    // Starts unloaded and is shared by both reads, so two JBIG2 inputs load it once. Every way out
    // from here closes it, even if neither input needed it.
    HostModule module; // loaded for JBIG2 inputs only
    for (int k = 0; k < 2; ++k) {
        std::string error;
        if (!ReadInputImages(options, &module, arguments.inputs[k], &images[k], &error)) {
            PrintError(error);
            HostCloseModule(&module);
            return 2;
        }
        PrintWarnings(images[k].warnings);
    }
    // The comparison and the pictures work on the pages in images alone, so the module can go
    // before they start.
    HostCloseModule(&module);
    const std::vector<HostImage>& pagesA = images[0].pages;
    const std::vector<HostImage>& pagesB = images[1].pages;
    size_t common = std::min(pagesA.size(), pagesB.size());
    // Every picture name is checked before the first page is compared, so a refusal ends the
    // command with nothing reported and no picture written.
    if (!arguments.diff.empty()) {
        std::string refusal = StreamTakesOneFile(arguments.diff, common, "compare one page");
        if (!refusal.empty()) {
            PrintError(refusal);
            return 2;
        }
        for (size_t page = 0; page < common; ++page) {
            // The arguments must match those ComparePages gives PagePath, or the names checked
            // here would not be the names written there.
            std::string path = PagePath(arguments.diff, page, common);
            if (std::string refusal = OutputRefusal(path, arguments.force); !refusal.empty()) {
                PrintError(refusal);
                return 2;
            }
        }
    }
    return ComparePages(pagesA, pagesB, arguments);
}
