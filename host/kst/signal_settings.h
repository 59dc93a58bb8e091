// The synthesizer's signal values in the settings store: frequency, amplitude and
// signal-to-noise ratio as texts under HKEY_LOCAL_MACHINE\SOFTWARE\Kairon\KstMultipleChSynth,
// beside them a phase, a waveform and a noise seed, and each channel's own values under the
// subkeys Channel1 to Channel16, which the board reads each time it starts.
#pragma once

#include <platform/registry.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kst::cli {

inline constexpr const char16_t* kSignalKey = u"SOFTWARE\\Kairon\\KstMultipleChSynth";
inline constexpr const char* kSignalKeyText = "HKLM\\SOFTWARE\\Kairon\\KstMultipleChSynth";

struct SignalSettings {
    double frequency = 0.0;          // Hz
    double amplitude = 0.0;          // fraction of full scale
    double signalToNoiseRatio = 0.0; // dB
    // Which values come from the store (the others are the board's defaults).
    bool frequencyStored = false;
    bool amplitudeStored = false;
    bool signalToNoiseRatioStored = false;
};

// The values as the board will read them at its next start: each stored text read as a
// single-precision number (text that is no number reads as 0), or the board's default for a
// value that is missing or not a string (frequency rate * 0.5 / 2.56, amplitude 0.5, -70 dB).
// A store that cannot be read (a malformed file: its file and line) throws std::runtime_error.
SignalSettings ReadSignalSettings(double sampleRate);

// The waveforms the board generates, by their stored names.
inline constexpr const char* kWaveforms[] = {"sine", "square", "triangle", "sawtooth", "constant"};
// A waveform name as the board reads it (any case, white space around): its stored name, or
// nullopt for a name the board refuses.
std::optional<std::string> ParseWaveform(std::string_view text);

// One key's signal values (the board-wide ones or a channel's), each given or not.
struct SignalValues {
    std::optional<double> frequency;          // Hz
    std::optional<double> amplitude;          // fraction of full scale
    std::optional<double> phase;              // degrees
    std::optional<double> signalToNoiseRatio; // dB
    std::optional<std::string> waveform;      // a name of kWaveforms

    bool Empty() const { return !frequency && !amplitude && !phase && !signalToNoiseRatio && !waveform; }
    bool operator==(const SignalValues&) const = default;
};

// What a run gives the board: board-wide values, each channel's own (by number, 1 to 16) and
// the noise seed.
struct RunSignal {
    SignalValues board;
    std::map<int, SignalValues> channels;
    std::optional<std::uint32_t> seed;

    bool Empty() const;
    bool operator==(const RunSignal&) const = default;
};

// A channel's signal as the board generates it: its own values over the board-wide ones.
struct ChannelSignal {
    std::string waveform = "sine";
    double frequency = 0.0;            // Hz
    double amplitude = 0.5;            // as stored (values above 1.0 act as 1.0)
    double phase = 0.0;                // degrees
    double signalToNoiseRatio = -70.0; // dB
    bool own = false;                  // the channel has values of its own

    bool operator==(const ChannelSignal&) const = default;
};

// Everything the board reads at its next start, as it reads it.
struct BoardSignal {
    ChannelSignal board;                    // the board-wide values
    std::array<ChannelSignal, 16> channels; // channel n at n - 1
    std::optional<std::uint32_t> seed;
    // Values the board refuses (its start then fails), as "Channel3\\SignalWaveform: \"saw\"".
    std::vector<std::string> refused;
};

// Reads the board-wide values, the channel subkeys and the seed; a store that cannot be read
// throws std::runtime_error as ReadSignalSettings does.
BoardSignal ReadBoardSignal(double sampleRate);

// Values under the synthesizer's key that hold for one run only. They live in this process's
// own layer over the settings store (RegSetProcessValueW): the board of this process reads them
// at each start, while the store file and every other process keep their own values, and
// nothing of them outlives the process, even a killed one. The destructor forgets them. Runs
// in one process share the layer: one such object at a time.
class RunStoreValues {
public:
    RunStoreValues() = default;
    ~RunStoreValues();
    RunStoreValues(const RunStoreValues&) = delete;
    RunStoreValues& operator=(const RunStoreValues&) = delete;

    // subkey is a path below the synthesizer's key ("" for the key itself, "Channel3"). A
    // failure throws std::runtime_error naming the value and the key.
    void SetText(std::u16string_view subkey, std::u16string_view name, const std::string& text);
    void SetDword(std::u16string_view subkey, std::u16string_view name, std::uint32_t value);
    // The value reads as missing for the run (the board takes its default).
    void Hide(std::u16string_view subkey, std::u16string_view name);
    // Keeps the value the store holds now (or its absence) for the whole run, whatever another
    // process writes to the store meanwhile.
    void Pin(std::u16string_view subkey, std::u16string_view name);

private:
    void Set(std::u16string_view subkey, std::u16string_view name, DWORD type, const BYTE* data, DWORD size);
    bool m_used = false;
};

// The run's signal values: each one given as its text, each other one (board-wide, of every
// channel, and the seed) pinned as the store holds it now, so that every start of the run's
// board reads the same values.
void ApplyRunSignal(RunStoreValues& run, const RunSignal& signal);
void ApplyRunSignalValues(RunStoreValues& run, std::optional<double> frequency, std::optional<double> amplitude,
                          std::optional<double> signalToNoiseRatio);

// Stores the given values in the settings store for every later run; values not given stay as
// they are. A failure throws std::runtime_error naming the value and the key.
void WriteRunSignal(const RunSignal& signal);

// Stores the values given as texts ("1000", "0.25") in the settings store for every later run;
// values not given stay as they are. A failure throws std::runtime_error naming the value and
// the key.
void WriteSignalSettings(std::optional<double> frequency, std::optional<double> amplitude,
                         std::optional<double> signalToNoiseRatio);

// The shortest text that reads back as the same double ("1000", "0.1", "-70").
std::string NumberText(double value);

} // namespace kst::cli
