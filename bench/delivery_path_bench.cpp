// The engine's and the pins' share of the real-time path, each beside its floor in the same run:
//  - one pass of the block bookkeeping (PrerollManagment for every delivery pin) beside a loop
//    that does the least a pass must do (take the samples, count them, date them);
//  - one delivery of one pin (CopyDaqBuffer into a sample of the maker's allocator, stamping,
//    the output queue, the queue thread's Receive in a counting sink, the release back to the
//    allocator) beside the conversion of the same values into a plain buffer and a memset of
//    the same bytes.
// The filter is the real one, made in-process, paused in a graph with 16 pins connected to the
// load program's counting sink; its worker idles (the board is never started) while this
// thread does the worker's part. CPU figures are the whole process's (queue threads included).
//
//   build/bin/delivery_path_bench [--benchmark_repetitions=5 ...]
#include "load/counting_sink.h"

#include "kstmuchsynthchannel.h"
#include "kstmultiplechsynth.h"
#include "sampleconversion.h"

#include <baseclasses/comptr.h>
#include <platform/com.h>
#include <platform/dshow.h>
#include <platform/kernel.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPins = 16;
constexpr double kRate = 1280000.0;

struct CFormatArg {
    WORD tag, bits;
    SampleConversion::Format format;
};
constexpr CFormatArg kFormats[] = {{0xB370, 16, SampleConversion::Format::Int16},
                                   {0xB370, 32, SampleConversion::Format::Int32},
                                   {3, 32, SampleConversion::Format::Float32},
                                   {3, 64, SampleConversion::Format::Float64}};

[[noreturn]] void Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "delivery_path_bench: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    std::exit(1);
}
void Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) Fail(what, hr);
}

std::vector<double> BoardBlock(int n) {
    std::vector<double> block(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        block[static_cast<std::size_t>(i)] = 0.5 * std::sin(i * 0.01) + 0.0003 * (i % 7);
    return block;
}

// The real filter paused in a graph: 16 pins of one format at kRate, media samples of
// `samples` values, each pin connected to the counting sink through its output queue.
class CPausedFilter {
public:
    CPausedFilter(const CFormatArg& f, int samples) {
        HRESULT hr = S_OK;
        m_pFilter = static_cast<CKstMultipleChSynth*>(CKstMultipleChSynth::CreateInstance(nullptr, &hr));
        if (m_pFilter == nullptr || FAILED(hr)) Fail("creating the filter", hr);
        static_cast<IBaseFilter*>(m_pFilter)->AddRef();
        Check(m_pFilter->OpenDevice(0, 0), "OpenDevice");
        Check(m_pFilter->SetFrequency(kRate, 0), "SetFrequency");
        Check(m_pFilter->SetMediaSampleLenTime(samples / kRate), "SetMediaSampleLenTime");
        for (int c = 0; c < kPins; ++c)
            Check(m_pFilter->SetSampleFormat(c, f.tag, f.bits), "SetSampleFormat");
        Check(m_pFilter->SetSamplesPerBlock(0, 0), "SetSamplesPerBlock");

        Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&m_graph)),
              "creating the graph");
        m_pSink = kst_load::CCountingSinkFilter::Create(kPins, nullptr);
        Check(m_graph->AddFilter(static_cast<IBaseFilter*>(m_pFilter), u"Synthesizer"), "AddFilter");
        Check(m_graph->AddFilter(m_pSink, u"Sink"), "AddFilter");
        for (int c = 0; c < kPins; ++c) {
            m_pins.push_back(static_cast<CKstMuChSynthChannel*>(m_pFilter->GetPin(c)));
            Check(m_graph->ConnectDirect(m_pins.back(), m_pSink->Pin(c), nullptr), "ConnectDirect");
        }
        Check(m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control)), "IMediaControl");
        Check(m_control->Pause(), "Pause");
        if (m_pFilter->m_vecDeliveryPins.size() != kPins) Fail("preparing the delivery pins", E_FAIL);
    }
    ~CPausedFilter() {
        m_control->Stop();
        m_control.Release();
        m_graph->RemoveFilter(m_pSink);
        m_graph->RemoveFilter(static_cast<IBaseFilter*>(m_pFilter));
        m_graph.Release();
        m_pSink->Release();
        static_cast<IBaseFilter*>(m_pFilter)->Release();
    }
    CPausedFilter(const CPausedFilter&) = delete;
    CPausedFilter& operator=(const CPausedFilter&) = delete;

    CKstMultipleChSynth* m_pFilter = nullptr;
    kst_load::CCountingSinkFilter* m_pSink = nullptr;
    std::vector<CKstMuChSynthChannel*> m_pins;
    CComPtr<IGraphBuilder> m_graph;
    CComPtr<IMediaControl> m_control;
};

void SetPerPass(benchmark::State& state) {
    state.counters["per_pin"] =
        benchmark::Counter(kPins, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- Block bookkeeping ------------------------------------------------------------------------

// range(0): samples per media sample (the pass hands one media sample to every pin).
void BM_PrerollManagmentPass(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    CPausedFilter rig(kFormats[1], samples);
    CKstMultipleChSynth& f = *rig.m_pFilter;
    for (auto _ : state) {
        for (int k = 0; k < kPins; ++k) {
            DWORD dwSamples = static_cast<DWORD>(samples);
            int iFirst = 0;
            BOOL bPreroll, bSkip, bStartOfBlock, bEndOfBlock, bStartOfSeq, bEndOfSeq, bDiscontinuity;
            double dMediaStart, dMediaStop;
            REFERENCE_TIME tStart, tStop;
            const HRESULT hr = f.PrerollManagment(k, &dwSamples, &iFirst, &bPreroll, &bSkip, &bStartOfBlock,
                                                  &bEndOfBlock, &bStartOfSeq, &bEndOfSeq, &bDiscontinuity, &dMediaStart,
                                                  &dMediaStop, &tStart, &tStop);
            benchmark::DoNotOptimize(hr);
            benchmark::DoNotOptimize(tStop);
            benchmark::DoNotOptimize(dMediaStop);
        }
        // The engine's step after a pass: the next pass starts where this one ended.
        f.m_llBlockStartTime = f.m_llBlockEndTime;
    }
    SetPerPass(state);
}

// The least a pass does per pin: take the available samples up to a media sample, count them
// and date the media sample in media and reference time.
void BM_PassFloor(benchmark::State& state) {
    const auto samples = static_cast<unsigned long long>(state.range(0));
    struct CPinBook {
        unsigned long long ullDone = 0;
        double dMediaTime = 0.0;
    };
    CPinBook pins[kPins];
    long long llStart = 0;
    for (auto _ : state) {
        for (CPinBook& pin : pins) {
            benchmark::DoNotOptimize(samples);
            const unsigned long long n = std::min<unsigned long long>(samples, samples);
            pin.ullDone += n;
            const double dStart = pin.dMediaTime;
            pin.dMediaTime = dStart + static_cast<double>(n) / kRate;
            const long long llStop = llStart + static_cast<long long>(static_cast<double>(n) * 1e7 / kRate);
            benchmark::DoNotOptimize(llStop);
            benchmark::DoNotOptimize(pin);
        }
        llStart += static_cast<long long>(static_cast<double>(samples) * 1e7 / kRate);
    }
    SetPerPass(state);
}

BENCHMARK(BM_PrerollManagmentPass)->ArgName("samples")->Arg(1280)->Arg(128000);
BENCHMARK(BM_PassFloor)->ArgName("samples")->Arg(1280)->Arg(128000);

// ---- One pin's delivery -----------------------------------------------------------------------

void SetPerDelivery(benchmark::State& state, int samples, int bytesPerValue) {
    state.SetBytesProcessed(state.iterations() * samples * bytesPerValue);
}

// range(0): format index; range(1): samples per media sample. The pins take turns, so their
// queue threads run side by side as in streaming.
void BM_PinDelivery(benchmark::State& state) {
    const CFormatArg& f = kFormats[state.range(0)];
    const int samples = static_cast<int>(state.range(1));
    CPausedFilter rig(f, samples);
    const std::vector<double> block = BoardBlock(samples);
    int k = 0;
    REFERENCE_TIME tStart = 0;
    const auto tDuration = static_cast<REFERENCE_TIME>(samples * 1e7 / kRate);
    for (auto _ : state) {
        CKstMuChSynthChannel* pPin = rig.m_pins[static_cast<std::size_t>(k)];
        double dPeak = 0.0;
        HRESULT hr = pPin->CopyDaqBuffer(block.data(), 0, samples, samples, FALSE, FALSE, 0, 0, 0, -1, 0, 0, 0.0,
                                         samples / kRate, tStart, tStart + tDuration, 99.85, &dPeak);
        if (hr != S_OK) {
            state.SkipWithError("CopyDaqBuffer failed");
            break;
        }
        IMediaSample* pSample = pPin->m_pMediaSample;
        hr = pPin->Deliver(pSample);
        pSample->Release();
        pPin->m_pMediaSample = nullptr;
        if (hr != S_OK) {
            state.SkipWithError("Deliver failed");
            break;
        }
        if (++k == kPins) {
            k = 0;
            tStart += tDuration;
        }
    }
    SetPerDelivery(state, samples, f.bits / 8);
}

// The same values converted into a plain buffer of the same size: what the delivery costs
// without sample, queue and sink.
void BM_ConvertFloor(benchmark::State& state) {
    const CFormatArg& f = kFormats[state.range(0)];
    const int samples = static_cast<int>(state.range(1));
    const std::vector<double> block = BoardBlock(samples);
    std::vector<std::vector<unsigned char>> outs(
        kPins, std::vector<unsigned char>(static_cast<std::size_t>(samples) * (f.bits / 8)));
    int k = 0;
    for (auto _ : state) {
        double peak = SampleConversion::ConvertRing(f.format, block.data(), 0, samples, samples,
                                                    outs[static_cast<std::size_t>(k)].data());
        benchmark::DoNotOptimize(peak);
        benchmark::ClobberMemory();
        if (++k == kPins) k = 0;
    }
    SetPerDelivery(state, samples, f.bits / 8);
}

// A memset of the same output bytes.
void BM_MemsetFloor(benchmark::State& state) {
    const CFormatArg& f = kFormats[state.range(0)];
    const int samples = static_cast<int>(state.range(1));
    std::vector<std::vector<unsigned char>> outs(
        kPins, std::vector<unsigned char>(static_cast<std::size_t>(samples) * (f.bits / 8)));
    int k = 0, value = 0;
    for (auto _ : state) {
        std::memset(outs[static_cast<std::size_t>(k)].data(), ++value & 0xFF, outs[static_cast<std::size_t>(k)].size());
        benchmark::ClobberMemory();
        if (++k == kPins) k = 0;
    }
    SetPerDelivery(state, samples, f.bits / 8);
}

void DeliveryArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"format", "samples"});
    for (int samples : {1280, 128000})
        for (int format = 0; format < 4; ++format)
            b->Args({format, samples});
}

BENCHMARK(BM_PinDelivery)->Apply(DeliveryArgs)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConvertFloor)->Apply(DeliveryArgs)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MemsetFloor)->Apply(DeliveryArgs)->MeasureProcessCPUTime()->UseRealTime();

// A settings store of the program's own with the maker's components registered in it.
class CComponentsStore {
public:
    CComponentsStore() {
        char folder[] = "/tmp/kst-bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr) Fail("creating a settings store", E_FAIL);
        m_folder = folder;
        ::setenv("KST_REGISTRY_DIR", folder, 1);
        const std::string path = KST_COMPONENTS_MODULE;
        m_hComponents = LoadLibraryW(std::u16string(path.begin(), path.end()).c_str());
        if (m_hComponents == nullptr) Fail("loading the components module", E_FAIL);
        auto pfnRegister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m_hComponents, "DllRegisterServer"));
        if (pfnRegister == nullptr) Fail("finding DllRegisterServer", E_FAIL);
        Check(pfnRegister(), "registering the components");
    }
    ~CComponentsStore() {
        FreeLibrary(m_hComponents);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    CComponentsStore(const CComponentsStore&) = delete;
    CComponentsStore& operator=(const CComponentsStore&) = delete;

private:
    std::string m_folder;
    HMODULE m_hComponents = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Check(CoInitialize(nullptr), "CoInitialize");
    {
        CComponentsStore store;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    CoUninitialize();
    return 0;
}
