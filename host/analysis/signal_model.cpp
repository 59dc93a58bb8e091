// Expected signal and noise statistics of the synthesizer board.
#include "signal_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kst::analysis {
namespace {

// Noise of the board, in units of the noise factor k.
//
// With u = rand() / 32767 and rand() uniform on the M + 1 = 32768 integers 0..M:
//   E[u]   = (M / 2) / M = 1/2 exactly,
//   Var[u] = ((M + 1)^2 - 1) / 12 / M^2 = (1 + 2 / M) / 12.
// The term e = (35.56 u - 1) k therefore has
//   mean  E[e] = (35.56 / 2 - 1) k = 16.78 k           (not zero: the term spans -k .. 34.56 k)
//   sigma     = 35.56 sqrt((1 + 2 / M) / 12) k = 10.2656 k
// and its span is 35.56 k. A Gaussian of that sigma would reach far beyond the span; the
// uniform term never does, which the measured residual extremes show.
constexpr double kNoiseMeanFactor = kNoiseSpanFactor / 2.0 - 1.0;
double NoiseSigmaFactor() { return kNoiseSpanFactor * std::sqrt((1.0 + 2.0 / kRandMax) / 12.0); }

constexpr double kTableTarget = 262144.0; // the board's table holds about 0x40000 values
constexpr double kPi = 3.141592653589793;
constexpr long long kConstantTableLength = 8192;

// The phase setting as a fraction of a cycle in [0, 1), as the board reduces it.
double PhaseCycles(double degrees) {
    double cycles = std::fmod(degrees, 360.0) / 360.0;
    if (cycles < 0.0) cycles += 1.0;
    return cycles;
}

// The board's cycle position of table value i.
double CyclePosition(long long i, double frequency, std::int32_t rate, double cycles) {
    const double t = static_cast<double>(i) * frequency / rate + cycles;
    return t - std::floor(t);
}

double UnitWave(const std::string& waveform, double x) {
    if (waveform == "square") return x < 0.5 ? 1.0 : -1.0;
    if (waveform == "triangle") return x < 0.25 ? 4.0 * x : (x < 0.75 ? 2.0 - 4.0 * x : 4.0 * x - 4.0);
    if (waveform == "sawtooth") return x < 0.5 ? 2.0 * x : 2.0 * x - 2.0;
    return 1.0;
}

// The fundamental's amplitude and the mean square of each unit waveform.
struct WaveformShape {
    const char* name;
    double fundamental;
    double power;
};
constexpr WaveformShape kShapes[] = {
    {"sine", 1.0, 0.5},
    {"square", 4.0 / kPi, 1.0},
    {"triangle", 8.0 / (kPi * kPi), 1.0 / 3.0},
    {"sawtooth", 2.0 / kPi, 1.0 / 3.0},
    {"constant", 0.0, 1.0},
};

const WaveformShape* ShapeOf(const std::string& waveform) {
    for (const WaveformShape& shape : kShapes)
        if (waveform == shape.name) return &shape;
    return nullptr;
}

} // namespace

bool KnownWaveform(const std::string& waveform) { return ShapeOf(waveform) != nullptr; }

std::vector<double> BoardWaveform(const SignalSettings& settings, double sampleRate, std::uint64_t first,
                                  std::size_t count) {
    std::vector<double> out;
    if (!(sampleRate > 0.0) || !KnownWaveform(settings.waveform)) return out;
    const auto rate = static_cast<std::int32_t>(std::lround(sampleRate));
    if (settings.waveform == "constant") return std::vector<double>(count, 1.0);
    const SineTable table = BoardSineTable(settings.frequency, sampleRate);
    if (table.length < 1) return out;
    const double cycles = PhaseCycles(settings.phase);
    out.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        const auto i = static_cast<long long>((first + k) % static_cast<std::uint64_t>(table.length));
        if (settings.waveform == "sine") {
            out[k] = std::sin(static_cast<double>(i) * 6.283185307179586 * settings.frequency / rate +
                              cycles * 6.283185307179586);
        } else {
            out[k] = UnitWave(settings.waveform, CyclePosition(i, settings.frequency, rate, cycles));
        }
    }
    return out;
}

std::uint64_t BoardSampleAtPhase(const SignalSettings& settings, double sampleRate, double phase) {
    const SineTable table = BoardSineTable(settings.frequency, sampleRate);
    if (table.length < 1 || settings.waveform == "constant") return 0;
    const auto rate = static_cast<std::int32_t>(std::lround(sampleRate));
    const double cycles = PhaseCycles(settings.phase);
    double target = std::fmod(phase / (2.0 * kPi), 1.0);
    if (target < 0.0) target += 1.0;
    std::uint64_t best = 0;
    double bestDistance = 2.0;
    for (long long i = 0; i < table.length; ++i) {
        double d = std::abs(CyclePosition(i, settings.frequency, rate, cycles) - target);
        d = std::min(d, 1.0 - d);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<std::uint64_t>(i);
        }
    }
    return best;
}

double ReadBackGain(SampleFormat format) {
    switch (format) {
    case SampleFormat::Int16:
        return 32767.0 / 32768.0;
    case SampleFormat::Int32:
        return 2147483647.0 / 2147483648.0;
    case SampleFormat::Float32:
    case SampleFormat::Float64:
        return 1.0;
    }
    return 1.0;
}

double CodeStep(SampleFormat format) {
    switch (format) {
    case SampleFormat::Int16:
        return std::ldexp(1.0, -15);
    case SampleFormat::Int32:
        return std::ldexp(1.0, -31);
    case SampleFormat::Float32:
    case SampleFormat::Float64:
        return 0.0;
    }
    return 0.0;
}

SineTable BoardSineTable(double frequency, double sampleRate) {
    SineTable table;
    if (!(frequency > 0.0) || !(sampleRate > 0.0)) return table;
    table.periods = std::max(1LL, static_cast<long long>(frequency * kTableTarget / sampleRate + 0.5));
    table.length = static_cast<long long>(sampleRate * static_cast<double>(table.periods) / frequency + 0.5);
    return table;
}

ExpectedSignal ExpectedBoardSignal(const SignalSettings& settings, double sampleRate, SampleFormat format) {
    ExpectedSignal e;
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0) {
        e.problem = "the sample rate is not a positive number";
        return e;
    }
    const WaveformShape* shape = ShapeOf(settings.waveform);
    if (shape == nullptr) {
        e.problem = "the waveform \"" + settings.waveform + "\" is not one the board generates";
        return e;
    }
    e.waveform = settings.waveform;
    e.waveformPower = shape->power;
    const bool constant = settings.waveform == "constant";
    if (!constant && (!std::isfinite(settings.frequency) || settings.frequency <= 0.0)) {
        e.problem = "the frequency setting is not a positive number, so the board's sine table is undefined";
        return e;
    }
    if (!std::isfinite(settings.amplitude) || !std::isfinite(settings.signalToNoiseRatio) ||
        !std::isfinite(settings.phase)) {
        e.problem = "the amplitude, phase or signal-to-noise setting is not a number";
        return e;
    }
    const SineTable table =
        constant ? SineTable{0, kConstantTableLength} : BoardSineTable(settings.frequency, sampleRate);
    if (table.length < 1) {
        e.problem = "the frequency setting is so high that the board's sine table is empty";
        return e;
    }
    e.valid = true;

    const double gain = ReadBackGain(format);
    const double nominal = std::min(1.0, settings.amplitude);
    e.inverted = nominal < 0.0;
    if (constant) {
        e.waveAmplitude = std::abs(nominal) * gain;
        e.offset = nominal * gain;
    } else {
        // The table holds the waveform at i f / r cycles: sampling shows f folded into 0 .. r/2.
        // Its length is r p / f rounded to a whole sample, so at every wrap the phase steps by up
        // to pi f / r; the mean frequency p r / length differs from f by at most f / (2 length),
        // about 2 ppm, while within one pass of the table the frequency is f exactly.
        const double folded = std::fmod(settings.frequency, sampleRate);
        e.frequency = folded > sampleRate / 2.0 ? sampleRate - folded : folded;
        e.tableFrequency = static_cast<double>(table.periods) * sampleRate / static_cast<double>(table.length);

        // Values above 1.0 act as 1.0; a negative one inverts the waveform. At 0 Hz and at r/2
        // every sine value is sin(i pi) = 0: nothing of the sine is left.
        const bool degenerate = e.frequency < sampleRate * 1e-12 || e.frequency > sampleRate * (0.5 - 1e-12);
        e.waveAmplitude = degenerate && settings.waveform == "sine" ? 0.0 : std::abs(nominal) * gain;
        e.amplitude = degenerate ? 0.0 : e.waveAmplitude * shape->fundamental;
        // Every waveform starts at its rising zero crossing, as sin does; inverted, half a cycle on.
        e.phase = std::remainder(2.0 * kPi * PhaseCycles(settings.phase) + (e.inverted ? kPi : 0.0), 2.0 * kPi);
    }

    e.noiseFactor = std::pow(10.0, settings.signalToNoiseRatio / 20.0);
    e.noiseMean = kNoiseMeanFactor * e.noiseFactor * gain;
    const double noiseSigma = NoiseSigmaFactor() * e.noiseFactor * gain;
    e.noiseSpan = kNoiseSpanFactor * e.noiseFactor * gain;

    // Rounding of the format: integer codes add step^2 / 12 (the pins round negative values
    // towards zero, which adds a further harmonic residual below 0.05 step^2, left out); single
    // precision rounds relative to the value, about 2^-46 * 0.54 / 12 of its mean square.
    const double step = CodeStep(format);
    double quantisationVar = step * step / 12.0;
    if (format == SampleFormat::Float32) {
        const double level = e.waveAmplitude * e.waveAmplitude * e.waveformPower;
        const double meanSquare = level + e.noiseMean * e.noiseMean + noiseSigma * noiseSigma;
        quantisationVar = meanSquare * std::ldexp(1.0, -46) * 0.54 / 12.0;
    }
    e.quantisationRms = std::sqrt(quantisationVar);
    e.noiseRms = noiseSigma;

    // The expected ratio: sine power A^2 / 2 over the power of what is left after removing the
    // sine and the mean, the noise variance plus the rounding variance. With the defaults
    // (amplitude 0.5, setting -70 dB) this is 20 log10(0.5 / sqrt(2) / (10.2656 * 10^-3.5)) =
    // 40.74 dB: the stored "SignalToNoiseRatio" is the noise factor in dB, not the ratio.
    const double residualVar = noiseSigma * noiseSigma + quantisationVar;
    // For other waveforms the power of the whole waveform; a constant has none that varies.
    const double signalPower = constant ? 0.0 : e.waveAmplitude * e.waveAmplitude * e.waveformPower;
    if (signalPower == 0.0)
        e.snrDb = -std::numeric_limits<double>::infinity();
    else if (residualVar == 0.0)
        e.snrDb = std::numeric_limits<double>::infinity();
    else
        e.snrDb = 10.0 * std::log10(signalPower / residualVar);
    return e;
}

} // namespace kst::analysis
