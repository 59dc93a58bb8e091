// Measurement of one channel's sine and noise: frequency (windowed FFT peak, refined by a
// four-parameter sine fit), amplitude, the noise's mean, spread and extremes, and the
// signal-to-noise ratio; and the amplitude spectrum for plots.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace kst::analysis {

struct MeasureOptions {
    // At most this many samples from the start of the span are analysed (a fit costs a few
    // passes over them).
    std::size_t maxSamples = std::size_t{1} << 21;
};

// Levels are fractions of full scale (1.0 = full-scale voltage), except where named volts.
struct ChannelMeasurement {
    std::size_t samples = 0;   // analysed
    double sampleRate = 0.0;   // Hz
    double binWidth = 0.0;     // Hz, sampleRate / samples
    double frequency = 0.0;    // Hz, 0 .. rate / 2
    double fftFrequency = 0.0; // Hz, the interpolated FFT peak the fit started from
    double amplitude = 0.0;    // of the fitted sine
    double amplitudeVolts = 0.0;
    double phase = 0.0;    // radians, of sin(2 pi f t + phase) at the first sample
    double mean = 0.0;     // the fitted offset: the mean of everything that is not the sine
    double noiseRms = 0.0; // standard deviation of the residual
    double noiseMin = 0.0; // residual extremes, offset included
    double noiseMax = 0.0;
    double snrDb = 0.0;      // 10 log10((amplitude^2 / 2) / noiseRms^2); +-inf at the ends
    double peakToPeak = 0.0; // of the samples
};

// Measures a channel. Throws AnalysisError naming `where` for input that cannot be measured:
// no samples, fewer than kMinMeasureSamples, a value that is not finite, a rate or full scale
// that is not positive.
inline constexpr std::size_t kMinMeasureSamples = 16;
ChannelMeasurement Measure(std::span<const double> volts, double sampleRate, double fullScaleVoltage,
                           const std::string& where, const MeasureOptions& options = {});

// A channel against a known waveform shape: the least-squares amplitude * shape + offset over
// the first shape.size() samples (at most volts.size()), and what is left: the noise. Levels
// are fractions of full scale. A constant shape (all values equal) has no amplitude of its
// own: the fit is the offset alone.
struct WaveformFit {
    std::size_t samples = 0;
    double amplitude = 0.0; // of the shape
    double offset = 0.0;
    double noiseRms = 0.0; // standard deviation of the residual
    double noiseMin = 0.0; // residual extremes, offset included
    double noiseMax = 0.0;
};
WaveformFit FitWaveform(std::span<const double> volts, double fullScaleVoltage, std::span<const double> shape);

// Amplitude spectrum (Hann window, scaled so that a sine of full-scale amplitude reads 0 dB)
// of at most `maxSamples` samples from the start.
struct Spectrum {
    double binWidth = 0.0;       // Hz
    std::vector<double> levelDb; // per bin from 0 Hz to rate / 2, dB relative to full scale
};
Spectrum AmplitudeSpectrum(std::span<const double> volts, double sampleRate, double fullScaleVoltage,
                           const std::string& where, std::size_t maxSamples = std::size_t{1} << 16);

} // namespace kst::analysis
