// jbg2 run as a program on outputs and inputs that are not plain new files:
// existing files, links, devices, FIFOs, standard input and output, a file
// that is also the input, a directory. Each case says the exit status and
// what is on disk afterwards.
#include "CliSupport.h"

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs jbg2 against unusual outputs and inputs and checks the exit status, the messages and the
// state of the disk afterwards. The fixture makes a fresh directory with a PBM page and its JBIG2
// coding, which serve as inputs and as the reference for pixels and bytes. The first test is
// driven by a table whose rows prepare a target, name the expected result and inspect what is
// left. The others send data through pipes and FIFOs, where a helper thread must hold the far end
// because opening a FIFO blocks until both sides are there.
struct Files {
    // Must stay the first member: the paths below are built from it in declaration order, and it
    // is destroyed after them.
    TempDir dir;
    std::string in = dir.File("in.pbm");
    std::string jb2 = dir.File("in.jb2");
    HostImage page = GlyphPage(3, 160, 90);
    Files() {
        WriteImages(in, {page});
        CommandResult r = RunJbg2({"encode", in, jb2});
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // encode is only recorded and the test goes on.
        EXPECT_EQ(r.status, 0) << r.err;
    }
};

// Runs a shell line with $JBG2 set to the program.
CommandResult Shell(const std::string& line) {
    // JBG2_CLI_PATH has to be a string literal, since it is joined to its neighbours at compile
    // time. The shell gives back the status of the last command in a pipeline.
    return RunProgram({"sh", "-c", "JBG2='" JBG2_CLI_PATH "'; " + line});
}

// lstat looks at a link itself and not at its target, which the symlink cases rely on. If it
// fails, the zeroed result matches no file type, so the checks that follow fail too.
struct stat Stat(const std::string& path) {
    struct stat info = {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Gathers what a jbg2 run writes into the FIFO at `path` on a thread.
class FifoReader {
  public:
    explicit FifoReader(const std::string& path) {
        // The FIFO is made before the thread starts and before the constructor returns, so the
        // command run next finds it in place and does not create a plain file of that name.
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        thread_ = std::thread([this, path] {
            // Blocks until jbg2 opens the FIFO for writing, which is why it happens on a thread.
            // The loop below ends when read gives 0, after the last writer has closed.
            int fd = open(path.c_str(), O_RDONLY);
            uint8_t buffer[4096];
            ssize_t n;
            while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0)
                bytes_.insert(bytes_.end(), buffer, buffer + n);
            if (fd >= 0) close(fd);
        });
    }
    // Call it once, before the object goes away: a std::thread that is still joinable ends the
    // program when destroyed. The join also makes it safe to read bytes_, which the thread fills.
    Bytes Finish() {
        thread_.join();
        return bytes_;
    }

  private:
    std::thread thread_;
    Bytes bytes_;
};

// Feeds `bytes` into the FIFO at `path` on a thread.
class FifoWriter {
  public:
    FifoWriter(const std::string& path, Bytes bytes) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        // Path and bytes are captured by value, so the thread does not depend on the constructor's
        // arguments, which are gone while it still runs.
        thread_ = std::thread([path, bytes] {
            int fd = open(path.c_str(), O_WRONLY);
            if (fd >= 0 && !bytes.empty()) {
                // A blocking write to a FIFO returns once all bytes are handed over, even when
                // they exceed the pipe's buffer, so one call is enough.
                EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
            }
            // Closing is what gives the reader its end of file.
            if (fd >= 0) close(fd);
        });
    }
    // Waits until the bytes have been taken, so the object must outlive the command that reads the
    // FIFO.
    ~FifoWriter() { thread_.join(); }

  private:
    std::thread thread_;
};

// One row of the table. prepare runs before the command and may put something at the target; check
// runs after it, on the same fixture, and sees what the command left.
struct OutputCase {
    const char* name;
    // Prepares the target (given its path) and gives the command line.
    std::function<std::vector<std::string>(const Files&, const std::string& target)> prepare;
    int status;
    const char* message; // in stderr; "" for none
    std::function<void(const Files&, const std::string& target)> check;
};

// Three bytes that are no JBIG2 file, so a target left alone and one that was rewritten cannot be
// confused.
Bytes Old() {
    return Bytes{'o', 'l', 'd'};
}

TEST(CliOutputs, EachKindOfTargetIsWrittenOrRefusedAsItShouldBe) {
    auto decodesToPage = [](const Files& f, const std::string& path) {
        EXPECT_TRUE(DecodedPage(path).SamePixels(f.page)) << path;
    };
    const OutputCase cases[] = {
        {"new file",
         [](const Files& f, const std::string& t) -> std::vector<std::string> {
             return {"encode", f.in, t};
         },
         0, "", decodesToPage},
        {"existing file without -f",
         [](const Files& f, const std::string& t) -> std::vector<std::string> {
             WriteFileBytes(t, Old());
             return {"encode", f.in, t};
         },
         1, "already exists (use -f",
         [](const Files&, const std::string& t) { EXPECT_EQ(ReadFileBytes(t), Old()); }},
        {"existing file with -f keeps its mode",
         [](const Files& f, const std::string& t) -> std::vector<std::string> {
             WriteFileBytes(t, Old());
             // chmod is not subject to the umask, so the mode is exactly 0640 before the run,
             // whatever the environment.
             chmod(t.c_str(), 0640);
             // Root may give the file back to its owner.
             if (geteuid() == 0) {
                 EXPECT_EQ(chown(t.c_str(), 4321, 4322), 0);
             }
             return {"encode", "-f", f.in, t};
         },
         0, "",
         [&](const Files& f, const std::string& t) {
             decodesToPage(f, t);
             EXPECT_EQ(Stat(t).st_mode & 07777, 0640u);
             if (geteuid() == 0) {
                 EXPECT_EQ(Stat(t).st_uid, 4321u);
                 EXPECT_EQ(Stat(t).st_gid, 4322u);
             }
         }},
        {"symlink to a file, with -f",
         [](const Files& f, const std::string& t) -> std::vector<std::string> {
             // The link's target is relative and resolves against the link's own directory, so it
             // means real.jb2 beside it, wherever the test is run from.
             WriteFileBytes(f.dir.File("real.jb2"), Old());
             EXPECT_EQ(symlink("real.jb2", t.c_str()), 0);
             return {"encode", "-f", f.in, t};
         },
         0, "",
         [&](const Files& f, const std::string& t) {
             EXPECT_TRUE(S_ISLNK(Stat(t).st_mode)) << "the link stays a link";
             decodesToPage(f, f.dir.File("real.jb2"));
         }},
        {"symlink to nothing yet",
         [](const Files& f, const std::string& t) -> std::vector<std::string> {
             // The link dangles, so there is nothing to overwrite and no -f is needed; the file
             // has to appear under the name the link points to.
             EXPECT_EQ(symlink("made.jb2", t.c_str()), 0);
             return {"encode", f.in, t};
         },
         0, "",
         [&](const Files& f, const std::string& t) {
             EXPECT_TRUE(S_ISLNK(Stat(t).st_mode));
             decodesToPage(f, f.dir.File("made.jb2"));
         }},
        {"character device, no -f needed",
         [](const Files& f, const std::string&) -> std::vector<std::string> {
             return {"encode", f.in, "/dev/null"};
         },
         0, "",
         [](const Files&, const std::string&) { EXPECT_TRUE(S_ISCHR(Stat("/dev/null").st_mode)); }},
        {"same file as the input, even with -f",
         [](const Files& f, const std::string&) -> std::vector<std::string> {
             return {"pdf", "-f", f.in, "-o", f.in};
         },
         1, "is also the input",
         [](const Files& f, const std::string&) {
             EXPECT_TRUE(ReadImages(f.in)[0].SamePixels(f.page));
         }},
        {"same file as the input through a link",
         [](const Files& f, const std::string& t) -> std::vector<std::string> {
             // The two paths differ as text, so the clash shows only when the link is followed to
             // the file behind it.
             EXPECT_EQ(symlink(f.jb2.c_str(), t.c_str()), 0);
             return {"encode", "-f", f.jb2, t};
         },
         1, "is also the input",
         [&](const Files& f, const std::string&) { decodesToPage(f, f.jb2); }},
        {"diff picture that is an input",
         [](const Files& f, const std::string&) -> std::vector<std::string> {
             return {"compare", "-f", "--diff", f.in, f.in, f.jb2};
         },
         2, "is also the input",
         [](const Files& f, const std::string&) {
             EXPECT_TRUE(ReadImages(f.in)[0].SamePixels(f.page));
         }},
        {"file of two hard links is written in place",
         [](const Files& f, const std::string& t) -> std::vector<std::string> {
             WriteFileBytes(t, Old());
             EXPECT_EQ(link(t.c_str(), f.dir.File("other.jb2").c_str()), 0);
             return {"encode", "-f", f.in, t};
         },
         0, "",
         [&](const Files& f, const std::string& t) {
             // Renaming a new file over the target would give it another inode and leave other.jb2
             // with the old bytes. The same inode, a count of 2 and the new page read through the
             // other name rule that out.
             EXPECT_EQ(Stat(t).st_ino, Stat(f.dir.File("other.jb2")).st_ino);
             EXPECT_EQ(Stat(t).st_nlink, 2u);
             decodesToPage(f, f.dir.File("other.jb2"));
         }},
        {"directory",
         [](const Files& f, const std::string& t) -> std::vector<std::string> {
             EXPECT_EQ(mkdir(t.c_str(), 0700), 0);
             return {"encode", "-f", f.in, t};
         },
         1, "out.jb2: is a directory\n",
         [](const Files&, const std::string& t) { EXPECT_TRUE(S_ISDIR(Stat(t).st_mode)); }},
        {"decode into a directory",
         [](const Files& f, const std::string& t) -> std::vector<std::string> {
             EXPECT_EQ(mkdir(t.c_str(), 0700), 0);
             // The target is called out.jb2, which names no image format to decode to, so --format
             // supplies one and the directory is what the command stumbles on.
             return {"decode", "--format", "pbm", f.jb2, t};
         },
         1, "out.jb2: is a directory\n",
         [](const Files&, const std::string& t) { EXPECT_TRUE(S_ISDIR(Stat(t).st_mode)); }},
        {"full device",
         [](const Files& f, const std::string&) -> std::vector<std::string> {
             // Linux opens /dev/full normally but fails each write with "no space left", so this
             // reaches the error path of writing and not that of opening.
             return {"decode", f.jb2, "/dev/full"};
         },
         1, "/dev/full: no space left on device", [](const Files&, const std::string&) {}},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps files, links and modes of one case out of the next.
        Files f;
        std::string target = f.dir.File("out.jb2");
        CommandResult r = RunJbg2(c.prepare(f, target));
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.message[0] != '\0') {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            // The -f advice only where -f would help.
            EXPECT_EQ(r.err.find("use -f") != std::string::npos,
                      std::string(c.message).find("use -f") != std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        c.check(f, target);
        // Tests whether a name ends in ".tmp": for "x.tmp" both sides are 1 and the check fails,
        // while for "in.pbm" rfind gives npos against 2.
        for (const std::string& name : Listing(f.dir.path()))
            EXPECT_NE(name.rfind(".tmp"), name.size() - 4) << "temporary file left: " << name;
    }
}

TEST(CliOutputs, StreamsGetTheWholeFileAndTheMessagesGoElsewhere) {
    Files f;
    // Byte equality is fair because the runs below code the same input with the same coding
    // options as the fixture did.
    Bytes expected = ReadFileBytes(f.jb2);
    {
        FifoReader reader(f.dir.File("fifo"));
        CommandResult r = RunJbg2({"encode", f.in, f.dir.File("fifo")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(reader.Finish(), expected);
        // Still a FIFO: the data went through it, and no regular file was put in its place.
        EXPECT_TRUE(S_ISFIFO(Stat(f.dir.File("fifo")).st_mode));
    }
    for (const char* name : {"-", "/dev/stdout", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        std::string out = f.dir.File("piped.jb2");
        // -v writes a line of its own: it must not land in the data.
        CommandResult r =
            Shell("$JBG2 encode -v '" + f.in + "' " + name + " | cat > '" + out + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFileBytes(out), expected);
        EXPECT_NE(r.err.find("bytes"), std::string::npos) << "the -v lines go to stderr";
    }
    // A page of a decoded file on standard output is a PBM without --format.
    CommandResult r = Shell("$JBG2 decode '" + f.jb2 + "' - > '" + f.dir.File("page") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadImages(f.dir.File("page"))[0].SamePixels(f.page));
    // Two pages cannot share one stream.
    CommandResult two = RunJbg2({"encode", "-o", f.dir.File("two.jb2"), f.in, f.in});
    ASSERT_EQ(two.status, 0) << two.err;
    // /dev/null counts as a stream, and the document has two pages, so decode would need two
    // outputs and refuses.
    r = RunJbg2({"decode", f.dir.File("two.jb2"), "/dev/null"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/dev/null: 2 files to write, but a stream takes one"), std::string::npos)
        << r.err;
}

TEST(CliOutputs, InputsFromFilesFifosAndStandardInputAreReadOnce) {
    Files f;
    for (bool jbig2 : {false, true}) {
        const std::string& source = jbig2 ? f.jb2 : f.in;
        const std::string out = f.dir.File(jbig2 ? "out.pbm" : "out.jb2");
        auto run = [&](const std::string& input) {
            return jbig2 ? RunJbg2({"decode", "-f", input, out})
                         : RunJbg2({"encode", "-f", input, out});
        };
        // A failed ASSERT leaves only this lambda, so the remaining ways of input are still tried.
        // It may then leave the output behind, which the -f in each command allows for.
        auto check = [&](const char* how, const CommandResult& r) {
            SCOPED_TRACE(std::string(jbig2 ? "JBIG2 " : "PBM ") + how);
            ASSERT_EQ(r.status, 0) << r.err;
            HostImage got = jbig2 ? ReadImages(out)[0] : DecodedPage(out);
            EXPECT_TRUE(got.SamePixels(f.page));
            // Without this a later run that wrote nothing could pass on the output of an earlier
            // one.
            unlink(out.c_str());
        };
        check("file", run(source));
        {
            std::string fifo = f.dir.File(jbig2 ? "fifo.jb2" : "fifo.pbm");
            // The writer sends the bytes a single time, so the tool must manage with one pass and
            // cannot reopen or rewind its input. It is destroyed, and so joined, only after the
            // check.
            FifoWriter writer(fifo, ReadFileBytes(source));
            check("FIFO", run(fifo));
        }
        std::string command = jbig2 ? "decode -f - '" + out + "'" : "encode -f - '" + out + "'";
        // cat turns standard input into a pipe, which cannot be rewound. jbg2 stands last in the
        // pipeline, so the status checked is its own.
        check("stdin", Shell("cat '" + source + "' | $JBG2 " + command));
        check("/dev/stdin", Shell("cat '" + source + "' | $JBG2 " +
                                  command.replace(command.find(" - "), 3, " /dev/stdin ")));
    }
    // Also a multi-page document reads each input more than once.
    CommandResult r = Shell("cat '" + f.in + "' | $JBG2 encode --text -o '" +
                            f.dir.File("doc.jb2") + "' - '" + f.in + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    // The second "-" would find standard input already used up, so the command line itself is
    // refused with status 2.
    r = RunJbg2({"encode", "-o", f.dir.File("x.jb2"), "-", "-"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("can be read only once"), std::string::npos) << r.err;
    r = RunJbg2({"decode", f.dir.path(), f.dir.File("x.pbm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(f.dir.path() + ": is a directory"), std::string::npos) << r.err;
}

} // namespace
