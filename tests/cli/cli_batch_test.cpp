// jbg2 encode and decode over many inputs: parallel runs write and print
// what a run one input at a time does, a bad input is reported while the
// others are written, and nothing is left behind where a write fails.
#include "CliSupport.h"
#include "LoadSupport.h"

#include <filesystem>
#include <unistd.h>

namespace {

// Seven files of eight pages in three formats; the TIFF holds two pages.
struct Scans {
    // Declared before in, whose initializer calls dir.File: members are built in the order they
    // are declared. Inputs go to the in subdirectory and outputs to directories made by Out, so a
    // listing of an output directory shows only what a run wrote.
    TempDir dir;
    std::string in = dir.File("in");
    std::vector<std::string> files;
    // Indexed by file and then by page in it: pages[2] holds two images, every other entry one.
    std::vector<std::vector<HostImage>> pages;
    // Total size of the input files as written to disk, which the summary line has to repeat as
    // its bytes in.
    uint64_t bytes = 0;
    Scans() {
        std::filesystem::create_directory(in);
        const char* names[] = {"a.pbm", "b.png", "c.tif", "d.pbm", "e.png", "f.pbm", "g.png"};
        for (uint32_t k = 0; k < 7; ++k) {
            // Sizes grow with k, from 120 by 90 for a.pbm to 162 by 120 for g.png, so a page
            // written under another file's name fails the pixel comparison.
            std::vector<HostImage> file = {GlyphPage(k, 120 + 7 * k, 90 + 5 * k)};
            if (k == 2) file.push_back(GlyphPage(99, 80, 60));
            files.push_back(in + "/" + names[k]);
            WriteImages(files.back(), file);
            pages.push_back(file);
            bytes += ReadFileBytes(files.back()).size();
        }
    }
    // Makes the directory as well as naming it, because the runs are given an --out-dir that
    // exists.
    std::string Out(const std::string& name) {
        std::string path = dir.File(name);
        std::filesystem::create_directory(path);
        return path;
    }
};

// Takes the arguments by value, so the inputs are appended to a copy and a caller can use its
// option list again for the next run.
CommandResult RunOn(std::vector<std::string> arguments, const std::vector<std::string>& files) {
    arguments.insert(arguments.end(), files.begin(), files.end());
    return RunJbg2(arguments);
}

// Adds up the sizes of the files actually in the directory, so the summary's byte count is checked
// against the disk and not against the program's own figures.
uint64_t BytesIn(const std::string& dir) {
    uint64_t total = 0;
    for (const std::string& name : Listing(dir)) total += ReadFileBytes(dir + "/" + name).size();
    return total;
}

TEST(CliBatch, ParallelRunsWriteAndPrintWhatOneJobDoes) {
    Scans scans;
    // In the order Listing is expected to return them. The two pages of c.tif become c-1 and c-2,
    // so from d.jb2 on an output's index is one more than its input's.
    const std::vector<std::string> jb2Names = {"a.jb2", "b.jb2", "c-1.jb2", "c-2.jb2",
                                               "d.jb2", "e.jb2", "f.jb2",   "g.jb2"};
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, std::vector<std::string>{"--text"}}) {
        SCOPED_TRACE(mode.empty() ? "generic" : "text");
        std::string tag = mode.empty() ? "g" : "t";
        std::string one = scans.Out(tag + "1"), many = scans.Out(tag + "4");
        std::vector<std::string> encode = {"encode"};
        encode.insert(encode.end(), mode.begin(), mode.end());
        encode.insert(encode.end(), {"--jobs", "1", "--out-dir", one});
        CommandResult sequential = RunOn(encode, scans.files);
        ASSERT_EQ(sequential.status, 0) << sequential.err;
        // The options end in --jobs, 1, --out-dir and the directory, so the third from the end is
        // the job count and the last is the directory. Without a mode the list has 5 entries and
        // index 2 is changed; with --text it has 6 and index 3 is. Appending another option after
        // these four would break both edits.
        encode[encode.size() - 3] = "4";
        encode.back() = many;
        CommandResult parallel = RunOn(encode, scans.files);
        ASSERT_EQ(parallel.status, 0) << parallel.err;
        EXPECT_EQ(parallel.err, "") << "no progress line when stderr is no terminal";

        // Asserted, not just expected, since the loops below read these files by name.
        ASSERT_EQ(Listing(one), jb2Names);
        ASSERT_EQ(Listing(many), jb2Names);
        for (const std::string& name : jb2Names)
            EXPECT_EQ(ReadFileBytes(many + "/" + name), ReadFileBytes(one + "/" + name)) << name;
        std::string summary = "encode: 7 files, 8 pages, " + std::to_string(scans.bytes) +
                              " bytes in, " + std::to_string(BytesIn(many)) + " bytes out, ratio ";
        // rfind with position 0 can match only at the start, so this is a prefix test; the ratio's
        // value after the prefix is left unchecked.
        EXPECT_EQ(parallel.out.rfind(summary, 0), 0u) << parallel.out << "\nwanted " << summary;
        // Generic mode is lossless: jbig2dec reads back every page.
        for (size_t k = 0; mode.empty() && k < jb2Names.size(); ++k) {
            HostImage page;
            std::string error;
            ASSERT_TRUE(DecodeWithJbig2dec(many + "/" + jb2Names[k], false, &page, &error))
                << error;
            // Maps an output back to its source page: c-2.jb2 has k = 3 and gives pages[2][1],
            // d.jb2 has k = 4 and gives pages[3][0], and g.jb2 has k = 7 and gives pages[6][0].
            const HostImage& source = k < 2   ? scans.pages[k][0]
                                      : k < 4 ? scans.pages[2][k - 2]
                                              : scans.pages[k - 1][0];
            EXPECT_TRUE(page.SamePixels(source)) << jb2Names[k];
        }

        // And back, as TIFFs.
        std::vector<std::string> jb2Files;
        for (const std::string& name : jb2Names) jb2Files.push_back(many + "/" + name);
        std::string back1 = scans.Out(tag + "-back1"), back4 = scans.Out(tag + "-back4");
        CommandResult decoded =
            RunOn({"decode", "-j", "1", "--format", "tiff", "--out-dir", back1}, jb2Files);
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        // Passes the directory in the --out-dir=value form, where the run before passes it as a
        // separate argument, so both spellings are exercised.
        decoded = RunOn({"decode", "-j", "4", "--format", "tiff", "--out-dir=" + back4}, jb2Files);
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        // Decoding counts 8 files where encoding counted 7, because each page of c.tif is now an
        // input of its own.
        EXPECT_EQ(decoded.out.rfind("decode: 8 files, 8 pages, " + std::to_string(BytesIn(many)) +
                                        " bytes in, " + std::to_string(BytesIn(back4)) +
                                        " bytes out",
                                    0),
                  0u)
            << decoded.out;
        for (const std::string& name : Listing(back1)) {
            EXPECT_EQ(ReadFileBytes(back4 + "/" + name), ReadFileBytes(back1 + "/" + name));
            // Cutting 4 characters turns c-1.tif into c-1, which holds only for a dot and a
            // three-letter extension. The comparison is with the decoded JBIG2 page, not the scan,
            // so it applies to text mode too.
            EXPECT_TRUE(ReadImages(back4 + "/" + name)
                            .at(0)
                            .SamePixels(DecodedPage(many + "/" + name.substr(0, name.size() - 4) +
                                                    ".jb2")));
        }
        // The loop walks back1 only; the count catches a file that back4 has in excess, or files
        // absent from both.
        EXPECT_EQ(Listing(back4).size(), jb2Names.size());
    }
}

TEST(CliBatch, ABadInputIsReportedAndTheOthersAreWritten) {
    Scans scans;
    WriteFileBytes(scans.in + "/bad.png", Bytes(64, 'x'));
    // The two failing inputs stand between the good ones, so a run that stopped at the first error
    // would not write b.jb2.
    std::vector<std::string> inputs = {scans.files[0], scans.in + "/bad.png",
                                       scans.in + "/missing.pbm", scans.files[1]};
    std::string out = scans.Out("out");
    CommandResult r = RunOn({"encode", "-j", "3", "--out-dir", out}, inputs);
    EXPECT_EQ(r.status, 1);
    // Compared whole: one line per failed input, in input order even with three jobs, and nothing
    // about the good ones.
    EXPECT_EQ(r.err, "jbg2: " + scans.in + "/bad.png: not a PBM, PNG, TIFF or JBIG2 image\n" +
                         "jbg2: " + scans.in + "/missing.pbm: no such file or directory\n");
    EXPECT_EQ(Listing(out), (std::vector<std::string>{"a.jb2", "b.jb2"}));
    // Failed inputs count among the 4 files but add no pages; a.pbm and b.png give one each.
    EXPECT_EQ(r.out.rfind("encode: 4 files (2 failed), 2 pages, ", 0), 0u) << r.out;

    // The outputs exist now: without --force each good input fails, with it
    // they are written again and the bad one still fails.
    Bytes before = ReadFileBytes(out + "/a.jb2");
    r = RunOn({"encode", "-q", "--out-dir", out}, inputs);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(out + "/a.jb2: already exists (use -f or --force"), std::string::npos);
    EXPECT_NE(r.err.find(out + "/b.jb2: already exists"), std::string::npos);
    EXPECT_EQ(r.out, "") << "-q: no summary";
    r = RunOn({"encode", "--force", "--out-dir", out}, inputs);
    EXPECT_EQ(r.status, 1);
    // This holds only if the refused run left the file alone and the forced one encoded the page
    // to the same bytes again.
    EXPECT_EQ(ReadFileBytes(out + "/a.jb2"), before);

    // The same for decode: a cut file among good ones.
    Bytes good = ReadFileBytes(out + "/b.jb2");
    // Needs b.jb2 to be longer than 40 bytes, or the copy would not be a cut one.
    WriteFileBytes(scans.in + "/cut.jb2", Bytes(good.begin(), good.begin() + 40));
    std::string pngs = scans.Out("pngs");
    r = RunOn({"decode", "-j", "2", "--format", "png", "--out-dir", pngs},
              {out + "/a.jb2", scans.in + "/cut.jb2", out + "/b.jb2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "jbg2: " + scans.in +
                  "/cut.jb2: the file is truncated or could not be read (error FR_FILE_READ, "
                  "-7)\n");
    EXPECT_EQ(Listing(pngs), (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_TRUE(ReadImages(pngs + "/b.png").at(0).SamePixels(scans.pages[1][0]));
}

TEST(CliBatch, OutputNamesThatCollideAreRefused) {
    Scans scans;
    std::string out = scans.Out("out");
    // Two inputs of the same name: refused before anything is done.
    std::filesystem::create_directory(scans.in + "/more");
    // Differs from a.pbm in directory and extension, yet both inputs map to a.jb2.
    WriteImages(scans.in + "/more/a.png", scans.pages[0]);
    CommandResult r =
        RunOn({"encode", "--out-dir", out}, {scans.files[0], scans.in + "/more/a.png"});
    // Status 2 marks a run refused as a whole, against 1 where single inputs fail.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("would be written to the same file name"), std::string::npos) << r.err;
    EXPECT_TRUE(Listing(out).empty());

    // c.tif's second page and c-2.pbm: the first input in order keeps the
    // name, whatever the number of jobs.
    WriteImages(scans.in + "/c-2.pbm", scans.pages[0]);
    // This clash comes from the page count of c.tif, not from the input names alone, so it ends as
    // one failed input with status 1 and d.pbm is still written.
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        std::string dir = scans.Out(std::string("jobs") + jobs);
        r = RunOn({"encode", "--jobs", jobs, "--out-dir", dir},
                  {scans.in + "/c-2.pbm", scans.files[2], scans.files[3]});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "jbg2: " + dir + "/c-2.jb2: also the output of " + scans.in +
                             "/c-2.pbm; not written for " + scans.files[2] + "\n");
        // c-1.jb2 is absent although its name was free: one clashing page keeps the whole of c.tif
        // from being written.
        EXPECT_EQ(Listing(dir), (std::vector<std::string>{"c-2.jb2", "d.jb2"}));
        // c-2.pbm was given the page of a.pbm, so the pixels tell which input got the name.
        EXPECT_TRUE(DecodedPage(dir + "/c-2.jb2").SamePixels(scans.pages[0][0]));
    }
}

TEST(CliBatch, FailedWritesLeaveNothingBehind) {
    Scans scans;
    std::string file = scans.dir.File("plain-file");
    WriteFileBytes(file, {'x'});
    CommandResult r = RunJbg2({"encode", "--out-dir", file, scans.files[0]});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(file + ": not a directory"), std::string::npos) << r.err;
    // A directory that cannot hold files (a path through a file, or one
    // without write permission where the test is not run by root).
    std::vector<std::string> targets = {file + "/out.jb2", scans.dir.File("none/out.jb2")};
    std::string locked = scans.Out("locked");
    // Root may write whatever the permission bits say, so the locked directory would not make the
    // write fail.
    if (geteuid() != 0) {
        chmod(locked.c_str(), 0555);
        targets.push_back(locked + "/out.jb2");
    }
    for (const std::string& target : targets) {
        r = RunJbg2({"encode", scans.files[0], target});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_NE(r.err.find(target + ": cannot create the file"), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(target));
    }
    chmod(locked.c_str(), 0755);
    // An empty listing also rules out a temporary file under another name than the target's.
    EXPECT_TRUE(Listing(locked).empty());
    // A bad input with --force leaves the existing target as it was.
    std::string target = scans.dir.File("kept.jb2");
    WriteFileBytes(target, {'o', 'l', 'd'});
    // The header asks for 9 by 9 pixels, which is 2 bytes a row and 18 in all, but one byte
    // follows. The header itself is valid, so the error comes only once pixel data is read.
    WriteFileBytes(scans.dir.File("bad.pbm"), {'P', '4', '\n', '9', ' ', '9', '\n', 0});
    r = RunJbg2({"encode", "--force", scans.dir.File("bad.pbm"), target});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("PBM pixel data ends early"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(target), (Bytes{'o', 'l', 'd'}));
}

TEST(CliBatch, AnInputShortOfMemoryAmongOthersIsTriedAlone) {
    // Each page takes 2.5 MB of the kernel: one fits under 4 MiB, two at
    // once do not. Whatever overlaps, every file is decoded.
    TempDir dir;
    std::vector<std::string> inputs;
    for (int k = 0; k < 6; ++k) {
        inputs.push_back(dir.File("big" + std::to_string(k) + ".jb2"));
        // A row of 4000 pixels takes 500 bytes, so 5000 rows take 2,500,000. No region is drawn,
        // so the file stays tiny and the page bitmap accounts for the need.
        WriteFileBytes(inputs.back(), FileBuilder().PageInfo(4000, 5000).EndOfPage().bytes());
    }
    std::string out = dir.File("out");
    std::filesystem::create_directory(out);
    CommandResult r =
        RunOn({"--max-memory", "4M", "decode", "--jobs", "6", "--out-dir", out}, inputs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Listing(out).size(), 6u);
    // 2 MiB is 2,097,152 bytes, less than one page. The output exists from the run above, so
    // --force keeps that from being the cause of the failure.
    r = RunOn({"--max-memory", "2M", "decode", "--force", "--out-dir", out}, {inputs[0]});
    EXPECT_EQ(r.status, 1) << "a page that does not fit alone still fails";
    EXPECT_NE(r.err.find("FR_NO_MEMORY"), std::string::npos) << r.err;
}

} // namespace

namespace {

TEST(CliBatch, AStoppedRunLeavesOnlyWholeFiles) {
    TempDir dir;
    std::string page = dir.File("page.pbm");
    WriteImages(page, {GlyphPage(5, 1700, 2200)});
    Bytes bytes = ReadFileBytes(page);
    // The arguments after the script become $0 and $1, so the paths need no quoting inside it. The
    // encoder runs in the background to give $! its process id, and wait hands its exit status on
    // as the shell's.
    std::vector<std::string> command = {
        "sh", "-c",
        "\"$0\" encode --text -j 2 --out-dir \"$1\" \"$1\"/in/*.pbm & pid=$!; "
        "sleep 0.3; kill -TERM $pid; wait $pid",
        JBG2_CLI_PATH, dir.path()};
    std::filesystem::create_directory(dir.File("in"));
    for (int k = 0; k < 40; ++k)
        WriteFileBytes(dir.File("in/p" + std::to_string(k) + ".pbm"), bytes);
    CommandResult r = RunProgram(command);
    // Stopped (130), or done before the signal came (0) on a fast machine.
    EXPECT_TRUE(r.status == 130 || r.status == 0) << r.status << r.err;
    if (r.status == 130) {
        EXPECT_NE(r.err.find("jbg2: interrupted"), std::string::npos) << r.err;
    }
    // The outputs land beside the in directory and page.pbm, which are skipped; whatever else is
    // there was written by the encoder.
    for (const std::string& name : Listing(dir.path())) {
        if (name == "in" || name == "page.pbm") continue;
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " left behind";
        HostImage decoded;
        std::string error;
        // Which pages got written depends on timing, so each one found only has to decode in full;
        // its pixels are not compared.
        EXPECT_TRUE(DecodeWithJbig2dec(dir.File(name), false, &decoded, &error)) << name << error;
    }
}

} // namespace
