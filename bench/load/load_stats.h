// Measuring pieces of the load program: the monotonic clock, a lock-free histogram of
// durations, the process's CPU time, page faults and resident memory, and the memset floor.
// Nothing here allocates after construction, so the measurements can run inside the window
// they measure.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst_load {

// Nanoseconds on the monotonic clock.
std::int64_t NowNs() noexcept;

// Durations in nanoseconds with a relative resolution of 1/1024 (under 0.1 %): exact below
// 1024 ns, then 1024 buckets per power of two up to 2^40 ns (about 18 minutes; longer values
// count in the last bucket). The buckets are written at construction, so recording later
// touches no new page. Add is wait-free and may run on any number of threads; the readers run
// after the writers have stopped.
class CHistogram {
public:
    CHistogram();

    void Add(std::int64_t llNs) noexcept;
    std::uint64_t Count() const noexcept { return m_cCount.load(std::memory_order_relaxed); }
    std::int64_t Max() const noexcept { return m_llMax.load(std::memory_order_relaxed); }
    // The value below which the fraction p (0 to 1) of the values lie: the upper edge of the
    // bucket that holds it, clamped to the largest value seen. 0 without values.
    std::int64_t Percentile(double p) const noexcept;

private:
    static constexpr int kSubBits = 10;
    static constexpr int kTopBits = 40;
    static constexpr int kBuckets = (kTopBits - kSubBits + 1) << kSubBits;
    static int BucketOf(std::uint64_t v) noexcept;
    static std::uint64_t UpperEdge(int iBucket) noexcept;

    std::vector<std::atomic<std::uint32_t>> m_buckets;
    std::atomic<std::uint64_t> m_cCount{0};
    std::atomic<std::int64_t> m_llMax{0};
};

// CPU time of the whole process (user + system) and its page faults.
struct CProcessTimes {
    double dCpuSeconds = 0.0;
    double dUserSeconds = 0.0;
    double dSystemSeconds = 0.0;
    long lMinorFaults = 0;
    long lMajorFaults = 0;
    long lVoluntarySwitches = 0;
    long lInvoluntarySwitches = 0;
};
CProcessTimes ProcessTimes() noexcept;
// CPU time of the calling thread.
double ThreadCpuSeconds() noexcept;

// Resident memory from /proc/self/status, in bytes: VmRSS and its peak VmHWM. Reads with a
// stack buffer only.
struct CResidentMemory {
    std::uint64_t ullResident = 0;
    std::uint64_t ullPeak = 0;
};
CResidentMemory ResidentMemory() noexcept;
// Sets the peak (VmHWM) back to the current resident size, so that a later peak belongs to
// what follows; false where the kernel does not offer it.
bool ResetPeakResident() noexcept;

// The memory floor: CPU seconds a single thread spends in memset to write cbPerSecond bytes,
// per second of data, in chunks of cbChunk bytes into nChunks buffers (the shape of the
// board's buffers: one per channel, one block long). The buffers are written once before the
// timing, so no page fault is counted, and freed afterwards. At least dMinDataSeconds of
// data and dMinCpuSeconds of CPU are measured.
struct CMemsetFloor {
    double dCpuPerDataSecond = 0.0;
    double dDataSeconds = 0.0; // data measured
    double dBytesPerCpuSecond = 0.0;
};
CMemsetFloor MeasureMemsetFloor(std::size_t nChunks, std::size_t cbChunk, double cbPerSecond, double dMinDataSeconds,
                                double dMinCpuSeconds);

} // namespace kst_load
