// Multimedia timers: periodic and one-shot callbacks on a timer thread of their own,
// paced by absolute deadlines on the monotonic clock so that a periodic timer does not drift.
#pragma once

#include <platform/types.h>

using MMRESULT = UINT;
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97
#define TIMERR_STRUCT 129
#define MMSYSERR_NOERROR 0
#define MMSYSERR_INVALPARAM 11

#define TIME_ONESHOT 0x0000
#define TIME_PERIODIC 0x0001
#define TIME_CALLBACK_FUNCTION 0x0000
#define TIME_KILL_SYNCHRONOUS 0x0100

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};
using LPTIMECAPS = TIMECAPS*;
using LPTIMECALLBACK = void (*)(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2);

PLATFORM_API MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);
PLATFORM_API MMRESULT timeBeginPeriod(UINT uPeriod);
PLATFORM_API MMRESULT timeEndPeriod(UINT uPeriod);
// Returns the timer id, 0 on failure.
PLATFORM_API MMRESULT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK fptc, DWORD_PTR dwUser, UINT fuEvent);
// Returns once no callback of the timer runs any more (at once when called from the
// timer's own callback); safe from any thread.
PLATFORM_API MMRESULT timeKillEvent(UINT uTimerID);
PLATFORM_API DWORD timeGetTime();
