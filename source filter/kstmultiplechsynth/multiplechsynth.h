// The simulated 16-channel board: on every tick of its block timer it generates one block per
// enabled channel, a precomputed signal (a sine unless a waveform is set) plus uniform
// pseudo-random noise, from signal settings read from the settings store at every start:
// board-wide values, each channel's own values beside them, and an optional noise seed.
//
// Threads: Start, GetData and Generate run on the filter's worker thread, so the noise stream
// (per thread) belongs to it; the configuration slots, SetGain and Open run on client threads
// under the filter lock while no acquisition runs (slot 6 also on the worker). The timer thread
// touches the board only through the timer (its tick count, GetFilterWorker). The board has
// no lock of its own.
#pragma once

#include "daqboard.h"
#include "kstmuchsynthtimer.h"
#include "synthsignal.h"

#include <platform/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

class CAMThread;
class CKstMultipleChSynth;

// A channel's record.
struct CDaqChannel {
    std::int32_t m_bEnabled; // the channel's pin takes part in acquisition (set by the filter)
    std::int16_t m_sGain;    // gain code of the input range: 0, 10, ..., 70
};

class CMultipleChSynth : public CDaqBoard {
public:
    // The settings-store key (under HKEY_LOCAL_MACHINE) and its values.
    static constexpr const WCHAR* SettingsKey = u"SOFTWARE\\Kairon\\KstMultipleChSynth";
    static constexpr const WCHAR* FrequencyValue = CSynthSignal::FrequencyValue;
    static constexpr const WCHAR* AmplitudeValue = CSynthSignal::AmplitudeValue;
    static constexpr const WCHAR* NoiseLevelValue = CSynthSignal::NoiseLevelValue;
    static constexpr double DefaultAmplitude = 0.5;
    static constexpr double DefaultNoiseLevel = -70.0;

    // The signal settings of one start.
    struct CSignalSettings {
        double dFrequency;
        double dAmplitude;
        double dNoiseLevel; // dB
    };

    CMultipleChSynth();
    // Stops the timer and releases buffers, table and channel records.
    ~CMultipleChSynth() override;
    CMultipleChSynth(const CMultipleChSynth&) = delete;
    CMultipleChSynth& operator=(const CMultipleChSynth&) = delete;

    // ---- CDaqBoard ------------------------------------------------------------------------
    BOOL IsOpen() override;
    HRESULT Open() override;
    HRESULT Stop() override;
    HRESULT ReservedSlot4() override;
    HRESULT ReservedSlot5() override;
    HRESULT SetSamplesPerChannel(DWORD dwSamples) override;
    HRESULT GetSamplesPerChannel(DWORD* pdwSamples) override;
    HRESULT SetSamplesPerSec(double dSamplesPerSec) override;
    HRESULT SetSamplesPerSec(DWORD dwSamplesPerSec) override;
    using CDaqBoard::GetSamplesPerSec;
    HRESULT GetSamplesPerSec(DWORD* pdwSamplesPerSec) override;
    HRESULT ReservedSlot12() override;
    HRESULT ReservedSlot13() override;
    HRESULT GetReservedQuery14(DWORD* pdwValue) override;
    using CDaqBoard::GetSamplesPerSecMin;
    HRESULT GetSamplesPerSecMin(DWORD* pdwSamplesPerSec) override;
    using CDaqBoard::GetSamplesPerSecMax;
    HRESULT GetSamplesPerSecMax(DWORD* pdwSamplesPerSec) override;
    HRESULT GetSamplesPerBlockMin(DWORD* pdwSamples) override;
    HRESULT GetSamplesPerBlockMax(DWORD* pdwSamples) override;
    HRESULT GetCounterCount(int* piCount) override;
    HRESULT GetCounterSource(int iCounter, int* piSource) override;
    HRESULT SetCounterSource(int iCounter, int iSource) override;
    HRESULT GetCounterPolarity(int iCounter, int* piPolarity) override;
    HRESULT SetCounterPolarity(int iCounter, int iPolarity) override;
    HRESULT GetCounterGate(int iCounter, int* piGate) override;
    HRESULT SetCounterGate(int iCounter, int iGate) override;
    HRESULT GetCounterGatePolarity(int iCounter, int* piPolarity) override;
    HRESULT SetCounterGatePolarity(int iCounter, int iPolarity) override;
    HRESULT GetCounterPrescaling(int iCounter, int* piPrescaling) override;
    HRESULT SetCounterPrescaling(int iCounter, int iPrescaling) override;
    HRESULT GetTriggerMode(DWORD* pdwMode) override;
    int ReservedSlot33() override;
    BOOL IsStarted() override;
    BOOL IsWaitingForTrigger() override;
    DWORD GetSamplesPerBlockStep() override;

    // ---- Generation (called by the filter on its worker thread) ---------------------------
    // Prepares buffers and signal and starts the block timer; the ticks go to the worker of
    // pFilter, its CAMThread part. Buffer k belongs to the k-th enabled channel record (to channel
    // k when the records do not account for the active channels); each takes its channel's own
    // signal values, falling back to the board-wide ones. E_INVALIDARG for a null filter, a
    // frequency of 0 or below (board-wide, or of a channel taking part whose waveform is not the
    // constant), a waveform, phase or noise seed the board refuses, a negative block size or
    // channel count, or a rate not above 0; E_FAIL for a block size of 0 or a timer that cannot
    // be created, HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED) when a thread limit kept the
    // timer's thread from starting; E_OUTOFMEMORY when buffers or tables cannot be allocated.
    template <class TFilter>
    HRESULT Start(TFilter* pFilter) {
        static_assert(std::is_same_v<TFilter, CKstMultipleChSynth>, "the board belongs to the synthesizer filter");
        CAMThread* pWorker = pFilter; // the filter's worker thread
        return StartForWorker(pFilter, pWorker);
    }
    // At most one block per call: when a tick arrived since the last block, generates one block
    // of the block size into the buffers. Out: the buffers (always), the first position of the
    // block (0), the ring length and the new samples per channel (the block size, else 0), and the
    // failure flag (1, only when generation failed). S_OK without data when not started, S_FALSE
    // when started but the timer does not run; E_POINTER for a null out-parameter.
    HRESULT GetData(std::vector<std::vector<double>>** ppvecBuffers, int* piFirstSample, int* piBufferSamples,
                    int* piNewSamples, int* pbFailed);
    // Generates iSamples samples into every buffer (at most the buffer length): E_INVALIDARG
    // for 0, S_OK without output for a negative count, E_FAIL without a sine table. Unseeded,
    // the noise comes from the thread's stream in sample-major, channel-minor order; seeded, from
    // the channel's own stream at the sample's position since Start.
    HRESULT Generate(int iSamples);
    // Stores a channel's gain code: E_FAIL for a channel out of range, the NULL-pointer error
    // when the board was never opened, E_INVALIDARG for a code not in the input-range table.
    HRESULT SetGain(int iChannel, int iGainCode);
    // The full-scale voltage of a gain code; 10.0 and E_INVALIDARG for a code not in the table,
    // E_POINTER for a null pointer.
    static HRESULT GetInputRange(int iGainCode, double* pdFullScale);

    // The board-wide signal settings from the settings store; a missing, unreadable or malformed
    // value keeps its default, a text that does not begin with a number gives 0.0.
    static CSignalSettings ReadSignalSettings(double dDefaultFrequency) noexcept;
    // The sine-table length for a frequency and a rate (a whole number of periods in about
    // 262144 values); 0 when the frequency or the rate is not above 0 or the length does not fit.
    static std::int64_t SineTableLength(double dFrequency, std::int32_t iSamplesPerSec) noexcept {
        return CSynthSignal::SineTableLength(dFrequency, iSamplesPerSec);
    }

    // The worker that receives the ticks (read by the timer under its lock).
    CAMThread* GetFilterWorker() const noexcept { return m_pFilterWorker; }
    const double* GetSineTable() const noexcept { return m_pdSineTable.get(); }
    // The channel (0-based) buffer k was generated for at the last Start; -1 for no such buffer.
    std::int32_t GetBufferChannel(std::size_t k) const noexcept {
        return k < m_vecBufferSignals.size() ? m_vecBufferSignals[k].iChannel : -1;
    }
    // Whether the last Start found a noise seed.
    bool IsNoiseSeeded() const noexcept { return m_bNoiseSeeded; }

    // ---- State (the filter maintains m_iActiveChannels, the channel records' enable flags and
    // m_iTimerPeriod; everything else is the board's own) -----------------------------------
    std::int32_t m_iChannels = 16;
    std::int32_t m_iActiveChannels = 0;
    std::int32_t m_iSamplesPerChannel = 1024;
    std::int32_t m_iSamplesPerSec = 12800;
    std::int32_t m_bRunning = 0;
    std::int32_t m_bStarted = 0;
    std::unique_ptr<CDaqChannel[]> m_pcDaqChannel;
    std::vector<std::vector<double>> m_vecBuffers;
    std::unique_ptr<double[]> m_pdSineTable;
    std::int32_t m_iBufferSamples = 0;
    std::int32_t m_iSizedSamples = 0;
    std::int32_t m_bOpen = 0;
    std::int32_t m_iLastTick = 0;
    std::int32_t m_iSineTableLength = 0;
    std::int32_t m_iSineIndex = 0;
    CKstMuChSynthTimer m_cTimer;
    CKstMultipleChSynth* m_pFilter = nullptr;
    double m_dNoiseFactor = 0.000316;
    std::int32_t m_iTimerPeriod = 10;
    // The tick period as the fraction m_ullTickNumerator / m_ullTickDenominator of a second;
    // when the denominator is set (the filter sets samples per block / samples per second before
    // it starts the board), it replaces m_iTimerPeriod, so that one block per tick keeps real time.
    std::uint64_t m_ullTickNumerator = 0;
    std::uint64_t m_ullTickDenominator = 0;
    // Samples per channel generated since Start: the position k of a seeded board's noise.
    std::uint64_t m_ullSampleIndex = 0;

private:
    // A table of a signal other than the board-wide one, shared by the buffers that carry it.
    struct CSignalTable {
        std::unique_ptr<double[]> pdValues;
        std::int32_t iLength = 0;
        std::int32_t iIndex = 0; // read position of the next block (the table's phase)
    };
    // What buffer k generates.
    struct CBufferSignal {
        std::int32_t iChannel = 0; // the board's channel, 0-based (the key of its seeded noise)
        std::int32_t iTable = -1;  // index in m_vecChannelTables; -1: the board-wide table
        bool bOwnNoise = false;    // dNoiseFactor holds the channel's own noise factor, else m_dNoiseFactor
        double dNoiseFactor = 0.0;
    };

    HRESULT StartForWorker(CKstMultipleChSynth* pFilter, CAMThread* pWorker);
    // Gives every buffer its channel, table and noise from the plan; the board-wide table is built.
    HRESULT PrepareBufferSignals(const CSignalPlan& plan) noexcept;
    // Clears the running and started flags, the phase and the consumed ticks.
    void ResetGeneration() noexcept;
    // Samples per channel that the buffers hold.
    int BufferLength() const noexcept;

    CAMThread* m_pFilterWorker = nullptr; // the CAMThread part of m_pFilter
    std::vector<CSignalTable> m_vecChannelTables;
    std::vector<CBufferSignal> m_vecBufferSignals; // one per buffer after a successful Start
    bool m_bNoiseSeeded = false;
    std::uint32_t m_uNoiseSeed = 0;
};
