// FILETIME as one 64-bit count (<platform/filetime.h>): the split into and join of the two
// 32-bit halves, and the system time read through it.
#include <platform/filetime.h>

#include <gtest/gtest.h>

namespace {

TEST(FileTime, HalvesSplitAndJoinLosslessly) {
    for (ULONGLONG ticks : {0ULL, 0xFFFFFFFFULL, 0x100000000ULL, 0x01DB123456789ABCULL, ~0ULL}) {
        SCOPED_TRACE(ticks);
        const FILETIME ft = platform::TicksToFileTime(ticks);
        EXPECT_EQ(static_cast<DWORD>(ticks), ft.dwLowDateTime);
        EXPECT_EQ(static_cast<DWORD>(ticks >> 32), ft.dwHighDateTime);
        EXPECT_EQ(ticks, platform::FileTimeToTicks(ft));
    }
}

TEST(FileTime, SystemTimeNowIsTheSystemTimeAsOneCount) {
    FILETIME before{}, after{};
    GetSystemTimeAsFileTime(&before);
    const LONGLONG now = platform::SystemTimeNow();
    GetSystemTimeAsFileTime(&after);
    const auto join = [](const FILETIME& ft) {
        return static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    };
    EXPECT_LE(join(before), now);
    EXPECT_LE(now, join(after));
}

} // namespace
