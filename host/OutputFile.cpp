#include "OutputFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string SystemError(const std::string& path, int error) {
    return path + ": " + strerror(error);
}

// "dir/.name.12345-7.tmp" beside "dir/name"; the name part is shortened so
// the temporary name stays within the file system's limit.
std::string TemporaryName(const std::string& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() > 120) base.resize(120);
    return dir + "." + base + "." + std::to_string((long)getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + std::to_string(attempt) + ".tmp";
}

bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Moves `from` onto `to` only when `to` does not exist. Falls back to a hard
// link, then to a check before the rename, on file systems that refuse the
// atomic forms.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    if (Exists(to)) return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

OutputFile::~OutputFile() {
    Discard();
}

bool OutputFile::Open(const std::string& path, ExistingFile existing, std::string* error) {
    Discard();
    synced_ = false;
    path_ = path;
    existing_ = existing;
    if (path.empty()) {
        if (error) *error = "empty output file name";
        return false;
    }
    if (existing == ExistingFile::Keep && Exists(path)) {
        if (error) *error = path + ": already exists";
        return false;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName(path, attempt);
        // Read access too: libtiff reads back what it wrote when it links pages.
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            tempPath_ = name;
            return true;
        }
        if (errno != EEXIST) {
            if (error) *error = path + ": cannot create the file: " + strerror(errno);
            return false;
        }
    }
    if (error) *error = path + ": cannot create a temporary file beside it";
    return false;
}

bool OutputFile::Write(const void* data, size_t size, std::string* error) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        if (fd_ < 0) {
            if (error) *error = path_ + ": not open for writing";
            return false;
        }
        ssize_t written = write(fd_, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (error) *error = SystemError(path_, written < 0 ? errno : EIO);
            return false;
        }
        bytes += written;
        size -= (size_t)written;
    }
    return true;
}

bool OutputFile::Close(std::string* error) {
    if (tempPath_.empty()) {
        if (error) *error = path_ + ": not open for writing";
        return false;
    }
    if (fd_ < 0) return true;
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        if (error) *error = SystemError(path_, errno);
        Discard();
        return false;
    }
    return true;
}

bool OutputFile::Sync(std::string* error) {
    if (!Close(error)) return false;
    if (synced_) return true;
    // When the file replaces another, its data reaches the disk before its
    // name does, so a crash cannot leave an empty file where the old one was.
    // A new name loses nothing on a crash, so it is not worth the wait.
    struct stat old;
    if (existing_ != ExistingFile::Replace || stat(path_.c_str(), &old) != 0) {
        synced_ = true;
        return true;
    }
    int fd = open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || (fsync(fd) != 0 && errno != EINVAL)) {
        if (error) *error = SystemError(path_, errno);
        if (fd >= 0) close(fd);
        Discard();
        return false;
    }
    close(fd);
    synced_ = true;
    return true;
}

bool OutputFile::Commit(std::string* error) {
    if (!Sync(error)) return false;
    // A file being replaced passes its permissions on.
    struct stat old;
    if (existing_ == ExistingFile::Replace && stat(path_.c_str(), &old) == 0 &&
        S_ISREG(old.st_mode))
        chmod(tempPath_.c_str(), old.st_mode & 07777);
    int failure = 0;
    if (existing_ == ExistingFile::Keep) {
        failure = RenameNoReplace(tempPath_, path_);
    } else if (rename(tempPath_.c_str(), path_.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        if (error)
            *error = failure == EEXIST ? path_ + ": already exists" : SystemError(path_, failure);
        Discard();
        return false;
    }
    tempPath_.clear();
    return true;
}

void OutputFile::Discard() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
        tempPath_.clear();
    }
    synced_ = false;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         ExistingFile existing, std::string* error) {
    OutputFile file;
    return file.Open(path, existing, error) && file.Write(bytes.data(), bytes.size(), error) &&
           file.Commit(error);
}
