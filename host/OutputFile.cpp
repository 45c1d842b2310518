#include "OutputFile.h"
#include "OutputTargets.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string SystemError(const std::string& path, int error) {
    return path + ": " + ErrnoText(error);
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

// Copies the `size` bytes of `from` (from offset 0) to the descriptor `to`
// at its position. 0, or the errno of the failure.
int CopyContent(int from, uint64_t size, int to) {
    char buffer[65536];
    uint64_t done = 0;
    while (done < size) {
        size_t want = size - done < sizeof buffer ? (size_t)(size - done) : sizeof buffer;
        ssize_t got = pread(from, buffer, want, (off_t)done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got < 0 ? errno : EIO;
        for (ssize_t put = 0; put < got;) {
            ssize_t n = write(to, buffer + put, (size_t)(got - put));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            put += n;
        }
        done += (uint64_t)got;
    }
    return 0;
}

uint64_t SizeOf(int fd) {
    struct stat info;
    return fd >= 0 && fstat(fd, &info) == 0 ? (uint64_t)info.st_size : 0;
}

// The directory part of a path ("" for a bare name).
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

OutputFile::~OutputFile() {
    Discard();
}

bool OutputFile::Open(const std::string& path, ExistingFile existing, std::string* error) {
    Discard();
    synced_ = false;
    committedSize_ = 0;
    path_ = path;
    existing_ = existing;
    mode_ = Mode::Rename;
    if (path.empty()) {
        if (error) *error = "empty output file name";
        return false;
    }
    if (path == "-") {
        int fd = ClaimStandardOutput();
        if (fd < 0) {
            if (error) *error = "standard output: " + ErrnoText(errno);
            return false;
        }
        return OpenStream(fd, error);
    }
    ResolvedOutput resolved = ResolveOutput(path);
    if (resolved.descriptor >= 0) {
        int fd = resolved.descriptor == STDOUT_FILENO
                     ? ClaimStandardOutput()
                     : fcntl(resolved.descriptor, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            if (error) *error = SystemError(path, errno);
            return false;
        }
        return OpenStream(fd, error);
    }
    target_ = resolved.path;
    struct stat info;
    if (stat(target_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            if (error) *error = path + ": is a directory";
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            // A device or a FIFO: opened now, as cp does, so that a reader
            // waiting on a FIFO is not left waiting when the write fails.
            int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                if (error) *error = SystemError(path, errno);
                return false;
            }
            return OpenStream(fd, error);
        }
        if (existing == ExistingFile::Keep) {
            if (error) *error = path + ": already exists";
            return false;
        }
        if (info.st_nlink > 1) mode_ = Mode::InPlace;
    }
    RemoveLeftoverTemporaries(DirectoryOf(target_));
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName(target_, attempt);
        // Read access too: libtiff reads back what it wrote when it links pages.
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            tempPath_ = name;
            return true;
        }
        if (errno != EEXIST) {
            if (error) *error = path + ": cannot create the file: " + ErrnoText(errno);
            return false;
        }
    }
    if (error) *error = path + ": cannot create a temporary file beside it";
    return false;
}

// The content gathers in a memory file that the writers can seek in and
// the module can open by name, and goes to `target` on Commit.
bool OutputFile::OpenStream(int target, std::string* error) {
    mode_ = Mode::Stream;
    streamFd_ = target;
    spoolFd_ = memfd_create("jbg2-output", MFD_CLOEXEC);
    if (spoolFd_ >= 0) fd_ = fcntl(spoolFd_, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) {
        if (error) *error = path_ + ": cannot gather the output in memory: " + ErrnoText(errno);
        Discard();
        return false;
    }
    tempPath_ = "/proc/self/fd/" + std::to_string(spoolFd_);
    return true;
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
    // A new name loses nothing on a crash, so it is not worth the wait; a
    // stream has no disk to reach.
    struct stat old;
    if (mode_ == Mode::Stream || existing_ != ExistingFile::Replace ||
        stat(target_.c_str(), &old) != 0) {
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

bool OutputFile::CommitStream(std::string* error) {
    uint64_t size = SizeOf(spoolFd_);
    int failure = CopyContent(spoolFd_, size, streamFd_);
    int fd = streamFd_;
    streamFd_ = -1;
    if (close(fd) != 0 && failure == 0) failure = errno;
    return FinishCopy(failure, size, error);
}

// The complete, synced content is copied over the old one, which keeps the
// file's other names, owner and permissions; the temporary file goes.
bool OutputFile::CommitInPlace(std::string* error) {
    int from = open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC);
    int to = from < 0 ? -1 : open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    uint64_t size = SizeOf(from);
    int failure = from < 0 || to < 0 ? errno : CopyContent(from, size, to);
    if (failure == 0 && ftruncate(to, (off_t)size) != 0) failure = errno;
    if (failure == 0 && fsync(to) != 0 && errno != EINVAL) failure = errno;
    if (to >= 0 && close(to) != 0 && failure == 0) failure = errno;
    if (from >= 0) close(from);
    return FinishCopy(failure, size, error);
}

// The end of a commit that copied the content to its target: the spool or
// temporary file goes either way.
bool OutputFile::FinishCopy(int failure, uint64_t size, std::string* error) {
    if (failure != 0) {
        if (error) *error = SystemError(path_, failure);
        Discard();
        return false;
    }
    committedSize_ = size;
    Discard();
    return true;
}

bool OutputFile::Commit(std::string* error) {
    if (!Sync(error)) return false;
    if (mode_ == Mode::Stream) return CommitStream(error);
    if (mode_ == Mode::InPlace) return CommitInPlace(error);
    // A file being replaced passes its permissions and, where this process
    // may give them, its owner and group on.
    struct stat old;
    if (existing_ == ExistingFile::Replace && stat(target_.c_str(), &old) == 0 &&
        S_ISREG(old.st_mode)) {
        if (chown(tempPath_.c_str(), old.st_uid, old.st_gid) != 0)
            (void)!chown(tempPath_.c_str(), (uid_t)-1, old.st_gid);
        chmod(tempPath_.c_str(), old.st_mode & 07777);
    }
    struct stat written;
    uint64_t size = stat(tempPath_.c_str(), &written) == 0 ? (uint64_t)written.st_size : 0;
    int failure = 0;
    if (existing_ == ExistingFile::Keep) {
        failure = RenameNoReplace(tempPath_, target_);
    } else if (rename(tempPath_.c_str(), target_.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        if (error)
            *error = failure == EEXIST ? path_ + ": already exists" : SystemError(path_, failure);
        Discard();
        return false;
    }
    tempPath_.clear();
    committedSize_ = size;
    return true;
}

uint64_t OutputFile::size() const {
    if (tempPath_.empty()) return committedSize_;
    if (fd_ >= 0) return SizeOf(fd_);
    if (spoolFd_ >= 0) return SizeOf(spoolFd_);
    struct stat info;
    return stat(tempPath_.c_str(), &info) == 0 ? (uint64_t)info.st_size : 0;
}

void OutputFile::Discard() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (streamFd_ >= 0) {
        close(streamFd_);
        streamFd_ = -1;
    }
    if (spoolFd_ >= 0) {
        close(spoolFd_);
        spoolFd_ = -1;
    } else if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
    }
    tempPath_.clear();
    synced_ = false;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         ExistingFile existing, std::string* error) {
    OutputFile file;
    return file.Open(path, existing, error) && file.Write(bytes.data(), bytes.size(), error) &&
           file.Commit(error);
}
