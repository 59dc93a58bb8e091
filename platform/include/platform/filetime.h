// FILETIME, a count of 100-ns units since 1601-01-01 UTC in two 32-bit halves, as one
// 64-bit count and back, for C++ code of every layer.
#pragma once

#include <platform/kernel.h>

namespace platform {

inline ULONGLONG FileTimeToTicks(const FILETIME& ft) noexcept {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

inline FILETIME TicksToFileTime(ULONGLONG ticks) noexcept {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// GetSystemTimeAsFileTime as one count: the system time stamps and reference times are in.
inline LONGLONG SystemTimeNow() noexcept {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return static_cast<LONGLONG>(FileTimeToTicks(now));
}

} // namespace platform
