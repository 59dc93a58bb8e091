// The top load's data path on one thread, beside its floor in the same run: the board generates
// one block of 1,024,000 samples for 16 channels (0.1 s at 10.24M samples/s), every channel is
// converted into an output buffer of its format, and every output byte is read once, as the
// sink does; the floor is a memset of the board's bytes. The channels are converted either in
// the order the board wrote them (as the filter does) or the most recently written first, which
// finds part of the block still in the last-level cache. A third form converts each channel
// right after it is generated, with the board's own noise kernel: what the data path would cost
// if a pin's block were generated when the pin takes it.
//
//   build/bin/block_pipeline_bench [--benchmark_repetitions=5 ...]
#include "multiplechsynth.h"
#include "sampleconversion.h"
#include "synthnoise.h"

#include <baseclasses/amthread.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The board only needs the filter's worker part; no worker runs here.
class CKstMultipleChSynth : public CAMThread {
protected:
    DWORD ThreadProc() override { return 0; }
};

namespace {

constexpr int kChannels = 16;
constexpr int kBlock = 1024000;

constexpr SampleConversion::Format kFormats[] = {SampleConversion::Format::Int16, SampleConversion::Format::Int32,
                                                 SampleConversion::Format::Float32, SampleConversion::Format::Float64};

// An open, started board with 16 active channels and one top-load block; its timer runs with
// the longest period, so no tick disturbs the measurement.
struct CStartedBoard {
    CMultipleChSynth board;
    CKstMultipleChSynth filter;
    CStartedBoard() {
        board.Open();
        board.m_iActiveChannels = kChannels;
        board.m_iTimerPeriod = 1000000;
        board.SetSamplesPerChannel(static_cast<DWORD>(kBlock));
        if (board.Start(&filter) != S_OK) {
            std::fprintf(stderr, "board start failed\n");
            std::exit(1);
        }
    }
};

// What the sink does with a sample: read every byte.
std::uint64_t Touch(const unsigned char* p, std::size_t cb) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + sizeof(std::uint64_t) <= cb; i += sizeof(std::uint64_t)) {
        std::uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        sum += w;
    }
    return sum;
}

void SetPerValue(benchmark::State& state) {
    state.counters["per_value"] =
        benchmark::Counter(static_cast<double>(kBlock) * kChannels,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // CPU seconds per second of data at 10.24M samples/s (a block is 0.1 s).
    state.counters["cpu_per_data_s"] =
        benchmark::Counter(0.1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MemsetFloor(benchmark::State& state) {
    std::vector<std::vector<unsigned char>> buffers(kChannels, std::vector<unsigned char>(kBlock * sizeof(double)));
    int value = 0;
    for (auto _ : state) {
        ++value;
        for (auto& buffer : buffers)
            std::memset(buffer.data(), value & 0xFF, buffer.size());
        benchmark::ClobberMemory();
    }
    SetPerValue(state);
}

void BM_Generate(benchmark::State& state) {
    CStartedBoard s;
    for (auto _ : state) {
        s.board.Generate(kBlock);
        benchmark::ClobberMemory();
    }
    SetPerValue(state);
}

// range(0): format index; range(1): 0 converts channel 0 first, 1 the last written first.
void BM_GenerateConvertRead(benchmark::State& state) {
    const SampleConversion::Format format = kFormats[state.range(0)];
    const bool bNewestFirst = state.range(1) != 0;
    const auto cbOut = static_cast<std::size_t>(kBlock) * SampleConversion::BytesPerValue(format);
    CStartedBoard s;
    std::vector<std::vector<unsigned char>> outs(kChannels, std::vector<unsigned char>(cbOut));
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        s.board.Generate(kBlock);
        for (int i = 0; i < kChannels; ++i) {
            const int c = bNewestFirst ? kChannels - 1 - i : i;
            const std::vector<double>& in = s.board.m_vecBuffers[static_cast<std::size_t>(c)];
            unsigned char* pOut = outs[static_cast<std::size_t>(c)].data();
            double peak = SampleConversion::ConvertRing(format, in.data(), 0, kBlock, kBlock, pOut);
            benchmark::DoNotOptimize(peak);
            checksum += Touch(pOut, cbOut);
        }
        benchmark::DoNotOptimize(checksum);
    }
    SetPerValue(state);
}

// range(0): format index. Channel by channel: generate it (as the board does for every
// channel), convert it and read the output, while the channel is still in the caches.
void BM_GenerateConvertReadPerChannel(benchmark::State& state) {
    const SampleConversion::Format format = kFormats[state.range(0)];
    const auto cbOut = static_cast<std::size_t>(kBlock) * SampleConversion::BytesPerValue(format);
    CStartedBoard s;
    CMultipleChSynth& b = s.board;
    std::vector<std::vector<unsigned char>> outs(kChannels, std::vector<unsigned char>(cbOut));
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        const CSynthNoise::CBlock block = CSynthNoise::Reserve(static_cast<std::uint64_t>(kBlock) * kChannels);
        const std::int32_t iPhase = b.m_iSineIndex;
        for (int c = 0; c < kChannels; ++c) {
            double* pdOut = b.m_vecBuffers[static_cast<std::size_t>(c)].data();
            std::int32_t iIndex = iPhase;
            for (int i = 0; i < kBlock;) {
                const int iRun = std::min(kBlock - i, b.m_iSineTableLength - iIndex);
                const CSynthNoise::CBlock run{block.uFirst + static_cast<std::uint32_t>(i * kChannels + c), block.uKey};
                CSynthNoise::AddNoise(pdOut + i, b.GetSineTable() + iIndex, iRun, run, kChannels, b.m_dNoiseFactor);
                i += iRun;
                iIndex = 0;
            }
            unsigned char* pOut = outs[static_cast<std::size_t>(c)].data();
            double peak = SampleConversion::ConvertRing(format, pdOut, 0, kBlock, kBlock, pOut);
            benchmark::DoNotOptimize(peak);
            checksum += Touch(pOut, cbOut);
        }
        b.m_iSineIndex = static_cast<std::int32_t>((static_cast<std::int64_t>(iPhase) + kBlock) % b.m_iSineTableLength);
        benchmark::DoNotOptimize(checksum);
    }
    SetPerValue(state);
}

BENCHMARK(BM_MemsetFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateConvertRead)
    ->ArgNames({"format", "newest_first"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateConvertReadPerChannel)->ArgName("format")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Default signal settings: a settings store of its own unless one is chosen.
    if (std::getenv("KST_REGISTRY_DIR") == nullptr) {
        char folder[] = "/tmp/kst-bench-XXXXXX";
        if (mkdtemp(folder) != nullptr) setenv("KST_REGISTRY_DIR", folder, 1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
