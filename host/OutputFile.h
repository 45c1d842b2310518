// Output files that appear whole or not at all: the content is written under
// a temporary name in the target's directory and renamed onto the target only
// once everything has been written, so a failed write never leaves a partial
// file and never destroys the file it was meant to replace.
//
// Targets that are not regular files are written through instead, as cp
// does: "-" (standard output), a descriptor path (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N), a character or block device, a FIFO. Their content is
// gathered in memory first (writers and the filter module need a file they
// can seek in and open by name) and goes out whole on Commit; such a target
// needs no ExistingFile::Replace. A symbolic link is followed: its target is
// replaced and the link stays. A regular file with several hard links is
// overwritten in place once the new content is complete and on the disk, so
// the links stay one file. A replaced file keeps its mode and, where the
// process may set it, its owner.
#ifndef JBG2_OUTPUT_FILE_H
#define JBG2_OUTPUT_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

// What to do when the target already exists.
enum class ExistingFile {
    Keep,    // refuse: the target is left as it is and the write fails
    Replace, // replace it (atomically, on success only)
};

// What a path names as an output.
enum class OutputTarget {
    Absent,    // nothing there yet (or a link to nothing): a new file
    Regular,   // an existing regular file (also through links)
    Directory, // cannot be written
    Stream,    // written through: "-", a descriptor path, a device, a FIFO
};
OutputTarget ClassifyOutput(const std::string& path);

// strerror's text in lower case ("no space left on device"), for messages
// of the form "file: cause".
std::string ErrnoText(int error);

// Removes the temporary files that runs which no longer exist left in `dir`
// (killed before they could clean up): only names of the exact form the
// OutputFile gives them, owned by this user, whose process is gone. Done at
// most once per directory and process; OutputFile::Open calls it.
void RemoveLeftoverTemporaries(const std::string& dir);

// Standard output as the data output: on the first call the process's own
// messages to standard output are sent to standard error from then on, so
// they cannot mix with the data. Returns a new descriptor of the original
// standard output (the caller closes it), or -1 with errno set.
int ClaimStandardOutput();
// The descriptor that reaches the original standard output (claimed or
// not), for comparing it with the inputs.
int StandardOutputDescriptor();

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile(); // discards the temporary file unless Commit succeeded
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `path` (or the memory buffer of a
    // stream). With ExistingFile::Keep an existing regular target is refused
    // here already (and again at Commit, in case one appeared meanwhile).
    bool Open(const std::string& path, ExistingFile existing, std::string* error);
    // The descriptor of the temporary file; it stays owned by this object.
    int fd() const { return fd_; }
    // The temporary file's name, for writers that open the file by name
    // themselves (the filter module writes through the kernel). What they
    // write there is what Commit puts in place.
    const std::string& temporaryPath() const { return tempPath_; }
    // Closes the descriptor early (a caller holding many finished files
    // need not hold as many descriptors); the file waits for Commit.
    bool Close(std::string* error);
    // Writes all bytes or fails with a message naming the target.
    bool Write(const void* data, size_t size, std::string* error);
    // Closes the temporary file and, when it replaces an existing file,
    // writes its data to the disk; Commit does so when this has not been
    // done. For callers that commit on another thread than the one that wrote.
    bool Sync(std::string* error);
    // Closes the temporary file (written to the disk first when it replaces
    // a file) and moves it onto the target, or copies it into a stream or a
    // file of several links. A file it replaces passes on its permissions
    // and owner.
    bool Commit(std::string* error);
    // Removes the temporary file; the target is untouched.
    void Discard();

    const std::string& path() const { return path_; }
    // The bytes written so far (after Commit: the bytes put in place).
    uint64_t size() const;

  private:
    enum class Mode { Rename, InPlace, Stream };
    bool OpenStream(int target, std::string* error);
    bool CommitStream(std::string* error);
    bool CommitInPlace(std::string* error);
    bool FinishCopy(int failure, uint64_t size, std::string* error);

    std::string path_;   // as the caller named it, for messages
    std::string target_; // the file put in place: path_ with its links followed
    std::string tempPath_;
    ExistingFile existing_ = ExistingFile::Keep;
    Mode mode_ = Mode::Rename;
    int fd_ = -1;
    int spoolFd_ = -1;  // Stream: the memory file that gathers the content
    int streamFd_ = -1; // Stream: the target's descriptor
    bool synced_ = false;
    uint64_t committedSize_ = 0;
};

// Writes `bytes` to `path` through an OutputFile.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         ExistingFile existing, std::string* error);

#endif
