#include "OutputNames.h"

#include "Cli.h"
#include "InputStreams.h"
#include "OutputFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>

std::string PagePath(const std::string& path, size_t page, size_t pages) {
    if (pages <= 1) return path;
    std::string number = std::to_string(page + 1);
    size_t width = std::to_string(pages).size();
    if (number.size() < width) number.insert(0, width - number.size(), '0');
    size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // No extension, or a name that only starts with a dot (".out").
    if (dot == std::string::npos || dot <= nameStart) return path + "-" + number;
    return path.substr(0, dot) + "-" + number + path.substr(dot);
}

namespace {

std::string StemOf(const std::string& input) {
    size_t slash = input.rfind('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

} // namespace

std::string OutDirPath(const std::string& dir, const std::string& input,
                       const std::string& extension) {
    std::string base = dir;
    if (base.empty() || base.back() != '/') base += '/';
    return base + StemOf(input) + extension;
}

std::string FormatNameMismatch(const std::string& path, const std::string& written) {
    static const struct {
        const char* extension;
        const char* format;
    } kNames[] = {{"jb2", "JBIG2"}, {"jbig2", "JBIG2"}, {"jbg2", "JBIG2"}, {"pdf", "PDF"},
                  {"pbm", "PBM"},   {"png", "PNG"},     {"tif", "TIFF"},   {"tiff", "TIFF"}};
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = (char)tolower((unsigned char)c);
    for (const auto& name : kNames) {
        if (extension != name.extension || written == name.format) continue;
        return path + ": the name says " + name.format + ", but " + written + " is written";
    }
    return "";
}

int CheckOutDirRun(const std::vector<std::string>& inputs, const std::string& dir) {
    if (!OutDirNamesDistinct(inputs)) return 2;
    if (IsDirectory(dir)) return 0;
    // A folder that is not there yet is made (its parent must exist), as
    // the outputs are to go somewhere new.
    struct stat info;
    if (lstat(dir.c_str(), &info) != 0 && errno == ENOENT) {
        if (mkdir(dir.c_str(), 0777) == 0 || (errno == EEXIST && IsDirectory(dir))) return 0;
        PrintError(dir + ": cannot make the output directory: " + strerror(errno));
        return 1;
    }
    PrintError(dir + ": not a directory");
    return 1;
}

bool OutDirNamesDistinct(const std::vector<std::string>& inputs) {
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < inputs.size(); ++i) {
        auto [at, fresh] = seen.emplace(StemOf(inputs[i]), i);
        if (fresh) continue;
        PrintError(inputs[at->second] + " and " + inputs[i] +
                   " would be written to the same file name in the output directory");
        return false;
    }
    return true;
}

bool PathExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ExistsMessage(const std::string& path) {
    return path + ": already exists (use -f or --force to replace it)";
}

std::string OutputRefusal(const std::string& path, bool force) {
    OutputTarget target = ClassifyOutput(path);
    if (target == OutputTarget::Directory) return path + ": is a directory";
    std::string input = InputSameAs(path);
    if (!input.empty())
        return path + ": is also the input " + (input == "-" ? "(standard input)" : input);
    if (target == OutputTarget::Regular && !force) return ExistsMessage(path);
    return "";
}

std::string StreamTakesOneFile(const std::string& base, size_t files, const std::string& hint) {
    if (files <= 1 || ClassifyOutput(base) != OutputTarget::Stream) return "";
    return base + ": " + std::to_string(files) + " files to write, but a stream takes one (" +
           hint + ")";
}

uint64_t FileSizeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (uint64_t)info.st_size : 0;
}
