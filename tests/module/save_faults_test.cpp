// Faults injected by the kernel layer into whole saves through the host:
// every allocation and every byte written fails in turn. Each save must
// report the fault, leave no block live and no file open, and leave the
// existing target file as it was.
#include "SaveSupport.h"

#include "base/Types.h"

namespace {

class SaveFaultTest : public KernelCheckedTest {};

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

// A text-mode page: copies of three glyphs, some with a hole (a difference
// to clean up), a glyph that occurs once, specks, a patch of noise that
// passes the stream buffer, and with a comb, a bar with 4000 teeth that no
// symbol can hold, traced on the kernel's stack.
HostImage TextImage(bool withComb) {
    uint32_t width = withComb ? 8010 : 320;
    HostImage image = MakeImage(width, 130, [&](uint32_t x, uint32_t y) {
        if (y >= 120 && withComb) return x >= 5 && x < 8005 && (y == 120 || x % 2 == 1);
        uint32_t cell = x / 16, cx = x % 16, cy = y % 20;
        if (y >= 60 || cell >= 18) return false;
        switch (cell % 3) {
        case 0:
            return cx < 9 && cy < 9 && (cx < 2 || cy < 2 || cy > 6); // a C
        case 1:
            return cx < 7 && cy < 12 && (cx == 3 || cy == 0); // a T
        default:
            return cx < 8 && cy < 8 && !(cx == 4 && cy == 4 && y < 20); // a block, holed
        }
    });
    for (uint32_t y = 0; y < 14; ++y) image.Set(300 + y % 3, 2 + y, true); // once
    image.Set(310, 40, true);
    image.Set(311, 41, true);
    HostImage noise = RandomImage(12, 110, 55, 25);
    for (uint32_t y = 0; y < noise.height; ++y)
        for (uint32_t x = 0; x < noise.width; ++x) image.Set(200 + x, 62 + y, noise.Get(x, y));
    return image;
}

HostSaveOptions TextOptions() {
    HostSaveOptions options = LosslessText();
    options.diffMinPixels = 1;
    options.noiseSize = 1;
    return options;
}

// Text mode that writes one generic region of every pixel where that is
// smaller.
HostSaveOptions SmallestText() {
    HostSaveOptions options = TextOptions();
    options.flagWord |= JBG2_SAVE_SMALLEST;
    return options;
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

TEST_F(SaveFaultTest, EveryAllocationOfATextModeSaveFailsInTurn) {
    // Extraction with its class and difference buffers, the comb's kernel
    // stacks, dictionary preparation, the three segment writers.
    EXPECT_GE(FailEveryAllocation(TextImage(true), TextOptions()), 25u);
    HostSaveOptions singletons = TextOptions();
    singletons.extractionFlags = EXTRACT_RETAIN_SINGLETONS;
    FailEveryAllocation(TextImage(false), singletons);
    // The noise takes fewer bytes as one generic region: counted, then
    // written over the text coding.
    FailEveryAllocation(NoisyImage(), SmallestText());
}

// Fails the nth byte written, for n = 0, 1, 2, ... until the save succeeds;
// each failed save reports FR_FILE_WRITE and leaves the old file.
void FailEveryWrittenByte(const HostImage& image, const HostSaveOptions& options,
                          const HostImage& expected) {
    TempDir dir;
    std::string path = dir.File("target.jb2");
    int64_t n = 0;
    for (;; ++n) {
        WriteFileBytes(path, kOldFile);
        KernelTestShortWriteAfter(n);
        int32_t result = HostSave(Module(), image, path, options);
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
    EXPECT_TRUE(page.SamePixels(expected));
}

TEST_F(SaveFaultTest, EveryWrittenByteFailsInTurn) {
    FailEveryWrittenByte(NoisyImage(), HostSaveOptions{}, NoisyImage());
}

TEST_F(SaveFaultTest, EveryWrittenByteOfATextModeSaveFailsInTurn) {
    // Without loss, so that the decoded page is the image.
    HostSaveOptions options = TextOptions();
    options.diffMinPixels = options.noiseSize = 0;
    HostImage image = TextImage(false);
    FailEveryWrittenByte(image, options, image);
    // Lossy text mode over noise: the generic region of every pixel is the
    // file, so the page comes back whole.
    FailEveryWrittenByte(NoisyImage(), SmallestText(), NoisyImage());
}

} // namespace
