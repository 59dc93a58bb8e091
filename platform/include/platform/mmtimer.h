// Multimedia timers: periodic and one-shot callbacks on a timer thread of their own,
// paced by absolute deadlines on the monotonic clock so that a periodic timer does not drift.
//
// Pacing rule of a periodic timer: tick n is due at start + n x period (start = the moment of
// timeSetEvent). When a callback overruns, the tick that fell due during it runs at once, and
// any further ticks missed during that same overrun are dropped: the timer jumps to the latest
// grid point that has passed. So at most one catch-up tick follows an overrun, no backlog builds
// up, and the grid itself never shifts.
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

// Periods from 1 ms to 1,000,000 ms; TIMERR_STRUCT when cbtc is smaller than TIMECAPS or ptc is null.
PLATFORM_API MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);
// Counted per period; TIMERR_NOCANDO for a period outside the device range.
PLATFORM_API MMRESULT timeBeginPeriod(UINT uPeriod);
// TIMERR_NOCANDO outside the range or without a matching timeBeginPeriod.
PLATFORM_API MMRESULT timeEndPeriod(UINT uPeriod);
// Starts a timer with a callback thread of its own (raised priority where the system allows).
// fuEvent: TIME_ONESHOT or TIME_PERIODIC, optionally with TIME_KILL_SYNCHRONOUS (always the
// behaviour here). Returns the timer id, 0 for a delay outside the device range, a null
// callback, unknown flags or a failure to create the thread (GetLastError then says why:
// ERROR_MAX_THRDS_REACHED for a thread limit, else ERROR_NOT_ENOUGH_MEMORY). The resolution
// is accepted and ignored: deadlines are kept as precisely as the system sleeps.
PLATFORM_API MMRESULT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK fptc, DWORD_PTR dwUser, UINT fuEvent);
// As timeSetEvent, with the period the fraction ullNumerator / ullDenominator of a second (for
// example samples per block / samples per second), so that a period need not be whole
// milliseconds: tick n is due at start + n x the fraction, computed exactly and rounded down to
// the nanosecond, so nothing drifts. Periods from 0.5 ms to 1,000,000 ms; 0 (no timer) for a
// period outside them, a zero numerator or denominator, a null callback or unknown flags.
PLATFORM_API MMRESULT timeSetEventFraction(ULONGLONG ullNumerator, ULONGLONG ullDenominator, UINT uResolution,
                                           LPTIMECALLBACK fptc, DWORD_PTR dwUser, UINT fuEvent);
// Returns once no callback of the timer runs any more; safe from any thread. Called from the
// timer's own callback it marks the timer dead and returns at once (the callback in progress
// finishes, no further one starts). MMSYSERR_INVALPARAM for an unknown id, which includes a
// one-shot timer that has already fired.
PLATFORM_API MMRESULT timeKillEvent(UINT uTimerID);
// Milliseconds on the monotonic clock (wraps after about 49.7 days).
PLATFORM_API DWORD timeGetTime();
