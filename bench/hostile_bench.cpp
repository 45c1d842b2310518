// The slowest small files we know how to build, loaded under a kernel cap:
// a page as large as the cap allows with generic regions of noise drawn over
// it until the load's work limit refuses the file. Each file is a few
// kilobytes; the time shows what the work limit bounds a load to (the fuzz
// targets run under the 2 MiB cap, jbg2 under 2 GiB by default).
#include "BenchSupport.h"

#include "KernelControl.h"
#include "jbg2/FilterOperations.h"
#include "jbg2/Format.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

void Be32(std::vector<uint8_t>* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back((uint8_t)(value >> shift));
}

void Segment(std::vector<uint8_t>* out, uint32_t number, uint8_t type,
             const std::vector<uint8_t>& data) {
    Be32(out, number);
    out->push_back(type);
    out->push_back(0); // no referred-to segments
    out->push_back(1); // page 1
    Be32(out, (uint32_t)data.size());
    out->insert(out->end(), data.begin(), data.end());
}

// A page of width x height and `regions` generic regions of width x rows,
// each with two bytes of coded data, so that the rest decodes from 1-bits.
std::vector<uint8_t> OverdrawFile(uint32_t width, uint32_t height, uint32_t rows,
                                  uint32_t regions) {
    std::vector<uint8_t> out(kJbig2Id, kJbig2Id + sizeof kJbig2Id);
    out.push_back(FILE_SEQUENTIAL);
    Be32(&out, 1);
    std::vector<uint8_t> page;
    Be32(&page, width);
    Be32(&page, height);
    Be32(&page, 300);
    Be32(&page, 300);
    page.insert(page.end(), {0x40, 0, 0}); // each region's own operator
    Segment(&out, 0, SEGMENT_PAGE_INFORMATION, page);
    for (uint32_t i = 0; i < regions; ++i) {
        std::vector<uint8_t> region;
        Be32(&region, width);
        Be32(&region, rows);
        Be32(&region, 0);
        Be32(&region, (i * rows) % height);
        region.push_back(COMBINE_XOR);
        region.push_back(0); // template 0, no typical prediction
        region.insert(region.end(), {3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE, 0x5A, 0x13});
        Segment(&out, 1 + i, SEGMENT_IMMEDIATE_GENERIC, region);
    }
    Segment(&out, 1 + regions, SEGMENT_END_OF_PAGE, {});
    return out;
}

int32_t DiscardRow(uint32_t, ToolkitBitmap*, const uint8_t*, uint32_t, uint32_t, uint32_t,
                   uint32_t) {
    return 1;
}

void BM_WorstLoad(benchmark::State& state) {
    uint64_t cap = (uint64_t)state.range(0) << 20;
    std::vector<uint8_t> bytes = cap <= (8u << 20) ? OverdrawFile(4096, 2400, 100, 250)
                                                   : OverdrawFile(32768, 16384, 2048, 40);
    std::string path = BenchFile("worst.jb2");
    FILE* file = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    uint64_t before = KernelGetByteCap();
    KernelSetByteCap(cap);
    int32_t result = 0;
    for (auto _ : state) {
        ToolkitBitmap bitmap{};
        LoadRequest request{};
        request.fileName = path.c_str();
        request.bitmap = &bitmap;
        request.rowCallback = DiscardRow;
        result = fltLoad(&request);
    }
    KernelSetByteCap(before);
    state.counters["file bytes"] = (double)bytes.size();
    state.counters["result"] = result;
}

} // namespace

BENCHMARK(BM_WorstLoad)->ArgName("cap MiB")->Arg(2)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_WorstLoad)->ArgName("cap MiB")->Arg(2048)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
