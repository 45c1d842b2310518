// Loading one of the tool's optional libraries (the PNG and TIFF codecs,
// the PDF reader) the first time it is needed: dlopen beside the module,
// then the library's one exported function, which returns its table of
// operations.
#ifndef JBG2_LIBRARY_LOADER_H
#define JBG2_LIBRARY_LOADER_H

#include <cstddef>
#include <string>

// The table that `entry` of fileName returns, checked to start with its own
// size equal to tableSize; null with the reason in *failure, `need` saying
// what needs the library ("PNG and TIFF files need the image library").
// A library that is loaded stays loaded.
const void* LoadLibraryTable(const char* fileName, const char* entry, size_t tableSize,
                             const char* need, std::string* failure);

#endif
