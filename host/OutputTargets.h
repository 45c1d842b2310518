// What OutputFile needs to know about a target path before it writes: where
// its links lead, whether it names a descriptor of this process, and the
// temporary names it gives files beside their targets.
#ifndef JBG2_OUTPUT_TARGETS_H
#define JBG2_OUTPUT_TARGETS_H

#include <string>

struct ResolvedOutput {
    std::string path;    // the path with its symbolic links followed
    int descriptor = -1; // >= 0: the path names this descriptor of the process
};
// Follows the symbolic links of `path` (the links themselves, not those of
// its directories); stops at a path that names a descriptor (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N), which the caller writes through.
ResolvedOutput ResolveOutput(const std::string& path);

// "dir/.name.12345-7-0.tmp" beside "dir/name"; the name part is shortened
// so the temporary name stays within the file system's limit.
std::string TemporaryName(const std::string& path, unsigned attempt);
// The process id in a name TemporaryName gives, or 0 for any other name.
long TemporaryNameProcess(const std::string& name);

#endif
