// Text-mode extraction of a page: tracing, classification, residue and
// dictionary preparation.
#include "BenchSupport.h"

#include "base/ByteImage.h"
#include "encode/SymbolExtraction.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// The page in the save side's working form: 0 black, 255 white.
void WorkingImage(const BytePage& page, ByteImage* image) {
    if (ByteImageAllocate(image, page.width, page.height, 255) != 1) std::abort();
    for (size_t i = 0; i < page.pixels.size(); ++i)
        if (page.pixels[i]) image->pixels[i] = 0;
}

void BM_ExtractSymbols(benchmark::State& state) {
    const BytePage& page = LetterPage();
    ByteImage working, residue;
    WorkingImage(page, &working);
    uint32_t instances = 0, classes = 0;
    for (auto _ : state) {
        if (ByteImageAllocate(&residue, page.width, page.height, 255) != 1) std::abort();
        HeightClass* heightClasses = nullptr;
        SymbolInstance* list = nullptr;
        uint32_t classCount = 0, instanceCount = 0;
        ExtractionSettings settings{
            4, 2, 2, 4000,       120,         120,    (uint32_t)state.range(0),
            0, 0, 0, page.width, page.height, nullptr};
        FilterResult result = ExtractSymbols(&working, &residue, &settings, &heightClasses,
                                             &classCount, &list, &instanceCount);
        if (result != 1) state.SkipWithError("extraction failed");
        classes = 0;
        for (uint32_t i = 0; i < classCount; ++i) classes += heightClasses[i].count;
        instances = instanceCount;
        ReleasePreparedDictionary(&heightClasses, &classCount, &list, &instanceCount);
        ByteImageRelease(&residue);
    }
    ByteImageRelease(&working);
    state.counters["symbols"] = classes;
    state.counters["instances"] = instances;
    state.counters["Mpx/s"] = benchmark::Counter((double)page.pixels.size() * 1e-6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_ExtractSymbols)->ArgName("match")->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
