// Output files that appear whole or not at all: the content is written under
// a temporary name in the target's directory and renamed onto the target only
// once everything has been written, so a failed write never leaves a partial
// file and never destroys the file it was meant to replace.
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

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile(); // discards the temporary file unless Commit succeeded
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `path`. With ExistingFile::Keep an
    // existing target is refused here already (and again at Commit, in case
    // one appeared meanwhile).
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
    // a file) and moves it onto the target. A file it replaces passes on its
    // permissions.
    bool Commit(std::string* error);
    // Removes the temporary file; the target is untouched.
    void Discard();

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string tempPath_;
    ExistingFile existing_ = ExistingFile::Keep;
    int fd_ = -1;
    bool synced_ = false;
};

// Writes `bytes` to `path` through an OutputFile.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         ExistingFile existing, std::string* error);

#endif
