#include "ImageFiles.h"

#include "ImageCodecs.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = (char)tolower((unsigned char)c);
    return text;
}

} // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = path + ": " + ErrnoText(errno);
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        if (error) *error = path + ": " + ErrnoText(S_ISDIR(info.st_mode) ? EISDIR : errno);
        close(fd);
        return false;
    }
    // A regular file's size is known: one allocation instead of a vector that
    // doubles, which leaves the freed halves in the process.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        try {
            bytes->reserve((size_t)info.st_size);
        } catch (const std::exception&) {
            // Too large to hold at once: reading on finds out and says so.
        }
    }
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = path + ": " + ErrnoText(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        try {
            bytes->insert(bytes->end(), buffer, buffer + n);
        } catch (const std::bad_alloc&) {
            if (error) *error = path + ": too large to read into memory";
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

namespace {

// Every image of a PBM file, or false with a message naming it.
bool ReadPbmImages(const uint8_t* data, size_t size, const std::string& name,
                   ImageReadResult* result, std::string* error) {
    std::string why;
    if (ReadPbmImages(data, size, &result->pages, &why)) return true;
    if (error) *error = name + ": " + why;
    return false;
}

} // namespace

const char* ImageFormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Pbm:
        return "pbm";
    case ImageFormat::Png:
        return "png";
    case ImageFormat::Tiff:
        return "tiff";
    case ImageFormat::Unknown:
        break;
    }
    return "unknown";
}

ImageFormat ImageFormatFromName(const std::string& name) {
    std::string lower = Lower(name);
    if (lower == "pbm") return ImageFormat::Pbm;
    if (lower == "png") return ImageFormat::Png;
    if (lower == "tif" || lower == "tiff") return ImageFormat::Tiff;
    return ImageFormat::Unknown;
}

ImageFormat ImageFormatFromPath(const std::string& path) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return ImageFormat::Unknown;
    return ImageFormatFromName(path.substr(dot + 1));
}

ImageFormat ImageFormatFromContent(const uint8_t* data, size_t size) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 8 && memcmp(data, kPng, 8) == 0) return ImageFormat::Png;
    // Classic TIFF (42) and BigTIFF (43), in either byte order.
    if (size >= 4 &&
        ((data[0] == 'I' && data[1] == 'I' && data[3] == 0 && (data[2] == 42 || data[2] == 43)) ||
         (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43))))
        return ImageFormat::Tiff;
    if (size >= 2 && data[0] == 'P' && (data[1] == '1' || data[1] == '4')) return ImageFormat::Pbm;
    return ImageFormat::Unknown;
}

bool ReadImageBytes(const uint8_t* data, size_t size, const std::string& name, ImageFormat format,
                    ImageReadResult* result, std::string* error) {
    *result = ImageReadResult();
    if (format == ImageFormat::Unknown) format = ImageFormatFromContent(data, size);
    bool ok = false;
    switch (format) {
    case ImageFormat::Pbm:
        ok = ReadPbmImages(data, size, name, result, error);
        break;
    case ImageFormat::Png:
        ok = ReadPngImage(data, size, name, result, error);
        break;
    case ImageFormat::Tiff:
        ok = ReadTiffImages(data, size, name, result, error);
        break;
    case ImageFormat::Unknown:
        if (error) {
            *error = name + (size == 0 ? ": empty file" : ": not a PBM, PNG or TIFF image");
        }
        break;
    }
    if (!ok) *result = ImageReadResult();
    return ok;
}

// The format of a regular file from its first bytes; Unknown when it cannot
// be read or is not a regular file (a pipe's bytes cannot be read twice).
static ImageFormat FormatOfFile(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ImageFormat::Unknown;
    uint8_t head[8];
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return ImageFormat::Unknown;
    size_t got = fread(head, 1, sizeof head, file);
    fclose(file);
    return ImageFormatFromContent(head, got);
}

bool ReadImageFile(const std::string& path, ImageFormat format, ImageReadResult* result,
                   std::string* error) {
    std::vector<uint8_t> bytes;
    *result = ImageReadResult();
    // A PBM file is read straight into its images: no copy of the file.
    if ((format == ImageFormat::Unknown ? FormatOfFile(path) : format) == ImageFormat::Pbm) {
        std::string why;
        int read = ReadPbmFileImages(path, &result->pages, &why);
        if (read == 1) return true;
        if (read == 0) {
            *result = ImageReadResult();
            if (error) *error = path + ": " + why;
            return false;
        }
        // Not a regular file, or not to be opened: read whole below, which
        // says why it cannot be opened.
        result->pages.clear();
    }
    if (!ReadWholeFile(path, &bytes, error)) return false;
    return ReadImageBytes(bytes.data(), bytes.size(), path, format, result, error);
}

// The format to write `pages` to `path` in (ImageFormat::Unknown: taken
// from the name); false with a message when there is none or nothing to write.
static bool FormatToWrite(const std::string& path, const std::vector<HostImage>& pages,
                          ImageFormat* format, std::string* error) {
    if (*format == ImageFormat::Unknown) *format = ImageFormatFromPath(path);
    if (*format == ImageFormat::Unknown) {
        if (error) {
            *error = path + ": cannot tell the image format from the name "
                            "(use .pbm, .png, .tif or .tiff)";
        }
        return false;
    }
    if (pages.empty()) {
        if (error) *error = path + ": no image to write";
        return false;
    }
    return true;
}

bool WriteImageTo(OutputFile* file, ImageFormat format, const std::vector<HostImage>& pages,
                  std::string* error) {
    const std::string& path = file->path();
    if (!FormatToWrite(path, pages, &format, error)) return false;
    if (pages.size() > 1 && format != ImageFormat::Tiff) {
        if (error) {
            *error = path + ": " + std::to_string(pages.size()) + " images, but a " +
                     ImageFormatName(format) + " file holds one (use TIFF for several)";
        }
        return false;
    }
    switch (format) {
    case ImageFormat::Pbm: {
        // The header, then the rows straight from the image: no copy of it.
        const HostImage& page = pages[0];
        std::string header = PbmHeader(page);
        return file->Write(header.data(), header.size(), error) &&
               file->Write(page.bits.data(), page.bits.size(), error);
    }
    case ImageFormat::Png:
        return WritePngImage(file, pages[0], error);
    case ImageFormat::Tiff:
        return WriteTiffImages(file, pages, error);
    case ImageFormat::Unknown:
        break;
    }
    return false;
}

bool WriteImageFile(const std::string& path, ImageFormat format,
                    const std::vector<HostImage>& pages, ExistingFile existing,
                    std::string* error) {
    if (!FormatToWrite(path, pages, &format, error)) return false;
    OutputFile file;
    return file.Open(path, existing, error) && WriteImageTo(&file, format, pages, error) &&
           file.Commit(error);
}
