// The synthesizer's block timer: one periodic multimedia timer whose every tick counts itself
// and then sends a new-data request synchronously to the owning filter's worker thread.
//
// Threads: Start, Stop and SetTickCount run on the filter's worker thread (or a client thread
// while no acquisition runs); Tick runs on the multimedia timer's own thread; the board reads the
// tick count on the worker thread without a lock (a stale value only postpones a block).
//
// Lock model: m_csTick (a plain mutex, never held while calling out) guards m_uTimerID,
// m_pBoard, m_uTickInCall and m_iHandedOff. m_iTickCount is atomic.
//
// Stopping without deadlock: a tick blocks in CallWorker until the worker answers, and the
// worker itself stops the timer (from its stop request, a failed request, or a restart), while a
// client may hold the worker's access lock waiting for that very worker. Waiting in
// timeKillEvent for such a tick would never end. So Stop only waits for callbacks that cannot
// block: it retires the timer id first, and a callback that starts afterwards returns at once.
// A tick already inside its worker request is not waited for; when it comes back it finds its
// id retired and kills its own timer (which returns at once from inside the
// callback). The destructor waits for such handed-off ticks, since they still use this object.
#pragma once

#include <platform/mmtimer.h>
#include <platform/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CAMThread;
class CMultipleChSynth;

class CKstMuChSynthTimer {
public:
    // The new-data request of the engine's worker.
    static constexpr DWORD NewDataRequest = 4;

    // Chooses the resolution from the device capabilities and requests it.
    CKstMuChSynthTimer();
    // Stops the timer, waits for ticks still out at the worker, releases the resolution.
    virtual ~CKstMuChSynthTimer();
    CKstMuChSynthTimer(const CKstMuChSynthTimer&) = delete;
    CKstMuChSynthTimer& operator=(const CKstMuChSynthTimer&) = delete;

    // The resolution for the given capabilities: min(max(minimum, 1), maximum).
    static UINT ChooseResolution(const TIMECAPS& caps) noexcept;

    // The board whose filter's worker receives the ticks (set by the board's Start while stopped).
    void SetOwner(CMultipleChSynth* pBoard);
    // Creates the periodic timer with period uPeriod ms unless one runs; true when one runs now.
    bool Start(UINT uPeriod);
    // The same with the period ullNumerator / ullDenominator seconds (samples per block / samples
    // per second): the ticks keep exactly one block's time, however long it is.
    bool StartFraction(ULONGLONG ullNumerator, ULONGLONG ullDenominator);
    // Kills the running timer, if any (see the header comment for ticks waiting on the worker).
    void Stop();
    // True while a timer runs.
    bool IsRunning();

    std::int32_t GetTickCount() const noexcept { return m_iTickCount.load(std::memory_order_acquire); }
    // Written by the board only while the timer is stopped.
    void SetTickCount(std::int32_t iTicks) noexcept { m_iTickCount.store(iTicks, std::memory_order_release); }
    UINT GetResolution() const noexcept { return m_uResolution; }

    // The multimedia-timer callback: dwUser is the timer object.
    static void CALLBACK TimerCallback(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2);
    // One tick of timer uTimerID: the count, then the new-data request to the worker.
    void Tick(UINT uTimerID) noexcept;

    // Blocks until a tick of the running timer is inside its worker request. For tests that
    // order a stop against a tick waiting for the worker.
    void WaitUntilTickInWorkerCall();

private:
    UINT m_uTimerID = 0;    // guarded by m_csTick; 0 when no timer runs
    UINT m_uResolution = 0; // set at construction
    std::atomic<std::int32_t> m_iTickCount{0};
    CMultipleChSynth* m_pBoard = nullptr; // guarded by m_csTick

    bool m_bPeriodBegun = false; // timeBeginPeriod succeeded at construction
    std::mutex m_csTick;
    std::condition_variable m_cvTick; // m_uTickInCall set, m_iHandedOff lowered
    UINT m_uTickInCall = 0;           // guarded by m_csTick: timer whose tick is at the worker
    int m_iHandedOff = 0;             // guarded by m_csTick: retired timers whose tick is still out
};
