// The simulated 16-channel board: on every tick of its block timer it generates one block per
// enabled channel, a precomputed sine plus uniform pseudo-random noise, from signal settings
// read from the settings store at every start.
//
// Threads: Start, GetData and Generate run on the filter's worker thread, so the noise stream
// (per thread) belongs to it; the configuration slots, SetGain and Open run on client threads
// under the filter lock while no acquisition runs (slot 6 also on the worker). The timer thread
// touches the board only through the timer (its tick count, GetFilterWorker). The board has
// no lock of its own.
#pragma once

#include "daqboard.h"
#include "kstmuchsynthtimer.h"

#include <platform/types.h>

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
    static constexpr const WCHAR* FrequencyValue = u"SignalFrequency";
    static constexpr const WCHAR* AmplitudeValue = u"SignalNormalizedAmplitude";
    static constexpr const WCHAR* NoiseLevelValue = u"SignalToNoiseRatio";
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
    // pFilter, its CAMThread part. E_INVALIDARG for a null filter, a frequency of 0 or below,
    // a negative block size or channel count, or a rate not above 0; E_FAIL for a block size of 0
    // or a timer that cannot be created; E_OUTOFMEMORY when buffers or table cannot be allocated.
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
    // for 0, S_OK without output for a negative count, E_FAIL without a sine table.
    HRESULT Generate(int iSamples);
    // Stores a channel's gain code: E_FAIL for a channel out of range, the NULL-pointer error
    // when the board was never opened, E_INVALIDARG for a code not in the input-range table.
    HRESULT SetGain(int iChannel, int iGainCode);
    // The full-scale voltage of a gain code; 10.0 and E_INVALIDARG for a code not in the table,
    // E_POINTER for a null pointer.
    static HRESULT GetInputRange(int iGainCode, double* pdFullScale);

    // The signal settings from the settings store; a missing, unreadable or malformed value keeps
    // its default, a text that does not begin with a number gives 0.0.
    static CSignalSettings ReadSignalSettings(double dDefaultFrequency) noexcept;
    // The sine-table length for a frequency and a rate (a whole number of periods in about
    // 262144 values); 0 when the frequency or the rate is not above 0 or the length does not fit.
    static std::int64_t SineTableLength(double dFrequency, std::int32_t iSamplesPerSec) noexcept;

    // The worker that receives the ticks (read by the timer under its lock).
    CAMThread* GetFilterWorker() const noexcept { return m_pFilterWorker; }
    const double* GetSineTable() const noexcept { return m_pdSineTable.get(); }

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

private:
    HRESULT StartForWorker(CKstMultipleChSynth* pFilter, CAMThread* pWorker);
    // Clears the running and started flags, the phase and the consumed ticks.
    void ResetGeneration() noexcept;
    // Samples per channel that the buffers hold.
    int BufferLength() const noexcept;

    CAMThread* m_pFilterWorker = nullptr; // the CAMThread part of m_pFilter
};
