// Loading one of the tool's optional libraries (the PNG and TIFF codecs,
// the PDF reader) the first time it is needed: dlopen beside the module,
// then the library's one exported function, which returns its table of
// operations.
#ifndef JBG2_LIBRARY_LOADER_H
#define JBG2_LIBRARY_LOADER_H

#include <cstddef>
#include <mutex>
#include <string>

// The library's exported function `entry`, with the library's handle; null
// with the reason in *failure, `need` saying what needs the library ("PNG
// and TIFF files need the image library").
void* FindLibraryEntry(const char* fileName, const char* entry, const char* need, void** handle,
                       std::string* failure);
// Unloads a library whose table is not of this program's shape.
void RefuseLibrary(void* handle, const char* fileName, std::string* failure);

// The table that `entry` of fileName returns, checked to start with its own
// size equal to sizeof(Table); null with the reason in *failure. A library
// that is loaded stays loaded.
template <typename Table>
const Table* LoadLibraryTable(const char* fileName, const char* entry, const char* need,
                              std::string* failure) {
    typedef const Table* (*EntryFn)();
    void* handle = nullptr;
    void* symbol = FindLibraryEntry(fileName, entry, need, &handle, failure);
    if (symbol == nullptr) return nullptr;
    const Table* table = reinterpret_cast<EntryFn>(symbol)();
    if (table == nullptr || table->size != sizeof(Table)) {
        RefuseLibrary(handle, fileName, failure);
        return nullptr;
    }
    return table;
}

// The table of the library, loaded on the first call (one library per
// Table type); null with the reason in *error (when not null) if it cannot
// be loaded, on this call and every later one.
template <typename Table>
const Table* LibraryTableOnce(const char* fileName, const char* entry, const char* need,
                              std::string* error) {
    static const Table* table = nullptr;
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [&] { table = LoadLibraryTable<Table>(fileName, entry, need, &failure); });
    if (table == nullptr && error) *error = failure;
    return table;
}

#endif
