// Verification of a recording: per channel the measured sine and noise against what the board
// produces for the stored settings, and the media-sample table (sample counts, gapless times,
// discontinuity flags, block and sequence boundaries); a report as a text table and as JSON.
#pragma once

#include "measurement.h"
#include "recording_data.h"
#include "signal_model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kst::analysis {

// Every level tolerance is the largest of a fixed part and `sigmas` times the statistical spread
// of the estimate for the expected noise and the analysed length, so that short or noisy
// recordings are not failed for their noise and long, clean ones are held to the fixed part.
struct Tolerances {
    // Frequency, relative: 10 ppm. Within one pass of the board's sine table, which is what is
    // measured, the frequency is the set one; over many passes the rounded table length moves
    // its mean by up to about 2 ppm.
    double frequencyRelative = 1e-5;
    // Frequency, in bins of the analysed span (rate / samples).
    double frequencyBins = 0.01;
    // Multiples of the statistical spread: the Cramer-Rao bound for the frequency,
    // noise * sqrt(2 / N) for the amplitude, noise / sqrt(N) for the mean.
    double sigmas = 5.0;
    // Sine amplitude, relative: 0.5 %.
    double amplitudeRelative = 0.005;
    // Mean of the noise (the board's noise is not zero-mean), relative to the expected mean.
    double noiseMeanRelative = 0.02;
    // Standard deviation and span of the noise, relative (used where there is no sine, and for
    // the span, which tells the board's uniform noise from any other).
    double noiseRelative = 0.05;
    // Span of the noise: the probability with which a recording of the board's own uniform
    // noise may fail it, whatever the analysed length (the tolerance grows as the stretch
    // shortens, but never below noiseRelative).
    double spanFalseFailure = 1e-6;
    // Signal-to-noise ratio, dB.
    double snrDb = 1.0;
    // Integer formats: levels may also differ by this many codes (the pins' rounding).
    double codes = 2.0;
    // Reference times: a media sample must start where the previous one stopped, and last as
    // long as its samples, within this many 100-ns units.
    std::int64_t timeUnits = 1;
    // The duration the run was asked for, in seconds; when set, each channel's sample count
    // must match rate * duration within one block (or one media sample, if longer).
    std::optional<double> requestedDuration;
    // How much of each channel is analysed, at most (see MeasurementSpan).
    MeasureOptions measure;
};

enum class CheckStatus : std::uint8_t { Pass, Skipped, Warning, Fail };
// "pass", "skipped", "warning", "FAIL".
const char* CheckStatusName(CheckStatus status);

struct Check {
    std::string name; // "frequency", "time continuity", ...
    CheckStatus status = CheckStatus::Pass;
    std::optional<double> measured;
    std::optional<double> expected;
    std::optional<double> tolerance; // allowed |measured - expected|
    std::string unit;                // "Hz", "FS", "dB", "samples"
    std::string detail;              // what was found, in words
};

struct ChannelReport {
    std::string channel;
    std::optional<ChannelMeasurement> measurement; // none when the channel cannot be measured
    ExpectedSignal expected;
    std::size_t samples = 0;
    std::vector<Check> checks;
};

struct VerificationReport {
    std::string source;
    std::vector<Check> checks; // of the recording as a whole
    std::vector<ChannelReport> channels;
    bool incomplete = false; // the recording was cut off: only its complete part was verified
    bool strict = false;     // warnings count as failures (kst verify --strict)

    std::size_t Count(CheckStatus status) const;
    bool Passed() const { return Count(CheckStatus::Fail) == 0 && !(strict && Count(CheckStatus::Warning) > 0); }
};

// Verifies a recording. Treated as failure: a measured level or frequency outside its
// tolerance, a channel that cannot be measured, a table that does not match the samples, a time
// gap without the discontinuity flag, a media sample whose times do not match its length,
// a sample count that does not match the times (or the requested duration), and inconsistent
// block or sequence boundaries. Treated as warning: a discontinuity flag where the times run on
// without a gap, other than at the start of a block (which the engine always flags); media
// samples flagged overrange; a recording that was cut off or ends inside a block; no table.
VerificationReport Verify(const RecordingData& recording, const Tolerances& tolerances = {});

// Measures a channel's stretch against its own signal settings: the sine fit (for another
// waveform that of its fundamental, which gives frequency and phase), and for a waveform other
// than the sine its amplitude, offset and noise, fitted with the board's waveform placed on the
// samples. `startPhase`, when given, receives the fundamental's phase at the board's first
// sample as the settings make it. Throws AnalysisError as Measure does.
ChannelMeasurement MeasureChannel(const ChannelData& channel, std::span<const double> stretch, const std::string& where,
                                  const MeasureOptions& options = {}, double* startPhase = nullptr);

// Whether `recording` repeats `other` bit for bit, as two runs with the same settings and noise
// seed do: the same channels, formats, scales, rate and signal settings, a seed in both, and per
// channel the same samples over the length both have. The findings are added to the report:
// the recording's own checks ("same as") and each matching channel's ("same samples").
void AddSameAsChecks(const RecordingData& recording, const RecordingData& other, VerificationReport& report);

// The stretch of a channel to measure: the longest run of media samples whose times join
// without a gap (the whole channel without a table), cut to one pass of the board's sine table
// for the stored settings. Such a run starts with a start of the board, at the table's first
// value; where the table wraps, the phase steps by up to pi * frequency / rate, so one pass is
// the longest stretch with the set frequency throughout.
std::span<const double> MeasurementSpan(const ChannelData& channel, std::int64_t timeUnits = 1);
// The same stretch as sample indices of the channel, known from its table and sample count
// alone: what a reader of bounded memory needs to read.
struct SampleRange {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};
SampleRange MeasurementRange(const ChannelData& channel, std::int64_t timeUnits = 1);

// The report as a table for people, and as JSON for programs.
std::string ReportText(const VerificationReport& report);
std::string ReportJson(const VerificationReport& report);
// The report in a few lines: the verdict, each check of the recording as a whole, and one line
// per kind of channel check with its results counted and the worst channel's values (worst
// result first, then the largest deviation in tolerances; "-" when every channel passed exactly).
std::string ReportSummary(const VerificationReport& report);

} // namespace kst::analysis
