// Whole saves of a 300-dpi letter page through fltSave, in generic mode and
// in text mode with and without loss: the team's goal is a text-mode save no
// slower than a generic one.
#include "BenchSupport.h"

#include "HostSave.h"
#include "jbg2/FilterOperations.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

namespace {

const HostImage& LetterImage() {
    static HostImage image = [] {
        const BytePage& page = LetterPage();
        HostImage made;
        made.Reset(page.width, page.height);
        for (uint32_t y = 0; y < page.height; ++y)
            for (uint32_t x = 0; x < page.width; ++x)
                made.Set(x, y, page.pixels[(size_t)y * page.width + x] != 0);
        return made;
    }();
    return image;
}

// 0 generic, 1 text without loss, 2 text with jbg2's default settings.
HostSaveOptions ModeOptions(int64_t mode) {
    HostSaveOptions options;
    if (mode == 0) return options;
    options.flagWord = SAVE_TEXT_MODE;
    options.minPixels = 3;
    options.maxPixels = 90000;
    options.maxWidth = options.maxHeight = 300;
    if (mode == 2) {
        options.matchPercent = 10;
        options.diffMinPixels = 2;
        options.noiseSize = 1;
    }
    return options;
}

void BM_Save(benchmark::State& state) {
    const HostImage& image = LetterImage();
    std::string path = BenchFile("save.jb2");
    HostSaveCall call;
    HostPrepareSave(&call, image, path, ModeOptions(state.range(0)));
    for (auto _ : state) {
        if (fltSave(&call.request) != 1) state.SkipWithError("save failed");
    }
    struct stat info;
    state.counters["bytes"] = stat(path.c_str(), &info) == 0 ? (double)info.st_size : 0;
    state.counters["Mpx/s"] = benchmark::Counter((double)image.width * image.height * 1e-6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_Save)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
