// Sine and noise measurement: Hann-windowed FFT peak with the window's exact three-bin
// interpolation as the start, then an IEEE 1057 style four-parameter least-squares fit.
#include "measurement.h"

#include "recording_data.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>

namespace kst::analysis {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

void CheckInput(std::span<const double> volts, double sampleRate, double fullScaleVoltage, const std::string& where,
                std::size_t minimum) {
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0)
        throw AnalysisError(where, "the sample rate (" + std::to_string(sampleRate) + ") is not a positive number");
    if (!std::isfinite(fullScaleVoltage) || fullScaleVoltage <= 0.0)
        throw AnalysisError(where, "the full-scale voltage (" + std::to_string(fullScaleVoltage) +
                                       ") is not a positive number");
    if (volts.empty()) throw AnalysisError(where, "the channel holds no samples");
    if (volts.size() < minimum)
        throw AnalysisError(where, "the channel holds only " + std::to_string(volts.size()) + " sample" +
                                       (volts.size() == 1 ? "" : "s") + "; at least " + std::to_string(minimum) +
                                       " are needed to measure a sine");
    for (std::size_t i = 0; i < volts.size(); ++i) {
        if (!std::isfinite(volts[i]))
            throw AnalysisError(where, "sample " + std::to_string(i) + " is " +
                                           (std::isnan(volts[i]) ? "NaN" : "infinite") +
                                           "; only finite values can be measured");
    }
}

// FFTW's planner is not thread-safe; execution of distinct plans is.
std::mutex& PlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

// Magnitudes of the r2c transform of `values` times a periodic Hann window, bins 0..N/2;
// `windowSum` receives the sum of the window (its coherent gain times N).
std::vector<double> HannMagnitudes(std::span<const double> values, double& windowSum) {
    const std::size_t n = values.size();
    const std::size_t bins = n / 2 + 1;
    std::unique_ptr<double, FftwFree> in(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
    std::unique_ptr<fftw_complex, FftwFree> out(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins)));
    if (!in || !out) throw std::bad_alloc();
    fftw_plan plan;
    {
        std::scoped_lock lock(PlannerMutex());
        plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.get(), out.get(), FFTW_ESTIMATE);
    }
    if (plan == nullptr) throw std::bad_alloc();
    windowSum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
        windowSum += w;
        in.get()[i] = values[i] * w;
    }
    fftw_execute(plan);
    {
        std::scoped_lock lock(PlannerMutex());
        fftw_destroy_plan(plan);
    }
    std::vector<double> magnitudes(bins);
    for (std::size_t k = 0; k < bins; ++k)
        magnitudes[k] = std::hypot(out.get()[k][0], out.get()[k][1]);
    return magnitudes;
}

// Solves the symmetric system m x = v in place by Gaussian elimination with partial pivoting;
// false when it is singular.
template <std::size_t N>
bool Solve(std::array<std::array<double, N>, N> m, std::array<double, N> v, std::array<double, N>& x) {
    for (std::size_t c = 0; c < N; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < N; ++r)
            if (std::abs(m[r][c]) > std::abs(m[pivot][c])) pivot = r;
        if (!(std::abs(m[pivot][c]) > 1e-300)) return false;
        std::swap(m[c], m[pivot]);
        std::swap(v[c], v[pivot]);
        for (std::size_t r = c + 1; r < N; ++r) {
            const double f = m[r][c] / m[c][c];
            for (std::size_t k = c; k < N; ++k)
                m[r][k] -= f * m[c][k];
            v[r] -= f * v[c];
        }
    }
    for (std::size_t c = N; c-- > 0;) {
        double s = v[c];
        for (std::size_t k = c + 1; k < N; ++k)
            s -= m[c][k] * x[k];
        x[c] = s / m[c][c];
        if (!std::isfinite(x[c])) return false;
    }
    return true;
}

// cos and sin of omega * (i - centre) for i = 0, 1, ...: a rotation, put back on the exact value
// every 256 steps so that rounding cannot build up.
class Oscillator {
public:
    Oscillator(double omega, double centre) : m_omega(omega), m_centre(centre), m_step(std::polar(1.0, omega)) {}
    std::complex<double> Next() {
        if (m_index % 256 == 0) m_z = std::polar(1.0, m_omega * (static_cast<double>(m_index) - m_centre));
        const std::complex<double> z = m_z;
        m_z *= m_step;
        ++m_index;
        return z;
    }

private:
    double m_omega;
    double m_centre;
    std::complex<double> m_step;
    std::complex<double> m_z;
    std::size_t m_index = 0;
};

struct SineFit {
    double omega = 0.0; // radians per sample
    double a = 0.0;     // cos coefficient
    double b = 0.0;     // sin coefficient
    double d = 0.0;     // offset
};

// Least squares of y = a cos + b sin + d at a fixed frequency.
bool FitThree(std::span<const double> y, double centre, SineFit& fit) {
    std::array<std::array<double, 3>, 3> m{};
    std::array<double, 3> v{};
    Oscillator osc(fit.omega, centre);
    for (const double value : y) {
        const std::complex<double> z = osc.Next();
        const std::array<double, 3> g{z.real(), z.imag(), 1.0};
        for (std::size_t r = 0; r < 3; ++r) {
            for (std::size_t c = r; c < 3; ++c)
                m[r][c] += g[r] * g[c];
            v[r] += g[r] * value;
        }
    }
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < r; ++c)
            m[r][c] = m[c][r];
    std::array<double, 3> x{};
    if (!Solve(m, v, x)) return false;
    fit.a = x[0];
    fit.b = x[1];
    fit.d = x[2];
    return true;
}

// One Gauss-Newton step of the four-parameter fit; the frequency column is scaled by 1 / N
// to keep the system well conditioned. Returns the frequency change in radians per sample.
bool StepFour(std::span<const double> y, double centre, SineFit& fit, double& deltaOmega) {
    const double scale = 1.0 / static_cast<double>(y.size());
    std::array<std::array<double, 4>, 4> m{};
    std::array<double, 4> v{};
    Oscillator osc(fit.omega, centre);
    for (std::size_t i = 0; i < y.size(); ++i) {
        const std::complex<double> z = osc.Next();
        const double u = (static_cast<double>(i) - centre) * scale;
        const std::array<double, 4> g{z.real(), z.imag(), 1.0, u * (fit.b * z.real() - fit.a * z.imag())};
        for (std::size_t r = 0; r < 4; ++r) {
            for (std::size_t c = r; c < 4; ++c)
                m[r][c] += g[r] * g[c];
            v[r] += g[r] * y[i];
        }
    }
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < r; ++c)
            m[r][c] = m[c][r];
    std::array<double, 4> x{};
    if (!Solve(m, v, x)) return false;
    fit.a = x[0];
    fit.b = x[1];
    fit.d = x[2];
    deltaOmega = x[3] * scale;
    return true;
}

double SnrDb(double amplitude, double noiseRms) {
    if (amplitude == 0.0) return -std::numeric_limits<double>::infinity();
    if (noiseRms == 0.0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(amplitude * amplitude / 2.0 / (noiseRms * noiseRms));
}

} // namespace

ChannelMeasurement Measure(std::span<const double> volts, double sampleRate, double fullScaleVoltage,
                           const std::string& where, const MeasureOptions& options) {
    CheckInput(volts, sampleRate, fullScaleVoltage, where, kMinMeasureSamples);
    // FFTW takes the length as an int.
    const std::size_t cap = std::min<std::size_t>(std::max(options.maxSamples, kMinMeasureSamples), 1u << 30);
    const std::size_t n = std::min(volts.size(), cap);
    std::vector<double> y(n);
    double sum = 0.0;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (std::size_t i = 0; i < n; ++i) {
        y[i] = volts[i] / fullScaleVoltage;
        sum += y[i];
        lo = std::min(lo, y[i]);
        hi = std::max(hi, y[i]);
    }
    const double mean = sum / static_cast<double>(n);

    ChannelMeasurement result;
    result.samples = n;
    result.sampleRate = sampleRate;
    result.binWidth = sampleRate / static_cast<double>(n);
    result.peakToPeak = hi - lo;

    // Coarse frequency: the largest bin above DC of the mean-free, Hann-windowed spectrum. For
    // a tone at k + delta bins the periodic Hann window's bins satisfy exactly
    //   delta = 2 (X[k+1] - X[k-1]) / (X[k-1] + 2 X[k] + X[k+1]).
    std::vector<double> centred(y);
    for (double& value : centred)
        value -= mean;
    double windowSum = 0.0;
    const std::vector<double> mag = HannMagnitudes(centred, windowSum);
    const std::size_t last = mag.size() - 1;
    std::size_t peak = 1;
    for (std::size_t k = 2; k <= last; ++k)
        if (mag[k] > mag[peak]) peak = k;
    // Bins past N/2 mirror those below it.
    auto magAt = [&](std::size_t k) { return k <= last ? mag[k] : mag[n - k]; };
    const double below = mag[peak - 1];
    const double above = magAt(peak + 1);
    const double denominator = below + 2.0 * mag[peak] + above;
    const double delta = denominator > 0.0 ? std::clamp(2.0 * (above - below) / denominator, -1.0, 1.0) : 0.0;
    const double startOmega = kTwoPi * (static_cast<double>(peak) + delta) / static_cast<double>(n);
    result.fftFrequency = startOmega * sampleRate / kTwoPi;

    // Refinement: Gauss-Newton on the four-parameter model; a step of more than a bin or one
    // leaving 0 .. pi means the fit has nothing to hold on to (noise only), and it stops.
    const double centre = (static_cast<double>(n) - 1.0) / 2.0;
    const double bin = kTwoPi / static_cast<double>(n);
    SineFit fit;
    fit.omega = startOmega;
    if (FitThree(y, centre, fit)) {
        for (int iteration = 0; iteration < 12; ++iteration) {
            SineFit next = fit;
            double deltaOmega = 0.0;
            if (!StepFour(y, centre, next, deltaOmega) || std::abs(deltaOmega) > bin) break;
            next.omega += deltaOmega;
            if (!(next.omega > 0.0 && next.omega < std::numbers::pi)) break;
            fit = next;
            if (!FitThree(y, centre, fit)) break;
            if (std::abs(deltaOmega) < 1e-13 * fit.omega) break;
        }
    } else {
        fit.a = fit.b = 0.0;
        fit.d = mean;
    }

    // Residual: everything that is not the sine, with the offset, as the board's noise is.
    double squares = 0.0;
    double noiseLo = std::numeric_limits<double>::infinity();
    double noiseHi = -noiseLo;
    Oscillator osc(fit.omega, centre);
    for (std::size_t i = 0; i < n; ++i) {
        const std::complex<double> z = osc.Next();
        const double noise = y[i] - fit.a * z.real() - fit.b * z.imag();
        const double r = noise - fit.d;
        squares += r * r;
        noiseLo = std::min(noiseLo, noise);
        noiseHi = std::max(noiseHi, noise);
    }
    result.frequency = fit.omega * sampleRate / kTwoPi;
    result.amplitude = std::hypot(fit.a, fit.b);
    result.amplitudeVolts = result.amplitude * fullScaleVoltage;
    // a cos + b sin = A sin(theta + atan2(a, b)); theta at the first sample is -omega * centre.
    result.phase = std::remainder(std::atan2(fit.a, fit.b) - fit.omega * centre, kTwoPi);
    result.mean = fit.d;
    result.noiseRms = std::sqrt(squares / static_cast<double>(n > 4 ? n - 4 : 1));
    result.noiseMin = noiseLo;
    result.noiseMax = noiseHi;
    result.snrDb = SnrDb(result.amplitude, result.noiseRms);
    return result;
}

WaveformFit FitWaveform(std::span<const double> volts, double fullScaleVoltage, std::span<const double> shape) {
    WaveformFit fit;
    const std::size_t n = std::min(volts.size(), shape.size());
    fit.samples = n;
    if (n == 0 || !(fullScaleVoltage > 0.0)) return fit;
    // Normal equations of y = a s + b, centred on the shape's mean for conditioning.
    double sMean = 0.0, yMean = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sMean += shape[i];
        yMean += volts[i] / fullScaleVoltage;
    }
    sMean /= static_cast<double>(n);
    yMean /= static_cast<double>(n);
    double ss = 0.0, sy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double ds = shape[i] - sMean;
        ss += ds * ds;
        sy += ds * (volts[i] / fullScaleVoltage - yMean);
    }
    fit.amplitude = ss > 0.0 ? sy / ss : 0.0;
    fit.offset = yMean - fit.amplitude * sMean;
    double squares = 0.0;
    fit.noiseMin = std::numeric_limits<double>::infinity();
    fit.noiseMax = -fit.noiseMin;
    for (std::size_t i = 0; i < n; ++i) {
        const double noise = volts[i] / fullScaleVoltage - fit.amplitude * shape[i];
        const double r = noise - fit.offset;
        squares += r * r;
        fit.noiseMin = std::min(fit.noiseMin, noise);
        fit.noiseMax = std::max(fit.noiseMax, noise);
    }
    const std::size_t parameters = ss > 0.0 ? 2 : 1;
    fit.noiseRms = std::sqrt(squares / static_cast<double>(n > parameters ? n - parameters : 1));
    return fit;
}

Spectrum AmplitudeSpectrum(std::span<const double> volts, double sampleRate, double fullScaleVoltage,
                           const std::string& where, std::size_t maxSamples) {
    CheckInput(volts, sampleRate, fullScaleVoltage, where, 2);
    const std::size_t n = std::min(volts.size(), std::clamp<std::size_t>(maxSamples, 2, 1u << 30));
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i)
        y[i] = volts[i] / fullScaleVoltage;
    double windowSum = 0.0;
    const std::vector<double> mag = HannMagnitudes(y, windowSum);
    Spectrum spectrum;
    spectrum.binWidth = sampleRate / static_cast<double>(n);
    spectrum.levelDb.resize(mag.size());
    // A sine of amplitude A gives A * windowSum / 2 at its bin (DC gives A * windowSum).
    constexpr double kFloor = 1e-15; // -300 dB: keeps log10 of an empty bin finite
    for (std::size_t k = 0; k < mag.size(); ++k) {
        const double amplitude = mag[k] * (k == 0 ? 1.0 : 2.0) / windowSum;
        spectrum.levelDb[k] = 20.0 * std::log10(std::max(amplitude, kFloor));
    }
    return spectrum;
}

} // namespace kst::analysis
