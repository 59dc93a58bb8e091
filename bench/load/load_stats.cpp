// Clock, histogram, process figures and the memset floor of the load program.
#include "load_stats.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

namespace kst_load {

// Supplies the load program's measurements: a monotonic clock in nanoseconds, a lock-free
// histogram for durations, CPU and memory figures from the kernel, and the cost of plain memset as
// a yardstick. The histogram maps a value to a bucket and back to that bucket's upper edge, so
// percentiles are approximate but need no stored samples. MeasureMemsetFloor times itself with
// ThreadCpuSeconds, so other threads do not distort its result. The process figures are running
// totals or snapshots, and a caller wanting a window has to compare two readings.
std::int64_t NowNs() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---- CHistogram ---------------------------------------------------------------------------------

CHistogram::CHistogram() : m_buckets(kBuckets) {}

int CHistogram::BucketOf(std::uint64_t v) noexcept {
    // Small values get a bucket each and are exact. This branch also keeps zero away from the bit
    // arithmetic below, where it has no highest bit.
    if (v < (1u << kSubBits)) return static_cast<int>(v);
    const int e = 63 - std::countl_zero(v); // at least kSubBits
    if (e >= kTopBits) return kBuckets - 1;
    // Each power of two is split into 2^kSubBits equal buckets, picked by the bits just below the
    // highest one. If kSubBits were 4, v = 100 would have e = 6, shift = 2 and sub = 25 & 15 = 9,
    // giving bucket 3 * 16 + 9 = 57. kBuckets must be at least (kTopBits - kSubBits + 1) <<
    // kSubBits for the index to stay in range.
    const int shift = e - kSubBits;
    const int sub = static_cast<int>((v >> shift) & ((1u << kSubBits) - 1));
    return ((shift + 1) << kSubBits) + sub;
}

std::uint64_t CHistogram::UpperEdge(int iBucket) noexcept {
    if (iBucket < (1 << kSubBits)) return static_cast<std::uint64_t>(iBucket);
    // Inverts BucketOf, so the two must change together. With the same 4 sub-bits, bucket 57 gives
    // shift 2, lower edge (16 + 9) << 2 = 100 and upper edge 103.
    const int shift = (iBucket >> kSubBits) - 1;
    const std::uint64_t sub = static_cast<std::uint64_t>(iBucket & ((1 << kSubBits) - 1));
    const std::uint64_t lower = ((std::uint64_t{1} << kSubBits) + sub) << shift;
    return lower + ((std::uint64_t{1} << shift) - 1);
}

void CHistogram::Add(std::int64_t llNs) noexcept {
    // Negative durations are counted as zero.
    const std::uint64_t v = llNs > 0 ? static_cast<std::uint64_t>(llNs) : 0;
    m_buckets[static_cast<std::size_t>(BucketOf(v))].fetch_add(1, std::memory_order_relaxed);
    m_cCount.fetch_add(1, std::memory_order_relaxed);
    std::int64_t llMax = m_llMax.load(std::memory_order_relaxed);
    const auto value = static_cast<std::int64_t>(v);
    // Raises the maximum without a lock. A failed exchange reloads llMax, so the loop ends once
    // this value is stored or another thread has stored one at least as large.
    while (value > llMax && !m_llMax.compare_exchange_weak(llMax, value, std::memory_order_relaxed)) {}
}

std::int64_t CHistogram::Percentile(double p) const noexcept {
    const std::uint64_t n = Count();
    if (n == 0) return 0;
    // The rank is rounded up: the median of 5 values is ceil(2.5), the third smallest.
    const auto rank = static_cast<std::uint64_t>(std::ceil(std::clamp(p, 0.0, 1.0) * static_cast<double>(n)));
    std::uint64_t seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
        seen += m_buckets[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
        // A rank of 0 is lifted to 1, or p = 0 would stop at the first bucket even if it were
        // empty. The cap by Max() keeps the bucket's edge from exceeding the largest value
        // recorded.
        if (seen >= std::max<std::uint64_t>(rank, 1)) return std::min(static_cast<std::int64_t>(UpperEdge(i)), Max());
    }
    // Reached when the buckets add up to less than the count read earlier, which relaxed updates
    // from other threads allow.
    return Max();
}

// ---- Process figures ----------------------------------------------------------------------------

CProcessTimes ProcessTimes() noexcept {
    rusage ru{};
    // RUSAGE_SELF sums over all threads of the process since it started.
    getrusage(RUSAGE_SELF, &ru);
    CProcessTimes t;
    t.dUserSeconds = static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec * 1e-6;
    t.dSystemSeconds = static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec * 1e-6;
    t.dCpuSeconds = t.dUserSeconds + t.dSystemSeconds;
    t.lMinorFaults = ru.ru_minflt;
    t.lMajorFaults = ru.ru_majflt;
    t.lVoluntarySwitches = ru.ru_nvcsw;
    t.lInvoluntarySwitches = ru.ru_nivcsw;
    return t;
}

double ThreadCpuSeconds() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

namespace {

// The value in kB of a "Name:   123 kB" line of /proc/self/status, in bytes.
std::uint64_t StatusField(const char* text, const char* name) noexcept {
    // Callers put a newline before the name so that it matches only at the start of a line.
    // strtoull skips the blanks and stops before "kB"; 123 gives 125952 bytes, and a missing field
    // gives 0.
    const char* p = std::strstr(text, name);
    if (p == nullptr) return 0;
    p += std::strlen(name);
    return std::strtoull(p, nullptr, 10) * 1024;
}

} // namespace

CResidentMemory ResidentMemory() noexcept {
    CResidentMemory m;
    char text[8192];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return m;
    std::size_t used = 0;
    for (;;) {
        // A read may return only part of the text, so reading goes on until the end, an error or a
        // full buffer. One byte is held back for the terminator that strstr needs.
        const ssize_t n = ::read(fd, text + used, sizeof text - 1 - used);
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
        if (used == sizeof text - 1) break;
    }
    ::close(fd);
    text[used] = '\0';
    m.ullResident = StatusField(text, "\nVmRSS:");
    m.ullPeak = StatusField(text, "\nVmHWM:");
    return m;
}

bool ResetPeakResident() noexcept {
    // Writing 5 to clear_refs makes Linux reset the peak (VmHWM) to the current resident size, so
    // a later ResidentMemory reports the peak since this call.
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return ok;
}

// ---- Memset floor -------------------------------------------------------------------------------

CMemsetFloor MeasureMemsetFloor(std::size_t nChunks, std::size_t cbChunk, double cbPerSecond, double dMinDataSeconds,
                                double dMinCpuSeconds) {
    CMemsetFloor floor;
    // The negated comparison also turns away NaN.
    if (nChunks == 0 || cbChunk == 0 || !(cbPerSecond > 0.0)) return floor;
    std::vector<unsigned char*> chunks(nChunks, nullptr);
    for (unsigned char*& p : chunks) {
        p = static_cast<unsigned char*>(std::malloc(cbChunk));
        if (p == nullptr) throw std::bad_alloc();
        std::memset(p, 0, cbChunk); // page faults before the timing
    }
    const auto cbSecond = static_cast<std::uint64_t>(cbPerSecond);
    int value = 1;
    std::size_t next = 0;
    const double dStart = ThreadCpuSeconds();
    double dCpu = 0.0;
    std::uint64_t ullSeconds = 0;
    do {
        // One second of data, chunk after chunk, the last one cut to what is left.
        for (std::uint64_t left = cbSecond; left > 0;) {
            // With 1000 bytes per second and chunks of 400, the writes are 400, 400 and 200. The
            // next second carries on with the following chunk, not the first.
            const std::size_t cb = static_cast<std::size_t>(std::min<std::uint64_t>(left, cbChunk));
            std::memset(chunks[next], value & 0xFF, cb);
            asm volatile("" : : "r"(chunks[next]) : "memory"); // the stores stay
            left -= cb;
            if (++next == nChunks) {
                next = 0;
                ++value;
            }
        }
        ++ullSeconds;
        // Whole data-seconds are run until both minimums are met. The body runs at least once, so
        // the division by dDataSeconds below never sees zero.
        dCpu = ThreadCpuSeconds() - dStart;
    } while (static_cast<double>(ullSeconds) < dMinDataSeconds || dCpu < dMinCpuSeconds);
    for (unsigned char* p : chunks)
        std::free(p);
    floor.dDataSeconds = static_cast<double>(ullSeconds);
    floor.dCpuPerDataSecond = dCpu / floor.dDataSeconds;
    // A CPU clock that did not advance yields 0 instead of a division by zero.
    floor.dBytesPerCpuSecond = dCpu > 0.0 ? cbPerSecond * floor.dDataSeconds / dCpu : 0.0;
    return floor;
}

} // namespace kst_load
