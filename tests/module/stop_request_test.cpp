// fltRequestStop through the built module: a stop requested before or
// during a load or save ends it with FR_INTERRUPTED, leaves no block live,
// no file open and no output, and once cleared the same work succeeds.
#include "HostLoad.h"
#include "HostSave.h"
#include "SaveSupport.h"

#include "jbg2/FilterResults.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

class StopRequestTest : public KernelCheckedTest {
  protected:
    void SetUp() override {
        KernelCheckedTest::SetUp();
        ASSERT_NE(Module().requestStop, nullptr);
        Module().requestStop(0);
    }
    void TearDown() override {
        Module().requestStop(0);
        KernelCheckedTest::TearDown();
    }
};

// Rows of small blocks, a few shapes repeated: work for every stage of
// both modes.
HostImage BlockPage(uint32_t width, uint32_t height) {
    return MakeImage(width, height, [](uint32_t x, uint32_t y) {
        uint32_t cx = x % 12, cy = y % 16, shape = (x / 12 + y / 16) % 3;
        return cx < 3 + 2 * shape && cy < 9 && !(shape == 1 && cx == 2 && cy == 4);
    });
}

HostSaveOptions ModeOptions(bool text) {
    return text ? LosslessText() : HostSaveOptions();
}

TEST_F(StopRequestTest, StopBeforeAnOperationFailsItAndClearingAllowsItAgain) {
    TempDir dir;
    HostImage page = BlockPage(400, 300);
    std::string saved = dir.File("page.jb2");
    ASSERT_EQ(HostSave(Module(), page, saved, HostSaveOptions()), FR_SUCCESS);
    struct Case {
        const char* name;
        bool text;
        bool load;
    } cases[] = {{"generic save", false, false}, {"text save", true, false}, {"load", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string target = dir.File(std::string(c.name) + ".out");
        HostImage loaded;
        auto run = [&] {
            return c.load ? HostLoad(Module(), saved, HostLoadOptions{}, &loaded)
                          : HostSave(Module(), page, target, ModeOptions(c.text));
        };
        Module().requestStop(1);
        EXPECT_EQ(run(), FR_INTERRUPTED);
        EXPECT_FALSE(FileExists(target));
        EXPECT_EQ(KernelLiveBlocks(), 0u);
        EXPECT_EQ(KernelOpenFiles(), 0u);
        Module().requestStop(0);
        EXPECT_EQ(run(), FR_SUCCESS);
        if (c.load) {
            EXPECT_EQ(loaded.width, page.width);
            EXPECT_EQ(loaded.height, page.height);
        }
    }
}

// The stop comes from another thread once `busy` says the operation is in
// the middle of its work, so it lands there, not before or after it.
int32_t StopWhileRunning(const std::function<int32_t()>& work, const std::function<bool()>& busy) {
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done.load() && !busy()) std::this_thread::yield();
        Module().requestStop(1);
    });
    int32_t result = work();
    done.store(true);
    stopper.join();
    return result;
}

// True once a file of the folder other than `except` has coded bytes in it:
// a save that keeps no page-sized block is then coding its rows.
bool SomeOutputWritten(const std::string& folder, const std::string& except) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().string() == except) continue;
        if (entry.is_regular_file(error) && entry.file_size(error) > 0) return true;
    }
    return false;
}

TEST_F(StopRequestTest, StopDuringALargeOperationEndsItAndReleasesEverything) {
    const uint32_t width = 6000, height = 6000;
    const uint64_t pixels = (uint64_t)width * height;
    HostImage page = BlockPage(width, height);
    // Generic coding of scattered pixels writes while it codes.
    HostImage noisy = MakeImage(width, height, [](uint32_t x, uint32_t y) {
        return ((x * 2654435761u) ^ (y * 40503u)) % 7 == 0;
    });
    TempDir dir;
    std::string stored = dir.File("stored.jb2");
    ASSERT_EQ(HostSave(Module(), page, stored, HostSaveOptions()), FR_SUCCESS);
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "text save" : "generic save");
        std::string target = dir.File(text ? "text.jb2" : "generic.jb2");
        // Text mode holds the page packed, an eighth of a byte per pixel,
        // from the start of its work.
        auto busy = [&] {
            return text ? KernelLiveBytes() >= pixels / 8 : SomeOutputWritten(dir.path(), stored);
        };
        int32_t result = StopWhileRunning(
            [&] { return HostSave(Module(), text ? page : noisy, target, ModeOptions(text)); },
            busy);
        EXPECT_EQ(result, FR_INTERRUPTED);
        EXPECT_FALSE(FileExists(target));
        EXPECT_EQ(KernelLiveBlocks(), 0u);
        EXPECT_EQ(KernelOpenFiles(), 0u);
        Module().requestStop(0);
    }
    // The decoder's page is packed too.
    HostImage loaded;
    int32_t result =
        StopWhileRunning([&] { return HostLoad(Module(), stored, HostLoadOptions{}, &loaded); },
                         [&] { return KernelLiveBytes() >= pixels / 8; });
    EXPECT_EQ(result, FR_INTERRUPTED);
    EXPECT_EQ(KernelLiveBlocks(), 0u);
    EXPECT_EQ(KernelOpenFiles(), 0u);
}

} // namespace
