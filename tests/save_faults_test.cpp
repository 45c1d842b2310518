// Faults injected by the kernel layer into whole saves through the host:
// every allocation and every byte written fails in turn. Each save must
// report the fault, leave no block live and no file open, and leave the
// existing target file as it was.
#include "SaveSupport.h"

#include "Jbg2Types.h"

#include <filesystem>

namespace {

class SaveFaultTest : public KernelCheckedTest {};

size_t FilesIn(const std::string& directory) {
    return (size_t)std::distance(std::filesystem::directory_iterator(directory),
                                 std::filesystem::directory_iterator());
}

// Noise dense enough that the coded data passes the stream buffer.
HostImage NoisyImage() {
    return RandomImage(11, 300, 120, 8);
}

// A few specks to erase and a comb, a bar with 32000 one-pixel teeth, whose
// tracing keeps more positions pending than the tracer's first kernel stack
// holds.
HostImage SpeckedImage() {
    HostImage image = MakeImage(64010, 12, [](uint32_t x, uint32_t y) {
        bool inComb = x >= 5 && x < 64005;
        return inComb && (y == 4 || ((y == 5 || y == 6) && (x - 5) % 2 == 0));
    });
    for (uint32_t k = 0; k < 5; ++k) image.Set(3 + 50 * k, 0, true);
    image.Set(64008, 10, true);
    image.Set(64009, 11, true);
    return image;
}

const Bytes kOldFile(3000, 0x77);

// Fails the 1st, 2nd, ... allocation of a save until one succeeds; returns
// the number of allocations the save makes.
uint64_t FailEveryAllocation(const HostImage& image, const HostSaveOptions& options) {
    TempDir dir;
    std::string path = dir.File("target.jb2");
    uint64_t n = 1;
    for (;; ++n) {
        WriteFileBytes(path, kOldFile);
        KernelTestFailAllocation(n);
        int32_t result = HostSave(Module(), image, path, options);
        uint64_t calls = KernelTestAllocationCalls();
        KernelTestReset();
        EXPECT_EQ(KernelLiveBlocks(), 0u) << "allocation " << n;
        EXPECT_EQ(KernelOpenFiles(), 0u) << "allocation " << n;
        EXPECT_EQ(FilesIn(dir.path()), 1u) << "allocation " << n;
        if (calls < n) {
            EXPECT_EQ(result, FR_SUCCESS) << "no allocation left to fail";
            break;
        }
        EXPECT_EQ(result, FR_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(ReadFileBytes(path), kOldFile) << "allocation " << n;
        if (::testing::Test::HasFailure()) break;
    }
    HostImage page;
    std::string error;
    EXPECT_TRUE(DecodeWithJbig2dec(path, false, &page, &error)) << error;
    return n - 1;
}

TEST_F(SaveFaultTest, EveryAllocationFailsInTurn) {
    EXPECT_GE(FailEveryAllocation(NoisyImage(), HostSaveOptions{}), 10u);
    uint64_t plain = FailEveryAllocation(SpeckedImage(), HostSaveOptions{});
    HostSaveOptions cleaning;
    cleaning.noiseSize = 2;
    // The specks trace on the tracer's own frame; the comb takes the
    // kernel's stack and grows it at least once.
    EXPECT_GE(FailEveryAllocation(SpeckedImage(), cleaning), plain + 1 + 1);
}

TEST_F(SaveFaultTest, EveryWrittenByteFailsInTurn) {
    HostImage image = NoisyImage();
    TempDir dir;
    std::string path = dir.File("target.jb2");
    int64_t n = 0;
    for (;; ++n) {
        WriteFileBytes(path, kOldFile);
        KernelTestShortWriteAfter(n);
        int32_t result = HostSave(Module(), image, path, HostSaveOptions{});
        KernelTestReset();
        ASSERT_EQ(KernelLiveBlocks(), 0u) << "after " << n << " bytes";
        ASSERT_EQ(KernelOpenFiles(), 0u) << "after " << n << " bytes";
        ASSERT_EQ(FilesIn(dir.path()), 1u) << "after " << n << " bytes";
        if (result == FR_SUCCESS) break;
        ASSERT_EQ(result, FR_FILE_WRITE) << "after " << n << " bytes";
        ASSERT_EQ(ReadFileBytes(path), kOldFile) << "after " << n << " bytes";
    }
    Bytes file = ReadFileBytes(path);
    EXPECT_GE((size_t)n, file.size()) << "every byte of the file was a chance to fail";
    EXPECT_GT(file.size(), 1100u);
    HostImage page;
    std::string error;
    ASSERT_TRUE(DecodeWithJbig2dec(path, false, &page, &error)) << error;
    EXPECT_TRUE(page.SamePixels(image));
}

} // namespace
