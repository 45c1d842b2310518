/*
 * Works out where an output path really leads, names and sweeps up temporary files, and guards the
 * original standard output. ClassifyOutput builds on ResolveOutput, which follows links one at a
 * time and stops at a path that names a descriptor. TemporaryName and TemporaryNameProcess are a
 * pair: the sweep trusts the process id the second reads back, so a change to the name's form must
 * be made in both. Two pieces of state last for the whole process: the set of swept directories,
 * under a mutex, and the saved standard output, set up once.
 */
#include "OutputTargets.h"
#include "OutputFile.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The digits at text[from, to) as a number, or -1 when they are not all
// digits, there are none, or the number passes INT_MAX.
long Digits(const std::string& text, size_t from, size_t to) {
    // Ten digits at most keep the sum within a 64-bit long; 2147483648 has ten digits and is
    // turned down by the check at the end.
    if (from >= to || to - from > 10) return -1;
    long value = 0;
    for (size_t i = from; i < to; ++i) {
        if (!isdigit((unsigned char)text[i])) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value <= INT_MAX ? value : -1;
}

// The descriptor a path such as /dev/stdout or /proc/self/fd/3 names, or -1.
int NamedDescriptor(const std::string& path) {
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    std::string own = "/proc/" + std::to_string((long)getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      std::string("/proc/thread-self/fd/"), own}) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        // The digits must run to the end of the path, so /dev/fd/3 gives 3 and /dev/fd/3/x gives
        // -1.
        long fd = Digits(path, prefix.size(), path.size());
        return fd >= 0 ? (int)fd : -1;
    }
    return -1;
}

std::mutex gCleanedLock;
std::set<std::string> gCleaned; // directories whose leftovers are gone

std::once_flag gStdoutOnce;
std::atomic<int> gStdout{-1}; // the original standard output once claimed
int gStdoutError = 0;

} // namespace

std::string ErrnoText(int error) {
    char buffer[256];
    // This is the GNU strerror_r, which returns the text and may leave the buffer unused, so the
    // returned pointer is what counts.
    std::string text = strerror_r(error, buffer, sizeof buffer);
    if (!text.empty()) text[0] = (char)tolower((unsigned char)text[0]);
    return text;
}

ResolvedOutput ResolveOutput(const std::string& path) {
    ResolvedOutput result;
    result.path = path;
    // As many links as the system itself follows; past that, opening says so.
    for (int hop = 0; hop < 40; ++hop) {
        // Tested before lstat because /dev/stdout and the entries of /proc/self/fd are links
        // themselves; following them would lose the descriptor.
        result.descriptor = NamedDescriptor(result.path);
        if (result.descriptor >= 0) return result;
        struct stat info;
        // A missing name ends the walk too, so a link to nothing yields the name of the file to be
        // created.
        if (lstat(result.path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return result;
        char link[PATH_MAX];
        ssize_t length = readlink(result.path.c_str(), link, sizeof link - 1);
        if (length <= 0) return result;
        // readlink writes no terminating zero, so the length bounds the text.
        std::string next(link, (size_t)length);
        size_t slash = result.path.rfind('/');
        // A relative link counts from the directory that holds it: out/a linking to b becomes
        // out/b.
        if (next[0] != '/' && slash != std::string::npos)
            next = result.path.substr(0, slash + 1) + next;
        result.path = next;
    }
    return result;
}

OutputTarget ClassifyOutput(const std::string& path) {
    if (path == "-") return OutputTarget::Stream;
    ResolvedOutput resolved = ResolveOutput(path);
    if (resolved.descriptor >= 0) return OutputTarget::Stream;
    struct stat info;
    if (stat(resolved.path.c_str(), &info) != 0) return OutputTarget::Absent;
    if (S_ISDIR(info.st_mode)) return OutputTarget::Directory;
    return S_ISREG(info.st_mode) ? OutputTarget::Regular : OutputTarget::Stream;
}

std::string TemporaryName(const std::string& path, unsigned attempt) {
    // The counter keeps names apart between threads that write to the same target at once.
    static std::atomic<unsigned> counter{0};
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // With 120 bytes of base, even a 20-character process id and two ten-digit numbers give 168
    // bytes, below the usual limit of 255.
    if (base.size() > 120) base.resize(120);
    return dir + "." + base + "." + std::to_string((long)getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + std::to_string(attempt) + ".tmp";
}

long TemporaryNameProcess(const std::string& name) {
    // ".BASE.PID-COUNTER-ATTEMPT.tmp", read from the end: BASE may hold dots
    // and dashes of its own.
    const std::string suffix = ".tmp";
    // For ".a-b.c.123-7-0.tmp" the steps below find attempt 0, then counter 7, then process 123,
    // and leave "a-b.c" as BASE.
    if (name.size() < 2 + suffix.size() || name[0] != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    size_t end = name.size() - suffix.size();
    size_t attemptDash = name.rfind('-', end - 1);
    if (attemptDash == std::string::npos || attemptDash == 0 ||
        Digits(name, attemptDash + 1, end) < 0)
        return 0;
    size_t counterDash = name.rfind('-', attemptDash - 1);
    if (counterDash == std::string::npos || counterDash == 0 ||
        Digits(name, counterDash + 1, attemptDash) < 0)
        return 0;
    size_t pidDot = name.rfind('.', counterDash - 1);
    if (pidDot == std::string::npos || pidDot < 2) return 0; // BASE is not empty
    long pid = Digits(name, pidDot + 1, counterDash);
    return pid > 0 ? pid : 0;
}

void RemoveLeftoverTemporaries(const std::string& dir) {
    std::string folder = dir.empty() ? "." : dir;
    {
        std::lock_guard<std::mutex> lock(gCleanedLock);
        // The directory is entered before the scan, so a second caller returns at once, even while
        // the first is still scanning or when the directory cannot be opened.
        if (!gCleaned.insert(folder).second) return;
    }
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return;
    int dirFd = dirfd(listing);
    while (struct dirent* entry = readdir(listing)) {
        long pid = TemporaryNameProcess(entry->d_name);
        // This process's own files may be in use by another thread.
        if (pid == 0 || pid == (long)getpid()) continue;
        struct stat info;
        if (fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != geteuid())
            continue;
        // Only a process that is gone: a live one (ours or not) keeps its file.
        if (kill((pid_t)pid, 0) == -1 && errno == ESRCH) unlinkat(dirFd, entry->d_name, 0);
    }
    closedir(listing);
}

int ClaimStandardOutput() {
    std::call_once(gStdoutOnce, [] {
        // Text still buffered belongs to the original output; flushed after the dup2 it would end
        // up on standard error.
        fflush(stdout);
        // The lower bound of 3 keeps the copy off the three standard descriptors, even if one of
        // them is closed.
        gStdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (gStdout.load() < 0) {
            gStdoutError = errno;
            return;
        }
        // From here on the program's own lines go to standard error.
        dup2(STDERR_FILENO, STDOUT_FILENO);
    });
    if (gStdout.load() < 0) {
        // The setup runs once, so later callers get the saved cause and not whatever errno holds
        // by then.
        errno = gStdoutError;
        return -1;
    }
    return fcntl(gStdout, F_DUPFD_CLOEXEC, 3);
}

int StandardOutputDescriptor() {
    int fd = gStdout.load();
    // Once claimed, descriptor 1 leads to standard error, so the saved copy has to stand in for
    // it.
    return fd >= 0 ? fd : STDOUT_FILENO;
}
