// Batches under a memory limit that holds one page: without --jobs the
// inputs start one at a time by their estimates and none is retried; with
// -j the ones that ran out of memory beside others are tried again alone,
// counted in the summary and named with -v. Both write what -j 1 writes.
#include "CliSupport.h"

#include <filesystem>

namespace {

TEST(CliMemoryBound, InputsStartAsTheLimitAllowsAndRetriesAreCounted) {
    TempDir dir;
    std::vector<std::string> inputs;
    for (uint32_t k = 0; k < 4; ++k) {
        std::string name = "p";
        name += std::to_string(k);
        name += ".pbm";
        inputs.push_back(dir.File(name));
        WriteImages(inputs.back(), {GlyphPage(k, 4000, 4000)});
    }
    auto encode = [&](const std::string& out, std::vector<std::string> options) {
        std::filesystem::create_directory(out);
        std::vector<std::string> arguments{"--max-memory", "14M", "encode", "--text", "-v"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"--out-dir", out});
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        return RunJbg2(arguments);
    };
    CommandResult one = encode(dir.File("one"), {"-j", "1"});
    ASSERT_EQ(one.status, 0) << one.err;
    CommandResult bounded = encode(dir.File("bounded"), {});
    EXPECT_EQ(bounded.status, 0) << bounded.err;
    EXPECT_EQ(bounded.out.find("retried"), std::string::npos) << bounded.out;
    CommandResult parallel = encode(dir.File("parallel"), {"-j", "4"});
    EXPECT_EQ(parallel.status, 0) << parallel.err;
    // Four pages started at once cannot all fit: some are tried again.
    EXPECT_NE(parallel.out.find("retried alone for want of memory"), std::string::npos)
        << parallel.out;
    EXPECT_NE(parallel.out.find("tried again alone"), std::string::npos) << parallel.out;
    for (const char* name : {"bounded", "parallel"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Listing(dir.File(name)), Listing(dir.File("one")));
        for (const std::string& file : Listing(dir.File("one"))) {
            EXPECT_EQ(ReadFileBytes(dir.File(std::string(name) + "/" + file)),
                      ReadFileBytes(dir.File("one/" + file)));
        }
    }
}

} // namespace
