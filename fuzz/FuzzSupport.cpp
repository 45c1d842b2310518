#include "FuzzSupport.h"

#include "KernelControl.h"
#include "jbg2/FilterOperations.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

std::string MakeScratchDirectory() {
    const char* bases[] = {"/dev/shm", getenv("TMPDIR"), "/tmp"};
    for (const char* base : bases) {
        if (base == nullptr || access(base, W_OK) != 0) continue;
        std::string pattern = std::string(base) + "/jbg2-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) return pattern;
    }
    fprintf(stderr, "fuzz: cannot make a scratch directory\n");
    abort();
}

struct Scratch {
    std::string path = MakeScratchDirectory();
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

} // namespace

const HostModule& FuzzModule() {
    static const HostModule module{nullptr, fltInfo,         fltGetDimension, fltLoad,
                                   fltSave, fltDescribeFile, fltLoadPage,     fltSaveDocument};
    return module;
}

std::string FuzzScratchFile(const char* name) {
    return TheScratch().path + "/" + name;
}

size_t FuzzScratchEntries() {
    std::error_code ignored;
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(TheScratch().path, ignored);
         it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count;
}

void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "cannot create %s", path.c_str());
    bool ok = size == 0 || fwrite(data, 1, size, file) == size;
    ok = fclose(file) == 0 && ok;
    FUZZ_CHECK(ok, "cannot write %s", path.c_str());
}

void FuzzFail(const char* file, int line, const char* condition, const char* format, ...) {
    fprintf(stderr, "%s:%d: check failed: %s\n  ", file, line, condition);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fprintf(stderr, "\n");
    abort();
}

void FuzzCheckKernelClean(const char* after) {
    FUZZ_CHECK(KernelLiveBlocks() == 0, "%llu kernel blocks live after %s",
               (unsigned long long)KernelLiveBlocks(), after);
    FUZZ_CHECK(KernelOpenFiles() == 0, "%u files open after %s", KernelOpenFiles(), after);
}

void FuzzSetUpKernel() {
    KernelSetByteCap(kFuzzByteCap);
}
