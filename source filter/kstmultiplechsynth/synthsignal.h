// The board's signal values as one start reads them from the settings store: the board-wide
// waveform, frequency, amplitude, phase and noise level, each channel's own values under its
// ChannelN subkey (falling back to the board-wide ones), and the noise seed; and the tables of
// whole periods that generation reads cyclically.
//
// Waveforms over the cycle position x = frac(i x f / r + phase / 360) of sample i (f the
// frequency, r the rate), scaled by min(1.0, amplitude):
//   sine      sin(i x 2 pi x f / r + phase in radians) (at phase 0 the board's classic table)
//   square    +1 for x < 0.5, -1 from 0.5 on
//   triangle  4x up to 0.25, 2 - 4x up to 0.75, 4x - 4 after (zero-crossing rising at x = 0)
//   sawtooth  2x below 0.5, 2x - 2 from 0.5 on (rising through zero at x = 0, falls at 0.5)
//   constant  1 at every sample; frequency and phase are not used
// so every waveform starts at its rising zero crossing (constant aside) as the sine does.
#pragma once

#include <platform/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

enum class ESynthWaveform : std::int32_t { Sine, Square, Triangle, Sawtooth, Constant };

// One channel's signal.
struct CChannelSignal {
    ESynthWaveform eWaveform = ESynthWaveform::Sine;
    double dFrequency = 0.0;    // Hz
    double dAmplitude = 0.5;    // fraction of full scale as stored (tables act on at most 1.0)
    double dNoiseLevel = -70.0; // dB; the noise factor is 10^(level / 20)
    double dPhase = 0.0;        // degrees

    // Whether two signals give the same table (the noise level is not part of it).
    bool SameTable(const CChannelSignal& other) const noexcept;
};

// What one start reads.
struct CSignalPlan {
    CChannelSignal cBoard;                   // the board-wide values
    std::vector<CChannelSignal> vecChannels; // channel n (0-based) from "Channel<n + 1>"
    bool bSeeded = false;                    // a noise seed is set
    std::uint32_t uSeed = 0;
};

class CSynthSignal {
public:
    // The values of the board's key and of each channel subkey, all strings.
    static constexpr const WCHAR* FrequencyValue = u"SignalFrequency";
    static constexpr const WCHAR* AmplitudeValue = u"SignalNormalizedAmplitude";
    static constexpr const WCHAR* NoiseLevelValue = u"SignalToNoiseRatio";
    static constexpr const WCHAR* PhaseValue = u"SignalPhase";
    static constexpr const WCHAR* WaveformValue = u"SignalWaveform";
    static constexpr const WCHAR* NoiseSeedValue = u"NoiseSeed";
    // Subkeys "Channel1" to "Channel16" of the board's key hold a channel's own values.
    static constexpr const WCHAR* ChannelKeyPrefix = u"Channel";
    // Values of a constant's table (any length would do; this one keeps runs long).
    static constexpr std::int32_t ConstantTableLength = 8192;

    // Reads the values under the board's key and its channel subkeys (iChannels of them). A
    // missing, unreadable or malformed value keeps its fallback (the default, or for a channel the
    // board-wide value); a number is read with " %g" into a float, so text that does not begin
    // with one gives 0.0. E_INVALIDARG for a waveform name the board does not know, a noise seed
    // that is not a decimal 32-bit number or a phase that is not finite (the plan is then
    // incomplete); E_OUTOFMEMORY; E_POINTER for a null plan.
    [[nodiscard]] static HRESULT ReadPlan(const WCHAR* pszBoardKey, double dDefaultFrequency, std::int32_t iChannels,
                                          CSignalPlan* pPlan) noexcept;

    // A number value read with " %g" into a float (text that does not begin with a number gives
    // 0.0); a value that is missing, not a string, of size 0, odd or beyond 260 units, or without
    // its terminator keeps dValue.
    static void ReadNumber(HKEY hKey, const WCHAR* pszName, double& dValue) noexcept;

    // The stored name of a waveform ("sine", "square", "triangle", "sawtooth", "constant").
    static const char16_t* WaveformName(ESynthWaveform eWaveform) noexcept;
    // A stored waveform name, case-insensitive, white space around it allowed.
    [[nodiscard]] static bool ParseWaveform(std::u16string_view text, ESynthWaveform* peWaveform) noexcept;
    // A stored noise seed: decimal digits of 0 to 4294967295, white space around them allowed.
    [[nodiscard]] static bool ParseSeed(std::u16string_view text, std::uint32_t* puSeed) noexcept;

    // The sine-table length for a frequency and a rate (a whole number of periods in about
    // 262144 values); 0 when the frequency or the rate is not above 0 or the length does not fit.
    static std::int64_t SineTableLength(double dFrequency, std::int32_t iSamplesPerSec) noexcept;
    // The table length of a signal: ConstantTableLength for a constant, else SineTableLength.
    static std::int64_t TableLength(const CChannelSignal& signal, std::int32_t iSamplesPerSec) noexcept;
    // Fills llLength table values of the signal (see the waveforms above).
    static void FillTable(double* pdTable, std::int64_t llLength, const CChannelSignal& signal,
                          std::int32_t iSamplesPerSec) noexcept;
};
