// jbg2 info and the tool's help, run as a program.
#include "LoadSupport.h"

#include <algorithm>

namespace {

// Runs jbg2 info as a program on tiny hand-built JBIG2 files and checks its exit status, what it
// prints and its messages. The file builder joins a file header, one page information segment
// header and that segment's 19 data bytes; there is no image data, as these tests look only at
// what the headers say. Its default flags make a sequential file, and 0x00 makes a random-access
// one. Each test that needs a file writes it into its own temporary directory, then searches the
// captured text. Status 1 stands for a file that could not be read, 2 for a wrong command line.
Bytes PageFile(uint32_t width, uint32_t height, uint8_t flags = 0x01) {
    ByteWriter w;
    w.Raw(FileHeaderBytes(flags)).Raw(SegmentHeaderBytes(1, 0x30, 1, 19));
    w.Raw(PageInfoData(width, height, 200, 100));
    return w.bytes;
}

TEST(CliInfo, PrintsWhatTheModuleReads) {
    TempDir dir;
    WriteFileBytes(dir.File("a.jb2"), PageFile(33, 10));
    CommandResult r = RunJbg2({"info", dir.File("a.jb2")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("width:          33\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("height:         10\n"), std::string::npos);
    EXPECT_NE(r.out.find("x resolution:   200\n"), std::string::npos);
    EXPECT_NE(r.out.find("y resolution:   100\n"), std::string::npos);
    EXPECT_NE(r.out.find("bits per pixel: 1\n"), std::string::npos);
    // The size counts rows padded to 32 bits: 33 pixels need two 4-byte words, so 8 bytes a row,
    // and 10 rows give 80. Rows packed to whole bytes would give 5 x 10 = 50.
    EXPECT_NE(r.out.find("image size:     80 bytes\n"), std::string::npos);
    EXPECT_NE(r.out.find("format:         JBIG2\n"), std::string::npos);
    EXPECT_TRUE(r.err.empty());
}

TEST(CliInfo, OneClearLinePerProblem) {
    TempDir dir;
    // Fifty bytes are more than a JBIG2 file header takes, so the complaint has to be about the
    // content and not about the length.
    WriteFileBytes(dir.File("text.txt"), Bytes(50, 'x'));
    Bytes header = FileHeaderBytes();
    // A JBIG2 header starts with an 8-byte ID and a flags byte. Nine bytes keep both and cut the
    // file before its page count, so it is recognised first and then found too short.
    WriteFileBytes(dir.File("short.jb2"), Bytes(header.begin(), header.begin() + 9));
    WriteFileBytes(dir.File("random.jb2"), PageFile(8, 8, 0x00));
    const struct {
        std::string file;
        const char* words;
        const char* code;
    } cases[] = {
        {dir.File("missing.jb2"), "cannot open the file", "FR_FILE_OPEN, -10"},
        {dir.File("text.txt"), "not a valid JBIG2 file", "FR_INVALID_FORMAT, -9"},
        {dir.File("short.jb2"), "truncated", "FR_FILE_READ, -7"},
        // Random access, with no end of file after the segment headers: a
        // module that lists pages finds the headers cut short; fltInfo
        // alone reads sequential files only.
        {dir.File("random.jb2"), ModuleLoadsPages() ? "truncated" : "not support",
         ModuleLoadsPages() ? "FR_FILE_READ, -7" : "FR_UNSUPPORTED, -16"},
    };
    for (const auto& c : cases) {
        CommandResult r = RunJbg2({"info", c.file});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_TRUE(r.out.empty());
        // Counting line ends holds the tool to a single message: a second line from another layer
        // would fail here even if the wanted words were present.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.code), std::string::npos) << r.err;
    }
}

// With the module's page operations, the page list follows what fltInfo
// reads; a random-access file, which fltInfo does not read, is listed too.
TEST(CliInfo, ListsThePages) {
    SKIP_WITHOUT_PAGE_LOADING();
    TempDir dir;
    WriteFileBytes(dir.File("a.jb2"), PageFile(33, 10));
    CommandResult r = RunJbg2({"info", dir.File("a.jb2")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("width:          33\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("organisation:   sequential\n"
                         "pages:          1 (declared: 1)\n"
                         "page 1:         33 x 10, resolution 200 x 100, not striped, features: "
                         "none\n"),
              std::string::npos)
        << r.out;
    // In random-access order all segment headers come first and the data follows: page
    // information, end of page, end of file, then the 19 bytes that belong to segment 1. The
    // height 0xFFFFFFFF means unknown, and the top bit of 0x8010 marks the page as striped, which
    // such a height requires.
    ByteWriter random;
    random.Raw(FileHeaderBytes(0x00, 1))
        .Raw(SegmentHeaderBytes(1, 0x30, 1, 19))
        .Raw(SegmentHeaderBytes(2, 0x31, 1, 0))
        .Raw(SegmentHeaderBytes(3, 0x33, 0, 0))
        .Raw(PageInfoData(8, 0xFFFFFFFFu, 300, 300, 0, 0x8010));
    WriteFileBytes(dir.File("random.jb2"), random.bytes);
    r = RunJbg2({"info", dir.File("random.jb2")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The block with "width:" comes from fltInfo. Its absence, together with status 0, shows that
    // the page list stands alone here and that fltInfo's refusal does not fail the command.
    EXPECT_EQ(r.out.find("width:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("organisation:   random-access\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("page 1:         8 x unknown, resolution 300 x 300, striped"),
              std::string::npos)
        << r.out;
}

TEST(CliInfo, Help) {
    CommandResult top = RunJbg2({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("Usage: jbg2"), std::string::npos);
    EXPECT_NE(top.out.find("info"), std::string::npos);
    CommandResult info = RunJbg2({"info", "--help"});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("Usage: jbg2 info"), std::string::npos);
    // An empty command line is a usage error with status 2, unlike help that was asked for, which
    // ends with 0.
    CommandResult none = RunJbg2({});
    EXPECT_EQ(none.status, 2);
    CommandResult unknown = RunJbg2({"frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown command"), std::string::npos);
}

TEST(CliInfo, GlobalOptionsAfterTheCommand) {
    // --max-memory and --module are the tool's, wherever they stand; any
    // other option info does not know is refused, not read as a file.
    TempDir dir;
    WriteFileBytes(dir.File("a.jb2"), PageFile(33, 10));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", "--max-memory", "64M", dir.File("a.jb2")},
          std::vector<std::string>{"info", dir.File("a.jb2"), "--max-memory=64M"},
          std::vector<std::string>{"--max-memory", "64M", "info", dir.File("a.jb2")}}) {
        CommandResult r = RunJbg2(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("width:          33\n"), std::string::npos) << r.out;
    }
    CommandResult q = RunJbg2({"info", "-q", dir.File("a.jb2")});
    EXPECT_EQ(q.status, 2);
    // The whole text is compared, so the message must name the command and the option, point to
    // the help and be followed by nothing else.
    EXPECT_EQ(q.err, "jbg2: info: unknown option '-q' (see 'jbg2 info --help')\n");
    EXPECT_EQ(RunJbg2({"info", dir.File("a.jb2"), "--max-memory", "lots"}).status, 2);
    // After "--" the word is a file name, and no such file exists, hence 1. Status 2 would mean
    // that it was still taken for an option lacking its value.
    EXPECT_EQ(RunJbg2({"info", "--", "--max-memory"}).status, 1) << "a file after --";
    CommandResult help = RunJbg2({"--help"});
    EXPECT_NE(help.out.find("Usage: jbg2 [--module PATH] [--max-memory SIZE] COMMAND"),
              std::string::npos)
        << help.out;
}

} // namespace
