// The simulated 16-channel board: signal tables per channel, block generation and input ranges.
#include "multiplechsynth.h"

#include "synthnoise.h"

#include <platform/errors.h>
#include <platform/kernel.h>
#include <platform/registry.h>

#include <common/diagnostics/kaiexception.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <limits>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

// Produces blocks of simulated measurement data: each buffer receives a periodic signal read from
// a precomputed table, with noise added. Open creates the channel records, StartForWorker sizes
// the buffers, builds the tables and starts the timer, and GetData then turns due timer ticks into
// blocks through Generate. Tables, read positions and noise settings are fixed by the start, so
// changed signal settings take effect at the next one. The started flag is raised last and gates
// GetData; Stop and failing starts rewind the positions through ResetGeneration. Everything the
// board does not simulate answers E_NOTIMPL or a constant.
KAI_SOURCE("source filter/kstmultiplechsynth/multiplechsynth");

namespace {

// Full-scale voltages of the gain codes 0, 10, ..., 70 (not a regular series: code 70 is 0.2 V).
constexpr double kFullScale[] = {31.62278, 10.0, 5.0, 3.162278, 1.0, 0.3162278, 0.1, 0.2};
// Taken from the table's size, so the gain code check and the table lookup cannot drift apart when
// a voltage is added.
constexpr int kGainCodes = static_cast<int>(sizeof(kFullScale) / sizeof(kFullScale[0]));

// These four limits are what the getters below report; the setters apply their own int32 check
// instead.
constexpr DWORD kSamplesPerSecMin = 1;
constexpr DWORD kSamplesPerSecMax = 10240000;
constexpr DWORD kSamplesPerBlockMin = 1;
constexpr DWORD kSamplesPerBlockMax = 1000000;
// Large pages for buffers of at least one large page: fewer TLB misses while blocks stream.
constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

// Accepts multiples of ten whose tenth indexes the table: 70 gives index 7 and passes, 80 gives 8
// and fails, 35 fails the remainder test. Callers may divide by ten and index without a further
// check once this returned true.
bool IsGainCode(int iGainCode) noexcept { return iGainCode >= 0 && iGainCode % 10 == 0 && iGainCode / 10 < kGainCodes; }

// Asks for large pages on the whole large pages inside [p, p + cb). bCollapse also moves memory
// already touched into them now (at start, not on the real-time path). Advice only: a system
// without large pages keeps small ones.
#ifdef __linux__
// MADV_COLLAPSE of the Linux interface (6.1 on; older kernels refuse it), newer than some C
// libraries' headers.
constexpr int kMadviseCollapse = 25;
#endif

// The advice covers whole large pages only, so small neighbours sharing the first or last page are
// not affected. With 2 MiB pages, a range from 0x300000 of length 0x500000 is narrowed to 0x400000
// up to 0x800000, which is two pages.
void AdviseLargePages(const void* p, std::size_t cb, bool bCollapse) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto uBegin = (reinterpret_cast<std::uintptr_t>(p) + kLargePage - 1) & ~(kLargePage - 1);
    const auto uEnd = (reinterpret_cast<std::uintptr_t>(p) + cb) & ~(kLargePage - 1);
    // A range that contains no whole large page ends up empty or inverted here; the subtraction
    // below would then wrap to a huge length.
    if (uEnd <= uBegin) return;
    void* pBegin = reinterpret_cast<void*>(uBegin);
    if (::madvise(pBegin, uEnd - uBegin, MADV_HUGEPAGE) != 0) return;
    // The result is ignored because a refused collapse leaves the memory as usable as before. It
    // is tried only after the first advice was accepted.
    if (bCollapse) (void)::madvise(pBegin, uEnd - uBegin, kMadviseCollapse);
#else
    (void)p;
    (void)cb;
    (void)bCollapse;
#endif
}

} // namespace

CMultipleChSynth::CMultipleChSynth() = default;

// The timer goes first, so that no tick arrives while the buffers, tables and records it could
// lead to are being released.
CMultipleChSynth::~CMultipleChSynth() {
    if (m_bOpen) {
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

// Rewinds to the state before the first block: not started, tick count zero, each table read from
// its beginning and the seeded noise from sample 0. The tables and buffers themselves stay
// allocated, so a later start with the same sizes can reuse the buffers.
void CMultipleChSynth::ResetGeneration() noexcept {
    m_bRunning = 0;
    m_bStarted = 0;
    m_iSineIndex = 0;
    m_iLastTick = 0;
    for (CSignalTable& table : m_vecChannelTables)
        table.iIndex = 0;
    m_ullSampleIndex = 0;
}

// ---- CDaqBoard ------------------------------------------------------------------------------

BOOL CMultipleChSynth::IsOpen() { return m_bOpen; }

HRESULT CMultipleChSynth::Open() {
    // Opening again keeps the existing records and with them the gains and enable switches already
    // set.
    if (m_bOpen) return S_OK;
    if (m_iChannels < 0) return E_INVALIDARG;
    // The trailing parentheses value-initialise the records. The negative count was refused above
    // because the cast to size_t would turn it into an enormous array size.
    CDaqChannel* pcChannels = new (std::nothrow) CDaqChannel[static_cast<size_t>(m_iChannels)]();
    if (pcChannels == nullptr) return E_OUTOFMEMORY;
    m_pcDaqChannel.reset(pcChannels);
    m_bOpen = 1;
    return S_OK;
}

HRESULT CMultipleChSynth::Stop() {
    // Stopped even when the board is not open, since StartForWorker does not insist on an open
    // board and the timer may be running. In that case the answer is S_FALSE and the generation
    // state is left as it is.
    m_cTimer.Stop();
    if (!m_bOpen) return S_FALSE;
    ResetGeneration();
    return S_OK;
}

HRESULT CMultipleChSynth::ReservedSlot4() { return E_NOTIMPL; }
HRESULT CMultipleChSynth::ReservedSlot5() { return E_NOTIMPL; }

// The limit keeps the cast to int32 from going negative. Zero is accepted here and makes
// StartForWorker fail with E_FAIL. A change while started does not resize the buffers: a smaller
// value shortens the next block, a larger one is cut to the buffer length.
HRESULT CMultipleChSynth::SetSamplesPerChannel(DWORD dwSamples) {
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
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // rates.
    if (!(dSamplesPerSec > 0.0)) return E_INVALIDARG;
    // Rounds to the nearest whole rate: 44100.4 becomes 44100 and 44100.5 becomes 44101.
    const double dRounded = dSamplesPerSec + 0.5;
    // The range is checked before the cast, because converting a double that does not fit a DWORD
    // is undefined. Rates that fit a DWORD but not an int32 are refused by the overload called
    // next.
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
    // The defaults are filled in first, so a registry key that is missing or cannot be opened
    // yields a complete set of settings.
    CSignalSettings settings{dDefaultFrequency, DefaultAmplitude, DefaultNoiseLevel};
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SettingsKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return settings;
    CSynthSignal::ReadNumber(hKey, FrequencyValue, settings.dFrequency);
    CSynthSignal::ReadNumber(hKey, AmplitudeValue, settings.dAmplitude);
    CSynthSignal::ReadNumber(hKey, NoiseLevelValue, settings.dNoiseLevel);
    RegCloseKey(hKey);
    return settings;
}

// Must be called after the sample count, rate, active channel count and enable switches are set,
// because buffers and tables are built from them here. A null filter is refused before the running
// timer or any state is touched.
HRESULT CMultipleChSynth::StartForWorker(CKstMultipleChSynth* pFilter, CAMThread* pWorker) {
    if (pFilter == nullptr) return E_INVALIDARG;
    // The timer stops before the filter changes: a running tick reads the worker.
    m_cTimer.Stop();
    m_pFilter = pFilter;
    m_pFilterWorker = pWorker;
    if (m_bOpen) ResetGeneration();

    const std::int32_t iSamples = m_iSamplesPerChannel;
    if (iSamples == 0) return E_FAIL;
    // Both counts are converted to size_t for the buffer allocation, where a negative value would
    // become a huge size.
    if (iSamples < 0 || m_iActiveChannels < 0) {
        ResetGeneration();
        return E_INVALIDARG;
    }
    m_iBufferSamples = iSamples;

    try {
        // Buffers are reallocated only when the number of channels or the block size changed;
        // otherwise a restart keeps the memory and the large pages already gained. The sized
        // length is zeroed before the allocation and set after it, so a failed attempt never
        // leaves a length that no buffer has.
        if (m_vecBuffers.size() != static_cast<size_t>(m_iActiveChannels) || iSamples != m_iSizedSamples) {
            m_vecBuffers.clear();
            m_iSizedSamples = 0;
            m_vecBuffers.assign(static_cast<size_t>(m_iActiveChannels),
                                std::vector<double>(static_cast<size_t>(iSamples)));
            m_iSizedSamples = iSamples;
            // The vectors have just been zero-filled, so their pages are already in use and need
            // the collapse; the tables below get the advice before their first write instead.
            for (const std::vector<double>& vecBuffer : m_vecBuffers)
                AdviseLargePages(vecBuffer.data(), vecBuffer.size() * sizeof(double), true);
        }
    } catch (const std::bad_alloc&) {
        m_vecBuffers.clear();
        m_vecBuffers.shrink_to_fit();
        ResetGeneration();
        return E_OUTOFMEMORY;
    }

    // The old plan is dropped completely before the new one is read, so a changed rate or setting
    // cannot leave a buffer pointing to a table of the previous start.
    m_pdSineTable.reset();
    m_iSineTableLength = 0;
    m_vecChannelTables.clear();
    m_vecBufferSignals.clear();
    m_ullSampleIndex = 0;

    CSignalPlan plan;
    // The value passed along follows the sample rate: at 51200 samples per second it is 51200 *
    // 0.5 / 2.56 = 10000, well below half the rate.
    HRESULT hr = CSynthSignal::ReadPlan(SettingsKey, m_iSamplesPerSec * 0.5 / 2.56, m_iChannels, &plan);
    if (SUCCEEDED(hr)) hr = PrepareBufferSignals(plan);
    if (FAILED(hr)) {
        m_vecChannelTables.clear();
        m_vecBufferSignals.clear();
        ResetGeneration();
        return hr;
    }

    // The timer counts on from the last tick consumed, so no tick is due right after the start and
    // the first block comes with the first new tick.
    m_cTimer.SetTickCount(m_iLastTick);
    m_cTimer.SetOwner(this);
    // Cleared so that an older thread limit error of this thread is not mistaken for the reason
    // the timer failed. The error is read directly after the start attempt, before other calls can
    // overwrite it.
    SetLastError(ERROR_SUCCESS);
    // A non-zero denominator selects the fractional period; otherwise the whole period is used. A
    // negative period is passed as 0, since the conversion to UINT would make it a very long one.
    const bool bTimer = m_ullTickDenominator != 0
                            ? m_cTimer.StartFraction(m_ullTickNumerator, m_ullTickDenominator)
                            : m_cTimer.Start(m_iTimerPeriod > 0 ? static_cast<UINT>(m_iTimerPeriod) : 0u);
    // A thread limit that kept the timer's thread from starting is named as such.
    const bool bThreadLimit = !bTimer && GetLastError() == ERROR_MAX_THRDS_REACHED;

    m_bNoiseSeeded = plan.bSeeded;
    m_uNoiseSeed = plan.uSeed;
    if (!m_bNoiseSeeded) CSynthNoise::Seed(static_cast<unsigned int>(std::time(nullptr)));

    if (!bTimer) {
        m_bRunning = 0;
        m_bStarted = 0;
        return bThreadLimit ? HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED) : E_FAIL;
    }
    // Raised only after buffers, tables, noise and timer are in place, because GetData delivers
    // nothing until the started flag is set.
    m_bRunning = 1;
    m_bStarted = 1;
    return S_OK;
}

// Builds the board-wide table first, then one entry per buffer naming its channel, noise factor
// and table. On failure the entries made so far remain in the members; StartForWorker clears them.
HRESULT CMultipleChSynth::PrepareBufferSignals(const CSignalPlan& plan) noexcept {
    const std::int32_t iRate = m_iSamplesPerSec;
    // Converts a level in decibels to an amplitude factor: 0 gives 1, -20 gives 0.1 and -40 gives
    // 0.01.
    m_dNoiseFactor = std::pow(10.0, plan.cBoard.dNoiseLevel / 20.0);

    const std::int64_t llLength = CSynthSignal::TableLength(plan.cBoard, iRate);
    if (llLength <= 0) return E_INVALIDARG;
    double* pdTable = new (std::nothrow) double[static_cast<size_t>(llLength)];
    if (pdTable == nullptr) return E_OUTOFMEMORY;
    AdviseLargePages(pdTable, static_cast<std::size_t>(llLength) * sizeof(double), false); // not yet touched
    CSynthSignal::FillTable(pdTable, llLength, plan.cBoard, iRate);
    m_pdSineTable.reset(pdTable);
    m_iSineTableLength = static_cast<std::int32_t>(llLength);

    // Buffer k belongs to the k-th enabled record, or to channel k when the records do not
    // account for the active channels (a board driven without its filter).
    const auto cBuffers = m_vecBuffers.size();
    // Counts the enabled records to decide whether they can name the buffers. Equal numbers also
    // guarantee that the search loop below finds a record for each buffer and never runs past the
    // array.
    std::int32_t iEnabled = 0;
    for (std::int32_t i = 0; m_pcDaqChannel != nullptr && i < m_iChannels; ++i)
        iEnabled += m_pcDaqChannel[static_cast<size_t>(i)].m_bEnabled ? 1 : 0;
    const bool bByRecords = m_pcDaqChannel != nullptr && static_cast<size_t>(iEnabled) == cBuffers;

    try {
        // Reserving for one table per buffer, the largest number possible, means the later
        // push_back calls need no reallocation.
        m_vecBufferSignals.reserve(cBuffers);
        m_vecChannelTables.reserve(cBuffers);
        std::vector<CChannelSignal> vecTableSignals; // the signal of each channel table
        vecTableSignals.reserve(cBuffers);
        std::int32_t iChannel = -1;
        for (size_t k = 0; k < cBuffers; ++k) {
            if (bByRecords) {
                // Moves on to the next enabled channel: with channels 0, 3 and 5 enabled, buffers
                // 0, 1 and 2 become channels 0, 3 and 5.
                do {
                    ++iChannel;
                } while (!m_pcDaqChannel[static_cast<size_t>(iChannel)].m_bEnabled);
            } else {
                iChannel = static_cast<std::int32_t>(k);
            }
            // A channel beyond the plan's list falls back to the board-wide signal.
            const CChannelSignal& signal = static_cast<size_t>(iChannel) < plan.vecChannels.size()
                                               ? plan.vecChannels[static_cast<size_t>(iChannel)]
                                               : plan.cBoard;
            CBufferSignal buffer;
            buffer.iChannel = iChannel;
            if (signal.dNoiseLevel != plan.cBoard.dNoiseLevel) {
                buffer.bOwnNoise = true;
                buffer.dNoiseFactor = std::pow(10.0, signal.dNoiseLevel / 20.0);
            }
            if (!signal.SameTable(plan.cBoard)) {
                // Channels with the same signal share one table. When none matches, the iterator
                // is at the end and the index equals the current list size, which is exactly where
                // the new table is appended. Both lists must therefore grow together.
                const auto it = std::find_if(vecTableSignals.begin(), vecTableSignals.end(),
                                             [&](const CChannelSignal& other) { return other.SameTable(signal); });
                buffer.iTable = static_cast<std::int32_t>(it - vecTableSignals.begin());
                if (it == vecTableSignals.end()) {
                    const std::int64_t llOwnLength = CSynthSignal::TableLength(signal, iRate);
                    if (llOwnLength <= 0) return E_INVALIDARG;
                    CSignalTable table;
                    table.pdValues.reset(new (std::nothrow) double[static_cast<size_t>(llOwnLength)]);
                    if (table.pdValues == nullptr) return E_OUTOFMEMORY;
                    AdviseLargePages(table.pdValues.get(), static_cast<std::size_t>(llOwnLength) * sizeof(double),
                                     false);
                    CSynthSignal::FillTable(table.pdValues.get(), llOwnLength, signal, iRate);
                    table.iLength = static_cast<std::int32_t>(llOwnLength);
                    vecTableSignals.push_back(signal);
                    m_vecChannelTables.push_back(std::move(table));
                }
            }
            m_vecBufferSignals.push_back(buffer);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Polls for a block without waiting; S_OK with zero new samples means that no tick is due. The
// caller receives a pointer to the board's own buffers, which the next block overwrites and a
// start may reallocate. The failure flag is written only on failure, so the caller has to clear it
// beforehand.
HRESULT CMultipleChSynth::GetData(std::vector<std::vector<double>>** ppvecBuffers, int* piFirstSample,
                                  int* piBufferSamples, int* piNewSamples, int* pbFailed) {
    if (ppvecBuffers == nullptr || piFirstSample == nullptr || piBufferSamples == nullptr || piNewSamples == nullptr ||
        pbFailed == nullptr) {
        return E_POINTER;
    }
    *ppvecBuffers = &m_vecBuffers;
    *piFirstSample = 0;
    *piBufferSamples = 0;
    *piNewSamples = 0;

    if (!m_bStarted) return S_OK;
    if (!m_bRunning) return S_FALSE;

    // Ticks are compared with wrap-around, so the count may run past the int32 range.
    const std::int32_t iTicks = m_cTimer.GetTickCount();
    // Subtracting as unsigned keeps the distance right across the wrap: from 0x7FFFFFFF to
    // 0x80000000 it is 1, although the second value is negative as an int32.
    const auto iDue =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(iTicks) - static_cast<std::uint32_t>(m_iLastTick));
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
    // Generate cuts its count to the same buffer length, so the reported number matches what was
    // written even if the block size was raised after the start.
    const int iGenerated = std::clamp(m_iSamplesPerChannel, 0, BufferLength());
    *piNewSamples = iGenerated;
    *piBufferSamples = iGenerated;
    return hr;
}

// Without buffers the length of the last start still counts, so a board with no active channels
// keeps reporting blocks. With buffers the smaller value protects against writing past their
// allocated size.
int CMultipleChSynth::BufferLength() const noexcept {
    return m_vecBuffers.empty() ? m_iBufferSamples : std::min(m_iBufferSamples, m_iSizedSamples);
}

HRESULT CMultipleChSynth::Generate(int iSamples) {
    if (iSamples == 0) return E_INVALIDARG;
    if (iSamples < 0) return S_OK;
    if (m_pdSineTable == nullptr || m_iSineTableLength <= 0) return E_FAIL;
    // A block size raised while started is cut to the buffers taken over at Start.
    const int iCount = std::min(iSamples, BufferLength());
    if (iCount <= 0) return S_OK;

    // Unseeded noise takes one reserved range per block, interleaved by channel. With 3 buffers
    // and 4 samples, 12 numbers are reserved and buffer 1 uses offsets 1, 4, 7 and 10, so no two
    // samples of the block share a number.
    const auto uChannels = static_cast<std::uint32_t>(m_vecBuffers.size());
    const bool bSeeded = m_bNoiseSeeded;
    const CSynthNoise::CBlock block =
        bSeeded ? CSynthNoise::CBlock{0, 0} : CSynthNoise::Reserve(static_cast<std::uint64_t>(iCount) * uChannels);
    // The buffers' signals of the last Start; a board whose buffers changed since carries the
    // board-wide signal on every buffer, buffer k as channel k.
    const bool bPlanned = m_vecBufferSignals.size() == uChannels;
    // The phase is always inside the table; a start on a board that is not open keeps it.
    const std::int32_t iPhase = m_iSineIndex >= 0 && m_iSineIndex < m_iSineTableLength ? m_iSineIndex : 0;

    for (std::uint32_t c = 0; c < uChannels; ++c) {
        const double* pdTable = m_pdSineTable.get();
        std::int32_t iLength = m_iSineTableLength;
        // Buffers on the board-wide table all start at the same phase, which is why the stored
        // index moves only after the loop. The same holds for channel tables, which several
        // buffers may share.
        std::int32_t iIndex = iPhase;
        double dNoiseFactor = m_dNoiseFactor;
        auto uChannel = static_cast<std::uint32_t>(c);
        if (bPlanned) {
            const CBufferSignal& signal = m_vecBufferSignals[c];
            uChannel = static_cast<std::uint32_t>(signal.iChannel);
            if (signal.bOwnNoise) dNoiseFactor = signal.dNoiseFactor;
            if (signal.iTable >= 0) {
                const CSignalTable& table = m_vecChannelTables[static_cast<size_t>(signal.iTable)];
                pdTable = table.pdValues.get();
                iLength = table.iLength;
                iIndex = table.iIndex;
            }
        }
        double* pdOut = m_vecBuffers[c].data();
        int i = 0;
        while (i < iCount) {
            // Up to the end of the table, then again from its start; a seeded run also ends where
            // the sample position crosses into the next 2^32 of its stream.
            int iRun = static_cast<int>(std::min<std::int64_t>(iCount - i, iLength - iIndex));
            CSynthNoise::CBlock run{};
            std::uint32_t uStride = uChannels;
            if (bSeeded) {
                // Seeded noise is addressed by seed, channel and absolute sample position, so a
                // channel's numbers do not shift when other channels are switched on or off. The
                // low 32 bits of the position count within a segment and the high bits go into the
                // key. A position 16 samples before a segment's end limits the run to 16, and the
                // next run takes the new key.
                const std::uint64_t ullSample = m_ullSampleIndex + static_cast<std::uint64_t>(i);
                const std::uint64_t ullSegmentLeft = (std::uint64_t{1} << 32) - (ullSample & 0xFFFFFFFFu);
                if (ullSegmentLeft < static_cast<std::uint64_t>(iRun)) iRun = static_cast<int>(ullSegmentLeft);
                run = CSynthNoise::CBlock{
                    static_cast<std::uint32_t>(ullSample),
                    CSynthNoise::SeededKey(m_uNoiseSeed, uChannel, static_cast<std::uint32_t>(ullSample >> 32))};
                uStride = 1;
            } else {
                run = CSynthNoise::CBlock{block.uFirst + static_cast<std::uint32_t>(i) * uChannels + c, block.uKey};
            }
            CSynthNoise::AddNoise(pdOut + i, pdTable + iIndex, iRun, run, uStride, dNoiseFactor);
            i += iRun;
            iIndex += iRun;
            if (iIndex == iLength) iIndex = 0;
        }
    }
    // The sum is formed in 64 bits because phase plus count could exceed an int32. In the example
    // of 1000 values, (900 + 250) % 1000 leaves the next block at 150.
    m_iSineIndex = static_cast<std::int32_t>((static_cast<std::int64_t>(iPhase) + iCount) % m_iSineTableLength);
    for (CSignalTable& table : m_vecChannelTables) {
        const std::int32_t iStart = table.iIndex >= 0 && table.iIndex < table.iLength ? table.iIndex : 0;
        table.iIndex = static_cast<std::int32_t>((static_cast<std::int64_t>(iStart) + iCount) % table.iLength);
    }
    m_ullSampleIndex += static_cast<std::uint64_t>(iCount);
    return S_OK;
}

// Stores the code in the channel's record, which exists only after Open; generation does not read
// it, so the samples are not scaled by it. An unknown channel gives E_FAIL, an unknown code
// E_INVALIDARG with the old gain kept.
HRESULT CMultipleChSynth::SetGain(int iChannel, int iGainCode) {
    KAI_OPERATION("CMultipleChSynth::SetGain");
    if (iChannel < 0 || iChannel >= m_iChannels) return E_FAIL;
    KAI_REPORT_IF_NULL(m_pcDaqChannel);
    if (!IsGainCode(iGainCode)) return E_INVALIDARG;
    m_pcDaqChannel[static_cast<size_t>(iChannel)].m_sGain = static_cast<std::int16_t>(iGainCode);
    return S_OK;
}

// Needs no open board, since the voltages come from the constant table: code 30 reads index 3 and
// gives 3.162278. An unknown code still writes 10.0, so the output is defined alongside
// E_INVALIDARG.
HRESULT CMultipleChSynth::GetInputRange(int iGainCode, double* pdFullScale) {
    if (pdFullScale == nullptr) return E_POINTER;
    if (!IsGainCode(iGainCode)) {
        *pdFullScale = 10.0;
        return E_INVALIDARG;
    }
    *pdFullScale = kFullScale[iGainCode / 10];
    return S_OK;
}
