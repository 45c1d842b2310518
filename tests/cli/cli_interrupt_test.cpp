// SIGTERM while jbg2 codes a large page: the module is asked to stop, the
// command exits with the interrupted status, and neither the output nor a
// temporary file is left in the output's directory.
#include "CliSupport.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kInterruptedStatus = 130;

// A binary PBM of rows of small blocks, written straight as bytes: large
// enough that coding it takes a good part of a second.
void WriteBlockPbm(const std::string& path, uint32_t width, uint32_t height) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fprintf(file, "P4\n%u %u\n", width, height);
    std::vector<uint8_t> row((width + 7) / 8);
    for (uint32_t y = 0; y < height; ++y) {
        for (size_t k = 0; k < row.size(); ++k)
            row[k] = y % 16 < 9 ? (uint8_t)(0xE0 >> ((k + y / 16) % 4)) : 0;
        ASSERT_EQ(fwrite(row.data(), 1, row.size(), file), row.size());
    }
    ASSERT_EQ(fclose(file), 0);
}

// Starts jbg2 with the arguments, waits until something appears in
// `watched` (the output's temporary file: the command is coding), sends
// SIGTERM and returns the exit status, or -1 when it did not exit normally.
int StatusAfterTerm(const std::vector<std::string>& arguments, const std::string& watched) {
    std::vector<std::string> command{JBG2_CLI_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0) return -1;
    int status = 0;
    while (std::filesystem::is_empty(watched)) {
        if (waitpid(child, &status, WNOHANG) == child) return -2; // finished before any output
        usleep(200);
    }
    kill(child, SIGTERM);
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CliInterrupt, TermDuringALargeCodingLeavesNothing) {
    TempDir dir;
    std::string page = dir.File("page.pbm");
    WriteBlockPbm(page, 12000, 12000);
    std::string coded = dir.File("page.jb2");
    ASSERT_EQ(RunJbg2({"encode", page, coded}).status, 0);
    struct Case {
        const char* name;
        std::vector<std::string> arguments; // OUT stands for the output
    } cases[] = {
        {"encode", {"encode", page, "OUT/page.jb2"}},
        {"encode --text", {"encode", "--text", page, "OUT/page.jb2"}},
        {"encode -o (one document)", {"encode", "--text", page, "-o", "OUT/doc.jb2"}},
        {"decode", {"decode", coded, "OUT/page.pbm"}},
        {"pdf --text", {"pdf", "--text", page, "-o", "OUT/page.pdf"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir.File("out");
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        for (std::string& argument : c.arguments) {
            if (argument.rfind("OUT/", 0) == 0) argument = out + argument.substr(3);
        }
        EXPECT_EQ(StatusAfterTerm(c.arguments, out), kInterruptedStatus);
        EXPECT_EQ(Listing(out), std::vector<std::string>{});
    }
}

} // namespace
