#include "LibraryLoader.h"

#include "Host.h"

#include <cstring>
#include <dlfcn.h>

const void* LoadLibraryTable(const char* fileName, const char* entry, size_t tableSize,
                             const char* need, std::string* failure) {
    std::string path = HostLibraryPath(fileName);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *failure = std::string(need) + ": " + (reason ? reason : path);
        return nullptr;
    }
    typedef const void* (*EntryFn)();
    auto function = reinterpret_cast<EntryFn>(dlsym(handle, entry));
    const void* table = function ? function() : nullptr;
    size_t size = 0;
    if (table != nullptr) memcpy(&size, table, sizeof size);
    if (table == nullptr || size != tableSize) {
        *failure = path + ": not the " + fileName + " of this jbg2";
        dlclose(handle);
        return nullptr;
    }
    return table;
}
