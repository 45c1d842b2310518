// Helpers shared by the tests: temporary files, byte builders, the loaded
// module, kernel accounting checks and a SHA-256 for comparing rasters.
#ifndef JBG2_TEST_SUPPORT_H
#define JBG2_TEST_SUPPORT_H

#include "Host.h"
#include "KernelTesting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A directory that lives as long as the object; removed with its content.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void WriteFileBytes(const std::string& path, const Bytes& bytes);
Bytes ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);

// Appends big-endian values and raw bytes.
struct ByteWriter {
    Bytes bytes;
    ByteWriter& U8(uint32_t value);
    ByteWriter& Be16(uint32_t value);
    ByteWriter& Be32(uint32_t value);
    ByteWriter& Raw(const Bytes& more);
    ByteWriter& Raw(std::initializer_list<uint8_t> more);
};

// JBIG2 pieces for hand-built files.
Bytes FileHeaderBytes(uint8_t flags = 0x01, uint32_t pages = 1);
// A segment header with a short referred-to field of no segments and a
// one-byte page association.
Bytes SegmentHeaderBytes(uint32_t number, uint8_t type, uint32_t page, uint32_t dataLength);
// Page information data (19 bytes).
Bytes PageInfoData(uint32_t width, uint32_t height, uint32_t xRes = 300, uint32_t yRes = 300,
                   uint8_t flags = 0, uint16_t striping = 0);

// The module under test, loaded once per test program from the build tree.
const HostModule& Module();

// Opens a file through the kernel for reading; -1 on failure.
int32_t OpenForReading(const std::string& path);

// A test whose kernel account must come back to zero live blocks and no open
// files; it also resets every injected fault before and after.
class KernelCheckedTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// Runs the jbg2 program with the arguments (each quoted for the shell).
struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};
CommandResult RunJbg2(const std::vector<std::string>& arguments);
// Runs any program (the first element, found on PATH) the same way.
CommandResult RunProgram(const std::vector<std::string>& command);

std::string Sha256Hex(const uint8_t* data, size_t size);
// A file of the shared reference folder next to the project (../shared),
// which the project itself does not hold: the conformance files of other
// projects and their expected results.
std::string SharedPath(const std::string& relative);
bool SharedExists(const std::string& relative);
// Skips the test when the shared reference folder lacks the file.
#define SKIP_WITHOUT_SHARED(relative)                                                              \
    if (SharedExists(relative)) {                                                                  \
    } else                                                                                         \
        GTEST_SKIP() << "not in ../shared, skipped: " << SharedPath(relative)

#endif
