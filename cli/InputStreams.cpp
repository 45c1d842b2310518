#include "InputStreams.h"

#include "Cli.h"
#include "OutputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Identity {
    dev_t device;
    ino_t inode;
    std::string input;
};

// Filled by PrepareInputs before the workers start; only read afterwards.
std::map<std::string, std::string> gReadInto; // input: its memory file's name
std::vector<Identity> gIdentities;

// Copies everything `from` gives into a new memory file; its name, or ""
// with the problem in `error`.
std::string ReadOnce(int from, const std::string& input, uint64_t maxBytes, std::string* error) {
    int spool = memfd_create("jbg2-input", MFD_CLOEXEC);
    if (spool < 0) {
        *error = input + ": cannot hold the input in memory: " + ErrnoText(errno);
        return "";
    }
    char buffer[65536];
    uint64_t total = 0;
    for (;;) {
        ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = input + ": " + ErrnoText(errno);
            break;
        }
        if (got == 0) return "/proc/self/fd/" + std::to_string(spool);
        total += (uint64_t)got;
        if (maxBytes != 0 && total > maxBytes) {
            *error = input + ": more than " + std::to_string(maxBytes) +
                     " bytes (the --max-memory limit) to read from a stream";
            break;
        }
        for (ssize_t put = 0; put < got;) {
            ssize_t n = write(spool, buffer + put, (size_t)(got - put));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                *error = input + ": cannot hold the input in memory: " + ErrnoText(errno);
                close(spool);
                return "";
            }
            put += n;
        }
    }
    close(spool);
    return "";
}

} // namespace

int PrepareInputs(const std::vector<std::string>& inputs, uint64_t maxBytes) {
    size_t standardInputs = 0;
    for (const std::string& input : inputs) standardInputs += input == "-";
    if (standardInputs > 1) {
        PrintError("standard input ('-') can be read only once");
        return 2;
    }
    for (const std::string& input : inputs) {
        struct stat info;
        bool isStdin = input == "-";
        if ((isStdin ? fstat(STDIN_FILENO, &info) : stat(input.c_str(), &info)) != 0) continue;
        gIdentities.push_back({info.st_dev, info.st_ino, input});
        if (!isStdin && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) continue;
        if (gReadInto.count(input) != 0) continue;
        int fd = isStdin ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue; // said when the input is read
        std::string error;
        std::string name = ReadOnce(fd, isStdin ? "standard input" : input, maxBytes, &error);
        if (!isStdin) close(fd);
        if (name.empty()) {
            PrintError(error);
            return 1;
        }
        gReadInto[input] = name;
    }
    return 0;
}

std::string InputPath(const std::string& input) {
    auto at = gReadInto.find(input);
    return at == gReadInto.end() ? input : at->second;
}

std::string InInputTerms(const std::string& input, std::string message) {
    std::string path = InputPath(input);
    if (path != input && message.compare(0, path.size(), path) == 0)
        message.replace(0, path.size(), input);
    return message;
}

std::string InputSameAs(const std::string& output) {
    struct stat info;
    bool found = output == "-" ? fstat(StandardOutputDescriptor(), &info) == 0
                               : stat(output.c_str(), &info) == 0;
    if (!found) return "";
    for (const Identity& identity : gIdentities) {
        if (identity.device == info.st_dev && identity.inode == info.st_ino) return identity.input;
    }
    return "";
}
