// CKstDaq: block delivery on the worker thread (fetch, delivery passes, the step to the next
// block, the board's fetch and start results, the amplitude history) and the preroll and
// sequence bookkeeping of the delivery pins.
#include "kstdaq.h"

#include "kstsourcepin.h"

#include <baseclasses/comptr.h>
#include <common/diagnostics/kaiexception.h>
#include <kstbaseclasses/kaioutputpin.h>
#include <platform/filetime.h>
#include <platform/kernel.h>

#include <algorithm>
#include <cmath>

KAI_SOURCE("source filter/daq shared/kstdaq");

namespace {

constexpr double kUnitsPerSecond = 10000000.0; // reference time units (100 ns) per second

// Reference time of n samples at a rate, truncated.
REFERENCE_TIME SampleTime(double dSamples, double dRate) noexcept {
    return static_cast<REFERENCE_TIME>(dSamples * kUnitsPerSecond / dRate);
}

} // namespace

// ---- Delivery --------------------------------------------------------------------------------

HRESULT CKstDaq::DeliverPass(int iSamples, bool bNotifyAmplitude) {
    // A pass that failed half-way must not shift the next pass's idea of its last pin.
    m_iPassPinIndex = 0;
    m_dwPassSamples = 0;
    const HRESULT hr = DeliverBlock(iSamples, bNotifyAmplitude);
    // The special-case flags live for exactly one pass, also one that failed half-way.
    m_dwSpecialCaseFlags = 0;
    return hr;
}

void CKstDaq::DropBoardBlock() {
    // What is left of the block is not delivered again: the next data is dated anew and
    // flagged as a discontinuity on every pin.
    m_iNewSamples = 0;
    m_bDiscontinuity = 1;
}

HRESULT CKstDaq::GetAndDeliverData() {
    KAI_TRY("CKstDaq::GetAndDeliverData") {
        KAI_THROW_IF_NULL(m_pDaqBoard);
        double dRate = 0.0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSec(&dRate));
        KAI_THROW_IF_FALSE(dRate > 0.0);

        if (m_bNewData) {
            m_bNewData = false;
            // Samples still waiting are overwritten by the fetch: the times must not run on
            // as if they had been delivered.
            if (m_iNewSamples > 0 && m_iAcqState != AcqIdle) m_bDiscontinuity = 1;
            KAI_THROW_IF_FAILED(FetchBlock());
        }
        if (m_bDiscontinuity != 0) {
            // The first waiting sample is dated back by the duration of the waiting samples.
            const double dNow = static_cast<double>(platform::SystemTimeNow());
            const auto t = static_cast<REFERENCE_TIME>(dNow - (m_iNewSamples * kUnitsPerSecond) / dRate);
            m_llBlockEndTime = m_llBlockStartTime = m_llStreamStartTime = t;
            m_llStreamSamples = 0;
        }
        if (m_iAcqState == AcqIdle || m_iNewSamples <= 0) return S_OK;

        ProcessStopRequest();
        if (m_iAcqState == AcqStopping) {
            const int iState = UpdateSequenceState();
            if (iState == SeqWaitingForData) {
                SetSequenceState(SeqClosed); // nothing was delivered; the sequence is over
            } else if (iState >= SeqPrerollFirstBlock && iState <= SeqDataBeginsLaterBlock) {
                m_llRemainingSamples = static_cast<LONGLONG>(CalcMediaSampleLen(dRate));
            } else if (iState == SeqData) {
                m_llRemainingSamples = 0;
            }
        }

        bool bContinue = true;
        while (bContinue) {
            const bool bAmplOn = m_bSignalAmplOn.load();
            const int iState = UpdateSequenceState();
            bool bBlockEnded = false;
            if (iState == SeqClosed) {
                bContinue = false;
            } else if (iState == SeqBlockDone) {
                m_dwSpecialCaseFlags = SpecialEndOfBlock;
                // The last-block test is unsigned: a block count of 0 never ends by itself.
                if (m_dwActBlockIndex.load() >= static_cast<DWORD>(m_iActBlockCount - 1) ||
                    m_iAcqState == AcqStopping) {
                    m_iTriggerWait = 0;
                    m_iAcqState = AcqIdle;
                    m_dwSpecialCaseFlags = SpecialEndOfBlock | SpecialEndOfSequence;
                }
                const HRESULT hr = DeliverPass(0, bAmplOn);
                if (FAILED(hr)) DropBoardBlock();
                KAI_THROW_IF_FAILED(hr);
                // The rest of the board block begins the next block.
                bBlockEnded = m_iAcqState != AcqIdle;
                bContinue = bBlockEnded && m_iNewSamples > 0;
            } else if (iState == SeqBlockClosed && m_iAcqState == AcqStopping) {
                bContinue = false;
                m_iTriggerWait = 0;
                m_iAcqState = AcqIdle;
                m_dwSpecialCaseFlags = SpecialEndOfSequence;
                const HRESULT hr = DeliverPass(0, bAmplOn);
                if (FAILED(hr)) DropBoardBlock();
                KAI_THROW_IF_FAILED(hr);
            } else {
                const bool bNotify = bAmplOn && m_iAmplHistoryIndex == 0;
                // The pins' own refusals and failures are their losses; a failure here means the
                // pass could not complete, and its block is dropped rather than delivered twice.
                const HRESULT hr = DeliverPass(m_iNewSamples, bNotify);
                if (FAILED(hr)) DropBoardBlock();
                KAI_THROW_IF_FAILED(hr);
                if (bAmplOn && m_iAmplHistoryLength > 0) {
                    if (++m_iAmplHistoryIndex >= m_iAmplHistoryLength) m_iAmplHistoryIndex = 0;
                }
                const int iStateAfter = UpdateSequenceState();
                const DWORD dwPass = m_dwPassSamples;
                m_iNewSamples -= static_cast<int>(dwPass);
                if (m_iNewSamples <= 0) bContinue = iStateAfter == SeqBlockDone;
                // A pass that took nothing and changed nothing would repeat for ever (no pins).
                if (dwPass == 0 && iStateAfter == iState) bContinue = false;
                // Counted from the stream's start, so that truncation cannot add up over passes;
                // each pass starts where the previous one ended.
                m_llStreamSamples += dwPass;
                m_llBlockEndTime = m_llStreamStartTime + SampleTime(static_cast<double>(m_llStreamSamples), dRate);
                m_llBlockStartTime = m_llBlockEndTime;
                for (int& iIndex : m_vec_iBufIndex) {
                    iIndex += static_cast<int>(dwPass);
                    KAI_THROW_IF_FALSE_NAMED(m_iNewSamples == 0 || iIndex < m_iBufSize,
                                             u"m_vec_iBufIndex[i] < m_iBufSize");
                }
            }
            KAI_THROW_IF_FAILED(PrepareForNextBlock());
            if (bBlockEnded && m_iTriggerWait.load() != 0) {
                // A triggered board's next block begins at its trigger: the rest is not data.
                m_iNewSamples = 0;
                bContinue = false;
            }
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstDaq::PrepareForNextBlock() {
    KAI_TRY("CKstDaq::PrepareForNextBlock") {
        const int iState = UpdateSequenceState();
        if (iState == SeqBlockClosed || iState == SeqClosed) {
            for (CKstSourcePin* pPin : m_vecDeliveryPins)
                pPin->ClearBlockBookkeeping();
        }
        if (iState != SeqBlockClosed) return S_OK;
        m_dwActBlockIndex.fetch_add(1);
        m_llRemainingSamples = m_llSamplesPerBlock.load();
        KAI_THROW_IF_NULL(m_pDaqBoard);
        DWORD dwMode = 0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetTriggerMode(&dwMode));
        if (dwMode == 0) return S_OK; // free running: the stream goes on without a break
        m_iTriggerWait = 1;
        m_bDiscontinuity = 1;
        return ArmNextBlock();
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstDaq::NotifyGetNewData(HRESULT hr) {
    KAI_TRY("CKstDaq::NotifyGetNewData") {
        KAI_THROW_IF_NULL(m_pDaqBoard);
        if (hr != S_OK) return EndOnBoardFailure(hr);
        DWORD dwMode = 0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetTriggerMode(&dwMode));
        if (dwMode != 0 && !m_pDaqBoard->IsWaitingForTrigger() && m_iTriggerWait == 1 && m_iAcqState != AcqIdle) {
            m_iTriggerState = KSTTRIGGERSTATE_TRIGGERED;
            m_iTriggerWait = 2;
            NotifyClient(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_TRIGGER_STATE);
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstDaq::EndOnBoardFailure(HRESULT hr) {
    m_iNewSamples = 0;
    if (m_pDaqBoard != nullptr) m_pDaqBoard->Stop();
    if (m_bNotifyBoardError) {
        NotifyErrorOfResult(KSTNOTIFY_SOURCE_BOARD, KSTERROR_BOARD_FAILED, hr);
        m_bNotifyBoardError = false; // once per acquisition
    }
    if (m_iAcqState == AcqIdle) return hr;
    // Every pin gets an empty media sample that closes its block and sequence.
    m_bDiscontinuity = 0;
    m_dwSpecialCaseFlags = SpecialEndOfSequence;
    if (UpdateSequenceState() != SeqBlockClosed) m_dwSpecialCaseFlags |= SpecialEndOfBlock;
    m_iTriggerWait = 0;
    m_iAcqState = AcqIdle;
    SetSequenceState(SeqClosed);
    return DeliverPass(0, false);
}

void CKstDaq::OnBoardStarted(HRESULT hr) {
    if (hr != S_OK) {
        // A board that does not start ends the acquisition as a failed block does: clients
        // hear the error and every pin's sequence is closed, so nobody waits for data.
        EndOnBoardFailure(hr);
        return;
    }
    DWORD dwMode = 0;
    if (m_pDaqBoard == nullptr || FAILED(m_pDaqBoard->GetTriggerMode(&dwMode))) dwMode = 0;
    if (dwMode == 1 || dwMode == 2) {
        m_iTriggerState = KSTTRIGGERSTATE_ARMED;
        NotifyClient(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_TRIGGER_STATE);
    } else {
        m_iTriggerState = KSTTRIGGERSTATE_NOT_ARMED;
    }
}

HRESULT CKstDaq::PrepareAmplHistory() {
    m_iAmplHistoryIndex = 0;
    m_iAmplHistoryLength = 0;
    if (m_bSignalAmplOn.load()) {
        const double dMediaSample = EffectiveMediaSampleLenTime();
        if (dMediaSample > 0.0) {
            const double dLength = m_dSignalAmplInterval.load() / dMediaSample + 0.5;
            m_iAmplHistoryLength = dLength >= MaxAmplHistoryLength ? MaxAmplHistoryLength
                                                                   : (dLength >= 1.0 ? static_cast<int>(dLength) : 0);
        }
        if (m_iAmplHistoryLength == 0) m_iAmplHistoryLength = 1;
    }
    return S_OK;
}

void CKstDaq::RecordSignalAmplitude(int k, double dPeakPercent, bool bNotify) {
    if (!m_bSignalAmplOn.load() || k < 0 || static_cast<std::size_t>(k) >= m_vecAmplHistory.size()) return;
    std::vector<double>& history = m_vecAmplHistory[static_cast<std::size_t>(k)];
    // Histories that were not prepared for monitoring (switched on while running) stay empty.
    if (m_iAmplHistoryIndex < 0 || static_cast<std::size_t>(m_iAmplHistoryIndex) >= history.size()) return;
    history[static_cast<std::size_t>(m_iAmplHistoryIndex)] = dPeakPercent;
    if (!bNotify) return;
    const auto it = std::max_element(history.begin(), history.end()); // the first one on ties
    m_dActSignalAmpl = *it;
    m_iActSignalAmplChannel = k;
    NotifyClient(KSTNOTIFY_SOURCE_SIGNALAMPL, KSTNOTIFY_SIGNAL_AMPLITUDE);
}

// ---- Preroll and sequence bookkeeping ----------------------------------------------------------

void CKstDaq::SetSequenceState(int iState) { m_iSeqState = iState; }

void CKstDaq::ResetDeliveryPins() {
    for (CKstSourcePin* pPin : m_vecDeliveryPins)
        pPin->ResetSequence();
}

int CKstDaq::UpdateSequenceState() {
    const auto anyPin = [this](auto&& predicate) {
        return std::any_of(m_vecDeliveryPins.begin(), m_vecDeliveryPins.end(), predicate);
    };
    const auto everyPin = [this](auto&& predicate) {
        return std::all_of(m_vecDeliveryPins.begin(), m_vecDeliveryPins.end(), predicate);
    };
    const bool bFirstBlock = m_dwActBlockIndex.load() == 0;

    // Each test sees the state the tests before it left, so one call may advance several states.
    int s = m_iSeqState;
    if ((s == SeqWaitingForData || s == SeqBlockClosed) &&
        anyPin([](const CKstSourcePin* p) { return p->m_bBlockStarted; })) {
        SetSequenceState(bFirstBlock ? SeqPrerollFirstBlock : SeqPrerollLaterBlock);
    }
    s = m_iSeqState;
    if ((s == SeqPrerollFirstBlock || s == SeqPrerollLaterBlock) &&
        everyPin([](const CKstSourcePin* p) { return p->m_dwPrerollDone >= p->PrerollSamples(); })) {
        SetSequenceState(bFirstBlock ? SeqDataBeginsFirstBlock : SeqDataBeginsLaterBlock);
    }
    s = m_iSeqState;
    if ((s == SeqDataBeginsFirstBlock || s == SeqDataBeginsLaterBlock) &&
        anyPin([](const CKstSourcePin* p) { return p->m_llBlockSamplesDone > 0; })) {
        SetSequenceState(SeqData);
    }
    s = m_iSeqState;
    if (s == SeqData && ((m_bBlockLimited.load() && m_llRemainingSamples == 0) ||
                         (!m_bBlockLimited.load() && m_iAcqState == AcqStopping))) {
        SetSequenceState(SeqPostrollBegins);
    }
    s = m_iSeqState;
    if (s == SeqPostrollBegins && (anyPin([](const CKstSourcePin* p) { return p->m_dwPostrollDone > 0; }) ||
                                   (m_dwMaxPrerollSamples.load() == 0 && !m_vecDeliveryPins.empty()))) {
        SetSequenceState(SeqPostroll);
    }
    s = m_iSeqState;
    if (s == SeqPostroll &&
        everyPin([](const CKstSourcePin* p) { return p->m_dwPostrollDone >= p->PrerollSamples(); })) {
        SetSequenceState(SeqBlockDone);
    }
    s = m_iSeqState;
    if (s == SeqBlockDone &&
        everyPin([](const CKstSourcePin* p) { return p->m_cKaiSeqState.Has(CKaiSequenceMonitor::EndOfBlock); })) {
        SetSequenceState(SeqBlockClosed);
    }
    s = m_iSeqState;
    if (s == SeqBlockClosed &&
        everyPin([](const CKstSourcePin* p) { return p->m_cKaiSeqState.Has(CKaiSequenceMonitor::EndOfSequence); })) {
        SetSequenceState(SeqClosed);
    }
    return m_iSeqState;
}

bool CKstDaq::TakeDiscontinuity(int iPin) {
    if (iPin < 0 || static_cast<std::size_t>(iPin) >= m_vecDeliveryPins.size()) return false;
    if (m_bDiscontinuity != 0) {
        for (CKstSourcePin* pPin : m_vecDeliveryPins)
            pPin->m_bDiscontinuityPending = true;
        m_bDiscontinuity = 0;
    }
    CKstSourcePin* pPin = m_vecDeliveryPins[static_cast<std::size_t>(iPin)];
    if (!pPin->m_bDiscontinuityPending) return false;
    pPin->m_bDiscontinuityPending = false;
    return true;
}

HRESULT CKstDaq::PrerollManagment(int iPin, DWORD* pdwSamples, int* piFirst, BOOL* pbPreroll, BOOL* pbSkip,
                                  BOOL* pbStartOfBlock, BOOL* pbEndOfBlock, BOOL* pbStartOfSeq, BOOL* pbEndOfSeq,
                                  BOOL* pbDiscontinuity, double* pdMediaStart, double* pdMediaStop,
                                  REFERENCE_TIME* ptStart, REFERENCE_TIME* ptStop) {
    if (iPin < 0 || static_cast<std::size_t>(iPin) >= m_vecDeliveryPins.size()) return E_INVALIDARG;
    KAI_TRY("CKstDaq::PrerollManagment") {
        KAI_THROW_IF_NULL(pdwSamples);
        KAI_THROW_IF_NULL(piFirst);
        KAI_THROW_IF_NULL(pbPreroll);
        KAI_THROW_IF_NULL(pbSkip);
        KAI_THROW_IF_NULL(pbStartOfBlock);
        KAI_THROW_IF_NULL(pbEndOfBlock);
        KAI_THROW_IF_NULL(pbStartOfSeq);
        KAI_THROW_IF_NULL(pbEndOfSeq);
        KAI_THROW_IF_NULL(pbDiscontinuity);
        KAI_THROW_IF_NULL(pdMediaStart);
        KAI_THROW_IF_NULL(pdMediaStop);
        KAI_THROW_IF_NULL(ptStart);
        KAI_THROW_IF_NULL(ptStop);
        CKstSourcePin& cPin = *m_vecDeliveryPins[static_cast<std::size_t>(iPin)];
        const DWORD P = cPin.PrerollSamples(); // read once: a client may change it meanwhile
        KAI_THROW_IF_NULL(m_pDaqBoard);
        double dRate = 0.0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSec(&dRate));
        const ULONGLONG L = CalcMediaSampleLen(dRate);
        const DWORD dwAvailable = *pdwSamples;

        *pbSkip = FALSE;
        *pbPreroll = FALSE;
        *pbStartOfBlock = FALSE;
        *pbEndOfBlock = FALSE;
        *pbStartOfSeq = FALSE;
        *pbEndOfSeq = FALSE;
        *ptStart = m_llBlockStartTime;
        *ptStop = m_llBlockStartTime;
        // Times are counted in samples from the stream's start, so that a media sample stops
        // exactly where the next one starts however the passes divide the stream.
        LONGLONG llFirstSample = m_llStreamSamples;

        DWORD n = 0;
        if (m_dwSpecialCaseFlags != 0) {
            if (dwAvailable != 0) {
                m_dwSpecialCaseFlags = 0;
                KAI_THROW_TEXT(u"CKstDaq::PrerollManagment special case flags are not reseted");
            }
            const DWORD dwFlags = m_dwSpecialCaseFlags;
            *pbDiscontinuity = (dwFlags & SpecialDiscontinuity) != 0;
            *pbStartOfSeq = (dwFlags & SpecialStartOfSequence) != 0;
            *pbEndOfSeq = (dwFlags & SpecialEndOfSequence) != 0;
            *pbStartOfBlock = (dwFlags & SpecialStartOfBlock) != 0;
            *pbEndOfBlock = (dwFlags & SpecialEndOfBlock) != 0;
            if (*pbEndOfSeq) {
                // The closing sample completes whatever this pin has not reported yet.
                const CKaiSequenceState& state = cPin.m_cKaiSeqState;
                if (!state.Has(CKaiSequenceMonitor::StartOfSequence)) *pbStartOfSeq = TRUE;
                if (!state.Has(CKaiSequenceMonitor::StartOfBlock)) {
                    *pbStartOfBlock = TRUE;
                    *pbDiscontinuity = TRUE;
                    cPin.m_bBlockStarted = true;
                }
                if (!state.Has(CKaiSequenceMonitor::EndOfBlock)) *pbEndOfBlock = TRUE;
                if (state.Has(CKaiSequenceMonitor::EndOfSequence)) *pbEndOfSeq = FALSE;
            }
        } else {
            const DWORD dwMax = m_dwMaxPrerollSamples.load();
            if (cPin.m_dwPrerollSkipped + cPin.m_dwPrerollDone < dwMax) {
                // Preroll before the data; pins with a smaller preroll skip the surplus.
                *pbPreroll = TRUE;
                const DWORD dwSkip = dwMax > P ? dwMax - P : 0;
                n = static_cast<DWORD>(std::min<ULONGLONG>(dwAvailable, L));
                if (cPin.m_dwPrerollSkipped + n <= dwSkip) {
                    cPin.m_dwPrerollSkipped += n;
                    n = 0;
                    *pbSkip = TRUE;
                } else {
                    const DWORD dwAdvance = dwSkip - cPin.m_dwPrerollSkipped;
                    n = cPin.m_dwPrerollSkipped + n - dwSkip;
                    *piFirst += static_cast<int>(dwAdvance);
                    llFirstSample += dwAdvance;
                    *ptStart = m_llStreamStartTime + SampleTime(static_cast<double>(llFirstSample), dRate);
                    n = std::min(n, P > cPin.m_dwPrerollDone ? P - cPin.m_dwPrerollDone : 0);
                    cPin.m_dwPrerollSkipped = dwSkip;
                    cPin.m_dwPrerollDone += n;
                    if (n == 0) *pbSkip = TRUE;
                }
            } else if ((m_bBlockLimited.load() && m_llRemainingSamples == 0) ||
                       (!m_bBlockLimited.load() && m_iAcqState == AcqStopping)) {
                // Preroll after the data.
                *pbPreroll = TRUE;
                if (cPin.m_dwPostrollDone >= P) {
                    n = 0;
                    *pbSkip = TRUE;
                } else {
                    n = dwAvailable;
                    if (static_cast<ULONGLONG>(n) + cPin.m_dwPostrollDone >= P) n = P - cPin.m_dwPostrollDone;
                    n = static_cast<DWORD>(std::min<ULONGLONG>(n, L));
                    cPin.m_dwPostrollDone += n;
                }
            } else {
                // The block's data.
                ULONGLONG ullTake = dwAvailable;
                if (m_bBlockLimited.load() && static_cast<LONGLONG>(ullTake) > m_llRemainingSamples)
                    ullTake = m_llRemainingSamples > 0 ? static_cast<ULONGLONG>(m_llRemainingSamples) : 0;
                n = static_cast<DWORD>(std::min(ullTake, L));
                cPin.m_llBlockSamplesDone += n;
            }
            *pbDiscontinuity = !*pbSkip && TakeDiscontinuity(iPin);
            if (!cPin.m_bBlockStarted && !*pbSkip) {
                *pbStartOfBlock = TRUE;
                *pbStartOfSeq = m_dwActBlockIndex.load() == 0;
                *pbDiscontinuity = TRUE;
                cPin.m_bBlockStarted = true;
            }
        }

        // Pass bookkeeping: the last pin's count is what the block counts.
        if (m_iPassPinIndex == 0) m_dwPassSamples = 0;
        m_dwPassSamples = std::max(m_dwPassSamples, n);
        if (++m_iPassPinIndex >= static_cast<int>(m_vecDeliveryPins.size())) {
            m_iPassPinIndex = 0;
            m_dwSpecialCaseFlags = 0;
            if (m_bBlockLimited.load() && !*pbPreroll) m_llRemainingSamples -= n;
        }

        // The block's first data sample sits at media time 0.
        *pdMediaStart = *pbStartOfBlock ? -static_cast<double>(P) / dRate : cPin.m_dMediaTime;
        *pdMediaStop = *pdMediaStart + n / dRate;
        cPin.m_dMediaTime = *pdMediaStop;
        *ptStop = m_llStreamStartTime + SampleTime(static_cast<double>(llFirstSample + n), dRate);

        if (!*pbSkip) {
            KAI_THROW_IF_FALSE_NAMED(cPin.m_cKaiSeqState.SetState(m_iSequenceIndex.load(), m_dwActBlockIndex.load(),
                                                                  *pbStartOfSeq, *pbStartOfBlock, *pbEndOfBlock,
                                                                  *pbEndOfSeq),
                                     u"cPin.m_cKaiSeqState.SetState(m_iSequenceIndex, m_dwActBlockIndex, "
                                     u"*pbStartOfSeq, *pbStartOfBlock, *pbEndOfBlock, *pbEndOfSeq)");
        }
        *pdwSamples = n;
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

void CKstDaq::ProcessStopRequest() {
    if (m_iAcqState != AcqStopRequested) return;
    double dRate = 0.0;
    if (m_pDaqBoard == nullptr || FAILED(m_pDaqBoard->GetSamplesPerSec(&dRate))) dRate = 0.0;
    DWORD dwMode = 0;
    if (m_pDaqBoard == nullptr || FAILED(m_pDaqBoard->GetTriggerMode(&dwMode))) return; // stays pending

    const double dStopTime = m_dStopTime.load();
    const bool bLimited = m_bBlockLimited.load();
    const LONGLONG llSamplesPerBlock = m_llSamplesPerBlock.load();
    bool bInTime = false;
    bool bAfterBlock = false;
    if (dRate > 0.0 && bLimited) {
        // What the sequence and the current block still need; an endless sequence (block count
        // 0) never ends in time by itself, so a stop request still ends it.
        const double dSequence =
            m_iActBlockCount <= 0
                ? HUGE_VAL
                : static_cast<double>(m_iActBlockCount) * static_cast<double>(llSamplesPerBlock) / dRate -
                      static_cast<double>(m_llBlockEndTime - m_llStreamStartTime) / kUnitsPerSecond;
        const double dBlock = static_cast<double>(m_llRemainingSamples) / dRate;
        bInTime = dStopTime >= dSequence && dStopTime >= dBlock;
        bAfterBlock = !bInTime && dSequence > dStopTime && dStopTime > dBlock;
    }
    if (bInTime) {
        m_iAcqState = AcqRunning;
        m_iStopState = KSTSTOPSTATE_IN_TIME;
        if (dwMode != 0 && m_iActBlockCount > 1) {
            // No waiting for further triggers.
            m_iStopState = KSTSTOPSTATE_AFTER_BLOCK;
            m_iActBlockCount = static_cast<int>(m_dwActBlockIndex.load()) + 1;
        }
    } else if (bAfterBlock) {
        m_iAcqState = AcqRunning;
        m_iStopState = KSTSTOPSTATE_AFTER_BLOCK;
        m_iActBlockCount = static_cast<int>(m_dwActBlockIndex.load()) + 1;
    } else {
        m_iAcqState = AcqStopping;
        if (UpdateSequenceState() == SeqBlockClosed && m_dwActBlockIndex.load() > 0) m_dwActBlockIndex.fetch_sub(1);
        m_iStopState = KSTSTOPSTATE_AT_ONCE;
        m_iActBlockCount = static_cast<int>(m_dwActBlockIndex.load()) + 1;
    }
    if (llSamplesPerBlock > 0) NotifyClient(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE);
}

// Called from a downstream pin that passes its preroll upstream, perhaps under its own lock, so
// it never takes the filter lock: the pin list is copied under the leaf lock of the lists.
HRESULT CKstDaq::OutputPrerollSampleCountChanged(CKaiOutputPin* /*pPin*/, unsigned /*dwCount*/) {
    KAI_TRY("CKstDaq::OutputPrerollSampleCountChanged") {
        std::vector<CKaiOutputPin*> outputs;
        std::vector<CComPtr<IKstPin>> pins;
        {
            CAutoLock listLock(&m_csPinLists);
            outputs = m_vecOutputPins;
            for (CKaiOutputPin* pPin : outputs)
                pins.emplace_back(static_cast<IKstPin*>(pPin));
        }
        DWORD dwMax = 0;
        for (std::size_t i = 0; i < pins.size(); ++i) {
            INT bEnabled = 0;
            KAI_THROW_IF_FAILED(pins[i]->GetEnabled(&bEnabled));
            if (!bEnabled || !outputs[i]->IsConnected()) continue;
            UINT dwCount = 0;
            if (FAILED(pins[i]->GetPrerollSampleCount(&dwCount))) break;
            dwMax = std::max<DWORD>(dwMax, dwCount);
        }
        m_dwMaxPrerollSamples = dwMax;
        SendChangeMessage();
        return S_OK;
    }
    KAI_CATCH_RETURN;
}
