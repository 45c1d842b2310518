// The load side's inner stages: composing a region onto the page, and the
// symbol dictionary and text region of a text-mode page decoded by their
// segment handlers.
#include "BenchSupport.h"

#include "base/ByteImage.h"
#include "base/FileReading.h"
#include "decode/Composition.h"
#include "decode/PageImage.h"
#include "decode/SymbolDictionaryDecoder.h"
#include "decode/TextRegionDecoder.h"
#include "decode/WorkBudget.h"
#include "encode/SegmentBuilders.h"
#include "encode/SymbolExtraction.h"
#include "encode/TextRegionWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

void Check(FilterResult result) {
    if (result != FR_SUCCESS) std::abort();
}

// A white page the size of the letter page, packed as the loader holds it.
struct PackedPage {
    std::vector<std::vector<uint8_t>> storage;
    std::vector<uint8_t*> rows;
    PageImage page{};
    PackedPage(uint32_t width, uint32_t height) {
        storage.assign(height, std::vector<uint8_t>(PageRowBytes(width), 0));
        for (auto& row : storage) rows.push_back(row.data());
        page.rows = rows.data();
        page.width = width;
        page.height = height;
        page.combinationOperatorOverridden = 1;
    }
};

// The letter page as a region composed at x = 0 (whole page bytes) or x = 3
// (every page byte takes pixels from two groups of eight), with each operator.
void BM_ComposeRegion(benchmark::State& state) {
    const BytePage& letter = LetterPage();
    uint32_t x = (uint32_t)state.range(0);
    uint8_t op = (uint8_t)state.range(1);
    PackedPage page(letter.width + x, letter.height);
    std::vector<const uint8_t*> rows;
    for (uint32_t y = 0; y < letter.height; ++y)
        rows.push_back(letter.pixels.data() + (size_t)y * letter.width);
    for (auto _ : state) {
        ComposeRegion(&page.page, rows.data(), x, 0, letter.width, letter.height, op);
        benchmark::ClobberMemory();
    }
    state.counters["Mpx/s"] = benchmark::Counter((double)letter.pixels.size() * 1e-6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// Bytes a builder made, written and released.
void WriteBuilt(FilterResult built, uint8_t** bytes, uint32_t size, OutputStream* stream) {
    Check(built);
    Check(StreamWriteDirect(*bytes, size, stream));
    KernelFree(*bytes, __LINE__, L"bench/load_bench");
    *bytes = nullptr;
}

// The letter page's symbols and their instances, written as the first
// segments after the page information: a symbol dictionary (segment 2) and
// a text region (segment 3). Returns the file and the offset of segment 2.
std::string WriteTextSegments(long* dictionaryOffset) {
    const BytePage& letter = LetterPage();
    ByteImage working{}, residue{};
    Check(ByteImageAllocate(&working, letter.width, letter.height, 255));
    Check(ByteImageAllocate(&residue, letter.width, letter.height, 255));
    for (size_t i = 0; i < letter.pixels.size(); ++i)
        if (letter.pixels[i]) working.pixels[i] = 0;
    HeightClass* classes = nullptr;
    SymbolInstance* instances = nullptr;
    uint32_t classCount = 0, instanceCount = 0;
    ExtractionSettings settings{4, 2, 2, 4000,         120,           120,    0,
                                0, 0, 0, letter.width, letter.height, nullptr};
    Check(ExtractSymbols(&working, &residue, &settings, &classes, &classCount, &instances,
                         &instanceCount));
    uint32_t symbols = 0;
    for (uint32_t i = 0; i < classCount; ++i) symbols += classes[i].count;

    SymbolDictionaryInput dictionary{classes, classCount, 0, 0, {3, -1, -3, -1, 2, -2, -2, -2}};
    TextRegionInput text{instances, instanceCount, symbols, letter.width, letter.height, 0, 0,
                         0,         {0, 0},        0,       false};
    std::string path = BenchFile("text-segments.jb2");
    OutputStream stream;
    Check(StreamOpen(&stream, path.c_str()));
    uint8_t* bytes = nullptr;
    WriteBuilt(BuildFileHeader(&bytes, FILE_SEQUENTIAL, 1), &bytes, kFileHeaderSize, &stream);
    PageRecord record{letter.width, letter.height, 300, 300, 4, 1, 0, false};
    WriteBuilt(BuildPageInfoSegment(&bytes, &record, 1), &bytes, kPageInfoSegmentSize, &stream);
    *dictionaryOffset = kFileHeaderSize + kPageInfoSegmentSize;
    Check(WriteSymbolDictionary(&dictionary, &stream, 2));
    Check(WriteTextRegion(&text, &dictionary, &stream, 3, 2));
    Check(StreamClose(&stream));
    ReleasePreparedDictionary(&classes, &classCount, &instances, &instanceCount);
    ByteImageRelease(&residue);
    ByteImageRelease(&working);
    return path;
}

// Reads the next segment's number and flags.
void SegmentStart(int32_t file, uint32_t* number, uint8_t* flags) {
    uint8_t head[kSegmentNumberSize + 1];
    Check(ReadExact(file, head, sizeof head));
    *number = LoadBe32(head);
    *flags = head[kSegmentNumberSize];
}

void BM_SymbolDictionaryAndTextRegion(benchmark::State& state) {
    const BytePage& letter = LetterPage();
    long offset = 0;
    std::string path = WriteTextSegments(&offset);
    PackedPage page(letter.width, letter.height);
    page.page.pageAssociation = 1;
    LoadRequest request{};
    uint32_t symbols = 0;
    for (auto _ : state) {
        int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, KERNEL_MODE_READ);
        KernelFileSeek(file, (int32_t)offset, KERNEL_SEEK_SET);
        SymbolStore store{};
        LoadWork work{};
        std::vector<uint8_t> retained(kRetainedContexts, 0);
        uint32_t number = 0;
        uint8_t flags = 0;
        SegmentStart(file, &number, &flags);
        Check(DecodeSymbolDictionarySegment(file, &page.page, number, flags, &store,
                                            retained.data(), &work));
        SegmentStart(file, &number, &flags);
        Check(DecodeTextRegionSegment(&request, file, &page.page, number, flags, &store, &work));
        symbols = store.count;
        SymbolStoreRelease(&store);
        KernelFileClose(file);
    }
    state.counters["symbols"] = symbols;
    state.counters["Mpx/s"] = benchmark::Counter((double)letter.pixels.size() * 1e-6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void ComposeArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"x", "op"});
    for (int x : {0, 3})
        for (int op = 0; op < 5; ++op) b->Args({x, op});
}

} // namespace

BENCHMARK(BM_ComposeRegion)->Apply(ComposeArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SymbolDictionaryAndTextRegion)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
