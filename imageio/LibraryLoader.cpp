/*
 * Opens a library with dlopen and looks up its entry function, putting the reason for a failure
 * into text.
 */
#include "LibraryLoader.h"

#include "Host.h"

#include <dlfcn.h>

void* FindLibraryEntry(const char* fileName, const char* entry, const char* need, void** handle,
                       std::string* failure) {
    std::string path = HostLibraryPath(fileName);
    *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (*handle == nullptr) {
        // dlerror may return null, so the path stands in for the reason.
        const char* reason = dlerror();
        *failure = std::string(need) + ": " + (reason ? reason : path);
        return nullptr;
    }
    void* symbol = dlsym(*handle, entry);
    // This closes the library, so *handle must not be used after a null return.
    if (symbol == nullptr) RefuseLibrary(*handle, fileName, failure);
    return symbol;
}

void RefuseLibrary(void* handle, const char* fileName, std::string* failure) {
    *failure = HostLibraryPath(fileName) + ": not the " + fileName + " of this jbg2";
    dlclose(handle);
}
