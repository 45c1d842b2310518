// What the fuzz targets share: the module's operations linked in, a scratch
// directory in memory, the kernel cap the targets run under, and checks that
// end the process (the fuzzer reports that as a finding, the replay driver
// as a failed test).
#ifndef JBG2_FUZZ_SUPPORT_H
#define JBG2_FUZZ_SUPPORT_H

#include "Host.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The kernel's live-byte cap in the targets: pages and regions past it are
// refused at once, which keeps every input within the time limit.
constexpr uint64_t kFuzzByteCap = 2u << 20;

// The module's four operations as the host calls them.
const HostModule& FuzzModule();

// A directory of the process's own under /dev/shm (or $TMPDIR, /tmp), made
// on first use and removed at exit; the path of a file in it.
std::string FuzzScratchFile(const char* name);
// Writes the bytes to the file; ends the process if it cannot.
void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size);
// The number of entries in the scratch directory.
size_t FuzzScratchEntries();

// Ends the process with a message when the condition does not hold.
#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition)) FuzzFail(__FILE__, __LINE__, #condition, __VA_ARGS__);                   \
    } while (0)
[[noreturn]] void FuzzFail(const char* file, int line, const char* condition, const char* format,
                           ...) __attribute__((format(printf, 4, 5)));

// No kernel block live and no file open: checked after every input.
void FuzzCheckKernelClean(const char* after);

// Sets the kernel cap for the targets (once).
void FuzzSetUpKernel();

#endif
