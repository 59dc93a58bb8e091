// The synthesizer's signal values in the settings store: frequency, amplitude and
// signal-to-noise ratio as texts under HKEY_LOCAL_MACHINE\SOFTWARE\Kairon\KstMultipleChSynth,
// which the board reads each time it starts.
#pragma once

#include <optional>
#include <string>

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
SignalSettings ReadSignalSettings(double sampleRate);

// Stores the values given as texts ("1000", "0.25"); values not given stay as they are. A
// failure throws std::runtime_error naming the value and the key.
void WriteSignalSettings(std::optional<double> frequency, std::optional<double> amplitude,
                         std::optional<double> signalToNoiseRatio);

// The shortest text that reads back as the same double ("1000", "0.1", "-70").
std::string NumberText(double value);

} // namespace kst::cli
