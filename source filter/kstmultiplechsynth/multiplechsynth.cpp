// The simulated 16-channel board: settings, sine table, block generation and input ranges.
#include "multiplechsynth.h"

#include "synthnoise.h"

#include <platform/errors.h>
#include <platform/registry.h>

#include <common/diagnostics/kaiexception.h>
#include <common/text/kaitext.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <limits>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

// Simulates a board by mixing a precomputed sine table with noise, paced by a timer. Open creates
// the channel records; StartForWorker sizes one buffer per active channel, reads the signal
// settings, fills the table and starts the timer. GetData then compares the timer's tick count
// with the last tick served and, when a block is due, has Generate overwrite the buffers, which
// the caller reads in place. Stop halts the timer and resets the run state but keeps buffers and
// table for the next start. Sizes and rates set in between are plain fields that take effect
// through these calls.
KAI_SOURCE("source filter/kstmultiplechsynth/multiplechsynth");

namespace {

// Full-scale voltages of the gain codes 0, 10, ..., 70 (not a regular series: code 70 is 0.2 V).
constexpr double kFullScale[] = {31.62278, 10.0, 5.0, 3.162278, 1.0, 0.3162278, 0.1, 0.2};
constexpr int kGainCodes = static_cast<int>(sizeof(kFullScale) / sizeof(kFullScale[0]));

constexpr DWORD kSamplesPerSecMin = 1;
constexpr DWORD kSamplesPerSecMax = 10240000;
constexpr DWORD kSamplesPerBlockMin = 1;
constexpr DWORD kSamplesPerBlockMax = 1000000;
constexpr double kTablePoints = 262144.0; // 0x40000
constexpr double kTwoPi = 6.283185307179586;
// Large pages for buffers of at least one large page: fewer TLB misses while blocks stream.
constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

// The code divided by ten is the index into the voltage table: 30 gives index 3 and 3.162278 V, 35
// fails the remainder test, and 80 gives index 8, one past the end.
bool IsGainCode(int iGainCode) noexcept { return iGainCode >= 0 && iGainCode % 10 == 0 && iGainCode / 10 < kGainCodes; }

// One value of the signal settings: a plain or expandable string with its terminator, read
// with " %g" into a float; anything else keeps the default.
void ReadSettingValue(HKEY hKey, const WCHAR* pszName, double& dValue) noexcept {
    // Holds 260 characters; a longer value makes the query fail, so the default stays.
    WCHAR szBuffer[260] = {};
    DWORD dwType = REG_NONE;
    DWORD cbData = sizeof(szBuffer);
    if (RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(szBuffer), &cbData) !=
        ERROR_SUCCESS) {
        return;
    }
    if (dwType != REG_SZ && dwType != REG_EXPAND_SZ) return;
    // Zero bytes would make the terminator test below read before the buffer, and an odd count
    // cannot be whole 16-bit characters.
    if (cbData == 0 || cbData % 2 != 0 || cbData > sizeof(szBuffer)) return;
    // The registry does not guarantee a terminator on stored strings, so it is checked before the
    // text is parsed.
    if (szBuffer[cbData / 2 - 1] != 0) return;
    dValue = static_cast<double>(Kairon::Text::FloatFromText(szBuffer));
}

// Asks for large pages on the whole large pages inside [p, p + cb). bCollapse also moves memory
// already touched into them now (at start, not on the real-time path). Advice only: a system
// without large pages keeps small ones.
#ifdef __linux__
// MADV_COLLAPSE of the Linux interface (6.1 on; older kernels refuse it), newer than some C
// libraries' headers.
constexpr int kMadviseCollapse = 25;
#endif

void AdviseLargePages(const void* p, std::size_t cb, bool bCollapse) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // The start is rounded up and the end down, so memory shared with neighbouring allocations is
    // left alone. A 6 MiB buffer at address 3 MiB covers 3 to 9 MiB and gets advice for 4 to 8
    // MiB, two large pages.
    const auto uBegin = (reinterpret_cast<std::uintptr_t>(p) + kLargePage - 1) & ~(kLargePage - 1);
    const auto uEnd = (reinterpret_cast<std::uintptr_t>(p) + cb) & ~(kLargePage - 1);
    // Without a whole large page inside, the rounded end can lie below the start and the unsigned
    // difference would wrap.
    if (uEnd <= uBegin) return;
    void* pBegin = reinterpret_cast<void*>(uBegin);
    if (::madvise(pBegin, uEnd - uBegin, MADV_HUGEPAGE) != 0) return;
    if (bCollapse) (void)::madvise(pBegin, uEnd - uBegin, kMadviseCollapse);
#else
    (void)p;
    (void)cb;
    (void)bCollapse;
#endif
}

} // namespace

CMultipleChSynth::CMultipleChSynth() = default;

CMultipleChSynth::~CMultipleChSynth() {
    if (m_bOpen) {
        // The timer goes first so that no tick arrives while the members are being released.
        m_cTimer.Stop();
        ResetGeneration();
        m_vecBuffers.clear();
        m_pdSineTable.reset();
        m_pcDaqChannel.reset();
        m_iBufferSamples = 0;
        m_bOpen = 0;
        m_iActiveChannels = 0;
    }
    // m_cTimer's destructor stops the timer if it still runs.
}

// Puts the phase back to the start of the table and the served tick to zero. Timer, buffers and
// table are untouched, so callers stop the timer themselves beforehand.
void CMultipleChSynth::ResetGeneration() noexcept {
    m_bRunning = 0;
    m_bStarted = 0;
    m_iSineIndex = 0;
    m_iLastTick = 0;
}

// ---- CDaqBoard ------------------------------------------------------------------------------

BOOL CMultipleChSynth::IsOpen() { return m_bOpen; }

HRESULT CMultipleChSynth::Open() {
    // A repeated call keeps the existing records and with them the gains already set.
    if (m_bOpen) return S_OK;
    if (m_iChannels < 0) return E_INVALIDARG;
    // The trailing parentheses value-initialise the records, so no gain starts out indeterminate.
    CDaqChannel* pcChannels = new (std::nothrow) CDaqChannel[static_cast<size_t>(m_iChannels)]();
    if (pcChannels == nullptr) return E_OUTOFMEMORY;
    m_pcDaqChannel.reset(pcChannels);
    m_bOpen = 1;
    return S_OK;
}

HRESULT CMultipleChSynth::Stop() {
    // Stopped even when the board is not open, because StartForWorker can start the timer without
    // an open board.
    m_cTimer.Stop();
    if (!m_bOpen) return S_FALSE;
    ResetGeneration();
    return S_OK;
}

HRESULT CMultipleChSynth::ReservedSlot4() { return E_NOTIMPL; }
HRESULT CMultipleChSynth::ReservedSlot5() { return E_NOTIMPL; }

HRESULT CMultipleChSynth::SetSamplesPerChannel(DWORD dwSamples) {
    // The field is signed, so larger values would turn negative. Zero is accepted here and refused
    // by StartForWorker.
    if (dwSamples > static_cast<DWORD>(std::numeric_limits<std::int32_t>::max())) return E_INVALIDARG;
    m_iSamplesPerChannel = static_cast<std::int32_t>(dwSamples);
    return S_OK;
}

HRESULT CMultipleChSynth::GetSamplesPerChannel(DWORD* pdwSamples) {
    if (pdwSamples == nullptr) return E_POINTER;
    *pdwSamples = static_cast<DWORD>(m_iSamplesPerChannel);
    return S_OK;
}

HRESULT CMultipleChSynth::SetSamplesPerSec(double dSamplesPerSec) {
    // Written as a negated comparison so that NaN is refused as well.
    if (!(dSamplesPerSec > 0.0)) return E_INVALIDARG;
    // Rounds half up: 44100.5 becomes 44101. A rate of 0.3 becomes 0, which is stored but makes
    // the next start fail because no sine table length exists for it.
    const double dRounded = dSamplesPerSec + 0.5;
    // Converting a double beyond the DWORD range is undefined, so this test must precede the cast;
    // the overload then applies the narrower signed limit.
    if (!(dRounded < 4294967296.0)) return E_INVALIDARG;
    return SetSamplesPerSec(static_cast<DWORD>(dRounded));
}

HRESULT CMultipleChSynth::SetSamplesPerSec(DWORD dwSamplesPerSec) {
    if (dwSamplesPerSec > static_cast<DWORD>(std::numeric_limits<std::int32_t>::max())) return E_INVALIDARG;
    m_iSamplesPerSec = static_cast<std::int32_t>(dwSamplesPerSec);
    return S_OK;
}

HRESULT CMultipleChSynth::GetSamplesPerSec(DWORD* pdwSamplesPerSec) {
    if (pdwSamplesPerSec == nullptr) return E_POINTER;
    *pdwSamplesPerSec = static_cast<DWORD>(m_iSamplesPerSec);
    return S_OK;
}

HRESULT CMultipleChSynth::ReservedSlot12() { return E_NOTIMPL; }
HRESULT CMultipleChSynth::ReservedSlot13() { return E_NOTIMPL; }

HRESULT CMultipleChSynth::GetReservedQuery14(DWORD* pdwValue) {
    if (pdwValue == nullptr) return E_POINTER;
    *pdwValue = 1;
    return S_OK;
}

HRESULT CMultipleChSynth::GetSamplesPerSecMin(DWORD* pdwSamplesPerSec) {
    if (pdwSamplesPerSec == nullptr) return E_POINTER;
    *pdwSamplesPerSec = kSamplesPerSecMin;
    return S_OK;
}

HRESULT CMultipleChSynth::GetSamplesPerSecMax(DWORD* pdwSamplesPerSec) {
    if (pdwSamplesPerSec == nullptr) return E_POINTER;
    *pdwSamplesPerSec = kSamplesPerSecMax;
    return S_OK;
}

HRESULT CMultipleChSynth::GetSamplesPerBlockMin(DWORD* pdwSamples) {
    if (pdwSamples == nullptr) return E_POINTER;
    *pdwSamples = kSamplesPerBlockMin;
    return S_OK;
}

HRESULT CMultipleChSynth::GetSamplesPerBlockMax(DWORD* pdwSamples) {
    if (pdwSamples == nullptr) return E_POINTER;
    *pdwSamples = kSamplesPerBlockMax;
    return S_OK;
}

// The simulated board has no counters.
HRESULT CMultipleChSynth::GetCounterCount(int*) { return E_NOTIMPL; }
HRESULT CMultipleChSynth::GetCounterSource(int, int*) { return E_NOTIMPL; }
HRESULT CMultipleChSynth::SetCounterSource(int, int) { return E_NOTIMPL; }
HRESULT CMultipleChSynth::GetCounterPolarity(int, int*) { return E_NOTIMPL; }
HRESULT CMultipleChSynth::SetCounterPolarity(int, int) { return E_NOTIMPL; }
HRESULT CMultipleChSynth::GetCounterGate(int, int*) { return E_NOTIMPL; }
HRESULT CMultipleChSynth::SetCounterGate(int, int) { return E_NOTIMPL; }
HRESULT CMultipleChSynth::GetCounterGatePolarity(int, int*) { return E_NOTIMPL; }
HRESULT CMultipleChSynth::SetCounterGatePolarity(int, int) { return E_NOTIMPL; }
HRESULT CMultipleChSynth::GetCounterPrescaling(int, int*) { return E_NOTIMPL; }
HRESULT CMultipleChSynth::SetCounterPrescaling(int, int) { return E_NOTIMPL; }

HRESULT CMultipleChSynth::GetTriggerMode(DWORD* pdwMode) {
    if (pdwMode == nullptr) return E_POINTER;
    *pdwMode = 0; // free running
    return S_OK;
}

int CMultipleChSynth::ReservedSlot33() { return 0; }
BOOL CMultipleChSynth::IsStarted() { return m_bStarted; }
BOOL CMultipleChSynth::IsWaitingForTrigger() { return FALSE; }
DWORD CMultipleChSynth::GetSamplesPerBlockStep() { return 1; }

// ---- Generation -------------------------------------------------------------------------------

CMultipleChSynth::CSignalSettings CMultipleChSynth::ReadSignalSettings(double dDefaultFrequency) noexcept {
    // Starts from the defaults, so a missing key or an unusable value leaves that setting at its
    // default.
    CSignalSettings settings{dDefaultFrequency, DefaultAmplitude, DefaultNoiseLevel};
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SettingsKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return settings;
    ReadSettingValue(hKey, FrequencyValue, settings.dFrequency);
    ReadSettingValue(hKey, AmplitudeValue, settings.dAmplitude);
    ReadSettingValue(hKey, NoiseLevelValue, settings.dNoiseLevel);
    RegCloseKey(hKey);
    return settings;
}

// Finds a length near 262144 points that holds a whole number of sine periods, so that jumping
// from the end to the start causes hardly any phase step. For 1000 Hz at 44100 samples per second,
// 5944.3 periods round to 5944, and 44100 * 5944 / 1000 rounds to 262130 points. Zero means that
// no usable table exists.
std::int64_t CMultipleChSynth::SineTableLength(double dFrequency, std::int32_t iSamplesPerSec) noexcept {
    if (!(dFrequency > 0.0) || iSamplesPerSec <= 0) return 0;
    const double dPeriods = dFrequency * kTablePoints / iSamplesPerSec + 0.5;
    if (!(dPeriods < 2147483648.0)) return 0; // p and r x p must stay representable
    std::int64_t llPeriods = static_cast<std::int64_t>(dPeriods);
    // Slow signals need at least one full period, so the table grows: 0.01 Hz at 48000 samples per
    // second takes 4800000 points.
    if (llPeriods < 1) llPeriods = 1;
    const std::int64_t llProduct = static_cast<std::int64_t>(iSamplesPerSec) * llPeriods; // no 32-bit wrap
    const double dLength = static_cast<double>(llProduct) / dFrequency + 0.5;
    if (!(dLength < 2147483648.0)) return 0;
    return static_cast<std::int64_t>(dLength);
}

// Everything a block needs is prepared before the timer starts, so the first tick finds buffers
// and table ready. The active channel count must be set beforehand, since it decides the number of
// buffers.
HRESULT CMultipleChSynth::StartForWorker(CKstMultipleChSynth* pFilter, CAMThread* pWorker) {
    if (pFilter == nullptr) return E_INVALIDARG;
    // The timer stops before the filter changes: a running tick reads the worker.
    m_cTimer.Stop();
    m_pFilter = pFilter;
    m_pFilterWorker = pWorker;
    if (m_bOpen) ResetGeneration();

    const std::int32_t iSamples = m_iSamplesPerChannel;
    if (iSamples == 0) return E_FAIL;
    if (iSamples < 0 || m_iActiveChannels < 0) {
        ResetGeneration();
        return E_INVALIDARG;
    }
    m_iBufferSamples = iSamples;

    try {
        // Buffers are reused when channel count and block size are unchanged, which spares a
        // restart the allocation; they keep their old samples until the next block overwrites
        // them.
        if (m_vecBuffers.size() != static_cast<size_t>(m_iActiveChannels) || iSamples != m_iSizedSamples) {
            m_vecBuffers.clear();
            // Zero until the allocation has succeeded, so a failure cannot leave the old size
            // recorded beside missing buffers.
            m_iSizedSamples = 0;
            m_vecBuffers.assign(static_cast<size_t>(m_iActiveChannels),
                                std::vector<double>(static_cast<size_t>(iSamples)));
            m_iSizedSamples = iSamples;
            for (const std::vector<double>& vecBuffer : m_vecBuffers)
                AdviseLargePages(vecBuffer.data(), vecBuffer.size() * sizeof(double), true);
        }
    } catch (const std::bad_alloc&) {
        m_vecBuffers.clear();
        m_vecBuffers.shrink_to_fit();
        ResetGeneration();
        return E_OUTOFMEMORY;
    }

    m_pdSineTable.reset();
    m_iSineTableLength = 0;

    // The default frequency follows the sample rate: 48000 samples per second give 9375 Hz.
    const CSignalSettings settings = ReadSignalSettings(m_iSamplesPerSec * 0.5 / 2.56);
    // Converts decibels to a linear factor: 0 gives 1.0, -20 gives 0.1.
    m_dNoiseFactor = std::pow(10.0, settings.dNoiseLevel / 20.0);

    const std::int64_t llLength = SineTableLength(settings.dFrequency, m_iSamplesPerSec);
    if (llLength <= 0) {
        ResetGeneration();
        return E_INVALIDARG;
    }
    double* pdTable = new (std::nothrow) double[static_cast<size_t>(llLength)];
    if (pdTable == nullptr) {
        ResetGeneration();
        return E_OUTOFMEMORY;
    }
    AdviseLargePages(pdTable, static_cast<std::size_t>(llLength) * sizeof(double), false); // not yet touched
    // Only the upper end is limited; smaller values pass unchanged.
    const double dAmplitude = std::min(1.0, settings.dAmplitude);
    for (std::int64_t i = 0; i < llLength; ++i) {
        // Each angle is computed from the index rather than by adding steps, so rounding errors do
        // not build up along a long table.
        pdTable[i] = std::sin(static_cast<double>(i) * kTwoPi * settings.dFrequency / m_iSamplesPerSec) * dAmplitude;
    }
    m_pdSineTable.reset(pdTable);
    m_iSineTableLength = static_cast<std::int32_t>(llLength);

    // The counter resumes at the last served tick, so no block is due until the timer has ticked
    // once.
    m_cTimer.SetTickCount(m_iLastTick);
    m_cTimer.SetOwner(this);
    const bool bTimer = m_cTimer.Start(m_iTimerPeriod > 0 ? static_cast<UINT>(m_iTimerPeriod) : 0u);

    // The seed has a resolution of one second, so two starts within the same second pass the same
    // value.
    CSynthNoise::Seed(static_cast<unsigned int>(std::time(nullptr)));

    if (!bTimer) {
        m_bRunning = 0;
        m_bStarted = 0;
        return E_FAIL;
    }
    m_bRunning = 1;
    m_bStarted = 1;
    return S_OK;
}

HRESULT CMultipleChSynth::GetData(std::vector<std::vector<double>>** ppvecBuffers, int* piFirstSample,
                                  int* piBufferSamples, int* piNewSamples, int* pbFailed) {
    // The buffer pointer and zero counts are set before any state is examined, so they are valid
    // on every later return. *pbFailed is written only when generation fails; the caller must
    // clear it beforehand.
    if (ppvecBuffers == nullptr || piFirstSample == nullptr || piBufferSamples == nullptr || piNewSamples == nullptr ||
        pbFailed == nullptr) {
        return E_POINTER;
    }
    *ppvecBuffers = &m_vecBuffers;
    *piFirstSample = 0;
    *piBufferSamples = 0;
    *piNewSamples = 0;

    // A board that was not started answers with success and no samples, which differs from the
    // S_FALSE of one started but no longer running.
    if (!m_bStarted) return S_OK;
    if (!m_bRunning) return S_FALSE;

    // Ticks are compared with wrap-around, so the count may run past the int32 range.
    const std::int32_t iTicks = m_cTimer.GetTickCount();
    // The unsigned difference stays right across the wrap: last tick 2147483647 and count
    // -2147483648 give 1.
    const auto iDue =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(iTicks) - static_cast<std::uint32_t>(m_iLastTick));
    // With last tick 10 and count 14, four ticks are due; one block is made and the next is due at
    // tick 15.
    if (iDue > 1) {
        m_iLastTick = iTicks; // ticks missed while the worker was busy give one block
    } else if (iDue == 1) {
        m_iLastTick = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_iLastTick) + 1u);
    } else {
        return S_OK;
    }

    const HRESULT hr = Generate(m_iSamplesPerChannel);
    if (FAILED(hr)) {
        *pbFailed = 1;
        return hr;
    }
    // Applies the same cut as Generate, so the reported count matches what was written: a size
    // raised from 1000 to 2000 during a run still reports 1000.
    const int iGenerated = std::clamp(m_iSamplesPerChannel, 0, BufferLength());
    *piNewSamples = iGenerated;
    *piBufferSamples = iGenerated;
    return hr;
}

// With no active channels there are no buffers to overrun, so the size taken at the start still
// applies and the phase keeps advancing.
int CMultipleChSynth::BufferLength() const noexcept {
    return m_vecBuffers.empty() ? m_iBufferSamples : std::min(m_iBufferSamples, m_iSizedSamples);
}

HRESULT CMultipleChSynth::Generate(int iSamples) {
    // Zero is an error, while a negative count is accepted and does nothing.
    if (iSamples == 0) return E_INVALIDARG;
    if (iSamples < 0) return S_OK;
    if (m_pdSineTable == nullptr || m_iSineTableLength <= 0) return E_FAIL;
    // A block size raised while started is cut to the buffers taken over at Start.
    const int iCount = std::min(iSamples, BufferLength());
    if (iCount <= 0) return S_OK;

    const std::int32_t iLength = m_iSineTableLength;
    const auto uChannels = static_cast<std::uint32_t>(m_vecBuffers.size());
    // One reservation covers the whole block, so its channels draw on separate numbers of one
    // range.
    const CSynthNoise::CBlock block = CSynthNoise::Reserve(static_cast<std::uint64_t>(iCount) * uChannels);
    const double* pdTable = m_pdSineTable.get();
    // The phase is always inside the table; a start on a board that is not open keeps it.
    const std::int32_t iPhase = m_iSineIndex >= 0 && m_iSineIndex < iLength ? m_iSineIndex : 0;

    for (std::uint32_t c = 0; c < uChannels; ++c) {
        double* pdOut = m_vecBuffers[c].data();
        // Every channel starts at the same phase, so the channels carry the same sine and differ
        // only in their noise.
        std::int32_t iIndex = iPhase;
        int i = 0;
        while (i < iCount) {
            // Up to the end of the table, then again from its start.
            const int iRun = static_cast<int>(std::min<std::int64_t>(iCount - i, iLength - iIndex));
            // Sample i of channel c has offset i * channels + c. With 16 channels, sample 3 of
            // channel 2 has offset 50, and a run that follows a table wrap continues its channel's
            // sequence.
            const CSynthNoise::CBlock run{block.uFirst + static_cast<std::uint32_t>(i) * uChannels + c, block.uKey};
            CSynthNoise::AddNoise(pdOut + i, pdTable + iIndex, iRun, run, uChannels, m_dNoiseFactor);
            i += iRun;
            iIndex = 0;
        }
    }
    // Advanced once per block, after all channels have used the old phase. The 64-bit sum cannot
    // overflow, and the remainder also handles blocks longer than the table: phase 262000 plus
    // 1000 samples in a table of 262130 gives 870.
    m_iSineIndex = static_cast<std::int32_t>((static_cast<std::int64_t>(iPhase) + iCount) % iLength);
    return S_OK;
}

HRESULT CMultipleChSynth::SetGain(int iChannel, int iGainCode) {
    KAI_OPERATION("CMultipleChSynth::SetGain");
    if (iChannel < 0 || iChannel >= m_iChannels) return E_FAIL;
    // The records exist only after Open, so a valid channel index alone is not enough.
    KAI_REPORT_IF_NULL(m_pcDaqChannel);
    if (!IsGainCode(iGainCode)) return E_INVALIDARG;
    m_pcDaqChannel[static_cast<size_t>(iChannel)].m_sGain = static_cast<std::int16_t>(iGainCode);
    return S_OK;
}

HRESULT CMultipleChSynth::GetInputRange(int iGainCode, double* pdFullScale) {
    if (pdFullScale == nullptr) return E_POINTER;
    // A refused code still writes 10.0, the voltage of code 10, so the output is defined despite
    // the error.
    if (!IsGainCode(iGainCode)) {
        *pdFullScale = 10.0;
        return E_INVALIDARG;
    }
    *pdFullScale = kFullScale[iGainCode / 10];
    return S_OK;
}
