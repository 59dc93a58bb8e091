// System time (real-time clock, 100-ns units since 1601-01-01 UTC), tick counts and the
// performance counter (monotonic clock, 10 MHz).
#include "kernel/filetime.h"

#include <platform/filetime.h>
#include <platform/kernel.h>

#include <ctime>

namespace {

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;
// One count is 100 ns, so QueryPerformanceCounter divides tv_nsec by 100; the two must change
// together.
constexpr LONGLONG kPerformanceFrequency = 10000000;

timespec Now(clockid_t clock) noexcept {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return ts;
}

} // namespace

namespace kernel {

// Nanoseconds are cut to whole 100-ns units. For tv_sec 1 and tv_nsec 500000000, 10000000 +
// 5000000 units are added to the epoch offset.
ULONGLONG FileTimeOf(const timespec& ts) noexcept {
    return kUnixEpochAsFileTime + static_cast<ULONGLONG>(ts.tv_sec) * 10000000ULL +
           static_cast<ULONGLONG>(ts.tv_nsec) / 100;
}

ULONGLONG FileTimeNow() noexcept { return FileTimeOf(Now(CLOCK_REALTIME)); }

} // namespace kernel

PLATFORM_API void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    if (!lpSystemTimeAsFileTime) {
        return;
    }
    *lpSystemTimeAsFileTime = platform::TicksToFileTime(kernel::FileTimeNow());
}

PLATFORM_API ULONGLONG GetTickCount64() {
    // The monotonic clock is not moved when the system time is set, so differences between two
    // tick counts stay meaningful.
    const timespec ts = Now(CLOCK_MONOTONIC);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000ULL + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000ULL;
}

// Keeps the low 32 bits, so the value wraps to 0 after 2^32 ms, about 49.7 days; unsigned
// subtraction still gives the right difference across one wrap.
PLATFORM_API DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

PLATFORM_API BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (!lpPerformanceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const timespec ts = Now(CLOCK_MONOTONIC);
    // For example, 2 s and 300 ns give 20000003 counts.
    lpPerformanceCount->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * kPerformanceFrequency + ts.tv_nsec / 100;
    return TRUE;
}

PLATFORM_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (!lpFrequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpFrequency->QuadPart = kPerformanceFrequency;
    return TRUE;
}
