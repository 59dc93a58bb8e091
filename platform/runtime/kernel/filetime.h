// Clock and file times of the system (timespec) as FILETIME counts, for the whole runtime:
// the system time, the settings store's key times and the file streams' times.
#pragma once

#include <platform/types.h>

#include <ctime>

namespace kernel {

// 100-ns units since 1601-01-01 UTC; the nanoseconds are cut to whole units, never rounded
// up, so that a time never reads later than it was. Times before 1970 count down from the
// epoch like any other.
ULONGLONG FileTimeOf(const timespec& ts) noexcept;
// The real-time clock now.
ULONGLONG FileTimeNow() noexcept;

} // namespace kernel
