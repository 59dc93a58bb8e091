// What the synthesizer board really produces for a set of signal settings: the waveform (a sine
// unless another is set) as it reads back through a format's stored scale, and the statistics of
// its uniform, offset noise.
#pragma once

#include "recording_data.h"

#include <cstdint>
#include <vector>

namespace kst::analysis {

// The board's noise term is (rand() * 35.56 / 32767 - 1) * k with rand() uniform on 0..32767.
inline constexpr double kNoiseSpanFactor = 35.56; // span of the noise in units of k
inline constexpr double kRandMax = 32767.0;

struct ExpectedSignal {
    bool valid = false; // false: the settings give no defined signal (see `problem`)
    std::string problem;
    std::string waveform = "sine"; // "sine", "square", "triangle", "sawtooth", "constant"
    double frequency = 0.0;        // Hz, folded into 0 .. rate / 2 as sampling shows it
    double tableFrequency = 0.0;   // Hz, p * rate / length of the board's sine table
    // Amplitude of the waveform's fundamental sine, full-scale fraction as read back (for a sine
    // the waveform's own amplitude; 0 for a constant).
    double amplitude = 0.0;
    double waveAmplitude = 0.0;   // of the waveform itself, full-scale fraction as read back
    double offset = 0.0;          // a constant's level (signed), full-scale fraction as read back
    double phase = 0.0;           // radians: the fundamental's phase at the board's first sample
    double waveformPower = 0.5;   // mean square of the unit waveform over a period
    bool inverted = false;        // a negative amplitude setting inverts the waveform
    double noiseFactor = 0.0;     // k = 10^(SNR setting / 20)
    double noiseMean = 0.0;       // full-scale fraction
    double noiseRms = 0.0;        // standard deviation of the noise, full-scale fraction
    double noiseSpan = 0.0;       // max - min of the noise, full-scale fraction
    double quantisationRms = 0.0; // rounding of the sample format, full-scale fraction
    double snrDb = 0.0;           // sine power over noise and rounding power; -inf without sine
};

// Whether the board knows the waveform name.
bool KnownWaveform(const std::string& waveform);

// The signal the board generates with `settings` at `sampleRate`, delivered as `format`.
ExpectedSignal ExpectedBoardSignal(const SignalSettings& settings, double sampleRate, SampleFormat format);

// A stored code reads back as code * 2^-15 (or 2^-31) of full scale, but the pins convert with
// 32767 (or 2147483647): a board value v reads back as v times this gain.
double ReadBackGain(SampleFormat format);

// The smallest step of a format, full-scale fraction; 0 for the float formats.
double CodeStep(SampleFormat format);

// The board's sine table for a frequency and rate: `periods` whole periods in `length` values.
struct SineTable {
    long long periods = 0;
    long long length = 0;
};
SineTable BoardSineTable(double frequency, double sampleRate);

// The unit waveform (amplitude 1, the amplitude's sign not applied) of a channel at the board's
// samples first .. first + count - 1 counted from its start, computed as the board fills its
// table (the same cycle positions, so the square's and sawtooth's jumps fall on the same
// samples), the table's wrap included. Empty for settings without a table.
std::vector<double> BoardWaveform(const SignalSettings& settings, double sampleRate, std::uint64_t first,
                                  std::size_t count);

// The board sample (from its start, within one table pass) at which the waveform's fundamental
// has `phase` (radians of sin at that sample), the nearest one; 0 when there is no table.
std::uint64_t BoardSampleAtPhase(const SignalSettings& settings, double sampleRate, double phase);

} // namespace kst::analysis
