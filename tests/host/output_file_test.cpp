// Output files that appear whole or not at all.
#include "TestSupport.h"

#include "OutputFile.h"

#include <filesystem>
#include <sys/stat.h>

namespace {

size_t EntryCount(const std::string& path) {
    return (size_t)std::distance(std::filesystem::directory_iterator(path),
                                 std::filesystem::directory_iterator());
}

TEST(OutputFile, ATargetThatAppearsMeanwhileIsKept) {
    TempDir dir;
    std::string target = dir.File("out.bin");
    std::string error;
    OutputFile file;
    ASSERT_TRUE(file.Open(target, ExistingFile::Keep, &error)) << error;
    ASSERT_TRUE(file.Write("new", 3, &error)) << error;
    WriteFileBytes(target, {'o', 'l', 'd'});
    EXPECT_FALSE(file.Commit(&error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_EQ(ReadFileBytes(target), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(EntryCount(dir.path()), 1u) << "the temporary file was left behind";
}

TEST(OutputFile, NothingAppearsUntilCommitAndAbandonedFilesVanish) {
    TempDir dir;
    std::string target = dir.File("out.bin");
    std::string error;
    {
        OutputFile file;
        ASSERT_TRUE(file.Open(target, ExistingFile::Replace, &error)) << error;
        ASSERT_TRUE(file.Write("abc", 3, &error));
        EXPECT_FALSE(FileExists(target));
    }
    EXPECT_EQ(EntryCount(dir.path()), 0u);

    // A committed file gets the usual permissions, not the temporary's.
    mode_t mask = umask(022);
    ASSERT_TRUE(WriteFileAtomically(target, {'x'}, ExistingFile::Replace, &error)) << error;
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadFileBytes(target), Bytes{'x'});
}

} // namespace
