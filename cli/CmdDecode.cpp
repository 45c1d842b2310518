// jbg2 decode: decodes the page of a JBIG2 file into a binary PBM.
#include "Cli.h"
#include "HostLoad.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void PrintDecodeUsage(FILE* out) {
    fprintf(out, "Usage: jbg2 decode [--tolerant] IN.jb2 OUT.pbm\n\n"
                 "Decode the page of a JBIG2 file and write it as a binary PBM (P4, 1 = black).\n"
                 "Regions the filter module does not decode (MMR, Huffman, refinement,\n"
                 "halftone) are passed over.\n\n"
                 "Options:\n"
                 "  --tolerant  skip text region symbols whose number is out of range\n"
                 "              instead of failing\n"
                 "  -h, --help  show this help\n\n"
                 "The memory the decoder may use is set by 'jbg2 --max-memory SIZE decode ...'.\n\n"
                 "Exit status: 0 on success, 1 when the file cannot be decoded or the output\n"
                 "cannot be written (no output file is left behind), 2 for a usage error.\n");
}

// Writes the bytes to a new file beside the target and renames it over the
// target only once everything is written, so a failure never leaves a
// partial file or destroys an existing one.
bool WriteReplacing(const std::string& target, const std::vector<uint8_t>& bytes,
                    std::string* error) {
    std::string pattern = target + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = target + ": cannot create the output file: " + strerror(errno);
        return false;
    }
    // mkstemp makes the file private; the output gets the usual permissions.
    mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += (size_t)n;
    }
    if (!ok) *error = target + ": cannot write the output file: " + strerror(errno);
    if (close(fd) != 0 && ok) {
        ok = false;
        *error = target + ": cannot write the output file: " + strerror(errno);
    }
    if (ok && rename(name.data(), target.c_str()) != 0) {
        ok = false;
        *error = target + ": cannot create the output file: " + strerror(errno);
    }
    if (!ok) unlink(name.data());
    return ok;
}

} // namespace

int CmdDecode(const GlobalOptions& options, int argc, char** argv) {
    HostLoadOptions loadOptions;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            PrintDecodeUsage(stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--tolerant") == 0) {
            loadOptions.tolerant = true;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            PrintError(std::string("decode: unknown option '") + argv[i] +
                       "' (see 'jbg2 decode --help')");
            return 2;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) {
        PrintDecodeUsage(stderr);
        return 2;
    }
    HostModule module;
    if (!OpenModule(options, &module)) return 1;
    HostImage image;
    int32_t result = HostLoad(module, files[0], loadOptions, &image);
    HostCloseModule(&module);
    if (result != 1) {
        PrintError(files[0] + ": " + DescribeResult(result));
        return 1;
    }
    std::string error;
    if (!WriteReplacing(files[1], EncodePbm(image), &error)) {
        PrintError(error);
        return 1;
    }
    return 0;
}
