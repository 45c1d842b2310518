// jbg2 --max-memory and input images: small files whose headers promise
// huge images end at once with a line naming the file and the limit, and a
// module that runs out under the limit says to raise it.
#include "BombFiles.h"
#include "CliSupport.h"

namespace {

TEST(CliMemoryLimit, ImageBombsAreRefusedNamingTheFileAndTheLimit) {
    TempDir dir;
    TiffBomb jpeg{30000, 30000};
    jpeg.compression = 7; // JPEG: no ratio bounds it, the limit does
    const struct {
        const char* name;
        Bytes bytes;
        const char* says;
    } kCases[] = {
        {"grey.tif", TiffBombBytes({30000, 30000}), "cannot hold 30000 x 30000 pixels"},
        {"jpeg.tif", TiffBombBytes(jpeg),
         "30000 x 30000 image needs 4.3 GiB, more than --max-memory 64M allows"},
        {"bw.tif", TiffBombBytes({180000, 180000, 1}), "cannot hold 180000 x 180000 pixels"},
        {"max.jb2", Jbig2PageBombBytes(0xFFFFFFFFu, 0xFFFFFFFFu),
         "4294967295 x unknown page needs at least 512 MiB, more than --max-memory 64M allows"},
        {"mid.jb2", Jbig2PageBombBytes(30000, 30000),
         "30000 x 30000 page needs 108 MiB, more than --max-memory 64M allows"},
    };
    for (const auto& c : kCases) {
        std::string in = dir.File(c.name);
        WriteFileBytes(in, c.bytes);
        for (const char* command : {"encode", "pdf"}) {
            std::string out = dir.File(std::string(c.name) + ".out");
            CommandResult r = RunJbg2({"--max-memory", "64M", command, in, "-o", out});
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.err.rfind("jbg2: " + in + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
            EXPECT_FALSE(FileExists(out));
        }
    }
    CommandResult decode =
        RunJbg2({"--max-memory", "64M", "decode", dir.File("max.jb2"), dir.File("max.png")});
    EXPECT_EQ(decode.status, 1);
    EXPECT_NE(decode.err.find("more than --max-memory 64M allows (error FR_NO_MEMORY)"),
              std::string::npos)
        << decode.err;
}

TEST(CliMemoryLimit, TheModuleRunningOutUnderTheLimitSaysToRaiseIt) {
    // The page fits the reader (2.4 MiB) but not the encoder's working
    // memory besides it.
    TempDir dir;
    HostImage page = GlyphPage(3, 4000, 5000);
    WriteImages(dir.File("page.pbm"), {page});
    CommandResult r = RunJbg2(
        {"--max-memory", "3M", "encode", "--text", dir.File("page.pbm"), dir.File("page.jb2")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("FR_NO_MEMORY"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": raise --max-memory (now 3M) (error FR_NO_MEMORY, -1)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(FileExists(dir.File("page.jb2")));
    EXPECT_EQ(RunJbg2({"encode", "--text", dir.File("page.pbm"), dir.File("page.jb2")}).status, 0);
}

} // namespace
