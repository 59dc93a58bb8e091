// Verification of a recording's signal and media-sample table, and the report's text and JSON.
#include "verification.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>

namespace kst::analysis {
namespace {

// Measures a recording's channels, compares them with what the board should have produced from
// their settings, and renders the outcome as a summary, a detailed table or JSON. Verify notes
// problems of the whole recording, then runs SignalChecks and TimelineChecks on each channel; the
// first works on the stretch MeasurementRange picks, the second on the media-sample table. Their
// results gather as Check entries in a VerificationReport, which the report functions only read.
// AddSameAsChecks appends to a report that already holds its channels, so it has to run after
// Verify. Levels are full-scale fractions, reference times integer units.
constexpr double kUnitsPerSecond = 1e7; // reference times count 100-ns units

// Digits are significant digits, not decimals, since the format is %g. NaN and infinity are
// spelled out first so that the text does not depend on the C library.
std::string Number(double value, int digits) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

// One millisecond is 10^4 units, so 100000 units print as "10 ms".
std::string Milliseconds(std::int64_t units) { return Number(static_cast<double>(units) / 1e4, 6) + " ms"; }

// A few examples of one kind of finding, with their number.
class Findings {
public:
    // Keeps the text of the first three findings and counts the rest, so a long table with a fault
    // in every row still gives a short detail.
    void Add(std::string text) {
        if (m_examples.size() < 3) m_examples.push_back(std::move(text));
        ++m_count;
    }
    std::size_t Count() const { return m_count; }
    // Returns an empty string when nothing was added; TimelineChecks relies on that and takes an
    // empty detail for a pass. Five findings give the label, "(5)", three examples and "; and 2
    // more".
    std::string Text(const std::string& what) const {
        if (m_count == 0) return {};
        std::string text = what + " (" + std::to_string(m_count) + "): ";
        for (std::size_t i = 0; i < m_examples.size(); ++i)
            text += (i ? "; " : "") + m_examples[i];
        if (m_count > m_examples.size()) text += "; and " + std::to_string(m_count - m_examples.size()) + " more";
        return text;
    }

private:
    std::size_t m_count = 0;
    std::vector<std::string> m_examples;
};

std::string RowName(std::size_t row, const MediaSampleStamp& stamp) {
    return "media sample " + std::to_string(row) + " (sample " + std::to_string(stamp.firstSample) + ")";
}

// The limit itself still passes. A NaN in any of the three numbers makes the comparison false and
// so gives Fail, never a silent pass.
Check Measured(std::string name, double measured, double expected, double tolerance, std::string unit) {
    Check c;
    c.name = std::move(name);
    c.measured = measured;
    c.expected = expected;
    c.tolerance = tolerance;
    c.unit = std::move(unit);
    c.status = std::abs(measured - expected) <= tolerance ? CheckStatus::Pass : CheckStatus::Fail;
    return c;
}

// For results without numbers: measured, expected and tolerance are not set here, which the
// reports show as "-" or null when they are empty and Deviation counts as 0.
Check Finding(std::string name, CheckStatus status, std::string detail) {
    Check c;
    c.name = std::move(name);
    c.status = status;
    c.detail = std::move(detail);
    return c;
}

// What rounding to the format can add to the span of the noise, full-scale fraction.
double RoundingSpan(SampleFormat format, const ExpectedSignal& e) {
    // An upper bound of the magnitude a sample can have. The spacing of floating-point values
    // grows with magnitude, so the float cases scale with it, while the integer cases have a fixed
    // step.
    const double reach = e.waveAmplitude + std::abs(e.offset) + std::abs(e.noiseMean) + e.noiseSpan;
    switch (format) {
    case SampleFormat::Int16:
    case SampleFormat::Int32:
        return 2.0 * CodeStep(format); // the pins round negative values towards zero
    case SampleFormat::Float32:
        // Float32 has a 24-bit significand, so 2^-23 of the reach bounds the spacing of values
        // there; Float64 with 53 bits gives 2^-52 in the same way.
        return std::ldexp(reach, -23);
    case SampleFormat::Float64:
        return std::ldexp(reach, -52);
    }
    return 0.0;
}

// How far the span (max - min) of the residual may be from its mean for uniform noise of span
// `span` over n samples, so that a board's own recording fails with a probability of at most
// `p` (half of it for each part). The sampling part: n uniform values fall short of the whole
// span, reaching the fraction r with P(R < r) = n r^(n-1) - (n-1) r^n. The fit's part, unless
// the fit is the offset alone (which moves both extremes alike): the fitted sine's error adds
// to the residual, its sine terms with variance 2 sigma^2 / n each and its frequency term,
// which grows to the stretch's ends, with 3 sigma^2 / n there. That error moves max - min by
// at most twice its largest value, |dc| + |dw| <= sqrt(2) sqrt(3 sigma^2 / n chi^2_3).
double NoiseSpanSpread(double n, double span, double sigma, bool fitted, double p) {
    // Finds where a monotonic condition flips: tooLow must hold below the wanted point and fail
    // above it. The loop ends once the bracket is down to the relative precision of a double, with
    // 200 halvings as the limit if that is not reached.
    const auto bisect = [](auto tooLow, double lo, double hi) {
        for (int i = 0; i < 200 && hi - lo > 1e-15 * hi; ++i) {
            const double mid = 0.5 * (lo + hi);
            (tooLow(mid) ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    };
    // The r below which the span falls with probability p / 2 (the probability grows with r).
    const double reached =
        bisect([&](double r) { return n * std::pow(r, n - 1.0) - (n - 1.0) * std::pow(r, n) < p / 2.0; }, 0.0, 1.0);
    // Distance from the average span down to the improbable one. With n = 3 the average is 2/4 =
    // 0.5 of the span; for p / 2 = 0.028 the bisection gives r = 0.1, as 3 * 0.01 - 2 * 0.001 =
    // 0.028, so the spread is 0.4 of the span.
    const double sampling = std::max(0.0, span * ((n - 1.0) / (n + 1.0) - reached));
    if (!fitted) return sampling;
    // The chi-squared quantile of three degrees of freedom: P(X > x) = erfc(sqrt(x / 2)) +
    // sqrt(2 x / pi) exp(-x / 2), falling with x.
    const double chi2 = bisect(
        [&](double x) {
            return std::erfc(std::sqrt(x / 2.0)) + std::sqrt(2.0 * x / std::numbers::pi) * std::exp(-x / 2.0) > p / 2.0;
        },
        0.0, 1000.0);
    // For p = 0.1 the quantile at p / 2 = 0.05 is about 7.81; with n = 10000 the fit's part is
    // then 2 * sqrt(6 * 7.81 / 10000), about 0.137 sigma. It shrinks with the square root of the
    // length.
    return sampling + 2.0 * std::sqrt(2.0 * 3.0 * chi2 / n) * sigma;
}

// A waveform other than the sine: the board's waveform is placed on the samples where its
// fundamental's phase matches the measured one, and its amplitude, offset and noise replace the
// sine fit's. Returns the phase the fundamental has at the board's first sample, measured on the
// noiseless waveform: sampling a waveform with jumps moves its fundamental by up to half a
// sample from the continuous waveform's.
double MeasureWaveform(const ChannelData& channel, std::span<const double> stretch, const ExpectedSignal& e,
                       const std::string& where, const MeasureOptions& options, ChannelMeasurement& m) {
    // A constant has no phase to align, so it keeps the expected phase and is fitted from board
    // sample 0.
    const bool constant = e.waveform == "constant";
    double startPhase = e.phase;
    std::uint64_t first = 0;
    if (!constant) {
        // The model has as many samples as the measurement used, so both fundamentals are
        // estimated over equal lengths and their phases can be compared.
        const std::vector<double> model = BoardWaveform(channel.settings, channel.sampleRate, 0, m.samples);
        // The model leaves out the amplitude's sign, so an inverted signal needs half a turn
        // added. The remainder brings the sum back to -pi .. pi: 3 + pi, about 6.14, becomes about
        // -0.14.
        startPhase = std::remainder(Measure(model, channel.sampleRate, 1.0, where, options).phase +
                                        (e.inverted ? std::numbers::pi : 0.0),
                                    2.0 * std::numbers::pi);
        // The board sample whose phase, counted from the first, is the measured advance; where
        // the table holds other samples of nearly that phase, the first sample itself may be the
        // right one: the better fit decides.
        SignalSettings fromZero = channel.settings;
        // The setting's phase is already part of startPhase, which is subtracted below. Leaving it
        // in the settings as well would count it twice and place the waveform on the wrong
        // samples.
        fromZero.phase = 0.0;
        first = BoardSampleAtPhase(fromZero, channel.sampleRate, m.phase - startPhase);
    }
    // The fit runs over the samples that Measure used, which can be fewer than the stretch holds;
    // the model vectors below are built to that length.
    const std::span<const double> measured = stretch.first(std::min(stretch.size(), m.samples));
    WaveformFit fit = FitWaveform(measured, channel.fullScaleVoltage,
                                  BoardWaveform(channel.settings, channel.sampleRate, first, m.samples));
    // With first at 0 the fit above already is the one from the board's start, so a second one
    // would give the same result.
    if (first != 0) {
        const WaveformFit atStart = FitWaveform(measured, channel.fullScaleVoltage,
                                                BoardWaveform(channel.settings, channel.sampleRate, 0, m.samples));
        // The smaller residual decides. On a tie the phase-matched placement stays.
        if (atStart.noiseRms < fit.noiseRms) fit = atStart;
    }
    // An inverted signal fits the upright model with a negative factor, and the checks compare
    // magnitudes. For a constant the fitted offset carries the level, so the amplitude is set to
    // 0.
    m.amplitude = constant ? 0.0 : std::abs(fit.amplitude);
    m.amplitudeVolts = m.amplitude * channel.fullScaleVoltage;
    m.mean = fit.offset;
    m.noiseRms = fit.noiseRms;
    m.noiseMin = fit.noiseMin;
    m.noiseMax = fit.noiseMax;
    // Mean power is the squared amplitude times that of the unit waveform: an amplitude of 0.5
    // with the sine's 0.5 gives 0.125, a square wave with 1 gives 0.25.
    const double power = m.amplitude * m.amplitude * e.waveformPower;
    // Zero power is tested before zero noise, so an absent waveform gives -inf even without noise,
    // and log10 never sees a zero or a division by zero.
    m.snrDb = power == 0.0          ? -std::numeric_limits<double>::infinity()
              : fit.noiseRms == 0.0 ? std::numeric_limits<double>::infinity()
                                    : 10.0 * std::log10(power / (fit.noiseRms * fit.noiseRms));
    return startPhase;
}

} // namespace

// The sine fit comes first for every waveform, because MeasureWaveform needs its phase and sample
// count and then replaces the amplitude, offset and noise while keeping the fitted frequency.
// startPhase may be null; it is written only after measuring succeeded, so an AnalysisError leaves
// it untouched.
ChannelMeasurement MeasureChannel(const ChannelData& channel, std::span<const double> stretch, const std::string& where,
                                  const MeasureOptions& options, double* startPhase) {
    ChannelMeasurement m = Measure(stretch, channel.sampleRate, channel.fullScaleVoltage, where, options);
    const ExpectedSignal e = ExpectedBoardSignal(channel.settings, channel.sampleRate, channel.format);
    double phase = e.phase;
    if (e.valid && e.waveform != "sine") phase = MeasureWaveform(channel, stretch, e, where, options, m);
    if (startPhase != nullptr) *startPhase = phase;
    return m;
}

namespace {

// Measures first and judges afterwards. Tolerances are the larger of a relative allowance, a
// multiple of the estimate's statistical spread and the rounding of the sample format, so short or
// noisy stretches are not failed for scatter they must have.
void SignalChecks(const ChannelData& channel, const std::string& where, const Tolerances& tol, ChannelReport& out) {
    out.expected = ExpectedBoardSignal(channel.settings, channel.sampleRate, channel.format);
    const std::span<const double> stretch = MeasurementSpan(channel, tol.timeUnits);
    double startPhase = 0.0;
    try {
        // A failed measurement ends this channel's signal checks with a single Fail.
        // out.measurement then stays empty, which the text report shows by leaving out the
        // measured count and the JSON by null.
        out.measurement = MeasureChannel(channel, stretch, where, tol.measure, &startPhase);
    } catch (const AnalysisError& error) {
        out.checks.push_back(Finding("measurement", CheckStatus::Fail, error.Reason()));
        return;
    }
    const ExpectedSignal& e = out.expected;
    // Tested after measuring, so a channel with unusable settings still reports what was measured,
    // but gets no comparisons.
    if (!e.valid) {
        out.checks.push_back(Finding("settings", CheckStatus::Fail, e.problem));
        return;
    }
    const bool constant = e.waveform == "constant";
    // The pins flag samples from 99.85 % of full scale as overrange; the integer formats do not
    // hold values beyond full scale at all.
    const double reach = e.waveAmplitude + (kNoiseSpanFactor - 1.0) * e.noiseFactor * ReadBackGain(channel.format);
    // The noise peaks at 34.56 k above zero. A setting of -40 dB gives k = 0.01 and a peak near
    // 0.346, so an amplitude of 0.7 reaches about 1.046 and warns, while 0.6 reaches about 0.946
    // and does not.
    if (reach >= 0.9985)
        out.checks.push_back(Finding("range", CheckStatus::Warning,
                                     "the settings reach " + Number(reach, 4) +
                                         " of full scale: samples beyond 0.9985 are overrange, and the integer "
                                         "formats cannot hold those beyond 1"));

    const ChannelMeasurement& m = *out.measurement;
    const double n = static_cast<double>(m.samples);
    // Noise and rounding are taken as independent, so their powers add: 3e-4 and 4e-4 give 5e-4.
    const double sigma = std::hypot(e.noiseRms, e.quantisationRms);
    // At least 1e-12 of full scale: the float formats' own rounding.
    const double codeTolerance = std::max(tol.codes * CodeStep(channel.format), 1e-12);
    // Below ten times the spread of its estimate a sine (a waveform's fundamental) is lost in
    // the noise.
    const double fundamentalSpread = sigma * std::sqrt(2.0 / n);
    // Spread of the fitted amplitude for this waveform's power. For a sine, with 0.5, it equals
    // fundamentalSpread; for a square wave, with 1, it is smaller by a factor of sqrt(2).
    const double amplitudeSpread = sigma / std::sqrt(n * e.waveformPower);
    // Decides whether a frequency and phase can be judged at all. The second condition matters for
    // almost noiseless settings, where ten spreads may be less than a rounding step.
    const bool sine = e.amplitude > 10.0 * fundamentalSpread && e.amplitude > codeTolerance;

    if (sine) {
        // Cramer-Rao bound of a sine's frequency in white noise: var(omega) = 12 sigma^2 /
        // (A^2 N (N^2 - 1)) in radians per sample.
        const double crb = channel.sampleRate / (2.0 * std::numbers::pi) *
                           std::sqrt(12.0 * sigma * sigma / (e.amplitude * e.amplitude * n * (n * n - 1.0)));
        // The widest of the three limits wins: a share of the frequency, a share of the spectrum's
        // bin width, or the scatter the noise causes.
        const double t =
            std::max({tol.frequencyRelative * e.frequency, tol.frequencyBins * m.binWidth, tol.sigmas * crb});
        // Compared with the folded frequency, so a setting above half the sample rate is judged by
        // the alias that sampling shows.
        Check c = Measured("frequency", m.frequency, e.frequency, t, "Hz");
        if (c.status == CheckStatus::Fail)
            c.detail = "the " + e.waveform + " is at " + Number(m.frequency, 10) + " Hz, the settings give " +
                       Number(e.frequency, 10) + " Hz";
        out.checks.push_back(std::move(c));

        // The phase at the board's first sample, where the measured stretch begins with it; the
        // spread of the phase at the edge of a fitted stretch is about 2 sigma / (A sqrt(N)).
        if (channel.firstSample == 0 && channel.boardOffset == 0 && stretch.data() == channel.volts.data()) {
            const double spread = 2.0 * sigma / (e.amplitude * std::sqrt(n));
            // Phases are equal modulo a full turn. The remainder takes the short way round, so 3.1
            // against -3.1 differs by about 0.08 and not by 6.2.
            const double difference = std::remainder(m.phase - startPhase, 2.0 * std::numbers::pi);
            // The measured value is rebuilt as expected plus difference, so the report shows two
            // numbers that lie side by side instead of a turn apart.
            Check phase =
                Measured("phase", startPhase + difference, startPhase, std::max(2e-3, tol.sigmas * spread), "rad");
            phase.detail = "the setting " + Number(channel.settings.phase, 6) + " degrees" +
                           (e.inverted ? ", inverted by the negative amplitude" : "");
            out.checks.push_back(std::move(phase));
        } else if (channel.boardOffset != 0) {
            // The expected phase holds at the board's sample 0, which this channel does not
            // contain, so a comparison would fail for a reason that is no fault.
            out.checks.push_back(Finding("phase", CheckStatus::Skipped,
                                         "the channel begins " + std::to_string(channel.boardOffset) +
                                             " samples after the board's first (another channel's preroll is "
                                             "larger)"));
        } else {
            out.checks.push_back(Finding("phase", CheckStatus::Skipped,
                                         "the measured stretch does not begin with the board's first sample"));
        }
    } else {
        out.checks.push_back(Finding("frequency", CheckStatus::Skipped,
                                     constant ? "a constant has no frequency"
                                              : "no sine to find: the settings give an amplitude of " +
                                                    Number(e.amplitude, 4) + " of full scale at this noise"));
    }

    // A constant has no amplitude or SNR to compare, so this branch adds its own three checks and
    // returns before the ones for waveforms.
    if (constant) {
        // The level is the constant and the noise's mean together.
        Check level = Measured(
            "level", m.mean, e.offset + e.noiseMean,
            std::max({tol.amplitudeRelative * std::abs(e.offset) + tol.noiseMeanRelative * std::abs(e.noiseMean),
                      tol.sigmas * sigma / std::sqrt(n), codeTolerance}),
            "FS");
        level.detail = "a constant of " + Number(e.offset, 6) + " plus the noise's mean " + Number(e.noiseMean, 6);
        out.checks.push_back(std::move(level));
        // Compared with noise and rounding together, because the measured residual contains both.
        // The code tolerance keeps a nearly noiseless channel from failing over a fraction of a
        // step.
        out.checks.push_back(
            Measured("noise rms", m.noiseRms, sigma, std::max(tol.noiseRelative * sigma, codeTolerance), "FS"));
        // The average span that n uniform values reach: 999 of them cover 998 / 1000 = 0.998 of
        // the whole.
        const double noiseSpan = e.noiseSpan * (n - 1.0) / (n + 1.0);
        // Passing false leaves out the sine-fit part of the spread: a constant is fitted by its
        // offset alone, which moves both extremes equally and cancels in max - min.
        Check spanCheck = Measured("noise span", m.noiseMax - m.noiseMin, noiseSpan,
                                   std::max(tol.noiseRelative * noiseSpan,
                                            NoiseSpanSpread(n, e.noiseSpan, sigma, false, tol.spanFalseFailure) +
                                                RoundingSpan(channel.format, e) + codeTolerance),
                                   "FS");
        spanCheck.detail = "uniform noise of 35.56 times the factor; measured from " + Number(m.noiseMin, 6) + " to " +
                           Number(m.noiseMax, 6);
        out.checks.push_back(std::move(spanCheck));
        return;
    }

    // Without a sine the fit lands on the largest noise bin, about sqrt(2 ln N) spreads high.
    const double amplitudeSigmas = sine ? tol.sigmas : std::max(tol.sigmas, std::sqrt(2.0 * std::log(n)) + 2.0);
    // For a million samples without a sine, sqrt(2 ln N) is about 5.26, so at least 7.26 spreads
    // are allowed, since the fit picks the tallest of very many noise bins. With a sine, the
    // configured number of spreads applies.
    Check amplitude = Measured(
        "amplitude", m.amplitude, e.waveAmplitude,
        std::max({tol.amplitudeRelative * e.waveAmplitude, amplitudeSigmas * amplitudeSpread, codeTolerance}), "FS");
    amplitude.detail = Number(m.amplitudeVolts, 6) + " V measured, " +
                       Number(e.waveAmplitude * channel.fullScaleVoltage, 6) + " V expected at " +
                       Number(channel.fullScaleVoltage, 6) + " V full scale";
    out.checks.push_back(std::move(amplitude));

    // The noise is not centred on zero, so the expected offset of the signal is its mean and not
    // 0. The scatter of a mean falls with sqrt(n).
    Check mean = Measured(
        "noise mean", m.mean, e.noiseMean,
        std::max({tol.noiseMeanRelative * std::abs(e.noiseMean), tol.sigmas * sigma / std::sqrt(n), codeTolerance}),
        "FS");
    mean.detail = "the board's noise spans -1 .. 34.56 times its factor " + Number(e.noiseFactor, 4) +
                  ", so its mean is 16.78 times the factor";
    out.checks.push_back(std::move(mean));

    // Without a sine, or with nothing to divide by, the ratio is infinite or meaningless; the
    // noise level is then checked directly instead.
    if (sine && std::isfinite(e.snrDb)) {
        // Spread of the estimate: amplitude sigma*sqrt(2/N) relative to A, and the variance of a
        // uniform noise estimate, sqrt(0.8 / N) relative; plus the uncertainty of the rounding
        // model, taken as large as the rounding itself.
        const double q = e.quantisationRms;
        // 20 / ln 10 and 10 / ln 10 turn small relative errors of amplitude and of noise power
        // into dB. The last term grows as rounding dominates: if half the noise power is rounding,
        // it adds 10 log10(1.5), about 1.76 dB.
        const double t = tol.snrDb +
                         tol.sigmas * (20.0 / std::numbers::ln10 * amplitudeSpread / e.waveAmplitude +
                                       10.0 / std::numbers::ln10 * std::sqrt(0.8 / n)) +
                         10.0 * std::log10(1.0 + q * q / (sigma * sigma));
        // Can stand in for the rms check, because the amplitude has its own check above: with that
        // in place a wrong noise level shows up here.
        Check snr = Measured("SNR", m.snrDb, e.snrDb, t, "dB");
        snr.detail = "the setting " + Number(channel.settings.signalToNoiseRatio, 6) +
                     " dB is the noise factor; the ratio follows from it and the amplitude";
        out.checks.push_back(std::move(snr));
    } else {
        out.checks.push_back(
            Measured("noise rms", m.noiseRms, sigma, std::max(tol.noiseRelative * sigma, codeTolerance), "FS"));
    }

    // The span (max - min of the residual): N uniform values reach (N - 1) / (N + 1) of it on
    // average; how far one stretch's span strays follows from its length.
    const double span = e.noiseSpan * (n - 1.0) / (n + 1.0);
    // Passing true adds the error of the fitted sine, which is left over in the residual and can
    // push its two extremes apart.
    Check spanCheck =
        Measured("noise span", m.noiseMax - m.noiseMin, span,
                 std::max(tol.noiseRelative * span, NoiseSpanSpread(n, e.noiseSpan, sigma, true, tol.spanFalseFailure) +
                                                        RoundingSpan(channel.format, e) + codeTolerance),
                 "FS");
    spanCheck.detail = "uniform noise of 35.56 times the factor; measured from " + Number(m.noiseMin, 6) + " to " +
                       Number(m.noiseMax, 6);
    out.checks.push_back(std::move(spanCheck));
}

// Sample table against the samples, lengths, times and flags, blocks and sequences.
void TimelineChecks(const ChannelData& channel, const Tolerances& tol, ChannelReport& out) {
    const auto& rows = channel.mediaSamples;
    // Older or foreign recordings may lack the table, so its absence is a warning and not a
    // failure.
    if (rows.empty()) {
        out.checks.push_back(Finding("media samples", CheckStatus::Warning,
                                     "no media-sample table: times, flags and boundaries cannot be checked"));
        return;
    }
    const double rate = channel.sampleRate;
    // Written as a negation so that a NaN rate is caught too; the checks below divide by the rate.
    if (!(rate > 0.0) || !std::isfinite(rate)) return; // reported by the measurement

    // The table lists the samples in order, each once.
    {
        Findings findings;
        // The sample index the coming row should start at.
        std::uint64_t next = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].firstSample != next)
                findings.Add(RowName(i, rows[i]) + " should start at sample " + std::to_string(next));
            // Continues from where this row really ends, not from where it should have, so one
            // displaced row gives one finding: starts of 0, 960 and 1440 with 480 samples each
            // report just the second row.
            next = rows[i].firstSample + rows[i].sampleCount;
        }
        std::uint64_t listed = 0;
        for (const auto& r : rows)
            listed += r.sampleCount;
        Check c;
        c.name = "media samples";
        c.measured = static_cast<double>(listed);
        c.expected = static_cast<double>(TotalSamples(channel));
        c.tolerance = 0.0;
        c.unit = "samples";
        c.detail = findings.Text("media samples out of place");
        // A table can be free of holes and still end too early or too late, so the total is
        // compared separately, on the integers and not on the doubles shown in the report.
        if (listed != TotalSamples(channel)) {
            c.detail = (c.detail.empty() ? "" : c.detail + "; ") + "the table lists " + std::to_string(listed) +
                       " samples, the channel holds " + std::to_string(TotalSamples(channel));
        }
        // Any text collected so far is a problem. The status must be taken before the next line
        // puts the count of media samples into the detail of a passing check.
        c.status = c.detail.empty() ? CheckStatus::Pass : CheckStatus::Fail;
        if (c.status == CheckStatus::Pass) c.detail = std::to_string(rows.size()) + " media samples";
        out.checks.push_back(std::move(c));
    }

    // Each media sample lasts as long as its samples: stop - start = n * 10^7 / rate, truncated.
    {
        Findings findings;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            // Empty media samples have no length to compare with their times.
            if (r.sampleCount == 0) continue;
            const double expected = static_cast<double>(r.sampleCount) * kUnitsPerSecond / rate;
            const double actual = static_cast<double>(r.referenceStop - r.referenceStart);
            // The extra unit covers the truncation: 512 samples at 44100 Hz last 116099.77 units
            // and are stored as 116099, which is 0.77 off and no error.
            if (std::abs(actual - expected) > static_cast<double>(tol.timeUnits) + 1.0)
                findings.Add(RowName(i, r) + " lasts " + Milliseconds(r.referenceStop - r.referenceStart) + " for " +
                             std::to_string(r.sampleCount) + " samples, not " + Number(expected / 1e4, 6) + " ms");
        }
        out.checks.push_back(Finding("media sample times", findings.Count() ? CheckStatus::Fail : CheckStatus::Pass,
                                     findings.Text("media samples whose times do not match their length")));
    }

    // Gapless times: every gap (or overlap) must carry the discontinuity flag; a flag where the
    // times run on is only expected at the start of a block.
    std::size_t maxLength = 0;
    {
        Findings unflagged;
        Findings spurious;
        Findings restarts;
        // The sample count against the times. Within each stretch that starts at a flagged
        // restart the times should span what the media samples' lengths add up to: the engine
        // moves each stop by n * 10^7 / rate truncated, so a long run's times fall short of
        // rate * span by up to a unit per media sample, which is not a loss. What the span holds
        // beyond those lengths is time without samples.
        double countedSamples = 0.0;
        // Sum over the stretches of time that the samples' lengths do not account for; negative
        // when media samples overlap.
        std::int64_t excessUnits = 0;
        std::int64_t stretchStart = 0;
        std::int64_t stretchUnits = 0; // the lengths of the stretch's media samples
        const MediaSampleStamp* previous = nullptr;
        // Closes the current stretch. It needs a previous media sample, so it is called only where
        // one is known to exist.
        auto endStretch = [&] { excessUnits += previous->referenceStop - stretchStart - stretchUnits; };
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            // Empty media samples neither end a run nor serve as the reference for the next gap.
            if (r.sampleCount == 0) continue;
            maxLength = std::max<std::size_t>(maxLength, r.sampleCount);
            countedSamples += r.sampleCount;
            if (previous == nullptr) {
                stretchStart = r.referenceStart;
            } else {
                // Positive for missing time, negative for an overlap. It is measured from the last
                // media sample that held samples.
                const std::int64_t gap = r.referenceStart - previous->referenceStop;
                if (std::abs(gap) > tol.timeUnits) {
                    const std::string text = (gap > 0 ? "a gap of " : "an overlap of ") + Milliseconds(std::abs(gap)) +
                                             " before " + RowName(i, r);
                    // A flagged gap is a legitimate restart: the stretch is closed and a new one
                    // begins, so the pause does not count as lost samples. An unflagged gap stays
                    // inside its stretch and adds to excessUnits.
                    if (r.discontinuity) {
                        restarts.Add(text);
                        endStretch();
                        stretchStart = r.referenceStart;
                        stretchUnits = 0;
                    } else {
                        unflagged.Add(text);
                    }
                } else if (r.discontinuity && !r.startOfBlock) {
                    spurious.Add(RowName(i, r));
                }
            }
            // Truncated per media sample, like the times themselves. Adding exact lengths instead
            // would let a long run drift away from its own time stamps.
            stretchUnits += static_cast<std::int64_t>(static_cast<double>(r.sampleCount) * kUnitsPerSecond / rate);
            previous = &r;
        }
        // The last stretch has no restart after it to close it. previous is null when the table
        // holds no samples at all.
        if (previous != nullptr) endStretch();
        // Turns the excess back into samples. Three media samples of 480 at 48 kHz take 300000
        // units; an unflagged gap of 100000 between them leaves that much excess, which is 480
        // samples, twice the 240 allowed.
        const double timedSamples = countedSamples + static_cast<double>(excessUnits) * rate / kUnitsPerSecond;

        Check c = Finding("time continuity", CheckStatus::Pass, {});
        std::vector<std::string> parts;
        if (unflagged.Count()) {
            c.status = CheckStatus::Fail;
            parts.push_back(unflagged.Text("time gaps without a discontinuity flag"));
        }
        // Raises a pass to a warning but must not lower a failure that the unflagged gaps have
        // already set.
        if (spurious.Count()) {
            if (c.status == CheckStatus::Pass) c.status = CheckStatus::Warning;
            parts.push_back(spurious.Text("discontinuity flags where the times run on without a gap"));
        }
        // Listed for information only: flagged restarts do not change the status.
        if (restarts.Count()) parts.push_back(restarts.Text("flagged restarts"));
        if (parts.empty()) parts.push_back("gapless");
        for (std::size_t i = 0; i < parts.size(); ++i)
            c.detail += (i ? "; " : "") + parts[i];
        out.checks.push_back(std::move(c));

        // A lost media sample is a whole one; half of one separates it from rounding.
        const double allowed = std::max(0.5 * static_cast<double>(maxLength),
                                        1.0 + rate * static_cast<double>(tol.timeUnits) / kUnitsPerSecond);
        // An infraction here and one in the continuity check often have the same cause, seen once
        // as a time gap and once as the number of samples missing.
        Check count = Measured("sample count", countedSamples, timedSamples, allowed, "samples");
        count.detail = count.status == CheckStatus::Pass
                           ? "matches rate x time"
                           : "the samples do not fill the time between the first and the last media sample";
        out.checks.push_back(std::move(count));
    }

    // Blocks and sequences: every block opens and closes inside a sequence, indices run on.
    {
        // Walks the table as a small state machine. In each row the starts are handled before the
        // samples and the ends after them, so one media sample may open and close both a block and
        // a sequence.
        Findings problems;
        bool inSequence = false;
        bool inBlock = false;
        bool anySequence = false;
        std::int32_t sequence = -1;
        bool anyBlock = false; // in this sequence
        std::uint32_t lastBlock = 0;
        std::uint32_t block = 0;
        std::size_t blocks = 0;
        std::size_t sequences = 0;
        std::uint64_t blockSamples = 0;
        std::uint64_t maxBlockSamples = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            const std::string at = " at " + RowName(i, r);
            if (r.startOfSequence) {
                if (inSequence)
                    problems.Add("sequence " + std::to_string(r.sequenceIndex) + " starts before sequence " +
                                 std::to_string(sequence) + " ended" + at);
                // -1 means "no index": sequences without one may follow each other.
                else if (anySequence && r.sequenceIndex <= sequence && !(r.sequenceIndex == -1 && sequence == -1))
                    problems.Add("sequence index goes from " + std::to_string(sequence) + " to " +
                                 std::to_string(r.sequenceIndex) + at);
                if (!r.startOfBlock) problems.Add("a sequence starts without starting a block" + at);
                inSequence = anySequence = true;
                // Dropping the open block here keeps the block start of the same row from being
                // reported a second time as starting too early.
                inBlock = false;
                sequence = r.sequenceIndex;
                // Block indices begin at 0 again in a new sequence, so the last index must not be
                // compared across the border.
                anyBlock = false;
            }
            if (r.startOfBlock) {
                // The chain reports at most one problem per block start, the most basic first.
                if (!inSequence) {
                    problems.Add("block " + std::to_string(r.blockIndex) + " starts outside a sequence" + at);
                } else if (inBlock) {
                    problems.Add("block " + std::to_string(r.blockIndex) + " starts before block " +
                                 std::to_string(block) + " ended" + at);
                } else if (!anyBlock && r.blockIndex != 0) {
                    problems.Add("the first block of sequence " + std::to_string(sequence) + " has index " +
                                 std::to_string(r.blockIndex) + at);
                } else if (anyBlock && r.blockIndex <= lastBlock) {
                    problems.Add("block index goes back from " + std::to_string(lastBlock) + " to " +
                                 std::to_string(r.blockIndex) + at);
                } else if (anyBlock && r.blockIndex != lastBlock + 1) {
                    problems.Add("block index jumps from " + std::to_string(lastBlock) + " to " +
                                 std::to_string(r.blockIndex) + at + ": blocks are missing");
                }
                // The state follows the row even after a problem, so that one bad index does not
                // make every later row look wrong.
                inBlock = true;
                block = r.blockIndex;
                lastBlock = r.blockIndex;
                anyBlock = true;
                blockSamples = 0;
            }
            // Rows inside a block must repeat the indices of its first row. Empty rows outside a
            // block are accepted, rows with samples are not.
            if (inBlock) {
                if (r.blockIndex != block)
                    problems.Add("block index " + std::to_string(r.blockIndex) + " inside block " +
                                 std::to_string(block) + at);
                if (r.sequenceIndex != sequence)
                    problems.Add("sequence index " + std::to_string(r.sequenceIndex) + " inside sequence " +
                                 std::to_string(sequence) + at);
                blockSamples += r.sampleCount;
            } else if (r.sampleCount > 0) {
                problems.Add("samples outside a block" + at);
            }
            // Handled after the samples were added, so the closing media sample still counts
            // towards its block's length.
            if (r.endOfBlock) {
                if (!inBlock) problems.Add("a block ends that was not started" + at);
                if (inBlock) ++blocks;
                maxBlockSamples = std::max(maxBlockSamples, blockSamples);
                inBlock = false;
            }
            // A proper end of the block in the same row has already cleared inBlock, so only a
            // block that is really still open is reported.
            if (r.endOfSequence) {
                if (!inSequence) problems.Add("a sequence ends that was not started" + at);
                if (inBlock)
                    problems.Add("sequence " + std::to_string(sequence) + " ends inside block " +
                                 std::to_string(block) + at);
                if (inSequence) ++sequences;
                inSequence = inBlock = false;
            }
        }
        // A block the recording ends in was never closed above, but its length still counts for
        // the tolerance of the duration.
        if (inBlock) maxBlockSamples = std::max(maxBlockSamples, blockSamples);
        Check c = Finding("blocks", problems.Count() ? CheckStatus::Fail : CheckStatus::Pass, {});
        c.detail = problems.Count() ? problems.Text("boundary problems")
                                    : "closed sequences: " + std::to_string(sequences) +
                                          ", closed blocks: " + std::to_string(blocks);
        // An open end is a warning by itself; a failure found earlier stays a failure and only
        // gains the remark.
        if (inSequence || inBlock) {
            if (c.status == CheckStatus::Pass) c.status = CheckStatus::Warning;
            c.detail += "; the recording ends inside " +
                        (inBlock ? "block " + std::to_string(block) + " of " : std::string()) + "sequence " +
                        std::to_string(sequence) + " (it was not closed)";
        }
        out.checks.push_back(std::move(c));

        if (tol.requestedDuration) {
            // A run of several blocks ends at the end of a block; a run of one endless block at
            // the end of a media sample: up to one of them off.
            const bool blocked = blocks > sequences;
            // Four blocks in one sequence allow a deviation of the longest block; one block per
            // sequence allows only the longest media sample.
            const double allowed = static_cast<double>(blocked ? maxBlockSamples : maxLength);
            Check d = Measured("duration", static_cast<double>(TotalSamples(channel)), rate * *tol.requestedDuration,
                               std::max(allowed, 1.0), "samples");
            d.detail = "asked for " + Number(*tol.requestedDuration, 9) + " s at " + Number(rate, 9) +
                       " samples/s; allowed: one " + (blocked ? "block" : "media sample");
            out.checks.push_back(std::move(d));
        }
    }

    // Added only when such media samples exist, so a channel without them has no overrange entry
    // at all.
    Findings overrange;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].overrange) overrange.Add(RowName(i, rows[i]));
    if (overrange.Count())
        out.checks.push_back(
            Finding("overrange", CheckStatus::Warning, overrange.Text("media samples flagged overrange")));
}

// JSON has no NaN or infinity, so a missing and a non-finite number both become null.
nlohmann::json NumberOrNull(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

nlohmann::json FiniteOrNull(double value) { return std::isfinite(value) ? nlohmann::json(value) : nullptr; }

// Each check keeps its full set of keys, with null for absent numbers, so a reader need not test
// which keys exist.
nlohmann::json ChecksJson(const std::vector<Check>& checks) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : checks) {
        list.push_back({{"name", c.name},
                        {"status", CheckStatusName(c.status)},
                        {"measured", NumberOrNull(c.measured)},
                        {"expected", NumberOrNull(c.expected)},
                        {"tolerance", NumberOrNull(c.tolerance)},
                        {"unit", c.unit},
                        {"detail", c.detail}});
    }
    return list;
}

// The digits follow the unit: frequencies and sample counts need more, so that small deviations
// remain visible, while dB values need few. A missing value prints as "-".
std::string Cell(const std::optional<double>& value, const std::string& unit, bool plusMinus) {
    if (!value) return "-";
    const int digits = unit == "Hz" ? 10 : unit == "samples" ? 12 : unit == "dB" ? 5 : 6;
    return (plusMinus ? "+-" : "") + Number(*value, digits) + (unit.empty() ? "" : " " + unit);
}

void AppendChecks(std::string& text, const std::vector<Check>& checks) {
    char line[512];
    for (const auto& c : checks) {
        // The buffer holds just the fixed columns. The detail can be of any length and is appended
        // to the string afterwards, so it is not cut.
        std::snprintf(line, sizeof line, "  %-18s %-22s %-22s %-20s %-8s", c.name.c_str(),
                      Cell(c.measured, c.unit, false).c_str(), Cell(c.expected, c.unit, false).c_str(),
                      Cell(c.tolerance, c.unit, true).c_str(), CheckStatusName(c.status));
        text += line;
        if (!c.detail.empty()) text += " " + c.detail;
        // The padded last column would leave blanks at the end of a line without a detail.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        text += '\n';
    }
}

} // namespace

const char* CheckStatusName(CheckStatus status) {
    switch (status) {
    case CheckStatus::Pass:
        return "pass";
    case CheckStatus::Skipped:
        return "skipped";
    case CheckStatus::Warning:
        return "warning";
    case CheckStatus::Fail:
        return "FAIL";
    }
    return "?";
}

// Counts the recording's own checks and those of all channels together, which the verdict and the
// JSON totals build on.
std::size_t VerificationReport::Count(CheckStatus status) const {
    std::size_t count = 0;
    for (const auto& c : checks)
        count += c.status == status;
    for (const auto& channel : channels)
        for (const auto& c : channel.checks)
            count += c.status == status;
    return count;
}

// Judges two things: whether the runs could be equal at all, by channels, settings and seeds, and
// whether their samples are. The sample comparison runs even when the settings differ, and it
// extends the channel entries already in the report.
void AddSameAsChecks(const RecordingData& recording, const RecordingData& other, VerificationReport& report) {
    const std::string name = "same as " + other.source;
    std::vector<std::string> differences;
    const auto seedText = [](const std::optional<std::uint32_t>& seed) {
        return seed ? std::to_string(*seed) : std::string("none");
    };
    std::vector<std::string> names, otherNames;
    for (const ChannelData& c : recording.channels)
        names.push_back(c.name);
    for (const ChannelData& c : other.channels)
        otherNames.push_back(c.name);
    if (names != otherNames) differences.push_back("the channels differ");
    // False for a recording without channels, which also guarantees that front() below has an
    // element to return.
    bool seeded = !recording.channels.empty();
    for (std::size_t i = 0; i < recording.channels.size() && i < other.channels.size(); ++i) {
        const ChannelData& a = recording.channels[i];
        const ChannelData& b = other.channels[i];
        // Channels are paired by position here. Pairs with different names are already covered by
        // the finding above, and comparing their settings would only add noise.
        if (a.name != b.name) continue;
        const SignalSettings& x = a.settings;
        const SignalSettings& y = b.settings;
        // One channel without a seed is enough to make the whole run unrepeatable. Just this
        // recording's seeds count here; one missing in the other run shows up as a difference.
        seeded = seeded && x.noiseSeed.has_value();
        if (x.noiseSeed != y.noiseSeed)
            differences.push_back(a.name + ": noise seed " + seedText(x.noiseSeed) + " against " +
                                  seedText(y.noiseSeed));
        if (a.sampleRate != b.sampleRate || a.format != b.format || a.voltsPerCode != b.voltsPerCode)
            differences.push_back(a.name + ": rate, format or scale");
        if (x.waveform != y.waveform || x.frequency != y.frequency || x.amplitude != y.amplitude ||
            x.phase != y.phase || x.signalToNoiseRatio != y.signalToNoiseRatio)
            differences.push_back(a.name + ": signal settings");
    }
    // Takes precedence over the differences, since without a seed not even equal settings could
    // give equal samples.
    if (!seeded) {
        report.checks.push_back(Finding(name, CheckStatus::Fail,
                                        "recorded without a noise seed: its noise was seeded from the clock, so no "
                                        "other run repeats it (record with --seed)"));
    } else if (!differences.empty()) {
        std::string text;
        for (std::size_t i = 0; i < differences.size() && i < 4; ++i)
            text += (i ? "; " : "") + differences[i];
        if (differences.size() > 4) text += "; and " + std::to_string(differences.size() - 4) + " more";
        report.checks.push_back(Finding(name, CheckStatus::Fail, "the runs' settings differ: " + text));
    } else {
        report.checks.push_back(Finding(name, CheckStatus::Pass,
                                        "the same channels and settings, noise seed " +
                                            seedText(recording.channels.front().settings.noiseSeed)));
    }

    // Here channels are matched by name, so a different order in the two recordings does not
    // matter.
    for (ChannelReport& channelReport : report.channels) {
        const auto a = std::find_if(recording.channels.begin(), recording.channels.end(),
                                    [&](const ChannelData& c) { return c.name == channelReport.channel; });
        const auto b = std::find_if(other.channels.begin(), other.channels.end(),
                                    [&](const ChannelData& c) { return c.name == channelReport.channel; });
        if (a == recording.channels.end()) continue;
        if (b == other.channels.end()) {
            channelReport.checks.push_back(Finding("same samples", CheckStatus::Fail, "not in " + other.source));
            continue;
        }
        const std::size_t n = std::min(a->volts.size(), b->volts.size());
        std::size_t first = 0;
        // Compares bits, not values: 0.0 and -0.0 count as different, while two NaNs with the same
        // bits count as equal. The loop stops at the first difference, whose index becomes the
        // measured value.
        while (first < n && std::memcmp(&a->volts[first], &b->volts[first], sizeof(double)) == 0)
            ++first;
        Check c;
        c.name = "same samples";
        c.unit = "samples";
        c.measured = static_cast<double>(first);
        c.expected = static_cast<double>(n);
        c.tolerance = 0.0;
        // A difference within the common length fails. If one recording is merely longer, the
        // shared part did match, so that is a warning.
        if (first < n) {
            c.status = CheckStatus::Fail;
            c.detail = "sample " + std::to_string(first) + " differs: " + Number(a->volts[first], 17) + " V against " +
                       Number(b->volts[first], 17) + " V";
        } else if (a->volts.size() != b->volts.size()) {
            c.status = CheckStatus::Warning;
            c.detail = "the first " + std::to_string(n) + " samples are the same; " + std::to_string(a->volts.size()) +
                       " samples against " + std::to_string(b->volts.size());
        } else {
            c.detail = "all " + std::to_string(n) + " samples are the same bit for bit";
        }
        channelReport.checks.push_back(std::move(c));
    }
}

// Picks the longest run of media samples that follow each other in both sample index and time,
// then shortens it to one pass of the board's table if that is long enough to measure. Runs of 960
// and 1440 samples, separated by a gap, give the second, from its own start.
SampleRange MeasurementRange(const ChannelData& channel, std::int64_t timeUnits) {
    const std::uint64_t total = TotalSamples(channel);
    std::uint64_t bestStart = 0;
    std::uint64_t bestEnd = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    const MediaSampleStamp* previous = nullptr;
    for (const auto& r : channel.mediaSamples) {
        if (r.sampleCount == 0) continue;
        // Goes by the times and not by the discontinuity flag, so an unflagged gap also breaks the
        // run; a jump in phase inside the stretch would spoil the sine fit.
        const bool joins = previous != nullptr && r.firstSample == end &&
                           std::abs(r.referenceStart - previous->referenceStop) <= timeUnits;
        if (!joins) start = r.firstSample;
        end = r.firstSample + r.sampleCount;
        // Strictly longer, so among equal runs the earliest wins, which favours the one at the
        // board's first sample, where the phase can be checked.
        if (end - start > bestEnd - bestStart) {
            bestStart = start;
            bestEnd = end;
        }
        previous = &r;
    }
    SampleRange range{0, total};
    // Without a usable run the whole channel is taken. The end is limited to the total, because
    // the table may list more samples than the channel holds.
    if (previous != nullptr && bestStart < total) range = {bestStart, std::min(bestEnd, total) - bestStart};
    const SineTable table = BoardSineTable(channel.settings.frequency, channel.sampleRate);
    // One table pass holds whole periods. A table shorter than the minimum to measure leaves the
    // range as it is.
    if (table.length >= static_cast<long long>(kMinMeasureSamples) &&
        static_cast<std::uint64_t>(table.length) < range.count)
        range.count = static_cast<std::uint64_t>(table.length);
    return range;
}

std::span<const double> MeasurementSpan(const ChannelData& channel, std::int64_t timeUnits) {
    // The range as far as volts hold it (all of it, when the reader kept the range's window).
    const SampleRange range = MeasurementRange(channel, timeUnits);
    const std::uint64_t held = channel.volts.size();
    // Sample indices count from the channel's start, while volts may begin later. With volts
    // holding 1000 .. 4999 and a range of 0 .. 2999, begin is 1000 and end 3000, so the span is
    // the first 2000 values. No overlap gives an empty span.
    const std::uint64_t begin = std::clamp(range.first, channel.firstSample, channel.firstSample + held);
    const std::uint64_t end = std::clamp(range.first + range.count, begin, channel.firstSample + held);
    return std::span<const double>(channel.volts)
        .subspan(static_cast<std::size_t>(begin - channel.firstSample), static_cast<std::size_t>(end - begin));
}

// Nothing stops early: a recording without channels or one that was cut off still gives a report.
// SignalChecks turns an AnalysisError from measuring into a failed check, so the timeline and the
// other channels are still examined.
VerificationReport Verify(const RecordingData& recording, const Tolerances& tolerances) {
    VerificationReport report;
    report.source = recording.source;
    if (recording.channels.empty())
        report.checks.push_back(Finding("channels", CheckStatus::Fail, "the recording holds no channels"));
    report.incomplete = !recording.complete;
    if (!recording.complete)
        report.checks.push_back(
            Finding("complete", CheckStatus::Warning, "the recording was cut off: its writer did not close it"));
    for (const std::string& notice : recording.notices)
        report.checks.push_back(Finding("reading", CheckStatus::Warning, notice));
    for (const auto& channel : recording.channels) {
        ChannelReport out;
        out.channel = channel.name;
        out.samples = static_cast<std::size_t>(TotalSamples(channel));
        SignalChecks(channel, Where(recording, channel), tolerances, out);
        TimelineChecks(channel, tolerances, out);
        report.channels.push_back(std::move(out));
    }
    return report;
}

namespace {

// PASS or FAIL; a cut-off recording never gets a bare PASS, and --strict says why it failed.
std::string Verdict(const VerificationReport& report) {
    // The two lines below refine this word and exclude each other, as one needs a passed report
    // and the other a failed one.
    std::string verdict = report.Passed() ? "PASS" : "FAIL";
    if (report.Passed() && report.incomplete) verdict = "PASS FOR ITS COMPLETE PART (the recording was cut off)";
    if (!report.Passed() && report.Count(CheckStatus::Fail) == 0) verdict = "FAIL (strict: warnings count as failures)";
    return "Verification of " + (report.source.empty() ? std::string("the recording") : report.source) + ": " +
           verdict + " (" + std::to_string(report.Count(CheckStatus::Fail)) + " failed, " +
           std::to_string(report.Count(CheckStatus::Warning)) + " warnings)";
}

// How far a check is from its expected value, in tolerances (0 when it has no such values).
double Deviation(const Check& c) {
    // The negated comparison also rejects a NaN tolerance. A tolerance of 0 gives no scale to
    // divide by, so such checks rank by their status alone.
    if (!c.measured || !c.expected || !c.tolerance || !(*c.tolerance > 0.0)) return 0.0;
    const double d = std::fabs(*c.measured - *c.expected) / *c.tolerance;
    // Non-finite quotients become 0, so the ranking in ReportSummary never compares with NaN.
    return std::isfinite(d) ? d : 0.0;
}

void AppendSummaryLine(std::string& text, const std::string& name, const std::string& results, const std::string& where,
                       const Check& c) {
    char line[512];
    std::snprintf(line, sizeof line, "  %-18s %-16s %-10s %-22s %-22s %-20s", name.c_str(), results.c_str(),
                  where.c_str(), Cell(c.measured, c.unit, false).c_str(), Cell(c.expected, c.unit, false).c_str(),
                  Cell(c.tolerance, c.unit, true).c_str());
    text += line;
    // Details of passing checks are left out to keep the summary short; ReportText prints them
    // all.
    if (c.status != CheckStatus::Pass && !c.detail.empty()) text += " " + c.detail;
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    text += '\n';
}

} // namespace

// Gives one line per kind of channel check instead of one per channel: how often it had each
// result, and the numbers of the channel that did worst.
std::string ReportSummary(const VerificationReport& report) {
    std::string text = Verdict(report) + ", " + std::to_string(report.channels.size()) +
                       (report.channels.size() == 1 ? " channel\n" : " channels\n");
    char line[256];
    std::snprintf(line, sizeof line, "  %-18s %-16s %-10s %-22s %-22s %s\n", "check", "results", "worst", "measured",
                  "expected", "tolerance");
    text += line;
    for (const Check& c : report.checks)
        AppendSummaryLine(text, c.name, CheckStatusName(c.status), "recording", c);

    // The kinds of channel checks in the order they first appear.
    struct Kind {
        std::string name;
        // Indexed by the status, so the enumerators must have values below 4; a further status
        // needs a larger array and an entry in kOrder.
        std::size_t counts[4] = {};
        // Points into the report, which outlives this local list, so nothing is copied.
        const Check* worst = nullptr;
        const ChannelReport* worstChannel = nullptr;
    };
    std::vector<Kind> kinds;
    for (const ChannelReport& channel : report.channels) {
        for (const Check& c : channel.checks) {
            auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const Kind& k) { return k.name == c.name; });
            // insert may move the elements, so the iterator is taken anew from its result.
            if (kind == kinds.end()) kind = kinds.insert(kinds.end(), Kind{c.name});
            ++kind->counts[static_cast<std::size_t>(c.status)];
            // Compares statuses as numbers, so the enumerators must rise in severity. Within one
            // status the larger deviation wins, and on a tie the channel seen first stays.
            if (kind->worst == nullptr || c.status > kind->worst->status ||
                (c.status == kind->worst->status && Deviation(c) > Deviation(*kind->worst))) {
                kind->worst = &c;
                kind->worstChannel = &channel;
            }
        }
    }
    constexpr CheckStatus kOrder[] = {CheckStatus::Fail, CheckStatus::Warning, CheckStatus::Pass, CheckStatus::Skipped};
    for (const Kind& kind : kinds) {
        std::string results;
        for (const CheckStatus status : kOrder) {
            const std::size_t n = kind.counts[static_cast<std::size_t>(status)];
            if (n == 0) continue;
            results += (results.empty() ? "" : ", ") + std::to_string(n) + " " + CheckStatusName(status);
        }
        // Passed everywhere without a deviation: no channel is worse than another.
        const bool even = kind.worst->status == CheckStatus::Pass && Deviation(*kind.worst) == 0.0;
        AppendSummaryLine(text, kind.name, results, even ? "-" : kind.worstChannel->channel, *kind.worst);
    }
    return text;
}

// The complete form: every check of every channel with its detail, where ReportSummary shows just
// the worst of each kind.
std::string ReportText(const VerificationReport& report) {
    std::string text = Verdict(report) + "\n";
    char line[256];
    std::snprintf(line, sizeof line, "  %-18s %-22s %-22s %-20s %-8s %s\n", "check", "measured", "expected",
                  "tolerance", "result", "detail");
    text += line;
    if (!report.checks.empty()) {
        text += "Recording\n";
        AppendChecks(text, report.checks);
    }
    for (const auto& channel : report.channels) {
        text +=
            channel.channel + " (" + std::to_string(channel.samples) + (channel.samples == 1 ? " sample" : " samples");
        // The measured count can be well below the channel's samples, because one stretch is
        // measured and not the whole channel.
        if (channel.measurement) text += ", " + std::to_string(channel.measurement->samples) + " measured";
        text += ")\n";
        AppendChecks(text, channel.checks);
    }
    return text;
}

// The key order in the output is alphabetical and not the order of these assignments, since
// nlohmann::json sorts object keys by default.
std::string ReportJson(const VerificationReport& report) {
    nlohmann::json root;
    root["source"] = report.source;
    root["passed"] = report.Passed();
    root["incomplete"] = report.incomplete;
    root["strict"] = report.strict;
    root["failed"] = report.Count(CheckStatus::Fail);
    root["warnings"] = report.Count(CheckStatus::Warning);
    root["checks"] = ChecksJson(report.checks);
    // Set beforehand so that a report without channels has an empty list here instead of no key.
    root["channels"] = nlohmann::json::array();
    for (const auto& channel : report.channels) {
        nlohmann::json c;
        c["name"] = channel.channel;
        c["samples"] = channel.samples;
        // The key is present either way, with null when measuring failed. The ratio goes through
        // FiniteOrNull because it is infinite without a waveform or without noise.
        if (channel.measurement) {
            const auto& m = *channel.measurement;
            c["measurement"] = {{"samples", m.samples},           {"frequency_hz", m.frequency},
                                {"amplitude_fs", m.amplitude},    {"amplitude_volts", m.amplitudeVolts},
                                {"noise_mean_fs", m.mean},        {"noise_rms_fs", m.noiseRms},
                                {"noise_min_fs", m.noiseMin},     {"noise_max_fs", m.noiseMax},
                                {"snr_db", FiniteOrNull(m.snrDb)}};
        } else {
            c["measurement"] = nullptr;
        }
        const auto& e = channel.expected;
        // Without a defined signal the object holds only the problem, so a reader must look for
        // that key before using the numbers.
        if (e.valid) {
            c["expected"] = {{"waveform", e.waveform},
                             {"frequency_hz", e.frequency},
                             {"table_frequency_hz", e.tableFrequency},
                             {"amplitude_fs", e.waveAmplitude},
                             {"fundamental_fs", e.amplitude},
                             {"offset_fs", e.offset},
                             {"phase_rad", e.phase},
                             {"inverted", e.inverted},
                             {"noise_factor", e.noiseFactor},
                             {"noise_mean_fs", e.noiseMean},
                             {"noise_rms_fs", e.noiseRms},
                             {"noise_span_fs", e.noiseSpan},
                             {"quantisation_rms_fs", e.quantisationRms},
                             {"snr_db", FiniteOrNull(e.snrDb)}};
        } else {
            c["expected"] = {{"problem", e.problem}};
        }
        c["checks"] = ChecksJson(channel.checks);
        root["channels"].push_back(std::move(c));
    }
    return root.dump(2) + "\n";
}

} // namespace kst::analysis
