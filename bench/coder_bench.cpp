// The inner stages of coding: MQ decisions and generic regions per pixel.
#include "BenchSupport.h"

#include "coding/GenericDecoder.h"
#include "coding/GenericEncoder.h"
#include "coding/MqDecoder_inl.h"
#include "coding/MqEncoder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

namespace {

const uint8_t kSequence[32] = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                               0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                               0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};

// Decisions for the MQ benchmarks: the published sequence repeated, or long
// skewed runs (one 1 in about 200) spread over 16 contexts.
struct Decisions {
    std::vector<uint8_t> bits;
    std::vector<uint16_t> contexts;
};

const Decisions& SequenceDecisions() {
    static Decisions d = [] {
        Decisions made;
        for (int copy = 0; copy < 4000; ++copy)
            for (int i = 0; i < 256; ++i) {
                made.bits.push_back(kSequence[i / 8] >> (7 - i % 8) & 1);
                made.contexts.push_back(0);
            }
        return made;
    }();
    return d;
}

const Decisions& SkewedDecisions() {
    static Decisions d = [] {
        Decisions made;
        std::mt19937 random(5);
        for (int i = 0; i < 1000000; ++i) {
            made.bits.push_back(random() % 200 == 0);
            made.contexts.push_back((uint16_t)(random() % 16));
        }
        return made;
    }();
    return d;
}

std::string EncodeDecisions(const Decisions& d, const char* name) {
    return EncodeToFile(name, 16, [&](MqEncoder* e, OutputStream* s) {
        for (size_t i = 0; i < d.bits.size(); ++i) MqEncode(e, d.contexts[i], d.bits[i], s);
    });
}

// Decodes with the inline step over local registers: the bare decision.
void DecodeBare(benchmark::State& state, const Decisions& d, const char* name) {
    std::string path = EncodeDecisions(d, name);
    for (auto _ : state) {
        int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, KERNEL_MODE_READ);
        MqDecoder decoder{};
        MqDecoderAllocate(&decoder, 16);
        MqDecoderInit(&decoder, 16, file);
        MqDecoderPrime(&decoder, file);
        uint32_t A = MqScaledA(decoder.A), C = decoder.C, CT = decoder.CT;
        uint32_t sum = 0;
        const uint16_t* contexts = d.contexts.data();
        for (size_t i = 0, n = d.bits.size(); i < n; ++i)
            sum += (uint32_t)MqDecodeStep(&decoder, decoder.contexts + contexts[i], A, C, CT, file);
        benchmark::DoNotOptimize(sum);
        MqDecoderRelease(&decoder);
        KernelFileClose(file);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)d.bits.size());
}

void BM_MqDecodeSequence(benchmark::State& state) {
    DecodeBare(state, SequenceDecisions(), "sequence.mq");
}
void BM_MqDecodeSkewed(benchmark::State& state) {
    DecodeBare(state, SkewedDecisions(), "skewed.mq");
}

void BM_MqDecodeCall(benchmark::State& state) {
    const Decisions& d = SkewedDecisions();
    std::string path = EncodeDecisions(d, "skewed-call.mq");
    for (auto _ : state) {
        int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, KERNEL_MODE_READ);
        MqDecoder decoder{};
        MqDecoderAllocate(&decoder, 16);
        MqDecoderInit(&decoder, 16, file);
        uint32_t sum = 0;
        for (size_t i = 0; i < d.bits.size(); ++i)
            sum += (uint32_t)MqDecode(&decoder, d.contexts[i], file);
        benchmark::DoNotOptimize(sum);
        MqDecoderRelease(&decoder);
        KernelFileClose(file);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)d.bits.size());
}

void EncodeBench(benchmark::State& state, const Decisions& d, const char* name) {
    for (auto _ : state) EncodeDecisions(d, name);
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)d.bits.size());
}
void BM_MqEncodeSequence(benchmark::State& state) {
    EncodeBench(state, SequenceDecisions(), "sequence-enc.mq");
}
void BM_MqEncodeSkewed(benchmark::State& state) {
    EncodeBench(state, SkewedDecisions(), "skewed-enc.mq");
}

const int8_t kNominalAt[4][8] = {{3, -1, -3, -1, 2, -2, -2, -2}, {3, -1}, {2, -1}, {2, -1}};
const int8_t kMovedAt[4][8] = {{-1, 0, -3, -1, 2, -3, -5, -2}, {-2, 0}, {3, -2}, {-3, 0}};
// A pattern dictionary's: A1 one pattern (16 columns) to the left.
const int8_t kPatternAt[4][8] = {{-16, 0, -3, -1, 2, -2, -2, -2}, {-16, 0}, {-16, 0}, {-16, 0}};

// The AT pixels of the movedAT argument: 0 nominal, 1 moved, 2 a pattern's.
const int8_t* BenchAt(int gbTemplate, int64_t moved) {
    if (moved == 2) return kPatternAt[gbTemplate];
    return moved ? kMovedAt[gbTemplate] : kNominalAt[gbTemplate];
}

std::string EncodePage(const BytePage& page, int gbTemplate, bool tpgdon, const int8_t* at,
                       const std::string& name) {
    return EncodeToFile(name, kGenericContexts, [&](MqEncoder* e, OutputStream* s) {
        GenericCodingState generic;
        GenericStateSetup(&generic, page.width, page.height, (uint8_t)gbTemplate, at, tpgdon);
        GenericEncodeRows(&generic, e, s, page.pixels.data(), page.width);
        GenericStateRelease(&generic);
    });
}

// Generic region decoding of the letter-sized page, per pixel.
void BM_GenericDecode(benchmark::State& state) {
    const BytePage& page = LetterPage();
    int gbTemplate = (int)state.range(0);
    bool tpgdon = state.range(1) != 0;
    const int8_t* at = BenchAt(gbTemplate, state.range(2));
    std::string path = EncodePage(page, gbTemplate, tpgdon, at, "page.gen");
    std::vector<uint8_t> out(page.pixels.size());
    for (auto _ : state) {
        int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, KERNEL_MODE_READ);
        MqDecoder decoder{};
        GenericRegionDecoder generic{};
        GenericDecoderSetup(&generic, &decoder, page.width, page.height, (uint8_t)gbTemplate, at,
                            tpgdon, kGenericContexts);
        MqDecoderInit(&decoder, kGenericContexts, file);
        if (GenericDecodeRows(&generic, out.data(), page.width, file) != 1) std::abort();
        GenericDecoderRelease(&generic);
        KernelFileClose(file);
    }
    if (out != page.pixels) state.SkipWithError("decoded page differs");
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)page.pixels.size());
    state.counters["Mpx/s"] = benchmark::Counter((double)page.pixels.size() * 1e-6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GenericEncode(benchmark::State& state) {
    const BytePage& page = LetterPage();
    int gbTemplate = (int)state.range(0);
    bool tpgdon = state.range(1) != 0;
    const int8_t* at = BenchAt(gbTemplate, state.range(2));
    for (auto _ : state) EncodePage(page, gbTemplate, tpgdon, at, "page-enc.gen");
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)page.pixels.size());
    state.counters["Mpx/s"] = benchmark::Counter((double)page.pixels.size() * 1e-6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void GenericArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"template", "tpgdon", "movedAT"});
    for (int t = 0; t < 4; ++t)
        for (int tp = 0; tp < 2; ++tp) b->Args({t, tp, 0});
    for (int t = 0; t < 4; ++t) b->Args({t, 0, 1});
    b->Args({0, 1, 1});
    b->Args({0, 0, 2});
}

} // namespace

BENCHMARK(BM_MqDecodeSequence);
BENCHMARK(BM_MqDecodeSkewed);
BENCHMARK(BM_MqDecodeCall);
BENCHMARK(BM_MqEncodeSequence);
BENCHMARK(BM_MqEncodeSkewed);
BENCHMARK(BM_GenericDecode)->Apply(GenericArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenericEncode)->Apply(GenericArguments)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
