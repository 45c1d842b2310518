#include "PbmFile.h"

#include "ImageMemory.h"
#include "KernelControl.h"
#include "OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Skips white space and comments of a PBM header.
void SkipSpace(const uint8_t* data, size_t size, size_t* pos) {
    while (*pos < size) {
        if (data[*pos] == '#') {
            while (*pos < size && data[*pos] != '\n') ++*pos;
        } else if (data[*pos] == ' ' || data[*pos] == '\t' || data[*pos] == '\n' ||
                   data[*pos] == '\r') {
            ++*pos;
        } else {
            break;
        }
    }
}

bool ReadNumber(const uint8_t* data, size_t size, size_t* pos, uint32_t* value) {
    SkipSpace(data, size, pos);
    uint64_t number = 0;
    size_t start = *pos;
    while (*pos < size && data[*pos] >= '0' && data[*pos] <= '9') {
        number = number * 10 + (data[*pos] - '0');
        if (number > 0xFFFFFFFFu) return false;
        ++*pos;
    }
    *value = (uint32_t)number;
    return *pos > start;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        if (error) *error = path + ": " + ErrnoText(errno);
        return false;
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed && error) *error = path + ": read error";
    return !failed;
}

} // namespace

bool ReadPbmImageAt(const uint8_t* data, size_t size, size_t* position, HostImage* image,
                    std::string* error, uint64_t heldBytes) {
    size_t pos = *position;
    if (pos > size || size - pos < 2 || data[pos] != 'P' ||
        (data[pos + 1] != '1' && data[pos + 1] != '4')) {
        if (error) *error = "not a PBM image (P1 or P4)";
        return false;
    }
    bool plain = data[pos + 1] == '1';
    pos += 2;
    uint32_t width = 0, height = 0;
    if (!ReadNumber(data, size, &pos, &width) || !ReadNumber(data, size, &pos, &height)) {
        if (error) *error = "bad PBM header";
        return false;
    }
    // Every pixel takes at least one character in P1 and one bit in P4, so a
    // header that promises more than the file holds is refused before the
    // image is allocated.
    uint64_t remaining = size - pos;
    uint64_t needed = plain ? (uint64_t)width * height : ((uint64_t)width + 7) / 8 * height + 1;
    if (needed > remaining) {
        if (error) *error = "PBM pixel data ends early";
        return false;
    }
    uint64_t imageBytes = ((uint64_t)width + 7) / 8 * height;
    if (!ImageFitsMemory(KernelGetByteCap(), width, height, imageBytes, heldBytes, error))
        return false;
    if (!image->Reset(width, height)) {
        if (error) *error = "PBM image too large";
        return false;
    }
    if (plain) {
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                SkipSpace(data, size, &pos);
                if (pos >= size || (data[pos] != '0' && data[pos] != '1')) {
                    if (error) *error = "PBM pixel data ends early";
                    return false;
                }
                image->Set(x, y, data[pos++] == '1');
            }
        }
        *position = pos;
        return true;
    }
    ++pos; // the single white space after the height
    if (size < pos || size - pos < image->bits.size()) {
        if (error) *error = "PBM pixel data ends early";
        return false;
    }
    // An image of no row or column has no bits (and no buffer) to fill.
    if (!image->bits.empty()) memcpy(image->bits.data(), data + pos, image->bits.size());
    *position = pos + image->bits.size();
    return true;
}

bool ReadPbmBytes(const uint8_t* data, size_t size, HostImage* image, std::string* error) {
    size_t pos = 0;
    return ReadPbmImageAt(data, size, &pos, image, error);
}

bool ReadPbm(const std::string& path, HostImage* image, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes, error)) return false;
    if (!ReadPbmBytes(bytes.data(), bytes.size(), image, error)) {
        if (error) *error = path + ": " + *error;
        return false;
    }
    return true;
}

std::string PbmHeader(const HostImage& image) {
    return PbmHeader(image.width, image.height);
}

std::string PbmHeader(uint32_t width, uint32_t height) {
    return "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
}

std::vector<uint8_t> EncodePbm(const HostImage& image) {
    std::string header = PbmHeader(image);
    std::vector<uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), image.bits.begin(), image.bits.end());
    return out;
}

bool WritePbm(const std::string& path, const HostImage& image, std::string* error) {
    std::vector<uint8_t> bytes = EncodePbm(image);
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        if (error) *error = path + ": " + ErrnoText(errno);
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = fclose(file) == 0 && ok;
    if (!ok && error) *error = path + ": write error";
    return ok;
}
