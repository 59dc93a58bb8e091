// Test-only hooks of the multimedia timers: a manual clock that tests advance by hand, and a
// wait until every timer thread has finished the callbacks that fell due. Not part of the
// platform API; exported so that test programs linked against the runtime can drive timers.
#pragma once

#include <platform/types.h>

// Switches every timer, and timeGetTime, to the manual clock (starting at 0 ms) or back to the
// monotonic clock. Refused (FALSE) while any timer thread is alive.
PLATFORM_API BOOL MmTimerTestUseManualClock(BOOL bManual);
// Advances the manual clock and wakes the timer threads; does not wait for their callbacks.
PLATFORM_API void MmTimerTestAdvance(DWORD dwMilliseconds);
// Waits (without time limit) until every live timer thread sleeps towards a deadline that lies
// in the future of the manual clock, i.e. every callback due so far has run and returned.
PLATFORM_API void MmTimerTestWaitIdle();
// Advances the manual clock and waits until the timers are idle again.
PLATFORM_API void MmTimerTestStep(DWORD dwMilliseconds);
// Number of timer threads that have not ended yet (killed timers whose callback still runs count).
PLATFORM_API DWORD MmTimerTestLiveThreads();
