// What the synthesizer board really produces for a set of signal settings: the sine as it
// reads back through a format's stored scale, and the statistics of its uniform, offset noise.
#pragma once

#include "recording_data.h"

namespace kst::analysis {

// The board's noise term is (rand() * 35.56 / 32767 - 1) * k with rand() uniform on 0..32767.
inline constexpr double kNoiseSpanFactor = 35.56; // span of the noise in units of k
inline constexpr double kRandMax = 32767.0;

struct ExpectedSignal {
    bool valid = false; // false: the settings give no defined signal (see `problem`)
    std::string problem;
    double frequency = 0.0;       // Hz, folded into 0 .. rate / 2 as sampling shows it
    double tableFrequency = 0.0;  // Hz, p * rate / length of the board's sine table
    double amplitude = 0.0;       // sine amplitude, full-scale fraction as read back
    bool inverted = false;        // a negative amplitude setting inverts the sine
    double noiseFactor = 0.0;     // k = 10^(SNR setting / 20)
    double noiseMean = 0.0;       // full-scale fraction
    double noiseRms = 0.0;        // standard deviation of the noise, full-scale fraction
    double noiseSpan = 0.0;       // max - min of the noise, full-scale fraction
    double quantisationRms = 0.0; // rounding of the sample format, full-scale fraction
    double snrDb = 0.0;           // sine power over noise and rounding power; -inf without sine
};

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

} // namespace kst::analysis
