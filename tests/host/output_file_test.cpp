// Output files that appear whole or not at all.
#include "TestSupport.h"

#include "OutputFile.h"

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Checks that output gathers in a temporary file beside the target and reaches the target's name
// only through Commit. A file that is refused or abandoned must take its temporary with it, which
// is why tests count the directory's entries as well as reading the target. Opening an output also
// meets the temporaries of earlier runs, told apart by the process id in their names. Every test
// works in a TempDir of its own.
size_t EntryCount(const std::string& path) {
    return (size_t)std::distance(std::filesystem::directory_iterator(path),
                                 std::filesystem::directory_iterator());
}

// The target is created after Open has succeeded, so Keep has to be enforced again at the moment
// of Commit.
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
    // `file` is still alive here, so the failed Commit itself must have removed the temporary, not
    // the destructor.
    EXPECT_EQ(EntryCount(dir.path()), 1u) << "the temporary file was left behind";
}

TEST(OutputFile, NothingAppearsUntilCommitAndAbandonedFilesVanish) {
    TempDir dir;
    std::string target = dir.File("out.bin");
    std::string error;
    {
        // Leaving this block without Commit destroys the object, which must delete what was
        // written.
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
    // The usual 0666 less the umask of 022 gives 0644.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadFileBytes(target), Bytes{'x'});
}

// The id of a process that has ended.
long EndedProcess() {
    pid_t child = fork();
    // _exit keeps the child from running the exit handlers and flushing the buffers it shares with
    // the test process.
    if (child == 0) _exit(0);
    int status = 0;
    // Until it is waited for, an ended child stays a zombie and its id still counts as in use.
    waitpid(child, &status, 0);
    return (long)child;
}

TEST(OutputFile, LeftoversOfEndedRunsGoAndNothingElse) {
    TempDir dir;
    std::string dead = std::to_string(EndedProcess());
    // The parent is a process sure to be running that is not this one.
    std::string live = std::to_string((long)getppid());
    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {".page.jb2." + dead + "-0-0.tmp", true},
        {".a.b-c.pbm." + dead + "-12-3.tmp", true}, // dots and dashes in the name
        {".page.jb2." + live + "-0-0.tmp", false},  // its run goes on
        {".page.jb2." + dead + "-0.tmp", false},    // not our pattern
        {"page.jb2." + dead + "-0-0.tmp", false},
        {".." + dead + "-0-0.tmp", false}, // no name part
        {".page.jb2." + dead + "-x-0.tmp", false},
        {".page.jb2." + dead + "-0-0.tmp.keep", false},
        {"page.jb2", false},
    };
    for (const auto& file : files) WriteFileBytes(dir.File(file.name), {'x'});
    OutputFile output;
    std::string error;
    // An unrelated target in the same directory is enough to have the leftovers cleared; Discard
    // then drops this output's own temporary.
    ASSERT_TRUE(output.Open(dir.File("new.jb2"), ExistingFile::Keep, &error)) << error;
    output.Discard();
    for (const auto& file : files)
        EXPECT_EQ(FileExists(dir.File(file.name)), !file.removed) << file.name;
}

// Renaming a temporary over the target would leave `other` with the old content, so the new bytes
// must go into the existing file. Going from 5 bytes to 3 also requires cutting it, or "!!" style
// remains would survive.
TEST(OutputFile, ReplacingAFileOfSeveralLinksKeepsThemOneFile) {
    TempDir dir;
    std::string target = dir.File("out.bin"), other = dir.File("other.bin");
    WriteFileBytes(target, {'o', 'l', 'd', '!', '!'});
    ASSERT_EQ(link(target.c_str(), other.c_str()), 0);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(target, {'n', 'e', 'w'}, ExistingFile::Replace, &error))
        << error;
    EXPECT_EQ(ReadFileBytes(other), (Bytes{'n', 'e', 'w'})) << "shorter content is cut to size";
    EXPECT_EQ(EntryCount(dir.path()), 2u);
}

} // namespace
