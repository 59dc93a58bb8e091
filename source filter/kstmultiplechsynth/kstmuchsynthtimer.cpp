// The synthesizer's block timer.
#include "kstmuchsynthtimer.h"

#include "multiplechsynth.h"

#include <baseclasses/amthread.h>

#include <algorithm>

CKstMuChSynthTimer::CKstMuChSynthTimer() {
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof(caps)) != TIMERR_NOERROR) return; // resolution stays 0: finest available
    m_uResolution = ChooseResolution(caps);
    m_bPeriodBegun = timeBeginPeriod(m_uResolution) == TIMERR_NOERROR;
}

CKstMuChSynthTimer::~CKstMuChSynthTimer() {
    Stop();
    {
        std::unique_lock lock(m_csTick);
        m_cvTick.wait(lock, [this] { return m_iHandedOff == 0; });
    }
    if (m_bPeriodBegun) timeEndPeriod(m_uResolution);
}

UINT CKstMuChSynthTimer::ChooseResolution(const TIMECAPS& caps) noexcept {
    return std::min(std::max(caps.wPeriodMin, 1u), caps.wPeriodMax);
}

void CKstMuChSynthTimer::SetOwner(CMultipleChSynth* pBoard) {
    std::lock_guard lock(m_csTick);
    m_pBoard = pBoard;
}

bool CKstMuChSynthTimer::Start(UINT uPeriod) { return StartFraction(uPeriod, 1000); }

bool CKstMuChSynthTimer::StartFraction(ULONGLONG ullNumerator, ULONGLONG ullDenominator) {
    // Held across the timer's creation so that the first tick finds its id in place.
    std::lock_guard lock(m_csTick);
    if (m_uTimerID == 0) {
        m_uTimerID =
            timeSetEventFraction(ullNumerator, ullDenominator, m_uResolution, &CKstMuChSynthTimer::TimerCallback,
                                 reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
    }
    return m_uTimerID != 0;
}

void CKstMuChSynthTimer::Stop() {
    UINT uTimerID = 0;
    {
        std::lock_guard lock(m_csTick);
        uTimerID = m_uTimerID;
        if (uTimerID == 0) return;
        m_uTimerID = 0;
        if (m_uTickInCall == uTimerID) {
            // Its tick waits for the worker, possibly for the caller: the tick ends the timer.
            ++m_iHandedOff;
            return;
        }
    }
    // Any callback of this timer from now on returns at once, so the wait is short.
    timeKillEvent(uTimerID);
}

bool CKstMuChSynthTimer::IsRunning() {
    std::lock_guard lock(m_csTick);
    return m_uTimerID != 0;
}

void CALLBACK CKstMuChSynthTimer::TimerCallback(UINT uTimerID, UINT /*uMsg*/, DWORD_PTR dwUser, DWORD_PTR /*dw1*/,
                                                DWORD_PTR /*dw2*/) {
    auto* pTimer = reinterpret_cast<CKstMuChSynthTimer*>(dwUser);
    if (pTimer != nullptr) pTimer->Tick(uTimerID);
}

void CKstMuChSynthTimer::Tick(UINT uTimerID) noexcept {
    try {
        CAMThread* pWorker = nullptr;
        {
            std::lock_guard lock(m_csTick);
            if (uTimerID != m_uTimerID) return; // retired by Stop: nothing more from this timer
            pWorker = m_pBoard != nullptr ? m_pBoard->GetFilterWorker() : nullptr;
            m_uTickInCall = uTimerID;
            m_cvTick.notify_all();
            // Counted before the request, so that the fetch the worker makes right after its
            // answer sees this tick. Counted after the answer, the tick raced that fetch: a
            // fetch that missed it found two ticks at the next one and made one block of them.
            m_iTickCount.fetch_add(1, std::memory_order_acq_rel);
        }
        if (pWorker != nullptr) {
            // The answer is not used; without a worker thread CallWorker returns at once.
            (void)pWorker->CallWorker(NewDataRequest);
        }
        std::lock_guard lock(m_csTick);
        if (m_uTickInCall == uTimerID) m_uTickInCall = 0;
        if (uTimerID != m_uTimerID) {
            // Stopped while this tick was at the worker; the stop left the kill to this callback.
            timeKillEvent(uTimerID);
            --m_iHandedOff;
            m_cvTick.notify_all();
        }
    } catch (...) {
        // Nothing leaves the timer thread; a failed lock only loses this tick.
    }
}

void CKstMuChSynthTimer::WaitUntilTickInWorkerCall() {
    std::unique_lock lock(m_csTick);
    m_cvTick.wait(lock, [this] { return m_uTickInCall != 0 && m_uTickInCall == m_uTimerID; });
}
