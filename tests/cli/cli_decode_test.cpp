// jbg2 decode, run as a program: the PBM it writes, and what it leaves behind
// when it cannot decode or write.
#include "PbmFile.h"
#include "SaveSupport.h"
#include "SymbolSupport.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Directory iteration has no defined order, so the names are sorted before callers compare them
// with a fixed list. Subdirectories would show up by name but are not descended into.
std::vector<std::string> Listing(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The steps depend on their order: the first decode needs the output name to be free, and the
// later runs need the file it left, since they check what happens when the target already exists.
TEST(CliDecode, WritesABinaryPbm) {
    SKIP_WITHOUT_SHARED("conformance/serenity/bitmap.jbig2");
    TempDir dir;
    std::string out = dir.File("page.pbm");
    CommandResult r = RunJbg2({"decode", SharedPath("conformance/serenity/bitmap.jbig2"), out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(r.err.empty());
    Bytes written = ReadFileBytes(out);
    // Guards the slice below: "P4\n" is 3 bytes and "399 400\n" is 8, so the header takes 11 and
    // at least one byte of pixel data must follow.
    ASSERT_GT(written.size(), 11u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 11), "P4\n399 400\n");
    HostImage image, expected;
    std::string error;
    ASSERT_TRUE(ReadPbm(out, &image, &error)) << error;
    ASSERT_TRUE(ReadPbm(SharedPath("conformance/serenity/bitmap.pbm"), &expected, &error)) << error;
    EXPECT_TRUE(image.SamePixels(expected));
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"page.pbm"}) << "no temporary file left";
    struct stat info;
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    // A file made with mode 0600, as mkstemp does, lacks the group read bit, so a temporary
    // renamed into place with its mode unchanged would fail here.
    EXPECT_NE(info.st_mode & S_IRGRP, 0u) << "ordinary permissions, not a private temporary's";
    // --tolerant is accepted before or after the files; the existing output
    // is replaced only with --force.
    EXPECT_EQ(
        RunJbg2({"decode", "--tolerant", SharedPath("conformance/serenity/bitmap.jbig2"), out})
            .status,
        1);
    // This run and the next use the short and the long spelling of the force option, and between
    // them put --tolerant on both sides of the files.
    EXPECT_EQ(RunJbg2({"decode", "-f", "--tolerant",
                       SharedPath("conformance/serenity/bitmap.jbig2"), out})
                  .status,
              0);
    EXPECT_EQ(RunJbg2({"decode", SharedPath("conformance/serenity/bitmap.jbig2"), out, "--tolerant",
                       "--force"})
                  .status,
              0);
}

TEST(CliDecode, FailuresLeaveNoOutputBehind) {
    SKIP_WITHOUT_SHARED("conformance/serenity/bitmap.jbig2");
    TempDir dir;
    // Forty bytes are more than the 8-byte ID that opens a JBIG2 file, so this input is there to
    // fail for its content, not for being short.
    WriteFileBytes(dir.File("text.jb2"), Bytes(40, 'x'));
    Bytes good = ReadFileBytes(SharedPath("conformance/serenity/bitmap.jbig2"));
    // Keeps the real start of a good file, so decoding begins normally and then runs out of data.
    // The shared file must hold at least 200 bytes for this range to be valid.
    WriteFileBytes(dir.File("cut.jb2"), Bytes(good.begin(), good.begin() + 200));
    const struct {
        std::string input;
        const char* words;
        const char* code;
    } cases[] = {
        {dir.File("missing.jb2"), "cannot open the file", "FR_FILE_OPEN, -10"},
        {dir.File("text.jb2"), "not a valid JBIG2 file", "FR_INVALID_FORMAT, -9"},
        {dir.File("cut.jb2"), "truncated", "FR_FILE_READ, -7"},
    };
    // Each pass writes the old output afresh, so a case that damaged it cannot affect the next
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // An existing output survives a failed decode, even with --force.
        WriteFileBytes(dir.File("out.pbm"), {'o', 'l', 'd'});
        CommandResult r = RunJbg2({"decode", "--force", c.input, dir.File("out.pbm")});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.empty());
        // One newline means the whole failure is told in a single line, which must name the input,
        // the reason and the error code.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.input), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.code), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes(dir.File("out.pbm")), (Bytes{'o', 'l', 'd'}));
    }
    // The last check lists the whole directory, so the output kept by the loop has to go first;
    // missing.jb2 was never created.
    std::filesystem::remove(dir.File("out.pbm"));
    // An output that cannot be created: one line, and nothing appears.
    CommandResult r = RunJbg2({"decode", SharedPath("conformance/serenity/bitmap.jbig2"),
                               dir.File("no/such/dir/out.pbm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("cannot create"), std::string::npos) << r.err;
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping
    // and would split the macro's arguments at the comma.
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"cut.jb2", "text.jb2"}));
}

TEST(CliDecode, TolerantSkipsOutOfRangeSymbols) {
    // Three symbols in the store; the first instance names symbol 3.
    TextFlags flags;
    // Symbol IDs run from 0 to 2, but an ID for three symbols is coded in two bits, so the stream
    // can carry a 3. A fourth symbol in the dictionary would make it valid and the test pointless.
    Bytes text = TextRegionData(8, 2, 0, 0, 0, flags, 2, 3, [](TextWriter& w) {
        // The comma operator runs these calls from left to right, which matters because each one
        // adds to the same coded stream.
        w.StripDelta(0), w.StripDelta(0), w.FirstS(0), w.Id(3), w.NextS(4), w.Id(0);
    });
    TempDir dir;
    // The dictionary (type 0) comes before the text region (type 6), as a segment can refer only
    // to earlier ones.
    WriteFileBytes(dir.File("t.jb2"), FileBuilder()
                                          .PageInfo(8, 2)
                                          .Segment(0, 1,
                                                   SimpleDictionary({PixelsFromText({"##", "#."}),
                                                                     PixelsFromText({"#.", "##"}),
                                                                     PixelsFromText({".#", "##"})}))
                                          .Segment(6, 1, text)
                                          .EndOfPage()
                                          .bytes());
    CommandResult strict = RunJbg2({"decode", dir.File("t.jb2"), dir.File("t.pbm")});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("FR_INVALID_FORMAT"), std::string::npos) << strict.err;
    // Also a precondition of the tolerant run, which writes to the same name without --force.
    EXPECT_FALSE(FileExists(dir.File("t.pbm")));
    CommandResult tolerant =
        RunJbg2({"decode", "--tolerant", dir.File("t.jb2"), dir.File("t.pbm")});
    ASSERT_EQ(tolerant.status, 0) << tolerant.err;
    HostImage image;
    std::string error;
    ASSERT_TRUE(ReadPbm(dir.File("t.pbm"), &image, &error)) << error;
    // The skipped instance starts at column 0 and adds no width, so the next offset of 4 puts
    // symbol 0 at column 4. Had a width of 2 been counted for it, the symbol would stand further
    // right.
    EXPECT_TRUE(PixelsOf(image) == PixelsFromText({"....##..", "....#..."}));
}

TEST(CliDecode, MaxMemory) {
    // A page of 2.5 MB: refused under a cap of 1 MiB, decoded by default and
    // without a cap; the cap holds for every command.
    TempDir dir;
    // No region is needed: the page information alone sets the size, 4000 / 8 = 500 bytes a row
    // times 5000 rows, 2,500,000 bytes against a cap of 1,048,576.
    WriteFileBytes(dir.File("big.jb2"), FileBuilder().PageInfo(4000, 5000).EndOfPage().bytes());
    WriteFileBytes(dir.File("big.pbm"), Bytes{'o', 'l', 'd'});
    // Four spellings of the same cap: suffix, plain bytes, long suffix and lower case.
    for (const char* cap : {"1M", "1048576", "1MiB", "1m"}) {
        CommandResult limited = RunJbg2(
            {"--max-memory", cap, "decode", "-f", dir.File("big.jb2"), dir.File("big.pbm")});
        EXPECT_EQ(limited.status, 1) << cap;
        EXPECT_NE(limited.err.find("FR_NO_MEMORY"), std::string::npos) << limited.err;
        EXPECT_EQ(ReadFileBytes(dir.File("big.pbm")), (Bytes{'o', 'l', 'd'})) << cap;
    }
    EXPECT_EQ(RunJbg2({"decode", dir.File("big.jb2"), dir.File("out.pbm")}).status, 0);
    // Here 0 means no limit, not a limit of nothing. The -f is needed because the run before has
    // created out.pbm.
    EXPECT_EQ(
        RunJbg2({"--max-memory", "0", "decode", "-f", dir.File("big.jb2"), dir.File("out.pbm")})
            .status,
        0);
    HostImage page;
    page.Reset(4000, 5000);
    std::string error;
    ASSERT_TRUE(WritePbm(dir.File("page.pbm"), page, &error)) << error;
    // The image reader holds itself to the limit and says so.
    CommandResult encode =
        RunJbg2({"--max-memory", "1M", "encode", dir.File("page.pbm"), dir.File("page.jb2")});
    EXPECT_EQ(encode.status, 1);
    // The size is rounded up, 2,500,000 / 1,048,576 being about 2.4, while the limit is repeated
    // as it was typed.
    EXPECT_NE(encode.err.find(dir.File("page.pbm") +
                              ": 4000 x 5000 image needs 3 MiB, more than --max-memory 1M allows"),
              std::string::npos)
        << encode.err;
    EXPECT_FALSE(FileExists(dir.File("page.jb2")));
    // Past the reader, text mode holds the page packed in the module and
    // fails naming the limit; generic mode reads the page row by row and
    // codes the 20-Mpixel page within the same 3 MB.
    encode = RunJbg2(
        {"--max-memory", "3M", "encode", "--text", dir.File("page.pbm"), dir.File("page.jb2")});
    // 3M is 3,145,728 bytes, enough for the 2,500,000 of the packed page, so the reader passes and
    // the failure comes later, with another message.
    EXPECT_EQ(encode.status, 1);
    EXPECT_NE(encode.err.find(": raise --max-memory (now 3M) (error FR_NO_MEMORY, -1)"),
              std::string::npos)
        << encode.err;
    EXPECT_FALSE(FileExists(dir.File("page.jb2")));
    EXPECT_EQ(RunJbg2({"--max-memory", "3M", "encode", dir.File("page.pbm"), dir.File("page.jb2")})
                  .status,
              0);
    // Status 2 marks a usage error, unlike the 1 of a failed run. The twenty nines overflow 64
    // bits by themselves; 20000000T has a number that fits, but times 2^40 it is about 2.2e19,
    // past the 1.8e19 that 64 bits hold.
    for (const char* bad :
         {"", "x", "-5", "12q", "1.5G", "2GG", "99999999999999999999", "20000000T"}) {
        EXPECT_EQ(
            RunJbg2({"--max-memory", bad, "decode", dir.File("big.jb2"), dir.File("o.pbm")}).status,
            2)
            << bad;
    }
    EXPECT_EQ(RunJbg2({"--max-memory"}).status, 2);
    EXPECT_NE(RunJbg2({"--help"}).out.find("--max-memory"), std::string::npos);
}

TEST(CliDecode, UsageAndHelp) {
    CommandResult help = RunJbg2({"decode", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: jbg2 decode"), std::string::npos);
    EXPECT_NE(help.out.find("--tolerant"), std::string::npos);
    // None of these files exist, so status 2 rather than 1 shows that the arguments are checked
    // before a file is opened.
    EXPECT_EQ(RunJbg2({"decode", "a.jb2"}).status, 2);
    EXPECT_EQ(RunJbg2({"decode", "a.jb2", "b.pbm", "c"}).status, 2);
    CommandResult unknown = RunJbg2({"decode", "--fast", "a.jb2", "b.pbm"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown option"), std::string::npos);
    EXPECT_NE(RunJbg2({"--help"}).out.find("decode"), std::string::npos);
}

TEST(CliDecode, ReadsEveryStructureEncodeWrites) {
    // Each combination of the structure options, in generic and in text
    // mode, decodes back to the page: without a header as the embedded
    // stream it is, and a page that neither an end of page nor an end of
    // file closes with a warning that says so.
    TempDir dir;
    // Draws 7 x 7 squares, six across and three down, which gives text mode a repeated symbol, and
    // a diagonal that runs into some of them and makes irregular shapes.
    HostImage page = MakeImage(120, 40, [](uint32_t x, uint32_t y) {
        return (x / 10 % 2 == 0 && y % 13 > 3 && y % 13 < 11 && x % 10 < 7) || x == y;
    });
    std::string in = dir.File("page.pbm");
    WriteFileBytes(in, EncodePbm(page));
    for (unsigned structure = 0; structure < 8; ++structure) {
        for (bool text : {false, true}) {
            // Each bit drops one part: 5, for example, is no header and no end of file, with the
            // end of page kept. Eight values in two modes make 16 round trips.
            bool noHeader = structure & 1, noEop = structure & 2, noEof = structure & 4;
            SCOPED_TRACE(std::string(noHeader ? " --no-header" : "") + (noEop ? " --no-eop" : "") +
                         (noEof ? " --no-eof" : "") + (text ? " --text" : ""));
            // Both files are reused by every pass, so encode and decode need -f from the second
            // one on.
            std::vector<std::string> encode = {"encode", "-f"};
            if (noHeader) encode.push_back("--no-header");
            if (noEop) encode.push_back("--no-eop");
            if (noEof) encode.push_back("--no-eof");
            if (text) encode.push_back("--text");
            // Text mode may otherwise change pixels, and the comparison at the end is exact.
            encode.push_back("--lossless");
            encode.push_back(in);
            encode.push_back(dir.File("page.jb2"));
            CommandResult r = RunJbg2(encode);
            ASSERT_EQ(r.status, 0) << r.err;
            // Decode is not told which parts were left out; it has to find that out from the file.
            r = RunJbg2({"decode", "-f", dir.File("page.jb2"), dir.File("back.pbm")});
            ASSERT_EQ(r.status, 0) << r.err;
            bool warned = r.err.find("no end-of-page segment") != std::string::npos;
            // Only structure 6 warns. With 7 the header is missing too, and an embedded stream may
            // end without either segment. The status stays 0 in both cases.
            EXPECT_EQ(warned, !noHeader && noEop && noEof) << r.err;
            HostImage back;
            std::string error;
            ASSERT_TRUE(ReadPbm(dir.File("back.pbm"), &back, &error)) << error;
            EXPECT_TRUE(back.SamePixels(page));
        }
    }
}

} // namespace
