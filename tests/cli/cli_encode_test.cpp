// jbg2 encode, run as a program: options reach the file, files decode with
// jbig2dec, and bad arguments give one clear line and status 2.
#include "CliSupport.h"
#include "PbmFile.h"
#include "SaveSupport.h"

#include "base/Types.h"

#include <algorithm>
#include <cstring>

namespace {

// A plain PBM (P1) of a small picture with a speck at (1, 1).
const char kPlain[] = "P1\n# a comment\n12 5\n"
                      "0 0 0 0 0 0 0 0 0 0 0 0\n"
                      "0 1 0 0 0 0 0 0 0 0 0 0\n"
                      "0 0 0 0 1 1 1 1 0 0 0 0\n"
                      "0 0 0 0 1 0 0 1 0 0 0 0\n"
                      "0 0 0 0 1 1 1 1 0 0 0 1\n";

struct Work {
    TempDir dir;
    std::string in = dir.File("in.pbm");
    std::string out = dir.File("out.jb2");
    Work() { WriteFileBytes(in, Bytes(kPlain, kPlain + sizeof kPlain - 1)); }
};

TEST(CliEncode, WritesAFileThatDecodesToTheImage) {
    Work w;
    CommandResult r = RunJbg2({"encode", w.in, w.out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty() && r.err.empty()) << "quiet on success";
    HostImage original, decoded;
    std::string error;
    ASSERT_TRUE(ReadPbm(w.in, &original, &error)) << error;
    ASSERT_TRUE(DecodeWithJbig2dec(w.out, false, &decoded, &error)) << error;
    EXPECT_TRUE(decoded.SamePixels(original));
    Bytes file = ReadFileBytes(w.out);
    std::vector<SegmentInfo> segments = WalkSegments(file, true);
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(LoadBe32(file.data() + segments[0].dataOffset + 8), 300u) << "300 dpi by default";
    EXPECT_EQ(file[segments[1].dataOffset + 17], 0x08) << "template 0 with TPGDON";

    // A binary PBM of the same picture gives the same file; -v tells sizes.
    std::string p4 = w.dir.File("in4.pbm");
    WriteFileBytes(p4, EncodePbm(original));
    r = RunJbg2({"encode", "-v", p4, w.dir.File("out4.jb2")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(w.dir.File("out4.jb2")), file);
    EXPECT_NE(r.out.find("12x5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::to_string(file.size()) + " bytes"), std::string::npos) << r.out;
}

TEST(CliEncode, OptionsReachTheFile) {
    Work w;
    CommandResult r = RunJbg2({"encode", "--template", "2", "--at", "-1,-2", "--no-tpgdon", "--dpi",
                               "200,100", "--no-eof", w.in, w.out});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes file = ReadFileBytes(w.out);
    std::vector<SegmentInfo> segments = WalkSegments(file, true);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[2].type, 49) << "end of page, no end of file";
    const uint8_t* info = file.data() + segments[0].dataOffset;
    EXPECT_EQ(LoadBe32(info + 8), 200u);
    EXPECT_EQ(LoadBe32(info + 12), 100u);
    const uint8_t* region = file.data() + segments[1].dataOffset;
    EXPECT_EQ(region[17], 0x04) << "template 2, no TPGDON";
    EXPECT_EQ((int8_t)region[18], -1);
    EXPECT_EQ((int8_t)region[19], -2);

    // --noise 1 at 300 dpi erases the single pixel; at --dpi 150 the
    // threshold scales to a quarter, kept at 1, and it still goes; at
    // --dpi 600 four times as large. The header goes with --no-header.
    HostImage original, decoded;
    std::string error;
    ASSERT_TRUE(ReadPbm(w.in, &original, &error));
    r = RunJbg2(
        {"encode", "-f", "--noise", "1", "--no-header", "--no-eop", "--no-marker", w.in, w.out});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(DecodeWithJbig2dec(w.out, true, &decoded, &error)) << error;
    EXPECT_FALSE(decoded.Get(1, 1));
    EXPECT_TRUE(decoded.Get(4, 2));
    EXPECT_FALSE(decoded.Get(11, 4)) << "a single pixel at the corner goes too";
    r = RunJbg2({"encode", "-f", "--noise", "1", "--dpi", "150", w.in, w.out});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(DecodeWithJbig2dec(w.out, false, &decoded, &error)) << error;
    EXPECT_FALSE(decoded.Get(1, 1));
    EXPECT_TRUE(decoded.Get(4, 2));
    r = RunJbg2(
        {"encode", "-f", "--noise", "1", "--dpi", "150", "--ref-dpi", "600,600", w.in, w.out});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(DecodeWithJbig2dec(w.out, false, &decoded, &error)) << error;
    EXPECT_FALSE(decoded.Get(1, 1)) << "kept at 1 also at a sixteenth";
}

// A fax page's strokes go on over several rows: text mode's AT choice
// takes a set that reaches rows three and four above (generic mode, which
// stays fast, does not try them), and the page, one generic region, codes
// smaller than with the standard pixels, exactly (jbig2dec).
TEST(CliEncode, AFaxPageGetsAtPixelsThatReachFurtherUp) {
    SKIP_WITHOUT_SHARED("scans/ccitt-6.png");
    TempDir dir;
    std::string page = SharedPath("scans/ccitt-6.png"), chosen = dir.File("chosen.jb2"),
                nominal = dir.File("nominal.jb2");
    ASSERT_EQ(RunJbg2({"encode", "--text", "--lossless", page, chosen}).status, 0);
    ASSERT_EQ(RunJbg2({"encode", "--text", "--lossless", "--at", "3,-1,-3,-1,2,-2,-2,-2",
                       "--tpgdon", page, nominal})
                  .status,
              0);
    Bytes file = ReadFileBytes(chosen);
    EXPECT_LT(file.size() * 100, ReadFileBytes(nominal).size() * 98) << "2 % smaller at least";
    std::vector<SegmentInfo> segments = WalkSegments(file, true);
    ASSERT_GE(segments.size(), 2u);
    const uint8_t* at = file.data() + segments[1].dataOffset + 18;
    int lowest = 0;
    for (int k = 1; k < 8; k += 2) lowest = std::min(lowest, (int)(int8_t)at[k]);
    EXPECT_LE(lowest, -3) << "an AT pixel three rows up or more";
    HostImage original = ReadImages(page)[0], decoded;
    std::string error;
    ASSERT_TRUE(DecodeWithJbig2dec(chosen, false, &decoded, &error)) << error;
    EXPECT_TRUE(decoded.SamePixels(original));
}

// Copies of a 7 x 7 glyph, every third with a one-pixel hole and every
// third with a two-pixel hole; a two-pixel speck; a tall bar that occurs
// once.
HostImage TextPage() {
    HostImage page = MakeImage(200, 60, [](uint32_t x, uint32_t y) {
        uint32_t cell = x / 16, cx = x % 16;
        if (cell < 10 && cx < 7 && y >= 4 && y < 11) {
            if (cell % 3 == 1 && cx == 3 && y == 7) return false;
            if (cell % 3 == 2 && (cx == 2 || cx == 3) && y == 6) return false;
            return true;
        }
        return (x == 170 && y == 30) || (x == 171 && y == 31) || (x == 190 && y >= 10);
    });
    return page;
}

TEST(CliEncode, TextMode) {
    Work w;
    HostImage page = TextPage();
    std::string in = w.dir.File("text.pbm");
    WriteFileBytes(in, EncodePbm(page));
    // The defaults fill both kinds of hole (difference blobs of fewer than
    // 4 pixels) and drop the speck (no symbol, at most 2 pixels).
    HostImage lossy = page;
    for (uint32_t cell = 0; cell < 10; ++cell) {
        for (uint32_t y = 4; y < 11; ++y)
            for (uint32_t x = 16 * cell; x < 16 * cell + 7; ++x) lossy.Set(x, y, true);
    }
    // At 150 dpi the difference limit drops single pixels only (the
    // largest dropped count, 3, scales to a quarter, kept at 1) and the
    // noise limit (2, a quarter) is kept at 1: the two-pixel speck stays.
    HostImage onePixelHolesFilled = page;
    for (uint32_t cell = 1; cell < 10; cell += 3) onePixelHolesFilled.Set(16 * cell + 3, 7, true);
    HostImage noSpeck = page;
    for (HostImage* image : {&lossy, &noSpeck}) {
        image->Set(170, 30, false);
        image->Set(171, 31, false);
    }
    const struct {
        std::vector<std::string> options;
        const HostImage* expected;
        uint8_t pageFlags;
        uint32_t symbols, instances;
    } cases[] = {
        {{"--text"}, &lossy, 0x5C, 2, 10},
        // Refined, each kind of hole recurs exactly and takes a class of its
        // own (as without refinement, where match 0 gives three classes);
        // with --singletons the holed copies are refined from the first.
        {{"--text", "--lossless"}, &page, 0x5D, 3, 10},
        {{"--text", "--lossless", "--no-refine"}, &page, 0x5D, 3, 10},
        {{"--text", "--lossless", "--no-refine", "--match", "10"}, &page, 0x5D, 2, 10},
        {{"--text", "--noise", "0", "--diff-min", "0"}, &page, 0x5D, 3, 10},
        {{"--text", "--lossless", "--singletons"}, &page, 0x5D, 2, 11}, // and the bar
        {{"--text", "--lossless", "--no-refine", "--singletons"}, &page, 0x5D, 4, 11},
        {{"--text", "--max-width", "6"}, &noSpeck, 0x58, 0, 0},
        {{"--text", "--dpi", "150"}, &onePixelHolesFilled, 0x5C, 2, 10},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const std::string& option : c.options) name += option + " ";
        SCOPED_TRACE(name);
        // The text coding, also where one generic region would be smaller.
        std::vector<std::string> arguments = {"encode", "--force", "--no-fallback"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(in);
        arguments.push_back(w.out);
        CommandResult r = RunJbg2(arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        HostImage decoded;
        std::string error;
        ASSERT_TRUE(DecodeWithJbig2dec(w.out, false, &decoded, &error)) << error;
        EXPECT_TRUE(decoded.SamePixels(*c.expected));
        Bytes file = ReadFileBytes(w.out);
        std::vector<SegmentInfo> segments = WalkSegments(file, true);
        ASSERT_FALSE(segments.empty());
        EXPECT_EQ(file[segments[0].dataOffset + 16], c.pageFlags);
        EXPECT_EQ(SymbolsAndInstances(file), std::make_pair(c.symbols, c.instances));
    }

    // This page of few symbols takes fewer bytes as one generic region: by
    // default that is the file, every pixel kept (the page information
    // says so), smaller than its text coding.
    size_t textBytes = 0;
    for (bool fallback : {false, true}) {
        std::vector<std::string> arguments = {"encode", "--force", "--text", in, w.out};
        if (!fallback) arguments.insert(arguments.begin() + 2, "--no-fallback");
        CommandResult r = RunJbg2(arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        Bytes file = ReadFileBytes(w.out);
        if (!fallback) {
            textBytes = file.size();
            continue;
        }
        EXPECT_LT(file.size(), textBytes);
        EXPECT_EQ(SymbolsAndInstances(file), std::make_pair(0u, 0u));
        std::vector<SegmentInfo> segments = WalkSegments(file, true);
        ASSERT_FALSE(segments.empty());
        EXPECT_EQ(file[segments[0].dataOffset + 16], 0x59) << "lossless, no symbols";
        HostImage decoded;
        std::string error;
        ASSERT_TRUE(DecodeWithJbig2dec(w.out, false, &decoded, &error)) << error;
        EXPECT_TRUE(decoded.SamePixels(page));
    }

    // The dictionary's template and AT pixels reach its header.
    CommandResult r = RunJbg2({"encode", "-f", "--text", "--no-fallback", "--sd-template", "2",
                               "--sd-at", "-1,-2", in, w.out});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes file = ReadFileBytes(w.out);
    std::vector<SegmentInfo> segments = WalkSegments(file, true);
    ASSERT_GE(segments.size(), 2u);
    ASSERT_EQ(segments[1].type, 0);
    const uint8_t* header = file.data() + segments[1].dataOffset;
    EXPECT_EQ(header[0], 0x08) << "SDTEMPLATE 2";
    EXPECT_EQ((int8_t)header[2], -1);
    EXPECT_EQ((int8_t)header[3], -2);

    // --lossless keeps what --noise would erase in generic mode too.
    r = RunJbg2({"encode", "-f", "--noise", "2", "--lossless", in, w.out});
    ASSERT_EQ(r.status, 0) << r.err;
    HostImage decoded;
    std::string error;
    ASSERT_TRUE(DecodeWithJbig2dec(w.out, false, &decoded, &error)) << error;
    EXPECT_TRUE(decoded.SamePixels(page));
}

TEST(CliEncode, OneClearLinePerProblem) {
    Work w;
    WriteFileBytes(w.out, Bytes(10, 0x42));
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* words;
    } cases[] = {
        {{"--template", "4"}, 2, "--template takes 0, 1, 2 or 3"},
        {{"--at", "1,2,3"}, 2, "pairs"},
        {{"--at", "200,-1"}, 2, "-128..127"},
        {{"--at", "3,-1,-3,-1,2,-2,2,0"}, 2, "AT pixel 2,0 is not coded before"},
        {{"--at", "3,-1"}, 2, "template 0 takes 4 AT pixels (8 numbers), not 2"},
        {{"--template", "1", "--at", "3,-1,2,-2"}, 2, "template 1 takes 1 AT pixel"},
        {{"--noise", "-1"}, 2, "--noise takes a pixel count"},
        {{"--dpi", "0"}, 2, "--dpi takes X or X,Y"},
        {{"--ref-dpi", "300,300,300"}, 2, "--ref-dpi takes X or X,Y"},
        // Products past what the module's 32-bit scaling holds.
        {{"--dpi", "46341"}, 2, "--dpi 46341,46341: the product of the two resolutions"},
        {{"--ref-dpi", "70000,70000"}, 2, "must not pass 4294967295"},
        {{"--colour"}, 2, "unknown option '--colour'"},
        {{"--text", "--match", "101"}, 2, "--match takes a percentage 0-100, not '101'"},
        {{"--text", "--diff-min", "two"}, 2, "--diff-min takes a pixel count"},
        {{"--text", "--max-width", "-3"}, 2, "--max-width takes a pixel count"},
        {{"--text", "--sd-template", "4"}, 2, "--sd-template takes 0, 1, 2 or 3"},
        {{"--text", "--sd-at", "3,-1"}, 2, "--sd-at: template 0 takes 4 AT pixels"},
        {{"--text", "--sd-template", "3", "--sd-at", "0,0"}, 2, "AT pixel 0,0 is not coded"},
        {{"--text", "--min-pixels", "10", "--max-pixels", "9"},
         2,
         "--min-pixels 10 is above --max-pixels 9"},
        {{"--text", "--min-height", "400"}, 2, "--min-height 400 is above --max-height 300"},
        {{"--match", "5"}, 2, "--match applies to text mode only (add --text)"},
        {{"--singletons"}, 2, "--singletons applies to text mode only"},
        {{"--no-refine"}, 2, "--no-refine applies to text mode only"},
        {{"--no-words"}, 2, "--no-words applies to text mode only"},
        {{"--no-fallback"}, 2, "--no-fallback applies to text mode only"},
        {{"--sd-at", "-1,0"}, 2, "--sd-at applies to text mode only"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"encode"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back(w.in);
        arguments.push_back(w.out);
        CommandResult r = RunJbg2(arguments);
        EXPECT_EQ(r.status, c.status) << c.words;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << c.words << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(ReadFileBytes(w.out), Bytes(10, 0x42)) << "the target is left alone";
    }
    CommandResult r = RunJbg2({"encode", w.in, w.out, "--template"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--template needs a value"), std::string::npos) << r.err;
    r = RunJbg2({"encode", w.in});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("an input and an output file"), std::string::npos) << r.err;
    r = RunJbg2({"encode", w.dir.File("missing.pbm"), w.out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.pbm"), std::string::npos) << r.err;
    r = RunJbg2({"encode", w.out, w.dir.File("x.jb2")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a PBM, PNG, TIFF or JBIG2 image"), std::string::npos) << r.err;
    r = RunJbg2({"encode", w.in, w.dir.File("no/dir/x.jb2")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no/dir/x.jb2"), std::string::npos) << r.err;
}

// An image of no row or no column is refused before anything is written,
// by every command that codes it.
TEST(CliEncode, ImagesWithoutPixelsAreRefused) {
    TempDir dir;
    const char* const headers[] = {"P4\n5 0\n", "P4\n0 5\n"};
    for (const char* header : headers) {
        std::string in = dir.File("empty.pbm");
        WriteFileBytes(in, Bytes(header, header + strlen(header)));
        const std::vector<std::vector<std::string>> commands = {
            {"encode", in, dir.File("out.jb2")},
            {"encode", "--text", in, "-o", dir.File("out.jb2")},
            {"pdf", in, "-o", dir.File("out.pdf")},
        };
        for (const auto& command : commands) {
            CommandResult r = RunJbg2(command);
            EXPECT_EQ(r.status, 1) << header << command[0];
            EXPECT_NE(r.err.find("pixels: an image needs at least one row and one column"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"empty.pbm"}) << r.err;
        }
    }
}

TEST(CliEncode, Help) {
    CommandResult r = RunJbg2({"encode", "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* option :
         {"--template",   "--at",          "--tpgdon",      "--no-tpgdon", "--no-marker",
          "--noise",      "--dpi",         "--ref-dpi",     "--no-header", "--no-eop",
          "--no-eof",     "--text",        "--lossless",    "--match",     "--diff-min",
          "--min-pixels", "--max-pixels",  "--min-width",   "--max-width", "--min-height",
          "--max-height", "--singletons",  "--refine",      "--no-refine", "--words",
          "--no-words",   "--no-fallback", "--sd-template", "--sd-at"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    r = RunJbg2({"--help"});
    EXPECT_NE(r.out.find("encode"), std::string::npos);
}

} // namespace
