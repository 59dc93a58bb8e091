// kst-load: the synthesizer at a given load, as an application runs it. Registers both server
// modules in a settings store, creates the filter through COM, configures rate, channels,
// formats and media sample length through the control interfaces, connects every chosen
// channel through the platform's graph to a counting sink and streams continuously. Over a
// measurement window it reports the process's CPU per data-second beside a memset floor of
// the board's bytes measured in the same run, missed ticks, the timer's period jitter, the
// latency from a tick to the last Receive of its block, and resident memory against the bytes
// the design holds. Run by hand or by bench/load/targets.sh, never by ctest.
//
//   build/bin/kst-load --rate 10.24M --format int16 --duration 60 [--json]
#include "allocation_counter.h"
#include "counting_sink.h"
#include "delivery_recorder.h"
#include "load_options.h"
#include "load_stats.h"
#include "tick_probe.h"

#include <baseclasses/comptr.h>
#include <kairon/kstdaq.h>
#include <platform/com.h>
#include <platform/dshow.h>
#include <platform/kernel.h>
#include <platform/ole.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef KST_LOAD_SYNTH_MODULE
// A build may define either macro as a full path. When a modules folder is chosen, ModulePath
// keeps just the file name of it.
#define KST_LOAD_SYNTH_MODULE "kstmultiplechsynth.so"
#endif
#ifndef KST_LOAD_COMPONENTS_MODULE
#define KST_LOAD_COMPONENTS_MODULE "kstcomponents.so"
#endif

using namespace kst_load;

namespace {

// Sizes the source pin's allocator asks for (one buffer per block in flight, at least two).
constexpr double kMaxAllocatorBytes = 50000000.0;
// The lower bound wins over kMaxAllocatorBytes: DesignBytes clamps to this range after applying
// the byte limit.
constexpr long kMinBuffers = 2, kMaxBuffers = 100;
// The output queue's list of the source pin, and the bytes of one entry of it.
constexpr long kQueueEntries = 10;
constexpr long kQueueEntryBytes = 40;
// The board's sine table: a whole number of periods in about 2^18 values.
constexpr double kSineTablePoints = 262144.0;

// Each char becomes one UTF-16 unit without any decoding, which is exact for ASCII text.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Ends the process with status 1; main uses 2 for options it cannot parse, so a calling script can
// tell the two apart.
[[noreturn]] void Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "kst-load: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    std::exit(1);
}

void Check(HRESULT hr, const char* what) {
    // FAILED tests for negative codes, so success codes other than S_OK, such as S_FALSE, pass.
    if (FAILED(hr)) Fail(what, hr);
}

// A settings store of the run's own unless one is chosen; removed at the end.
class CRunStore {
public:
    CRunStore() {
        const char* current = std::getenv("KST_REGISTRY_DIR");
        // A store chosen by the caller is used as it is. m_folder stays empty, so the destructor
        // deletes nothing.
        if (current != nullptr && *current != '\0') return;
        // A writable array and not a pointer to a literal, because mkdtemp replaces the X
        // characters in place.
        char folder[] = "/tmp/kst-load-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        // A non-empty m_folder marks the folder as created by this object and therefore as its own
        // to remove.
        m_folder = folder;
        ::setenv("KST_REGISTRY_DIR", folder, 1);
    }
    ~CRunStore() {
        // The error_code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ignored;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
    }
    // A copy would share the folder name, and the first of the two to be destroyed would remove
    // the store under the other.
    CRunStore(const CRunStore&) = delete;
    CRunStore& operator=(const CRunStore&) = delete;

private:
    std::string m_folder;
};

// A server module loaded by file and registered in the store.
HMODULE RegisterModule(const std::string& path) {
    // The handle is returned so that main can free the module at the very end, after the objects
    // created from it are gone.
    const std::u16string wide = Wide(path);
    HMODULE hModule = LoadLibraryW(wide.c_str());
    if (hModule == nullptr) {
        std::fprintf(stderr, "kst-load: cannot load %s\n", path.c_str());
        std::exit(1);
    }
    // The standard self-registration export of a COM server: no arguments, an HRESULT as result.
    auto pfnRegister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(hModule, "DllRegisterServer"));
    if (pfnRegister == nullptr) {
        std::fprintf(stderr, "kst-load: %s has no DllRegisterServer\n", path.c_str());
        std::exit(1);
    }
    // The temporary string lives until the whole call has returned, so the pointer from c_str()
    // stays valid inside Check.
    Check(pfnRegister(), ("DllRegisterServer of " + path).c_str());
    return hModule;
}

std::string ModulePath(const CLoadOptions& o, const char* builtPath) {
    // Without a chosen folder the built-in path is used unchanged. With "/opt/kst" and
    // "build/bin/kstcomponents.so" the result is "/opt/kst/kstcomponents.so".
    if (o.strModulesDir.empty()) return builtPath;
    return (std::filesystem::path(o.strModulesDir) / std::filesystem::path(builtPath).filename()).string();
}

template <class T>
CComPtr<T> Query(IUnknown* p, REFIID riid, const char* name) {
    CComPtr<T> result;
    // QueryInterface returns a pointer that already carries a reference; it is written straight
    // into the smart pointer, which releases it later. The name appears in the message if the
    // interface is missing.
    Check(p->QueryInterface(riid, reinterpret_cast<void**>(&result)), name);
    return result;
}

double Seconds(std::int64_t ns) { return static_cast<double>(ns) * 1e-9; }
double Ms(std::int64_t ns) { return static_cast<double>(ns) * 1e-6; }
double MiB(double bytes) { return bytes / (1024.0 * 1024.0); }

void SleepUntilNs(std::int64_t llNs) {
    // The remainder is worked out afresh from the fixed deadline in each round, so waking early
    // leads to another short sleep. A deadline already past returns at once, which lets a caller
    // that has fallen behind catch up.
    for (;;) {
        const std::int64_t left = llNs - NowNs();
        if (left <= 0) return;
        std::this_thread::sleep_for(std::chrono::nanoseconds(left));
    }
}

// The bytes the design holds while streaming, term by term.
struct CDesignBytes {
    double dBoard = 0.0, dAllocators = 0.0, dSineTable = 0.0, dQueues = 0.0;
    long lBuffersPerPin = 0; // of the widest format
    double Total() const { return dBoard + dAllocators + dSineTable + dQueues; }
};

// Computes what the buffers should need from the options alone; nothing is measured here. The
// printers set resident memory against this total.
CDesignBytes DesignBytes(const CLoadOptions& o, double dRate, std::uint64_t ullBlock) {
    CDesignBytes d;
    const double n = static_cast<double>(o.vecChannels.size());
    // The board's block holds one double per sample and channel, whatever the output formats are.
    d.dBoard = n * static_cast<double>(ullBlock) * sizeof(double);
    for (int c : o.vecChannels) {
        // Channels may have different formats, so the allocator of each pin is sized by its own
        // bytes per value.
        const double cbBuffer = o.formats[static_cast<std::size_t>(c)].BytesPerValue() * static_cast<double>(ullBlock);
        long lBuffers = 2; // a board block is one media sample: B / L + 1
        // At 30,000,000 bytes a buffer, two would exceed the limit: the division gives 1 and the
        // clamp below lifts it back to 2. At 20,000,000 bytes two make 40,000,000 and stay.
        if (lBuffers * cbBuffer > kMaxAllocatorBytes) lBuffers = static_cast<long>(kMaxAllocatorBytes / cbBuffer);
        lBuffers = std::clamp(lBuffers, kMinBuffers, kMaxBuffers);
        lBuffers = std::max<long>(lBuffers, o.iSinkBuffers); // a larger request downstream stays
        d.lBuffersPerPin = std::max(d.lBuffersPerPin, lBuffers);
        d.dAllocators += static_cast<double>(lBuffers) * cbBuffer;
    }
    // Default signal settings: frequency rate x 0.5 / 2.56.
    const double f = dRate * 0.5 / 2.56;
    // The rate cancels out: f / dRate is 0.1953125, and times 262144 that is 51200 whole periods.
    // The next line turns them back into 51200 / 0.1953125 = 262144 values of 8 bytes, 2 MiB at
    // any rate.
    const double p = std::max(1.0, std::floor(f * kSineTablePoints / dRate + 0.5));
    d.dSineTable = std::floor(dRate * p / f + 0.5) * sizeof(double);
    // Ten entries of 40 bytes make 400 bytes per channel, tiny beside the other terms.
    d.dQueues = n * kQueueEntries * kQueueEntryBytes;
    return d;
}

struct CPercentiles {
    double p50 = 0.0, p99 = 0.0, max = 0.0; // ms
    std::uint64_t count = 0;
};
// Converts the histogram's nanoseconds to milliseconds once, so both printers show the same
// numbers.
CPercentiles Of(const CHistogram& h) {
    return {Ms(h.Percentile(0.50)), Ms(h.Percentile(0.99)), Ms(h.Max()), h.Count()};
}

// Collects the results of one run: main fills it step by step and one of the two printers reads it
// at the end. Figures that could not be measured keep their zero, so the flags
// bAllocationsCounted, bProbe and bPeakReset tell how the related numbers are to be read.
struct CReport {
    // Configuration.
    double dRate = 0.0, dMediaSampleLen = 0.0, dBlockSeconds = 0.0;
    std::uint64_t ullBlock = 0;
    UINT uTimerPeriodMs = 0;
    int nChannels = 0;
    int iSinkBuffers = 0;
    std::string strFormats;
    double dWindowSeconds = 0.0;
    double dLoadBefore = 0.0, dLoadAfter = 0.0;
    // CPU.
    double dCpu = 0.0, dUser = 0.0, dSystem = 0.0, dDataSeconds = 0.0, dCpuPerDataSecond = 0.0;
    double dFloorBefore = 0.0, dFloorAfter = 0.0, dFloor = 0.0, dRatio = 0.0, dFloorBytesPerSecond = 0.0;
    double dDeliveredBytesPerSecond = 0.0;
    long lMinorFaults = 0, lVoluntary = 0, lInvoluntary = 0;
    std::uint64_t ullAllocations = 0;
    bool bAllocationsCounted = false;
    // Real time.
    std::uint64_t cBlocks = 0, cExpectedBlocks = 0;
    // Two separate counts of the same loss. The first sets elapsed time against block numbers. The
    // second sets tick numbers against completed blocks: ticks 100 to 160 with 60 blocks give 61 -
    // 60 = 1 missed.
    long lMissedByWallClock = 0, lMissedByTicks = 0;
    double dSamplesDelivered = 0.0, dSamplesExpected = 0.0;
    double dMaxLagBlocks = 0.0;
    std::uint64_t cTicksWindow = 0, cTicksTotal = 0;
    double dTicksExpected = 0.0;
    bool bProbe = false;
    CPercentiles tickInterval, tickJitter, tickLateness, tickHandshake, deliveryInterval, deliveryJitter, latency,
        receive;
    // Memory.
    CDesignBytes design;
    double dBaseline = 0.0, dPeak = 0.0, dSteady = 0.0, dSteadyMin = 0.0, dSteadyMax = 0.0, dGrowth = 0.0;
    bool bPeakReset = false;
    // Delivery totals over the whole run.
    std::uint64_t ullEmptySamples = 0, ullDiscontinuities = 0, ullChecksum = 0;
};

std::string FormatsText(const CLoadOptions& o) {
    std::string text;
    std::string last;
    for (int c : o.vecChannels) {
        const std::string name = o.formats[static_cast<std::size_t>(c)].pName;
        // Merges neighbours only: channels with formats A, A, B, A give "A,B,A", which keeps the
        // order of the channels visible.
        if (name == last) continue;
        if (!text.empty()) text += ",";
        text += name;
        last = name;
    }
    return text;
}

void PrintTable(const CReport& r) {
    std::printf("kst-load: %d channels x %.0f samples/s, %s, media sample %.3f s (%llu samples), timer %u ms\n",
                r.nChannels, r.dRate, r.strFormats.c_str(), r.dMediaSampleLen,
                static_cast<unsigned long long>(r.ullBlock), r.uTimerPeriodMs);
    std::printf("window %.1f s, load average %.2f before, %.2f after", r.dWindowSeconds, r.dLoadBefore, r.dLoadAfter);
    // Mentioned only when the sink makes a request, as 0 means that it leaves the count to the
    // upstream pin.
    if (r.iSinkBuffers > 0) std::printf(", the sink asks for %d buffers per pin", r.iSinkBuffers);
    std::printf("\n\n");

    std::printf("CPU (whole process, user + system)\n");
    std::printf("  %-44s %10.4f s  (user %.3f, system %.3f) over %.2f data-s\n", "cpu", r.dCpu, r.dUser, r.dSystem,
                r.dDataSeconds);
    std::printf("  %-44s %10.5f\n", "cpu per data-second", r.dCpuPerDataSecond);
    std::printf("  %-44s %10.3g  (before %.3g, after %.3g; %.0f MB/s of board bytes)\n",
                "memset floor per data-second (lower run)", r.dFloor, r.dFloorBefore, r.dFloorAfter,
                r.dFloorBytesPerSecond / 1e6);
    std::printf("  %-44s %10.2fx\n", "ratio to the floor", r.dRatio);
    std::printf("  %-44s %10.0f MB/s\n", "delivered bytes", r.dDeliveredBytesPerSecond / 1e6);
    std::printf("  %-44s %10ld  (context switches %ld voluntary, %ld involuntary)\n", "minor page faults",
                r.lMinorFaults, r.lVoluntary, r.lInvoluntary);
    // Left out when counting is not built in, since AllocationCount then returns 0 and would read
    // like a measured zero.
    if (r.bAllocationsCounted)
        std::printf("  %-44s %10llu\n", "operator new calls in the window",
                    static_cast<unsigned long long>(r.ullAllocations));

    std::printf("\nReal time\n");
    std::printf("  %-44s %10llu  (expected %llu from the wall clock)\n", "blocks delivered to every pin",
                static_cast<unsigned long long>(r.cBlocks), static_cast<unsigned long long>(r.cExpectedBlocks));
    std::printf("  %-44s %10ld\n", "missed ticks (data time against wall clock)", r.lMissedByWallClock);
    std::printf("  %-44s %10.0f  (rate x elapsed %.0f)\n", "samples per pin", r.dSamplesDelivered, r.dSamplesExpected);
    std::printf("  %-44s %10.3f blocks\n", "largest lag behind the first block's grid", r.dMaxLagBlocks);
    // Without the probe no tick times exist, so the wall-clock figures above are the only evidence
    // of missed blocks.
    if (r.bProbe) {
        std::printf("  %-44s %10ld  (%llu ticks in the window)\n", "missed ticks (ticks without a block)",
                    r.lMissedByTicks, static_cast<unsigned long long>(r.cTicksWindow));
        std::printf("  %-44s %10llu  (elapsed / period %.2f, difference %+.2f)\n", "ticks since the timer started",
                    static_cast<unsigned long long>(r.cTicksTotal), r.dTicksExpected,
                    static_cast<double>(r.cTicksTotal) - r.dTicksExpected);
    } else {
        std::printf("  %-44s\n", "tick probe inactive: tick figures unavailable");
    }

    std::printf("\nTimes (ms)                                          p50        p99        max      count\n");
    const auto row = [](const char* name, const CPercentiles& p) {
        std::printf("  %-44s %10.3f %10.3f %10.3f %10llu\n", name, p.p50, p.p99, p.max,
                    static_cast<unsigned long long>(p.count));
    };
    // The latency belongs to this group because it starts at a tick; the rows after it need
    // nothing but the sink's own times.
    if (r.bProbe) {
        row("tick interval", r.tickInterval);
        row("tick period jitter |interval - period|", r.tickJitter);
        row("tick lateness against its grid point", r.tickLateness);
        row("tick handshake with the worker", r.tickHandshake);
        row("tick to last Receive of its block", r.latency);
    }
    row("pin 1 delivery interval", r.deliveryInterval);
    row("pin 1 delivery jitter |interval - block|", r.deliveryJitter);
    row("Receive (touching every byte), all pins", r.receive);

    const CDesignBytes& d = r.design;
    std::printf("\nResident memory (MiB)\n");
    std::printf("  design = board %d x %llu x 8 (%.1f) + allocators %d x %ld x bytes x %llu (%.1f)\n", r.nChannels,
                static_cast<unsigned long long>(r.ullBlock), MiB(d.dBoard), r.nChannels, d.lBuffersPerPin,
                static_cast<unsigned long long>(r.ullBlock), MiB(d.dAllocators));
    std::printf("           + sine table (%.1f) + queues %d x %ld x %ld (%.3f) = %.1f\n", MiB(d.dSineTable),
                r.nChannels, kQueueEntries, kQueueEntryBytes, MiB(d.dQueues), MiB(d.Total()));
    std::printf("  %-44s %10.1f\n", "process before the graph (baseline)", MiB(r.dBaseline));
    // The peak is set against the design as a whole-process figure, baseline included. If the peak
    // could not be reset, it may stem from the floor measurement made before the graph existed.
    std::printf("  %-44s %10.1f  (%.2fx design)%s\n", "peak", MiB(r.dPeak), r.dPeak / d.Total(),
                r.bPeakReset ? "" : "  [peak not reset: includes the floor buffers]");
    // The second ratio takes off the baseline first, so it compares the design with what was added
    // once the graph existed.
    std::printf("  %-44s %10.1f  (%.2fx design; %.2fx over the baseline)\n", "steady (median of samples)",
                MiB(r.dSteady), r.dSteady / d.Total(), (r.dSteady - r.dBaseline) / d.Total());
    std::printf("  %-44s %10.1f .. %.1f, growth %+.2f MiB\n", "steady range, first to last sample", MiB(r.dSteadyMin),
                MiB(r.dSteadyMax), MiB(r.dGrowth));
    std::printf("\nempty media samples %llu, discontinuities %llu, checksum %016llx\n",
                static_cast<unsigned long long>(r.ullEmptySamples),
                static_cast<unsigned long long>(r.ullDiscontinuities), static_cast<unsigned long long>(r.ullChecksum));
}

void PrintJson(const CReport& r) {
    // The flag last drops the comma after the final entry, because JSON allows none before a
    // closing brace.
    const auto p = [](const char* name, const CPercentiles& v, bool last = false) {
        std::printf("    \"%s\": {\"p50_ms\": %.6f, \"p99_ms\": %.6f, \"max_ms\": %.6f, \"count\": %llu}%s\n", name,
                    v.p50, v.p99, v.max, static_cast<unsigned long long>(v.count), last ? "" : ",");
    };
    std::printf("{\n");
    std::printf("  \"config\": {\"channels\": %d, \"rate\": %.0f, \"formats\": \"%s\", \"media_sample_length_s\": %.6f,"
                " \"block_samples\": %llu, \"timer_period_ms\": %u, \"sink_buffers\": %d, \"window_s\": %.3f,"
                " \"load_before\": %.2f, \"load_after\": %.2f},\n",
                r.nChannels, r.dRate, r.strFormats.c_str(), r.dMediaSampleLen,
                static_cast<unsigned long long>(r.ullBlock), r.uTimerPeriodMs, r.iSinkBuffers, r.dWindowSeconds,
                r.dLoadBefore, r.dLoadAfter);
    // Allocations become null, not 0, when they were not counted. The temporary string behind
    // c_str() lives until printf returns.
    std::printf("  \"cpu\": {\"cpu_s\": %.6f, \"user_s\": %.6f, \"system_s\": %.6f, \"data_s\": %.6f,"
                " \"cpu_per_data_s\": %.6f, \"floor_per_data_s\": %.6f, \"floor_before\": %.6f, \"floor_after\": %.6f,"
                " \"ratio\": %.4f, \"floor_bytes_per_s\": %.0f, \"delivered_bytes_per_s\": %.0f, \"minor_faults\": %ld,"
                " \"voluntary_switches\": %ld, \"involuntary_switches\": %ld, \"allocations\": %s},\n",
                r.dCpu, r.dUser, r.dSystem, r.dDataSeconds, r.dCpuPerDataSecond, r.dFloor, r.dFloorBefore,
                r.dFloorAfter, r.dRatio, r.dFloorBytesPerSecond, r.dDeliveredBytesPerSecond, r.lMinorFaults,
                r.lVoluntary, r.lInvoluntary,
                r.bAllocationsCounted ? std::to_string(r.ullAllocations).c_str() : "null");
    // The tick-based count is null when the probe was inactive, so a reader cannot take it for a
    // run without missed ticks. The other tick fields are still printed and go with the "probe"
    // flag.
    std::printf("  \"realtime\": {\"blocks\": %llu, \"expected_blocks\": %llu, \"missed_ticks_wall_clock\": %ld,"
                " \"missed_ticks_probe\": %s, \"samples_per_pin\": %.0f, \"samples_expected\": %.0f,"
                " \"max_lag_blocks\": %.4f, \"probe\": %s, \"ticks_window\": %llu, \"ticks_total\": %llu,"
                " \"ticks_expected\": %.3f},\n",
                static_cast<unsigned long long>(r.cBlocks), static_cast<unsigned long long>(r.cExpectedBlocks),
                r.lMissedByWallClock, r.bProbe ? std::to_string(r.lMissedByTicks).c_str() : "null", r.dSamplesDelivered,
                r.dSamplesExpected, r.dMaxLagBlocks, r.bProbe ? "true" : "false",
                static_cast<unsigned long long>(r.cTicksWindow), static_cast<unsigned long long>(r.cTicksTotal),
                r.dTicksExpected);
    std::printf("  \"times\": {\n");
    // These entries are printed without the probe too; their count of 0 then shows that there is
    // nothing behind them.
    p("tick_interval", r.tickInterval);
    p("tick_jitter", r.tickJitter);
    p("tick_lateness", r.tickLateness);
    p("tick_handshake", r.tickHandshake);
    p("tick_to_last_receive", r.latency);
    p("delivery_interval", r.deliveryInterval);
    p("delivery_jitter", r.deliveryJitter);
    p("receive", r.receive, true);
    std::printf("  },\n");
    const CDesignBytes& d = r.design;
    std::printf(
        "  \"memory\": {\"design_bytes\": %.0f, \"board_bytes\": %.0f, \"allocator_bytes\": %.0f,"
        " \"sine_table_bytes\": %.0f, \"queue_bytes\": %.0f, \"buffers_per_pin\": %ld, \"baseline_bytes\": %.0f,"
        " \"peak_bytes\": %.0f, \"peak_reset\": %s, \"steady_bytes\": %.0f, \"steady_min_bytes\": %.0f,"
        " \"steady_max_bytes\": %.0f, \"growth_bytes\": %.0f, \"steady_ratio\": %.4f, \"peak_ratio\": %.4f},\n",
        d.Total(), d.dBoard, d.dAllocators, d.dSineTable, d.dQueues, d.lBuffersPerPin, r.dBaseline, r.dPeak,
        r.bPeakReset ? "true" : "false", r.dSteady, r.dSteadyMin, r.dSteadyMax, r.dGrowth, r.dSteady / d.Total(),
        r.dPeak / d.Total());
    std::printf("  \"samples\": {\"empty\": %llu, \"discontinuities\": %llu}\n",
                static_cast<unsigned long long>(r.ullEmptySamples),
                static_cast<unsigned long long>(r.ullDiscontinuities));
    std::printf("}\n");
}

double LoadAverage() {
    double load[1] = {0.0};
    // getloadavg returns how many averages it stored, or -1. Anything but the one asked for gives
    // 0.0, so an unknown load is printed as 0.00.
    return getloadavg(load, 1) == 1 ? load[0] : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    bool bHelp = false;
    const std::optional<CLoadOptions> parsed = ParseOptions(argc, argv, &error, &bHelp);
    // Tested before the parse result, so a request for help prints the usage to standard output
    // and ends with success whatever else the options held.
    if (bHelp) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    if (!parsed) {
        std::fprintf(stderr, "kst-load: %s\n", error.c_str());
        return 2;
    }
    const CLoadOptions& o = *parsed;
    // Created before the modules are registered, because its constructor sets the variable that
    // names the store. As an early local it is also destroyed after the recorder and the report.
    CRunStore store;
    CReport r;
    r.nChannels = static_cast<int>(o.vecChannels.size());
    r.iSinkBuffers = o.iSinkBuffers;
    r.strFormats = FormatsText(o);
    r.dLoadBefore = LoadAverage();

    Check(CoInitialize(nullptr), "CoInitialize");
    HMODULE hComponents = RegisterModule(ModulePath(o, KST_LOAD_COMPONENTS_MODULE));
    HMODULE hSynth = RegisterModule(ModulePath(o, KST_LOAD_SYNTH_MODULE));

    // The block the filter will use: the media sample length in samples of the board's rate.
    const double dRateAsked = std::floor(o.dRate + 0.5);
    // Rounded to the nearest sample and never 0: 10,240,000 samples/s for 0.1 s give 1,024,000
    // samples.
    r.ullBlock = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(o.dMediaSampleLen * dRateAsked + 0.5));
    r.dRate = dRateAsked;
    r.dMediaSampleLen = o.dMediaSampleLen;
    // Worked out again from the whole number of samples, so it can differ from the length asked
    // for: 0.0126 s at 1000 samples/s is 12.6 samples, rounded to 13, which last 0.013 s.
    r.dBlockSeconds = static_cast<double>(r.ullBlock) / r.dRate;
    // Cut to whole milliseconds: 0.0125 s become 12 ms. The value is only reported; tick jitter
    // uses the period that the probe saw.
    r.uTimerPeriodMs = static_cast<UINT>(o.dMediaSampleLen * 1000.0);
    r.design = DesignBytes(o, r.dRate, r.ullBlock);

    // The floor before anything streams, in buffers of the board's shape.
    const double cbFloorPerSecond = r.dRate * r.nChannels * sizeof(double);
    // One buffer per channel, each as long as a board block of doubles, so the memset run writes
    // memory in the same layout as the board.
    const std::size_t cbChunk = static_cast<std::size_t>(r.ullBlock) * sizeof(double);
    r.dFloorBefore =
        MeasureMemsetFloor(o.vecChannels.size(), cbChunk, cbFloorPerSecond, o.dFloorDataSeconds, 0.3).dCpuPerDataSecond;
    // The recorder is part of the baseline: it holds all its memory from here on.
    const auto llBlockNs = static_cast<std::int64_t>(std::llround(r.dBlockSeconds * 1e9));
    auto recorder = std::make_unique<CDeliveryRecorder>(r.nChannels, llBlockNs);
    // Set before the filter exists, so that a timer it starts later is seen from its start.
    SetTickObserver(recorder.get());
    // Read after the first floor run and the recorder's allocation and before any COM object is
    // created, so what is added later comes from the graph and the streaming.
    r.dBaseline = static_cast<double>(ResidentMemory().ullResident);
    // Restarts the peak after the floor run, whose buffers have the size of the board's and would
    // otherwise hide the peak of the stream.
    r.bPeakReset = ResetPeakResident();

    // Declared outside the block because its own reference must last until the smart pointers
    // inside have been released.
    CCountingSinkFilter* pSink = nullptr;
    {
        CComPtr<IBaseFilter> filter;
        Check(CoCreateInstance(CLSID_KstMultipleChSynth, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              "creating the synthesizer");
        CComPtr<IKstDaqCommon2> common = Query<IKstDaqCommon2>(filter, IID_IKstDaqCommon2, "IKstDaqCommon2");
        CComPtr<IKstDaqSampling7> sampling = Query<IKstDaqSampling7>(filter, IID_IKstDaqSampling7, "IKstDaqSampling7");
        CComPtr<IKstTrigger5> trigger = Query<IKstTrigger5>(filter, IID_IKstTrigger5, "IKstTrigger5");

        Check(common->OpenDevice(0, 0), "OpenDevice");
        Check(sampling->SetFrequency(dRateAsked, 1), "SetFrequency");
        Check(sampling->SetMediaSampleLenTime(o.dMediaSampleLen), "SetMediaSampleLenTime");
        double dRate = 0.0;
        Check(sampling->GetFrequency(&dRate), "GetFrequency");
        // An exact comparison is right here, as the rate asked for is a whole number. At another
        // rate the block size, the design bytes and the floor computed above would not belong to
        // this run.
        if (dRate != r.dRate) {
            std::fprintf(stderr, "kst-load: the filter runs at %.0f samples/s, not %.0f\n", dRate, r.dRate);
            return 1;
        }
        // Goes through all 16 channels and not just the chosen ones, so a channel left out is
        // disabled explicitly instead of keeping its default state.
        for (int c = 0; c < 16; ++c) {
            const bool bChosen = std::find(o.vecChannels.begin(), o.vecChannels.end(), c) != o.vecChannels.end();
            const CSampleFormat& f = o.formats[static_cast<std::size_t>(c)];
            Check(sampling->SetSampleFormat(c, f.wTag, f.wBits), "SetSampleFormat");
            Check(sampling->SetChannelEnable(c, bChosen ? TRUE : FALSE), "SetChannelEnable");
        }
        Check(trigger->SetSamplesPerBlock(0, 0), "SetSamplesPerBlock"); // continuous

        CComPtr<IGraphBuilder> graph;
        Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              "creating the filter graph");
        // The recorder is passed as a plain pointer that the sink does not own, so it has to
        // outlive the streaming; main frees it near its end.
        pSink = CCountingSinkFilter::Create(r.nChannels, recorder.get(), o.iSinkBuffers);
        Check(graph->AddFilter(filter, u"Synthesizer"), "adding the synthesizer");
        Check(graph->AddFilter(pSink, u"Counting sink"), "adding the sink");
        {
            CComPtr<IEnumPins> pins;
            Check(filter->EnumPins(&pins), "EnumPins");
            int k = 0;
            for (int c = 0; c < 16; ++c) {
                CComPtr<IPin> pin;
                // One pin is fetched for each channel, chosen or not, before the test that skips
                // it. That keeps the position in the enumeration equal to the channel number.
                if (pins->Next(1, &pin, nullptr) != S_OK) Fail("enumerating the channel pins", E_FAIL);
                if (std::find(o.vecChannels.begin(), o.vecChannels.end(), c) == o.vecChannels.end()) continue;
                // k moves on only for chosen channels, so channels 0, 3 and 5 go to sink pins 0, 1
                // and 2. The first chosen one in ascending order is the recorder's pin 1.
                Check(graph->ConnectDirect(pin, pSink->Pin(k++), nullptr), "connecting a channel");
            }
        }

        CComPtr<IMediaControl> control = Query<IMediaControl>(graph, IID_IMediaControl, "IMediaControl");
        // The graph runs before the acquisition is activated, because an input pin of the base
        // classes refuses samples while its filter is stopped.
        Check(control->Run(), "running the graph");
        Check(trigger->Activate(0.0), "Activate");

        // The first block, then the warm-up.
        const std::int64_t llGiveUp = NowNs() + static_cast<std::int64_t>((10.0 + 4.0 * r.dBlockSeconds) * 1e9);
        // Polls the first sink pin alone. A sample without data does not end the wait, as
        // DataSamples leaves it out.
        while (pSink->Pin(0)->DataSamples() == 0) {
            if (NowNs() > llGiveUp) Fail("waiting for the first media sample", E_FAIL);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Counted from the first data and not from Run, so a slow start does not shorten the
        // warm-up.
        SleepUntilNs(NowNs() + static_cast<std::int64_t>(o.dWarmup * 1e9));

        // The window. Nothing on this thread allocates inside it.
        const std::size_t nMemorySamples = static_cast<std::size_t>(o.dDuration / o.dMemoryInterval) + 2;
        std::vector<double> vecResident;
        // With the space reserved, push_back does not allocate, so this thread's bookkeeping stays
        // out of the allocation count.
        vecResident.reserve(nMemorySamples);
        const std::int64_t llBegin = NowNs();
        // The CPU and allocation snapshots are taken next to llBegin, and the same llBegin opens
        // the recorder's window, so CPU time and delivered data refer to the same stretch.
        const CProcessTimes t0 = ProcessTimes();
        const std::uint64_t ullAlloc0 = AllocationCount();
        recorder->OpenWindow(llBegin);
        const std::int64_t llEnd = llBegin + static_cast<std::int64_t>(o.dDuration * 1e9);
        const auto llStep = static_cast<std::int64_t>(o.dMemoryInterval * 1e9);
        // The sampling times lie on a grid from llBegin, so the time spent reading memory does not
        // add up. The size test keeps push_back within the reserved space.
        for (std::int64_t t = llBegin; t <= llEnd && vecResident.size() < nMemorySamples; t += llStep) {
            SleepUntilNs(t);
            vecResident.push_back(static_cast<double>(ResidentMemory().ullResident));
        }
        SleepUntilNs(llEnd);
        // Closes at the time really reached, which can be a little after llEnd. The window's
        // length is therefore taken from the recorder and not from the option.
        recorder->CloseWindow(NowNs());
        const CProcessTimes t1 = ProcessTimes();
        const std::uint64_t ullAlloc1 = AllocationCount();
        // Read while the graph is still streaming, before stopping and the second floor run can
        // affect it.
        r.dPeak = static_cast<double>(ResidentMemory().ullPeak);
        r.dWindowSeconds = Seconds(recorder->WindowEndNs() - recorder->WindowBeginNs());

        r.dCpu = t1.dCpuSeconds - t0.dCpuSeconds;
        r.dUser = t1.dUserSeconds - t0.dUserSeconds;
        r.dSystem = t1.dSystemSeconds - t0.dSystemSeconds;
        r.lMinorFaults = t1.lMinorFaults - t0.lMinorFaults;
        r.lVoluntary = t1.lVoluntarySwitches - t0.lVoluntarySwitches;
        r.lInvoluntary = t1.lInvoluntarySwitches - t0.lInvoluntarySwitches;
        r.bAllocationsCounted = AllocationCountingAvailable();
        r.ullAllocations = ullAlloc1 - ullAlloc0;
        if (!vecResident.empty()) {
            // Sorts a copy, because the growth below needs the samples in the order in which they
            // were taken.
            std::vector<double> sorted = vecResident;
            std::sort(sorted.begin(), sorted.end());
            // The middle element, or the upper of the two middle ones for an even count: index 2
            // of 4 samples. A short spike moves the maximum but hardly the median.
            r.dSteady = sorted[sorted.size() / 2];
            r.dSteadyMin = sorted.front();
            r.dSteadyMax = sorted.back();
            // Last sample minus first, so it is negative when memory was given back during the
            // window.
            r.dGrowth = vecResident.back() - vecResident.front();
        }

        Check(control->Stop(), "stopping the graph");
        // Detached while the recorder is still alive, so no pointer to it is left behind when it
        // is freed.
        SetTickObserver(nullptr);
        for (int k = 0; k < r.nChannels; ++k) {
            CCountingInputPin* pPin = pSink->Pin(k);
            // The counters live in the pins, so they are read before the sink is released. They
            // cover the whole run, warm-up included, unlike the recorder's figures.
            r.ullEmptySamples += pPin->EmptySamples();
            r.ullDiscontinuities += pPin->Discontinuities();
            r.ullChecksum ^= pPin->Checksum();
        }
        // The graph gives up its references to both filters here; the smart pointers release
        // theirs at the end of the block.
        graph->RemoveFilter(pSink);
        graph->RemoveFilter(filter);
    }
    // Gives back the reference from Create, after the graph and the source filter are gone.
    pSink->Release();

    // The figures of the window.
    r.dDataSeconds = static_cast<double>(recorder->WindowValuesOfPin1()) / r.dRate;
    r.dCpuPerDataSecond = r.dDataSeconds > 0.0 ? r.dCpu / r.dDataSeconds : 0.0;
    // A nominal figure from the formats and the rate, not a count of received bytes: one channel
    // of 2-byte values at 10,240,000 samples/s adds 20,480,000 bytes per second.
    double cbDelivered = 0.0;
    for (int c : o.vecChannels)
        cbDelivered += o.formats[static_cast<std::size_t>(c)].BytesPerValue() * r.dRate;
    r.dDeliveredBytesPerSecond = cbDelivered;

    const CDeliveryRecorder::CBlockSpan span = recorder->Blocks();
    r.cBlocks = span.cBlocks;
    // Runs from the completion of the first block to that of the last, so n blocks without a gap
    // span n - 1 block lengths. This avoids counting partial blocks at the window's edges.
    const double dElapsed = Seconds(span.llLastNs - span.llFirstNs);
    // The 1 puts back the first block: 2.95 s at 0.05 s per block are 59 steps and 60 blocks.
    // Without a completed block the expectation is 0.
    r.cExpectedBlocks = span.cBlocks > 0 ? static_cast<std::uint64_t>(std::llround(dElapsed / r.dBlockSeconds)) + 1 : 0;
    // Block numbers do not skip when a block is lost; the stream just falls behind the clock. If
    // 3.0 s have passed at 0.05 s per block but the numbers advanced by 58, then 60 - 58 = 2 are
    // missing. Rounding absorbs less than half a block of delay.
    r.lMissedByWallClock =
        static_cast<long>(std::llround(dElapsed / r.dBlockSeconds - static_cast<double>(span.ullLast - span.ullFirst)));
    // Uses the same two completions as dElapsed, so the first block's samples are left out on both
    // sides of the comparison.
    r.dSamplesDelivered = static_cast<double>(span.ullLast - span.ullFirst) * static_cast<double>(r.ullBlock);
    r.dSamplesExpected = dElapsed * r.dRate;
    r.dMaxLagBlocks = static_cast<double>(span.llMaxLagNs) / static_cast<double>(llBlockNs);

    // Both are required: a timer that has started but never ticked gives no figures to report.
    r.bProbe = recorder->TimersStarted() > 0 && recorder->TicksTotal() > 0;
    r.cTicksWindow = recorder->TicksInWindow();
    // Ticks from the one that released the window's first block to the one that released its
    // last, against the blocks: a tick without a block of its own is a missed one.
    r.lMissedByTicks =
        span.bTicksKnown ? static_cast<long>(span.ullLastTick - span.ullFirstTick + 1) - static_cast<long>(span.cBlocks)
                         : 0;
    r.cTicksTotal = recorder->TicksTotal();
    // Only valid for a single timer: the tick total runs over all timers, while the start time is
    // that of the latest. Otherwise the expectation stays 0. It ends at the last tick and not at
    // the present time, so idle time after stopping adds nothing.
    if (recorder->TimerPeriodNs() > 0 && recorder->TimersStarted() == 1)
        r.dTicksExpected = static_cast<double>(recorder->LastTickNs() - recorder->TimerStartNs()) /
                           static_cast<double>(recorder->TimerPeriodNs());
    r.tickInterval = Of(recorder->TickIntervals());
    r.tickJitter = Of(recorder->TickJitter());
    r.tickLateness = Of(recorder->TickLateness());
    r.tickHandshake = Of(recorder->TickHandshake());
    r.latency = Of(recorder->TickToLastReceive());
    r.deliveryInterval = Of(recorder->DeliveryIntervals());
    r.deliveryJitter = Of(recorder->DeliveryJitter());
    r.receive = Of(recorder->ReceiveDuration());

    // The floor again, with the graph gone; the lower of the two counts.
    r.dFloorAfter =
        MeasureMemsetFloor(o.vecChannels.size(), cbChunk, cbFloorPerSecond, o.dFloorDataSeconds, 0.3).dCpuPerDataSecond;
    // Other load on the machine can only slow a memset run down, so the lower figure is closer to
    // the true cost. It also gives the larger, stricter ratio.
    r.dFloor = std::min(r.dFloorBefore, r.dFloorAfter);
    // Bytes per CPU second of the memset: 16 channels at 10,240,000 samples/s are 1,310,720,000
    // bytes per data-second, and at a floor of 0.1 s that is about 13,107 MB/s. A floor of zero
    // gives 0 instead of a division by zero, here and in the ratio.
    r.dFloorBytesPerSecond = r.dFloor > 0.0 ? cbFloorPerSecond / r.dFloor : 0.0;
    r.dRatio = r.dFloor > 0.0 ? r.dCpuPerDataSecond / r.dFloor : 0.0;
    r.dLoadAfter = LoadAverage();

    if (o.bJson)
        PrintJson(r);
    else
        PrintTable(r);

    recorder.reset();
    // The modules go after the interface pointers were released at the end of the block above,
    // because the code behind those pointers lives in them. CoUninitialize comes last and balances
    // the CoInitialize near the start.
    FreeLibrary(hSynth);
    FreeLibrary(hComponents);
    CoUninitialize();
    return 0;
}
