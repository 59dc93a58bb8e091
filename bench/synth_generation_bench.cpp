// Block generation of the synthesizer board for 16 channels, beside a plain fill of the same
// buffers (the memory-bound floor) and the same loop drawing its noise from the C runtime's
// rand(), all in one run; and the same generation with a signal of its own on every channel
// (four waveforms, sixteen frequencies, so sixteen tables) and a noise seed. Prints ns per
// sample-channel and the ratios at the end.
//
//   build/bin/synth_generation_bench [--benchmark_repetitions=5 ...]
#include "multiplechsynth.h"

#include <baseclasses/amthread.h>
#include <platform/registry.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The board only needs the filter's worker part; no worker runs here.
class CKstMultipleChSynth : public CAMThread {
protected:
    DWORD ThreadProc() override { return 0; }
};

namespace {

constexpr int kChannels = 16;

// An open, started board with 16 active channels and the given block size. The timer runs with
// the longest period, so no tick disturbs the measurement.
struct CStartedBoard {
    CMultipleChSynth board;
    CKstMultipleChSynth filter;
    explicit CStartedBoard(int samples) {
        board.Open();
        board.m_iActiveChannels = kChannels;
        board.m_iTimerPeriod = 1000000;
        board.SetSamplesPerChannel(static_cast<DWORD>(samples));
        if (board.Start(&filter) != S_OK) {
            std::fprintf(stderr, "board start failed\n");
            std::exit(1);
        }
    }
};

void SetPerValue(benchmark::State& state, int samples) {
    state.SetItemsProcessed(state.iterations() * samples * kChannels);
    // Seconds per value (shown with an SI prefix, "p" or "n").
    state.counters["per_value"] =
        benchmark::Counter(static_cast<double>(samples) * kChannels,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// While alive, every channel has a signal of its own in the settings store and the noise a seed.
class COwnSignals {
public:
    COwnSignals() {
        static constexpr const char16_t* kWaveforms[] = {u"sine", u"square", u"triangle", u"sawtooth"};
        Write(u"", CSynthSignal::NoiseSeedValue, u"12345");
        for (int c = 1; c <= kChannels; ++c) {
            std::u16string key = u"\\Channel"; // appended: GCC reports + of literals at -O3 (-Wrestrict)
            key += Number(c);
            Write(key, CSynthSignal::WaveformValue, kWaveforms[(c - 1) % 4]);
            Write(key, CSynthSignal::FrequencyValue, Number(100 * c + 7)); // sixteen tables
            Write(key, CSynthSignal::PhaseValue, Number(22 * c));
        }
    }
    ~COwnSignals() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, CMultipleChSynth::SettingsKey); }
    COwnSignals(const COwnSignals&) = delete;
    COwnSignals& operator=(const COwnSignals&) = delete;

private:
    static std::u16string Number(int n) {
        const std::string text = std::to_string(n);
        return std::u16string(text.begin(), text.end());
    }
    static void Write(std::u16string_view subkey, const char16_t* name, std::u16string_view text) {
        std::u16string key = CMultipleChSynth::SettingsKey;
        key += subkey;
        const std::u16string value(text);
        HKEY hKey = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr) !=
                ERROR_SUCCESS ||
            RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) != ERROR_SUCCESS) {
            std::fprintf(stderr, "cannot write the signal settings\n");
            std::exit(1);
        }
        RegCloseKey(hKey);
    }
};

void BM_PlainFill(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    CStartedBoard s(samples);
    double value = 0.0;
    for (auto _ : state) {
        value += 1.0;
        for (auto& buffer : s.board.m_vecBuffers)
            std::fill(buffer.begin(), buffer.end(), value);
        benchmark::ClobberMemory();
    }
    SetPerValue(state, samples);
}

void BM_Generate(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    CStartedBoard s(samples);
    for (auto _ : state) {
        s.board.Generate(samples);
        benchmark::ClobberMemory();
    }
    SetPerValue(state, samples);
}

void BM_GenerateOwnSignals(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    COwnSignals signals;
    CStartedBoard s(samples);
    if (!s.board.IsNoiseSeeded()) {
        std::fprintf(stderr, "the board did not take the signal settings\n");
        std::exit(1);
    }
    for (auto _ : state) {
        s.board.Generate(samples);
        benchmark::ClobberMemory();
    }
    SetPerValue(state, samples);
}

// The generation loop as a plain implementation would write it: rand() per channel and sample.
void BM_GenerateWithRand(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    CStartedBoard s(samples);
    CMultipleChSynth& b = s.board;
    std::srand(1);
    for (auto _ : state) {
        const double* table = b.GetSineTable();
        std::int32_t phase = b.m_iSineIndex;
        for (int i = 0; i < samples; ++i) {
            for (auto& buffer : b.m_vecBuffers) {
                buffer[i] = (std::rand() * 35.56 / 32767.0 - 1.0) * b.m_dNoiseFactor + table[phase];
            }
            if (++phase == b.m_iSineTableLength) phase = 0;
        }
        b.m_iSineIndex = phase;
        benchmark::ClobberMemory();
    }
    SetPerValue(state, samples);
}

// Block sizes: the default (12800 samples/s, 0.1 s), 1 ms and 0.1 s at 1.28M samples/s, the top load.
void BlockSizes(benchmark::internal::Benchmark* b) {
    for (int samples : {1280, 12800, 128000, 1024000})
        b->Arg(samples);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_PlainFill)->Apply(BlockSizes);
BENCHMARK(BM_Generate)->Apply(BlockSizes);
BENCHMARK(BM_GenerateWithRand)->Apply(BlockSizes);
BENCHMARK(BM_GenerateOwnSignals)->Apply(BlockSizes);

// Keeps the ns per value of every run for the summary.
class CSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            auto it = run.counters.find("per_value");
            if (it == run.counters.end()) continue;
            const std::string name = run.benchmark_name();
            // Keep the best repetition of each benchmark.
            auto& best = m_best[name];
            const double ns = it->second.value * 1e9;
            best = best == 0.0 ? ns : std::min(best, ns);
        }
    }
    void Summary() const {
        std::printf("\nns per sample-channel (best run):\n");
        for (const char* size : {"1280", "12800", "128000", "1024000"}) {
            const double fill = Get("BM_PlainFill/", size), gen = Get("BM_Generate/", size),
                         rnd = Get("BM_GenerateWithRand/", size), own = Get("BM_GenerateOwnSignals/", size);
            if (fill <= 0.0 || gen <= 0.0 || rnd <= 0.0) continue; // filtered out
            std::printf("  block %8s: fill %.3f  generate %.3f  rand() %.3f  | generate/fill %.2fx (target <= 3)  "
                        "rand/generate %.1fx (target >= 5)",
                        size, fill, gen, rnd, gen / fill, rnd / gen);
            if (own > 0.0) std::printf("  | own signals %.3f, %.2fx of generate", own, own / gen);
            std::printf("\n");
        }
    }

private:
    double Get(const char* prefix, const char* size) const {
        auto it = m_best.find(std::string(prefix) + size);
        return it == m_best.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> m_best;
};

} // namespace

int main(int argc, char** argv) {
    // Default signal settings: a settings store of its own unless one is chosen.
    if (std::getenv("KST_REGISTRY_DIR") == nullptr) {
        char folder[] = "/tmp/kst-bench-XXXXXX";
        if (mkdtemp(folder) != nullptr) setenv("KST_REGISTRY_DIR", folder, 1);
    }
    benchmark::Initialize(&argc, argv);
    CSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Summary();
    benchmark::Shutdown();
    return 0;
}
