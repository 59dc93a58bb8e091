// The channel pin's block conversion per sample format: the kernel CopyDaqBuffer runs (peak and
// conversion over the ring, one or two runs; the default block in the caches, and the top load's
// 16 blocks of 1,024,000 samples from memory, where blocks of 6 MB and more use streaming stores)
// and the whole CopyDaqBuffer through a pin whose samples come from a recording allocator, beside
// memcpy and memset of the same output bytes (the memory-bound floor), all in one run.
//
//   build/bin/channel_conversion_bench [--benchmark_repetitions=5 ...]
#include "sampleconversion.h"

#if KST_CHANNEL_BENCH_PIN
#include "channel_test_support.h"
#endif

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using SampleConversion::Format;

constexpr int kRing = 1280; // the board block at 12800 samples/s and 0.1 s per media sample

struct CFormatArg {
    Format format;
    WORD tag, bits;
};
constexpr CFormatArg kFormats[] = {
    {Format::Int16, 0xB370, 16}, {Format::Int32, 0xB370, 32}, {Format::Float32, 3, 32}, {Format::Float64, 3, 64}};

constexpr int kTopBlock = 1024000; // the board block at 10.24M samples/s and 0.1 s
constexpr int kTopChannels = 16;   // top-load blocks come 16 at a time, far beyond the caches

std::vector<double> BoardBlock(int samples = kRing) {
    std::vector<double> ring(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i)
        ring[static_cast<std::size_t>(i)] = 0.5 * std::sin(i * 0.1) + 0.0003 * (i % 7);
    return ring;
}

// The blocks of one pass: one of the default block (in the caches), or the top load's 16.
int ChannelsFor(int samples) { return samples > kRing ? kTopChannels : 1; }

void SetPerValue(benchmark::State& state, int samples, int bytesPerValue, int channels = 1) {
    state.SetBytesProcessed(state.iterations() * samples * bytesPerValue * channels);
    state.counters["per_value"] =
        benchmark::Counter(static_cast<double>(samples) * channels,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// range(0): format index; range(1): first ring position (0: one run, half the ring: two runs);
// range(2): block samples (the default block, or the top load's 16 blocks).
void BM_ConvertRing(benchmark::State& state) {
    const CFormatArg& f = kFormats[state.range(0)];
    const int samples = static_cast<int>(state.range(2));
    const int first = state.range(1) != 0 ? samples / 2 : 0;
    const int channels = ChannelsFor(samples);
    const int b = SampleConversion::BytesPerValue(f.format);
    const std::vector<std::vector<double>> rings(static_cast<std::size_t>(channels), BoardBlock(samples));
    std::vector<std::vector<unsigned char>> outs(static_cast<std::size_t>(channels),
                                                 std::vector<unsigned char>(static_cast<std::size_t>(samples) * b));
    for (auto _ : state) {
        for (int c = 0; c < channels; ++c) {
            double peak = SampleConversion::ConvertRing(f.format, rings[static_cast<std::size_t>(c)].data(), first,
                                                        samples, samples, outs[static_cast<std::size_t>(c)].data());
            benchmark::DoNotOptimize(peak);
        }
        benchmark::ClobberMemory();
    }
    SetPerValue(state, samples, b, channels);
}

// range(0): bytes per value; range(1): block samples, as for BM_ConvertRing.
void BM_MemcpyFloor(benchmark::State& state) {
    const int b = static_cast<int>(state.range(0));
    const int samples = static_cast<int>(state.range(1));
    const int channels = ChannelsFor(samples);
    const std::vector<std::vector<double>> rings(static_cast<std::size_t>(channels), BoardBlock(samples));
    std::vector<std::vector<unsigned char>> outs(static_cast<std::size_t>(channels),
                                                 std::vector<unsigned char>(static_cast<std::size_t>(samples) * b));
    for (auto _ : state) {
        for (int c = 0; c < channels; ++c)
            std::memcpy(outs[static_cast<std::size_t>(c)].data(), rings[static_cast<std::size_t>(c)].data(),
                        outs[static_cast<std::size_t>(c)].size());
        benchmark::ClobberMemory();
    }
    SetPerValue(state, samples, b, channels);
}

void BM_MemsetFloor(benchmark::State& state) {
    const int b = static_cast<int>(state.range(0));
    const int samples = static_cast<int>(state.range(1));
    const int channels = ChannelsFor(samples);
    std::vector<std::vector<unsigned char>> outs(static_cast<std::size_t>(channels),
                                                 std::vector<unsigned char>(static_cast<std::size_t>(samples) * b));
    int value = 0;
    for (auto _ : state) {
        ++value;
        for (auto& out : outs)
            std::memset(out.data(), value & 0xFF, out.size());
        benchmark::ClobberMemory();
    }
    SetPerValue(state, samples, b, channels);
}

#if KST_CHANNEL_BENCH_PIN
// A pin of a stub engine over a recording allocator with one sample of a block's size.
struct CPinFixture {
    kst_test::CRecordingPinPropertiesRegistration registration;
    kst_test::CStubDaqFilter filter;
    kst_test::CTestChannelPin* pPin = nullptr;
    kst_test::CRecordingAllocator* pAllocator = nullptr;

    explicit CPinFixture(const CFormatArg& f) {
        HRESULT hr = S_OK;
        pPin = new kst_test::CTestChannelPin(&filter, &hr, u"Channel1", 0);
        pPin->AddRef();
        pAllocator = new kst_test::CRecordingAllocator(&hr);
        pAllocator->NonDelegatingAddRef();
        ALLOCATOR_PROPERTIES request{1, kRing * 8, 1, 0}, actual{};
        if (FAILED(hr) || FAILED(pAllocator->SetProperties(&request, &actual)) || FAILED(pAllocator->Commit()) ||
            FAILED(pPin->SetNewFormat(f.tag, f.bits, 12800.0)))
            std::abort();
        pPin->m_pTestAllocator = pAllocator;
    }
    ~CPinFixture() {
        pPin->Release();
        pAllocator->Decommit();
        pAllocator->NonDelegatingRelease();
    }
};

// range(0): format index; range(1): first ring position.
void BM_CopyDaqBuffer(benchmark::State& state) {
    const CFormatArg& f = kFormats[state.range(0)];
    const int first = static_cast<int>(state.range(1));
    const std::vector<double> ring = BoardBlock();
    CPinFixture fixture(f);
    for (auto _ : state) {
        double peak = 0.0;
        const HRESULT hr = fixture.pPin->CopyDaqBuffer(ring.data(), first, kRing, kRing, FALSE, FALSE, 0, 1, 0, 0, 1, 1,
                                                       0.0, 0.1, 0, 1000000, 99.85, &peak);
        if (hr != S_OK) {
            state.SkipWithError("CopyDaqBuffer failed");
            break;
        }
        benchmark::DoNotOptimize(peak);
        fixture.pPin->m_pMediaSample->Release(); // what the filter does after delivery
        fixture.pPin->m_pMediaSample = nullptr;
    }
    SetPerValue(state, kRing, SampleConversion::BytesPerValue(f.format));
}
#endif

void FormatArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"format", "first"});
    for (int format = 0; format < 4; ++format)
        for (int first : {0, kRing / 2})
            b->Args({format, first});
}

void RingArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"format", "two_runs", "samples"});
    for (int samples : {kRing, kTopBlock})
        for (int format = 0; format < 4; ++format)
            for (int twoRuns : {0, 1})
                b->Args({format, twoRuns, samples});
}

void FloorArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bytes", "samples"});
    for (int samples : {kRing, kTopBlock})
        for (int bytes : {2, 4, 8})
            b->Args({bytes, samples});
}

BENCHMARK(BM_ConvertRing)->Apply(RingArgs);
#if KST_CHANNEL_BENCH_PIN
BENCHMARK(BM_CopyDaqBuffer)->Apply(FormatArgs);
#endif
BENCHMARK(BM_MemcpyFloor)->Apply(FloorArgs);
BENCHMARK(BM_MemsetFloor)->Apply(FloorArgs);

} // namespace

int main(int argc, char** argv) {
#if KST_CHANNEL_BENCH_PIN
    if (FAILED(CoInitialize(nullptr))) return 1;
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#if KST_CHANNEL_BENCH_PIN
    CoUninitialize();
#endif
    return 0;
}
