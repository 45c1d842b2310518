#include "PbmFile.h"

#include "ImageFiles.h"
#include "ImageMemory.h"
#include "KernelControl.h"
#include "OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bytes of a PBM file as its parser takes them: from memory, or from a
// file of known size read through a buffer, the pixel rows of a P4 image
// straight into the image.
class PbmInput {
  public:
    PbmInput(const uint8_t* data, size_t size, size_t pos)
        : cur_(data + pos), end_(data + size), start_(data), size_(size) {}
    PbmInput(int fd, uint64_t size) : fd_(fd), size_(size), buffer_(kBufferBytes) {
        cur_ = end_ = start_ = buffer_.data();
    }

    // The next byte, or -1 at the end of the data (or on a read error).
    int Peek() {
        if (cur_ < end_ || Refill()) return *cur_;
        return -1;
    }
    void Skip() { ++cur_; } // after a Peek that gave a byte
    // Bytes from the file's start to the next one.
    uint64_t Position() const { return before_ + (uint64_t)(cur_ - start_); }
    // Bytes the data holds after the next one, by its size.
    uint64_t Remaining() const { return size_ > Position() ? size_ - Position() : 0; }
    // The next `count` bytes into out; false when the data ends first.
    bool Take(uint8_t* out, size_t count) {
        size_t buffered = (size_t)(end_ - cur_) < count ? (size_t)(end_ - cur_) : count;
        if (buffered != 0) memcpy(out, cur_, buffered);
        cur_ += buffered;
        out += buffered;
        count -= buffered;
        while (count > 0) {
            if (fd_ < 0) return false;
            ssize_t got = read(fd_, out, count);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got < 0) readErrno_ = errno;
                return false;
            }
            before_ += (uint64_t)got;
            out += got;
            count -= (size_t)got;
        }
        return true;
    }
    // The errno of a read that failed, 0 when none did.
    int readErrno() const { return readErrno_; }

  private:
    static constexpr size_t kBufferBytes = 1 << 16;

    bool Refill() {
        if (fd_ < 0 || readErrno_ != 0) return false;
        before_ += (uint64_t)(end_ - start_);
        cur_ = end_ = start_;
        for (;;) {
            ssize_t got = read(fd_, buffer_.data(), buffer_.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) readErrno_ = errno;
            if (got <= 0) return false;
            end_ = start_ + got;
            return true;
        }
    }

    int fd_ = -1;
    const uint8_t* cur_ = nullptr;
    const uint8_t* end_ = nullptr;
    const uint8_t* start_ = nullptr; // where the buffer (or the data) starts
    uint64_t before_ = 0;            // file bytes before the buffer
    uint64_t size_ = 0;
    int readErrno_ = 0;
    std::vector<uint8_t> buffer_;
};

bool IsHeaderSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Skips white space and comments of a PBM header.
void SkipSpace(PbmInput* in) {
    for (int c = in->Peek(); c >= 0; c = in->Peek()) {
        if (c == '#') {
            while ((c = in->Peek()) >= 0 && c != '\n') in->Skip();
        } else if (IsHeaderSpace(c)) {
            in->Skip();
        } else {
            break;
        }
    }
}

// Skips white space and comments between the images of a PBM file.
void SkipGap(PbmInput* in) {
    for (int c = in->Peek(); c >= 0; c = in->Peek()) {
        if (c == '#') {
            while ((c = in->Peek()) >= 0 && c != '\n') in->Skip();
        } else if (IsHeaderSpace(c) || c == '\v' || c == '\f') {
            in->Skip();
        } else {
            break;
        }
    }
}

bool ReadNumber(PbmInput* in, uint32_t* value) {
    SkipSpace(in);
    uint64_t number = 0;
    bool any = false;
    for (int c = in->Peek(); c >= '0' && c <= '9'; c = in->Peek()) {
        number = number * 10 + (uint64_t)(c - '0');
        if (number > 0xFFFFFFFFu) return false;
        in->Skip();
        any = true;
    }
    *value = (uint32_t)number;
    return any;
}

bool EndsEarly(const PbmInput& in, std::string* error) {
    if (error)
        *error = in.readErrno() != 0 ? ErrnoText(in.readErrno()) : "PBM pixel data ends early";
    return false;
}

bool ReadImage(PbmInput* in, HostImage* image, std::string* error, uint64_t heldBytes) {
    int magic = in->Peek();
    if (magic == 'P') in->Skip();
    int kind = magic == 'P' ? in->Peek() : -1;
    if (kind != '1' && kind != '4') {
        if (error)
            *error = in->readErrno() ? ErrnoText(in->readErrno()) : "not a PBM image (P1 or P4)";
        return false;
    }
    in->Skip();
    bool plain = kind == '1';
    uint32_t width = 0, height = 0;
    if (!ReadNumber(in, &width) || !ReadNumber(in, &height)) {
        if (error) *error = in->readErrno() ? ErrnoText(in->readErrno()) : "bad PBM header";
        return false;
    }
    // Every pixel takes at least one character in P1 and one bit in P4, so a
    // header that promises more than the file holds is refused before the
    // image is allocated.
    uint64_t imageBytes = ((uint64_t)width + 7) / 8 * height;
    uint64_t needed = plain ? (uint64_t)width * height : imageBytes + 1;
    if (needed > in->Remaining()) return EndsEarly(*in, error);
    if (!ImageFitsMemory(KernelGetByteCap(), width, height, imageBytes, heldBytes, error))
        return false;
    if (!image->Reset(width, height)) {
        if (error) *error = "PBM image too large";
        return false;
    }
    if (plain) {
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                SkipSpace(in);
                int c = in->Peek();
                if (c != '0' && c != '1') return EndsEarly(*in, error);
                in->Skip();
                image->Set(x, y, c == '1');
            }
        }
        return true;
    }
    // The single white space after the height, then the rows as they are.
    // An image of no row or column has no bits (and no buffer) to fill.
    if (in->Peek() < 0) return EndsEarly(*in, error);
    in->Skip();
    if (!image->bits.empty() && !in->Take(image->bits.data(), image->bits.size()))
        return EndsEarly(*in, error);
    return true;
}

// The images one after another, with white space and comments between
// them; `error` says which image failed when it is not the first.
bool ReadImages(PbmInput* in, std::vector<HostImage>* images, std::string* error) {
    uint64_t held = 0; // bytes of the images read so far, counted against the memory limit
    do {
        HostImage image;
        std::string why;
        if (!ReadImage(in, &image, &why, held)) {
            if (error) {
                error->clear();
                if (!images->empty()) *error = "image " + std::to_string(images->size() + 1) + ": ";
                *error += why;
            }
            return false;
        }
        held += image.bits.size();
        images->push_back(std::move(image));
        SkipGap(in);
    } while (in->Peek() >= 0);
    if (in->readErrno() != 0) {
        if (error) *error = ErrnoText(in->readErrno());
        return false;
    }
    return true;
}

// A regular file (or a memory file) opened for reading, with its size; -1
// with errno set when it cannot be opened, kNotRegular for anything else
// (a pipe, a device), which is read whole instead.
constexpr int kNotRegular = -2;
int OpenRegular(const std::string& path, uint64_t* size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(regular ? -1 : fd);
    if (!regular) return kNotRegular;
    *size = (uint64_t)info.st_size;
    return fd;
}

} // namespace

bool ReadPbmImageAt(const uint8_t* data, size_t size, size_t* position, HostImage* image,
                    std::string* error, uint64_t heldBytes) {
    if (*position > size) {
        if (error) *error = "not a PBM image (P1 or P4)";
        return false;
    }
    PbmInput in(data, size, *position);
    if (!ReadImage(&in, image, error, heldBytes)) return false;
    *position = (size_t)in.Position();
    return true;
}

bool ReadPbmBytes(const uint8_t* data, size_t size, HostImage* image, std::string* error) {
    size_t pos = 0;
    return ReadPbmImageAt(data, size, &pos, image, error);
}

bool ReadPbmImages(const uint8_t* data, size_t size, std::vector<HostImage>* images,
                   std::string* error) {
    PbmInput in(data, size, 0);
    return ReadImages(&in, images, error);
}

int ReadPbmFileImages(const std::string& path, std::vector<HostImage>* images, std::string* error) {
    uint64_t size = 0;
    int fd = OpenRegular(path, &size);
    if (fd < 0) return -1;
    PbmInput in(fd, size);
    bool ok = ReadImages(&in, images, error);
    close(fd);
    return ok ? 1 : 0;
}

bool ReadPbm(const std::string& path, HostImage* image, std::string* error) {
    uint64_t size = 0;
    int fd = OpenRegular(path, &size);
    if (fd == kNotRegular) {
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(path, &bytes, error)) return false;
        if (ReadPbmBytes(bytes.data(), bytes.size(), image, error)) return true;
        if (error) *error = path + ": " + *error;
        return false;
    }
    if (fd < 0) {
        if (error) *error = path + ": " + ErrnoText(errno);
        return false;
    }
    PbmInput in(fd, size);
    bool ok = ReadImage(&in, image, error, 0);
    close(fd);
    if (!ok && error) *error = path + ": " + *error;
    return ok;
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
