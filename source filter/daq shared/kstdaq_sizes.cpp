// CKstDaq: the rate and block-size computations, the rate change, and the shared logic of the
// frequency, media-sample-length and buffer-length setters the concrete filter supplies.
#include "kstdaq.h"

#include "kstsourcepin.h"

#include <common/diagnostics/kaiexception.h>
#include <kstbaseclasses/kaioutputpin.h>

#include <algorithm>
#include <cmath>

// Turns a sample rate and a media sample length in seconds into a block of whole samples, and
// carries a rate change through to the board, the pins and their connections. SetFrequencyByMode
// rounds and checks a requested rate, then hands it to SetSamplesPerSec, which sets the board, the
// channel pins and the block size before it reconnects the outputs. m_dMediaSampleLenTime is
// shared state: storing a new length leaves the board's block size as it is until SetSamplesPerSec
// runs again.
KAI_SOURCE("source filter/daq shared/kstdaq");

// ---- Rate and block size -----------------------------------------------------------------------

ULONGLONG CKstDaq::CalcMediaSampleLen(double dSamplesPerSec) {
    // Rounds length times rate to the nearest sample, then up to a multiple of the board's step.
    // With 0.01 s at 44100 samples per second and a step of 64, 441 leaves a remainder of 57 and
    // becomes 448. Bad input throws, so callers need a catch of their own.
    KAI_OPERATION("CKstDaq::CalcMediaSampleLen");
    KAI_THROW_IF_FALSE_NAMED(dSamplesPerSec > 0.0, u"fgreater(dSamplesPerSec, 0.0)");
    const double dLength = m_dMediaSampleLenTime.load();
    KAI_THROW_IF_FALSE_NAMED(dLength > 0.0, u"fgreater(m_dMediaSampleLenTime, 0.0)");
    KAI_THROW_IF_NULL(m_pDaqBoard);
    const double dSamples = dLength * dSamplesPerSec + 0.5;
    KAI_THROW_IF_FALSE(dSamples < 9007199254740992.0); // exact in a double, far beyond any board
    ULONGLONG n = static_cast<ULONGLONG>(dSamples);
    if (n == 0) n = 1;
    // A step of 0 counts as 1, since the remainder below would otherwise divide by zero.
    const ULONGLONG step = std::max<DWORD>(m_pDaqBoard->GetSamplesPerBlockStep(), 1);
    if (n % step != 0) n = n + step - n % step;
    return n;
}

// The length a block really lasts after rounding: 448 samples at 44100 give about 0.01016 s where
// 0.01 was set. Without a board or a usable rate, the set length comes back.
double CKstDaq::EffectiveMediaSampleLenTime() noexcept {
    const double dSet = m_dMediaSampleLenTime.load();
    KAI_TRY("CKstDaq::EffectiveMediaSampleLenTime") {
        double dRate = 0.0;
        if (m_pDaqBoard == nullptr || FAILED(m_pDaqBoard->GetSamplesPerSec(&dRate)) || !(dRate > 0.0)) return dSet;
        return static_cast<double>(CalcMediaSampleLen(dRate)) / dRate;
    }
    KAI_CATCH_DISCARD
    return dSet;
}

HRESULT CKstDaq::ComputeDaqSamplesPerChannel(DWORD* pdwSamples) {
    KAI_TRY("CKstDaq::ComputeDaqSamplesPerChannel") {
        KAI_THROW_IF_NULL(pdwSamples);
        KAI_THROW_IF_NULL(m_pDaqBoard);
        double dRate = 0.0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSec(&dRate));
        *pdwSamples = static_cast<DWORD>(CalcMediaSampleLen(dRate));
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// Reports the block size the board holds now, which can differ from ComputeDaqSamplesPerChannel
// after the length was changed and before the next rate change.
HRESULT CKstDaq::GetSamplesPerChannel(DWORD* pdwSamples) {
    KAI_TRY("CKstDaq::GetSamplesPerChannel") {
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        return m_pDaqBoard->GetSamplesPerChannel(pdwSamples);
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstDaq::SetSamplesPerSec(double dSamplesPerSec) {
    KAI_TRY("CKstDaq::SetSamplesPerSec") {
        KAI_THROW_IF_FALSE_NAMED(dSamplesPerSec > 0.0, u"fgreater(dSamplesPerSec, 0.0)");
        KAI_THROW_IF_NULL(m_pDaqBoard);
        CAutoLock lock(&m_csFilter);
        // A running acquisition stamps and sizes its samples by the rate it started with, and
        // its pins cannot reconnect: the rate changes only while stopped.
        if (!IsStopped()) return VFW_E_NOT_STOPPED;
        // The board comes first because the pins check and offer media types against its rate; a
        // type with the new rate would be refused while the board still had the old one.
        KAI_THROW_IF_FAILED(m_pDaqBoard->SetSamplesPerSec(dSamplesPerSec));
        for (int i = 0; i < m_iChannelCount; ++i) {
            auto* pcChannel = dynamic_cast<CKstSourcePin*>(GetPin(i));
            KAI_THROW_IF_NULL(pcChannel);
            if (!(pcChannel->m_dSamplesPerSec.load() == dSamplesPerSec)) {
                pcChannel->SetSignalInfo(7, pcChannel->m_iSignalChannel);
                pcChannel->SetNewFormat(pcChannel->m_wFormatTag.load(), pcChannel->m_wBitsPerSample.load(),
                                        dSamplesPerSec);
            }
        }
        // Must precede the reconnections below: DecideBufferSize reads the board's block size to
        // work out how many buffers a connection gets.
        const ULONGLONG ullSamples = CalcMediaSampleLen(dSamplesPerSec);
        KAI_THROW_IF_FAILED(m_pDaqBoard->SetSamplesPerChannel(static_cast<DWORD>(ullSamples)));
        // Iterates over a copy, so a change to the member list during a reconnection cannot
        // invalidate the loop.
        const std::vector<CKaiOutputPin*> outputs = m_vecOutputPins;
        for (CKaiOutputPin* pcOutput : outputs) {
            KAI_THROW_IF_NULL(pcOutput);
            if (!pcOutput->IsConnected()) continue;
            // A copy: the reconnection replaces the pin's own connection type.
            const CMediaType mt(pcOutput->CurrentMediaType());
            KAI_THROW_IF_FAILED(ReconnectPin(static_cast<IPin*>(pcOutput), &mt));
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// When this is false, the settings stream carries 0.0 as the ring buffer length, and loading reads
// the value without applying it.
bool CKstDaq::HasRingBufferLength() { return true; }

HRESULT CKstDaq::SetFrequencyByMode(double dFrequency, int iMode) {
    KAI_TRY("CKstDaq::SetFrequency") {
        // Written as a negation so that NaN is refused along with negative values.
        if (!(dFrequency >= 0.0)) return E_INVALIDARG;
        double a = 0.0;
        switch (iMode) {
        case FrequencyExact:
            a = std::trunc(dFrequency);
            if (std::fabs(dFrequency - a) > 0.00001) return E_INVALIDARG;
            break;
        case FrequencyNearest:
            a = std::trunc(dFrequency + 0.5);
            break;
        case FrequencyUp:
            a = std::ceil(dFrequency);
            break;
        case FrequencyDown:
            a = std::trunc(dFrequency);
            break;
        default:
            return E_INVALIDARG;
        }
        KAI_THROW_IF_NULL(m_pDaqBoard);
        DWORD dwMin = 0;
        DWORD dwMax = 0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSecMin(&dwMin));
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSecMax(&dwMax));
        // The limits apply to the rounded rate: with a minimum of 1000, 999.6 passes in
        // FrequencyNearest because it has become 1000.
        if (a < static_cast<double>(dwMin) || a > static_cast<double>(dwMax)) return E_INVALIDARG;
        return SetSamplesPerSec(a);
    }
    KAI_CATCH_RETURN;
}

// Takes the wish and returns the answer through the same pointer, without touching the board. A
// value outside the board's limits is clamped to the nearer one before iMode is looked at.
HRESULT CKstDaq::GetFrequencyNearestByMode(double* pdFrequency, int iMode) {
    KAI_TRY("CKstDaq::GetFrequencyNearest") {
        KAI_THROW_IF_NULL(pdFrequency);
        KAI_THROW_IF_NULL(m_pDaqBoard);
        DWORD dwMin = 0;
        DWORD dwMax = 0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSecMin(&dwMin));
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSecMax(&dwMax));
        const double dFrequency = *pdFrequency;
        if (std::isnan(dFrequency)) return E_INVALIDARG;
        if (static_cast<double>(dwMin) > dFrequency) {
            *pdFrequency = dwMin;
            return S_OK;
        }
        if (dFrequency > static_cast<double>(dwMax)) {
            *pdFrequency = dwMax;
            return S_OK;
        }
        // The addend works with the truncation below: 44100.6 gives 44101 with 0.5 added and 44100
        // with nothing added.
        double dAdd = 0.0;
        switch (iMode) {
        case FrequencyNearest:
            dAdd = 0.5;
            break;
        case FrequencyUp:
            dAdd = 1.0; // an integral frequency comes back one higher
            break;
        case FrequencyDown:
            break;
        default:
            return E_INVALIDARG;
        }
        // Within the board's limits, so the sum fits an unsigned 32-bit number.
        *pdFrequency = static_cast<double>(static_cast<DWORD>(std::min(dFrequency + dAdd, 4294967295.0)));
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstDaq::StoreMediaSampleLenTime(double dSeconds, DWORD* pdwSamplesPerSec) {
    KAI_TRY("CKstDaq::SetMediaSampleLenTime") {
        KAI_THROW_IF_NULL(pdwSamplesPerSec);
        // Both ends are allowed, and NaN fails the comparison.
        if (!(dSeconds >= 0.001 && dSeconds <= 2.0)) return E_INVALIDARG;
        KAI_THROW_IF_NULL(m_pDaqBoard);
        // The block size follows the media sample length only through a rate change, which
        // waits for a stop: so does the length.
        if (!IsStopped()) return VFW_E_NOT_STOPPED;
        m_dMediaSampleLenTime = dSeconds;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSec(pdwSamplesPerSec));
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// Whole milliseconds, rounded down: 0.0105 s gives 10. Lengths below 1 ms, above 2 s or not
// positive give 0.
DWORD CKstDaq::MediaSampleTimerPeriod(double dSeconds) noexcept {
    return dSeconds > 0.0 && dSeconds <= 2.0 ? static_cast<DWORD>(dSeconds * 1000.0) : 0;
}

HRESULT CKstDaq::ChangeBufferLenTime(double dSeconds) {
    KAI_TRY("CKstDaq::SetBufferLenTime") {
        if (!(dSeconds > 0.0)) return E_INVALIDARG;
        KAI_THROW_IF_NULL(m_pDaqBoard);
        // The buffer holds at least one media sample: 0.005 s asked for with a media sample length
        // of 0.01 s is stored as 0.01.
        m_dBufferLenTime = std::max(dSeconds, m_dMediaSampleLenTime.load());
        DWORD dwRate = 0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSec(&dwRate));
        // Setting the present rate again, while stopped, recomputes the block size and reconnects
        // the connected outputs, which sizes their buffers anew.
        SetSamplesPerSec(static_cast<double>(dwRate));
        return S_OK;
    }
    KAI_CATCH_RETURN;
}
