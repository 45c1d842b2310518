// The names of the files the commands write, and the checks on them.
#ifndef JBG2_OUTPUT_NAMES_H
#define JBG2_OUTPUT_NAMES_H

#include <cstdint>
#include <string>
#include <vector>

// "out.jb2" for one page; "out-1.jb2" ... "out-3.jb2" for three, the number
// padded with zeros to the width of the page count ("out-01.jb2" for ten
// or more), so that the files sort in page order.
std::string PagePath(const std::string& path, size_t page, size_t pages);
// DIR/<name of the input without its directory and extension><extension>.
std::string OutDirPath(const std::string& dir, const std::string& input,
                       const std::string& extension);
// Prints a problem and returns false when two inputs would give the same
// output name in DIR (a/x.png and b/x.tif).
bool OutDirNamesDistinct(const std::vector<std::string>& inputs);
// "out.png: the name says PNG, but JBIG2 is written" when the output's
// extension names a format other than `written` ("JBIG2", "PDF", "PBM",
// "PNG", "TIFF"); empty for a matching or unknown extension.
std::string FormatNameMismatch(const std::string& path, const std::string& written);
// Checks the inputs of a run with --out-dir DIR: 0 to go on, else the exit
// status after the problem is printed.
int CheckOutDirRun(const std::vector<std::string>& inputs, const std::string& dir);
// True when something exists at path.
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// "OUT: already exists (use -f or --force to replace it)".
std::string ExistsMessage(const std::string& path);
// Why `path` may not be written, or "" when it may: a directory, an
// existing file without force, a file that is also an input. Devices,
// FIFOs and standard output ("-") are written through without force.
std::string OutputRefusal(const std::string& path, bool force);
// The problem of writing `files` outputs named from `base` when base is a
// stream (standard output, a device, a FIFO), which takes one file: ""
// when there is none. `hint` says what to do instead.
std::string StreamTakesOneFile(const std::string& base, size_t files, const std::string& hint);
uint64_t FileSizeOf(const std::string& path);

#endif
