// Loads and saves of different files on several threads at once, through
// the host and the built module, give exactly what the same calls give one
// after another. make test also runs this program in a ThreadSanitizer
// build, where any data race fails it.
#include "LoadSupport.h"
#include "SaveSupport.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

struct LoadJob {
    std::string path;
    int32_t result = 0;
    std::string digest; // of the decoded raster
};

struct SaveJob {
    HostImage image;
    HostSaveOptions options;
    std::string path;
    int32_t result = 0;
    Bytes bytes; // of the saved file
};

void RunLoad(LoadJob* job) {
    HostImage image;
    job->result = HostLoad(Module(), job->path, HostLoadOptions{}, &image);
    job->digest = job->result == FR_SUCCESS ? RasterSha256(image) : "";
}

void RunSave(SaveJob* job) {
    job->result = HostSave(Module(), job->image, job->path, job->options);
    job->bytes = job->result == FR_SUCCESS ? ReadFileBytes(job->path) : Bytes();
}

class ThreadsTest : public KernelCheckedTest {
  protected:
    TempDir dir_;
};

TEST_F(ThreadsTest, ConcurrentLoadsAndSavesMatchSequentialOnes) {
    SKIP_WITHOUT_SHARED("conformance");
    // Conformance files of every kind, one that fails, and saves in both
    // modes with various options.
    std::vector<LoadJob> loads;
    for (const char* name :
         {"serenity/bitmap.jbig2", "serenity/bitmap-symbol.jbig2",
          "serenity/bitmap-symbol-textcomposite.jbig2", "serenity/bitmap-tpgdon.jbig2",
          "serenity/bitmap-initially-unknown-size.jbig2", "ubc/042_2.jb2", "walk/bitmap-mmr.jbig2",
          "serenity/bitmap-randomaccess.jbig2"}) {
        LoadJob job;
        job.path = SharedPath(std::string("conformance/") + name);
        loads.push_back(job);
    }
    std::vector<SaveJob> saves;
    for (int i = 0; i < 8; ++i) {
        SaveJob job;
        job.image = RandomImage(100 + i, 200 + 37 * i, 90 + 11 * i, 3 + 4 * i);
        job.options.gbTemplate = (uint8_t)(i % 4);
        HostDefaultAt(job.options.gbTemplate, job.options.at);
        job.options.tpgdon = i % 2 == 0;
        job.options.noiseSize = i % 3 == 0 ? 2 : 0;
        if (i >= 5) job.options.flagWord = SAVE_TEXT_MODE;
        job.path = dir_.File("save" + std::to_string(i) + ".jb2");
        saves.push_back(job);
    }

    for (LoadJob& job : loads) RunLoad(&job);
    for (SaveJob& job : saves) RunSave(&job);
    const std::vector<LoadJob> loadsAlone = loads;
    const std::vector<SaveJob> savesAlone = saves;
    ASSERT_EQ(loadsAlone[0].result, FR_SUCCESS);
    for (const SaveJob& job : savesAlone) ASSERT_EQ(job.result, FR_SUCCESS) << job.path;

    // Loads and saves interleaved; every thread takes the next job, three
    // rounds over all of them.
    std::vector<std::function<void()>> jobs;
    for (size_t i = 0; i < std::max(loads.size(), saves.size()); ++i) {
        if (i < loads.size()) jobs.push_back([&loads, i] { RunLoad(&loads[i]); });
        if (i < saves.size()) jobs.push_back([&saves, i] { RunSave(&saves[i]); });
    }
    for (int round = 0; round < 3; ++round) {
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&] {
                for (size_t i; (i = next.fetch_add(1)) < jobs.size();) jobs[i]();
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (size_t i = 0; i < loads.size(); ++i) {
            SCOPED_TRACE(loads[i].path);
            EXPECT_EQ(loads[i].result, loadsAlone[i].result);
            EXPECT_EQ(loads[i].digest, loadsAlone[i].digest);
        }
        for (size_t i = 0; i < saves.size(); ++i) {
            SCOPED_TRACE(saves[i].path);
            EXPECT_EQ(saves[i].result, savesAlone[i].result);
            EXPECT_EQ(saves[i].bytes, savesAlone[i].bytes);
        }
    }
}

} // namespace
