// Drawing of the channel panels: axes with nice ticks and unit prefixes, the waveform, the
// peak-held spectrum, and the text of the measurement and the settings.
#include "plot.h"

#include "measurement.h"
#include "signal_model.h"
#include "verification.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <optional>
#include <set>

namespace kst::analysis {
namespace {

// Draws a recording as one PNG or SVG page: PlotRecording lays out a grid, and DrawPanel fills one
// cell per channel with measured values, a waveform and a spectrum. The measurement comes first in
// a panel, because the fitted frequency decides how much of the waveform is shown; if it fails,
// its reason is printed in place of the values. All drawing goes through one cairo context wrapped
// by Painter, whose colour, font, line width and dash stay as last set, so each routine sets what
// it needs before drawing. Axes turns data values into page coordinates, while Scale and Ticks
// decide how they are labelled.
struct Rgb {
    double r, g, b;
};
constexpr Rgb kInk{0.10, 0.10, 0.12};
constexpr Rgb kMuted{0.40, 0.40, 0.45};
constexpr Rgb kGrid{0.88, 0.88, 0.90};
constexpr Rgb kFrame{0.70, 0.70, 0.74};
constexpr Rgb kWave{0.10, 0.33, 0.70};
constexpr Rgb kSpectrum{0.78, 0.30, 0.08};
constexpr Rgb kMeasured{0.05, 0.25, 0.45};
constexpr Rgb kError{0.75, 0.05, 0.05};
constexpr const char* kFont = "DejaVu Sans";

// The pattern goes to snprintf as it stands, so it must hold exactly one conversion for a double.
// Text past 63 characters is cut.
std::string Format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// %g drops trailing zeros and turns to an exponent when the digits do not reach the units: 48000
// with 4 digits gives 4.8e+04, with 10 digits 48000.
std::string Significant(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

// A unit with the SI prefix that suits values up to `magnitude`.
struct Scale {
    // A value is divided by this before it is printed in front of unit.
    double factor = 1.0;
    std::string unit;
};
Scale ScaleFor(double magnitude, const std::string& unit) {
    struct Prefix {
        double factor;
        const char* name;
    };
    // Must stay sorted from large to small, because the first prefix that fits is taken.
    static constexpr Prefix kPrefixes[] = {{1e9, "G"},  {1e6, "M"},       {1e3, "k"}, {1.0, ""},
                                           {1e-3, "m"}, {1e-6, "\u00b5"}, {1e-9, "n"}};
    // The 0.999 lets a magnitude just short of a prefix still take it: 999.5 Hz is shown in kHz,
    // 998 Hz stays in Hz.
    for (const auto& p : kPrefixes)
        if (magnitude >= p.factor * 0.999) return {p.factor, p.name + unit};
    // Anything smaller than the last prefix, zero included, is still expressed in nano units.
    return {1e-9, "n" + unit};
}

// Values in volts, seconds or hertz as text with their prefix ("4.9998 V", "2.5 kHz").
std::string WithUnit(double value, const std::string& unit, int digits) {
    // Zero has no magnitude to choose a prefix by, so it is treated as 1 and reads "0 V" instead
    // of "0 nV".
    const Scale s = ScaleFor(std::abs(value) > 0 ? std::abs(value) : 1.0, unit);
    return Significant(value / s.factor, digits) + " " + s.unit;
}

// Ticks at 1, 2 or 5 times a power of ten, about `count` of them across lo .. hi.
struct Ticks {
    // Stays at 1 with no values when NiceTicks is given a range it cannot divide.
    double step = 1.0;
    std::vector<double> values;
};
Ticks NiceTicks(double lo, double hi, int count) {
    Ticks t;
    // The lower limit of 1 on count keeps the division defined.
    const double raw = (hi - lo) / std::max(count, 1);
    // Written as a negation so that NaN is caught along with empty and reversed ranges; log10
    // below needs a positive, finite number.
    if (!(raw > 0) || !std::isfinite(raw)) return t;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / power;
    // For 0 .. 10 with count 4, raw is 2.5, power 1 and fraction 2.5, so the step is 2 and the
    // ticks are 0, 2, 4, 6, 8 and 10. The number of ticks therefore only comes near count.
    t.step = (fraction < 1.5 ? 1.0 : fraction < 3.5 ? 2.0 : fraction < 7.5 ? 5.0 : 10.0) * power;
    // The slack of a billionth of a step at both ends keeps a tick that rounding has pushed just
    // outside the range. Values that close to zero become exactly 0, so that no label reads as a
    // negative zero.
    for (double v = std::ceil(lo / t.step - 1e-9) * t.step; v <= hi + t.step * 1e-9; v += t.step)
        t.values.push_back(std::abs(v) < t.step * 1e-9 ? 0.0 : v);
    return t;
}

std::string TickLabel(double value, double step, const Scale& scale) {
    const double scaledStep = step / scale.factor;
    // Just enough decimals to tell neighbouring ticks apart: a scaled step of 0.5 has a log10 of
    // -0.30, floored to -1, hence one decimal; a step of 20 gives none. The 1e-9 stops a step such
    // as 0.001, stored slightly low, from gaining a needless digit. The step must be positive.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(scaledStep) + 1e-9)));
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value / scale.factor);
    return text;
}

// Borrows the context without owning it, so the context must outlive the painter's last use.
class Painter {
public:
    explicit Painter(cairo_t* cr) : m_cr(cr) {}
    cairo_t* Cr() const { return m_cr; }

    void Colour(const Rgb& c) { cairo_set_source_rgb(m_cr, c.r, c.g, c.b); }
    void Font(double size, bool bold = false) {
        cairo_select_font_face(m_cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(m_cr, size);
    }
    double TextWidth(const std::string& text) {
        cairo_text_extents_t e;
        cairo_text_extents(m_cr, text.c_str(), &e);
        // The advance, not the inked width, so spaces at the ends count too.
        return e.x_advance;
    }
    // Text with its baseline at y; align 0 left, 0.5 centre, 1 right of x.
    void Text(const std::string& text, double x, double y, double align = 0.0) {
        // A text 40 wide starts 20 left of x with align 0.5 and 40 left of it with align 1. The
        // font in force sets the width, so it has to be chosen before this call.
        cairo_move_to(m_cr, x - align * TextWidth(text), y);
        cairo_show_text(m_cr, text.c_str());
    }
    // Text rotated a quarter turn, reading upwards, centred on (x, y).
    void VerticalText(const std::string& text, double x, double y) {
        cairo_save(m_cr);
        // Moving the origin first makes the rotation turn about (x, y). Cairo's y axis points
        // down, so the negative angle is what makes the text read upwards.
        cairo_translate(m_cr, x, y);
        cairo_rotate(m_cr, -std::numbers::pi / 2);
        Text(text, 0, 0, 0.5);
        cairo_restore(m_cr);
    }
    // Stroking clears the current path, so this must not be called while another path is being
    // built. The line width stays set afterwards.
    void Line(double x0, double y0, double x1, double y1, double width) {
        cairo_set_line_width(m_cr, width);
        cairo_move_to(m_cr, x0, y0);
        cairo_line_to(m_cr, x1, y1);
        cairo_stroke(m_cr);
    }
    // Cuts text to fit `width` with an ellipsis.
    std::string Fit(std::string text, double width) {
        // Measured in the current font, so callers select the font they will draw with before
        // asking for a fit.
        if (TextWidth(text) <= width) return text;
        while (!text.empty() && TextWidth(text + "\u2026") > width) {
            text.pop_back();
            while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
                text.pop_back();
        }
        return text + "\u2026";
    }

private:
    cairo_t* m_cr;
};

struct Rect {
    double x, y, w, h;
};

// A plot frame with grid, ticks and labels; maps data to the frame.
struct Axes {
    Rect frame;
    double x0, x1, y0, y1;
    // Divides by the range, so x1 must differ from x0, and likewise y1 from y0 below.
    double X(double v) const { return frame.x + (v - x0) / (x1 - x0) * frame.w; }
    // Flipped, because page coordinates grow downwards: with the frame at y 100, 200 high, and
    // data from -1 to 1, the value 0.5 lands at 300 - 0.75 * 200 = 150.
    double Y(double v) const { return frame.y + frame.h - (v - y0) / (y1 - y0) * frame.h; }
};

void DrawAxes(Painter& p, const Axes& a, const Scale& xs, const Scale& ys, const std::string& xLabel,
              const std::string& yLabel, double font) {
    cairo_t* cr = p.Cr();
    // About one tick per 80 units across and per 28 units up, but at least two asked for: a frame
    // 400 wide asks for 5.
    const Ticks xt = NiceTicks(a.x0, a.x1, std::max(2, static_cast<int>(a.frame.w / 80)));
    const Ticks yt = NiceTicks(a.y0, a.y1, std::max(2, static_cast<int>(a.frame.h / 28)));
    // The grid goes first so that the frame and the tick marks cover its ends.
    p.Colour(kGrid);
    for (double v : xt.values)
        p.Line(a.X(v), a.frame.y, a.X(v), a.frame.y + a.frame.h, 1.0);
    for (double v : yt.values)
        p.Line(a.frame.x, a.Y(v), a.frame.x + a.frame.w, a.Y(v), 1.0);
    p.Colour(kFrame);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, a.frame.x, a.frame.y, a.frame.w, a.frame.h);
    cairo_stroke(cr);
    p.Colour(kInk);
    p.Font(font);
    for (double v : xt.values) {
        p.Line(a.X(v), a.frame.y + a.frame.h, a.X(v), a.frame.y + a.frame.h + 3, 1.0);
        p.Text(TickLabel(v, xt.step, xs), a.X(v), a.frame.y + a.frame.h + 3 + font, 0.5);
    }
    for (double v : yt.values) {
        p.Line(a.frame.x - 3, a.Y(v), a.frame.x, a.Y(v), 1.0);
        p.Text(TickLabel(v, yt.step, ys), a.frame.x - 5, a.Y(v) + font * 0.35, 1.0);
    }
    p.Colour(kMuted);
    // One line below the tick labels, whose baseline is at 3 + font under the frame.
    p.Text(xLabel, a.frame.x + a.frame.w, a.frame.y + a.frame.h + 6 + 2 * font, 1.0);
    // The width of a sample label stands for the tick labels, so the title keeps its distance
    // whatever numbers are drawn.
    p.VerticalText(yLabel, a.frame.x - 5 - p.TextWidth("-00.00") - font * 0.8, a.frame.y + a.frame.h / 2);
}

void DrawWaveform(Painter& p, const Rect& r, std::span<const double> volts, double rate, double font) {
    // The span must not be empty, since the iterator is dereferenced at once; DrawPanel returns
    // before this for fewer than two samples.
    double lo = *std::min_element(volts.begin(), volts.end());
    double hi = *std::max_element(volts.begin(), volts.end());
    // A flat trace would give a range of zero and a division by zero in Axes::Y. A constant 2 V is
    // widened by 0.2 to 1.8 .. 2.2 V, and the 8 percent margin below makes that 1.768 .. 2.232 V.
    if (hi - lo < 1e-12 * std::max(1.0, std::abs(hi))) {
        const double pad = std::max(std::abs(hi) * 0.1, 1e-6);
        lo -= pad;
        hi += pad;
    }
    const double pad = (hi - lo) * 0.08;
    Axes a{r, 0.0, static_cast<double>(volts.size() - 1) / rate, lo - pad, hi + pad};
    // A single sample spans no time, so the axis is given one sample period.
    if (a.x1 <= a.x0) a.x1 = a.x0 + 1.0 / rate;
    const Scale xs = ScaleFor(a.x1, "s");
    // The larger end picks the prefix, so that all labels on the axis share one unit.
    const Scale ys = ScaleFor(std::max(std::abs(a.y0), std::abs(a.y1)), "V");
    DrawAxes(p, a, xs, ys, "time (" + xs.unit + ")", "voltage (" + ys.unit + ")", font);

    cairo_t* cr = p.Cr();
    // Clipping starts only after DrawAxes, whose labels lie outside the frame; the matching
    // restore lifts it again.
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
    if (a.y0 < 0 && a.y1 > 0) {
        p.Colour(kFrame);
        const double dash[] = {4.0, 3.0};
        cairo_set_dash(cr, dash, 2, 0);
        p.Line(r.x, a.Y(0), r.x + r.w, a.Y(0), 1.0);
        // Without this reset the waveform itself would be dashed.
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    p.Colour(kWave);
    cairo_set_line_width(cr, 1.4);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // The trace is one path stroked once, which lets cairo round the joins between samples;
    // separate calls to Line would have no joins.
    for (std::size_t i = 0; i < volts.size(); ++i) {
        const double x = a.X(static_cast<double>(i) / rate);
        if (i == 0)
            cairo_move_to(cr, x, a.Y(volts[i]));
        else
            cairo_line_to(cr, x, a.Y(volts[i]));
    }
    cairo_stroke(cr);
    // Few samples across the frame: mark each, so the sampling is visible.
    if (static_cast<double>(volts.size()) < r.w / 6) {
        // In a frame 600 wide this applies below 100 samples, where neighbours are more than 6
        // units apart.
        for (std::size_t i = 0; i < volts.size(); ++i) {
            cairo_arc(cr, a.X(static_cast<double>(i) / rate), a.Y(volts[i]), 2.0, 0, 2 * std::numbers::pi);
            // Filling each dot clears the path; otherwise the next arc would be linked to it by a
            // straight line.
            cairo_fill(cr);
        }
    }
    cairo_restore(cr);
}

void DrawSpectrum(Painter& p, const Rect& r, const Spectrum& s, double rate, std::optional<double> setFrequency,
                  double font) {
    const auto& level = s.levelDb;
    const double peak = *std::max_element(level.begin(), level.end());
    // A copy, because nth_element reorders its input and the bins are still needed in frequency
    // order.
    std::vector<double> sorted(level);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    // A peak of -6 dB gives -3, rounded up to a top of 0 dB. The 3 dB keep the peak off the upper
    // edge.
    const double top = 10.0 * std::ceil((peak + 3.0) / 10.0);
    // The median stands for the noise floor, as a few strong lines hardly move it. With a median
    // of -117 dB the bottom is -132 rounded down to -140. The limits keep the height between 40
    // and 200 dB, even for a silent channel whose bins sit at AmplitudeSpectrum's -300 dB floor.
    const double bottom = std::clamp(10.0 * std::floor((median - 15.0) / 10.0), top - 200.0, top - 40.0);
    Axes a{r, 0.0, rate / 2.0, bottom, top};
    const Scale xs = ScaleFor(a.x1, "Hz");
    const Scale ys{1.0, "dB"};
    DrawAxes(p, a, xs, ys, "frequency (" + xs.unit + ")", "level (dB FS)", font);

    cairo_t* cr = p.Cr();
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
    if (setFrequency) {
        p.Colour(kMuted);
        const double dash[] = {3.0, 3.0};
        cairo_set_dash(cr, dash, 2, 0);
        p.Line(a.X(*setFrequency), r.y, a.X(*setFrequency), r.y + r.h, 1.0);
        // A short piece of the same dashed line beside the words serves as the legend in the upper
        // right corner.
        p.Line(r.x + r.w - 8 - p.TextWidth("set frequency") - 22, r.y + 6 + font * 0.6,
               r.x + r.w - 14 - p.TextWidth("set frequency"), r.y + 6 + font * 0.6, 1.0);
        cairo_set_dash(cr, nullptr, 0, 0);
        p.Font(font);
        p.Text("set frequency", r.x + r.w - 8, r.y + 6 + font, 1.0);
    }
    // Peak hold per pixel column, so that a narrow line stays visible however many bins there are.
    const int columns = std::max(1, static_cast<int>(r.w));
    p.Colour(kSpectrum);
    cairo_set_line_width(cr, 1.2);
    bool started = false;
    std::size_t bin = 0;
    for (int c = 0; c < columns && bin < level.size(); ++c) {
        const double fEnd = (c + 1) * (rate / 2.0) / columns;
        // Covers the columns that contain no bin when bins are wider than columns: they take the
        // level of the next bin, which is not yet consumed. With 48 kHz over 600 columns a column
        // is 40 Hz wide, so bins of 0.73 Hz give it about 55 to take the maximum of.
        double value = level[bin];
        while (bin < level.size() && static_cast<double>(bin) * s.binWidth < fEnd)
            value = std::max(value, level[bin++]);
        const double x = r.x + c + 0.5;
        // Levels far below the axis are held 1 dB under the bottom, where the clip hides them.
        const double y = a.Y(std::max(value, bottom - 1.0));
        if (!started) {
            cairo_move_to(cr, x, y);
            started = true;
        } else {
            cairo_line_to(cr, x, y);
        }
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

std::string Settings(const SignalSettings& s) {
    std::string text = s.waveform;
    // A constant has no frequency to show; a zero phase and an absent seed are left out in the
    // same way.
    if (s.waveform != "constant") text += " " + Significant(s.frequency, 8) + " Hz";
    if (s.phase != 0.0) text += ", phase " + Significant(s.phase, 6) + " deg";
    text += ", amplitude " + Significant(s.amplitude, 6) + " FS, SNR setting " + Significant(s.signalToNoiseRatio, 6) +
            " dB";
    if (s.noiseSeed) text += ", seed " + std::to_string(*s.noiseSeed);
    return text;
}

void DrawPanel(Painter& p, const Rect& r, const RecordingData& recording, const ChannelData& ch,
               const PlotOptions& options, bool ownSettings) {
    cairo_t* cr = p.Cr();
    // A panel 500 wide gets a font of 11.4; from 572 upwards it stays at 13. Most offsets in the
    // panel are multiples of this size.
    const double font = std::clamp(r.w / 44.0, 10.0, 13.0);
    p.Colour(kFrame);
    cairo_set_line_width(cr, 1.0);
    // The half-unit offset centres the one-unit line on a pixel row or column, so it stays sharp
    // in a PNG.
    cairo_rectangle(cr, r.x + 4.5, r.y + 4.5, r.w - 9, r.h - 9);
    cairo_stroke(cr);

    const double left = r.x + 14;
    const double width = r.w - 28;
    double y = r.y + 10 + font * 1.4;
    p.Colour(kInk);
    p.Font(font * 1.2, true);
    p.Text(ch.name.empty() ? std::string("channel") : ch.name, left, y);
    p.Font(font);
    p.Colour(kMuted);
    p.Text(Significant(ch.fullScaleVoltage, 7) + " V full scale, " + std::string(SampleFormatName(ch.format)),
           left + width, y, 1.0);

    // Measured values, or why there are none.
    const std::string where = Where(recording, ch);
    std::optional<ChannelMeasurement> m;
    std::string error;
    const std::span<const double> data = MeasurementSpan(ch);
    // A channel that cannot be measured must not end the plot of the others, so the error is kept
    // and printed in this panel.
    try {
        m = MeasureChannel(ch, data, where);
    } catch (const AnalysisError& e) {
        error = e.Reason();
    }
    y += font * 1.5;
    p.Font(font, true);
    if (m) {
        p.Colour(kMeasured);
        // An infinite ratio, from a residual or an amplitude of zero, is printed as inf or -inf
        // without a unit.
        const std::string snr = std::isfinite(m->snrDb) ? Format("%.2f dB", m->snrDb) : Significant(m->snrDb, 3);
        // Enough decimals to show a hundredth of a bin.
        const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(m->binWidth / 100.0))), 0, 6);
        // For a bin of 0.5 Hz a hundredth is 0.005 Hz; its negated log10 of 2.3 rounds up to 3
        // decimals.
        char frequency[64];
        std::snprintf(frequency, sizeof frequency, "%.*f", decimals, m->frequency);
        p.Text(p.Fit(std::string("f ") + frequency + " Hz   A " + Significant(m->amplitude, 5) + " FS (" +
                         WithUnit(m->amplitudeVolts, "V", 5) + ")   SNR " + snr,
                     width),
               left, y);
        y += font * 1.35;
        p.Font(font * 0.9);
        // The measurement holds fractions of full scale, so each figure is multiplied by the
        // full-scale voltage to read in volts.
        p.Text(p.Fit("noise mean " + WithUnit(m->mean * ch.fullScaleVoltage, "V", 4) + ", rms " +
                         WithUnit(m->noiseRms * ch.fullScaleVoltage, "V", 4) + ", from " +
                         WithUnit(m->noiseMin * ch.fullScaleVoltage, "V", 4) + " to " +
                         WithUnit(m->noiseMax * ch.fullScaleVoltage, "V", 4),
                     width),
               left, y);
    } else {
        p.Colour(kError);
        p.Text(p.Fit(error, width), left, y);
    }
    // Only when channels differ; otherwise PlotRecording puts the shared settings in the subtitle.
    if (ownSettings) {
        y += font * 1.35;
        p.Font(font * 0.9);
        p.Colour(kMuted);
        p.Text(p.Fit("set: " + Settings(ch.settings), width), left, y);
    }
    // Nothing sensible to draw without two finite samples; the error says what is wrong.
    if (data.size() < 2 || !(ch.sampleRate > 0.0) || !(ch.fullScaleVoltage > 0.0)) return;
    // AmplitudeSpectrum throws on a value that is not finite, and it is called outside the try
    // block above, so such a channel has to stop here with its text alone.
    for (const double v : data)
        if (!std::isfinite(v)) return;

    // Two plots one above the other, with room for the tick labels.
    const double plotLeft = left + font * 5.2;
    const double plotWidth = r.x + r.w - 16 - plotLeft;
    const double top = y + font * 1.0;
    const double gap = font * 3.6;
    // What remains under the text, less the labels below the lower plot and the gap between the
    // two, is halved. A single 1000 x 640 panel with font 13 gives each plot about 233.
    const double plotHeight = (r.y + r.h - 10 - font * 3.0 - top - gap) / 2.0;
    // Too small to be readable, so the panel keeps only its text.
    if (plotHeight < 20 || plotWidth < 40) return;

    // Zero marks a missing measurement, and the waveform then starts from the largest sample count
    // allowed.
    const double frequency = m ? m->frequency : 0.0;
    std::size_t count = options.maxWaveformSamples;
    // Three periods of 1 kHz at 48 kHz are 144 sample intervals; the extra sample closes the last
    // one, giving 145.
    if (frequency > 0.0) count = static_cast<std::size_t>(std::ceil(options.periods * ch.sampleRate / frequency)) + 1;
    count = std::clamp<std::size_t>(count, std::min<std::size_t>(16, data.size()), options.maxWaveformSamples);
    // first(count) requires count to lie within the span.
    count = std::min(count, data.size());
    DrawWaveform(p, {plotLeft, top, plotWidth, plotHeight}, data.first(count), ch.sampleRate, font * 0.85);

    const Spectrum spectrum =
        AmplitudeSpectrum(data, ch.sampleRate, ch.fullScaleVoltage, where, options.spectrumSamples);
    std::optional<double> set;
    const ExpectedSignal e = ExpectedBoardSignal(ch.settings, ch.sampleRate, ch.format);
    // Left empty when no valid signal is expected, and DrawSpectrum then draws neither marker nor
    // legend.
    if (e.valid) set = e.frequency;
    DrawSpectrum(p, {plotLeft, top + plotHeight + gap, plotWidth, plotHeight}, spectrum, ch.sampleRate, set,
                 font * 0.85);
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string FileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Title(const RecordingData& recording) {
    const auto& channels = recording.channels;
    // Sets drop duplicates and sort, so channels sharing a rate or a format name it once.
    std::set<std::string> formats;
    std::set<double> rates;
    for (const auto& c : channels) {
        formats.insert(std::string(SampleFormatName(c.format)));
        rates.insert(c.sampleRate);
    }
    std::string text;
    for (double rate : rates)
        text += (text.empty() ? "" : ", ") + Significant(rate, 10);
    text += " samples/s \u00b7 " + std::to_string(channels.size()) + (channels.size() == 1 ? " channel" : " channels") +
            " \u00b7 ";
    std::string formatText;
    for (const auto& f : formats)
        formatText += (formatText.empty() ? "" : ", ") + f;
    text += formatText;
    // Needs at least one channel, which PlotRecording checks before calling. The duration shown is
    // that of this first channel: 96000 samples at 48000 per second read "2 s".
    const auto& first = channels.front();
    if (first.sampleRate > 0)
        text += " \u00b7 " + Significant(static_cast<double>(TotalSamples(first)) / first.sampleRate, 4) + " s";
    return text;
}

bool SameSettings(const RecordingData& recording) {
    // Every channel is compared with the first by exact equality, so the smallest difference gives
    // each panel its own settings line.
    for (const auto& c : recording.channels) {
        const auto& a = c.settings;
        const auto& b = recording.channels.front().settings;
        if (a.frequency != b.frequency || a.amplitude != b.amplitude || a.signalToNoiseRatio != b.signalToNoiseRatio ||
            a.waveform != b.waveform || a.phase != b.phase)
            return false;
    }
    return true;
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

} // namespace

void PlotRecording(const RecordingData& recording, const std::string& path, const PlotOptions& options) {
    // The lower-case copy serves only to recognise the extension; the file is written under the
    // path as given.
    const std::string lower = Lower(path);
    const auto dot = lower.find_last_of('.');
    const std::string extension = dot == std::string::npos ? std::string() : lower.substr(dot);
    const bool svg = extension == ".svg";
    if (!svg && extension != ".png")
        throw AnalysisError(path,
                            "cannot tell the plot format from the extension '" + extension + "'; use .png or .svg");
    if (recording.channels.empty()) throw AnalysisError(path, "the recording holds no channels to plot");

    const std::size_t n = recording.channels.size();
    // Five channels give a rounded-up root of 3 columns, and (5 + 3 - 1) / 3 = 2 rows, leaving one
    // cell empty.
    const int columns = n == 1 ? 1 : n <= 4 ? 2 : static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const int rows = static_cast<int>((n + columns - 1) / columns);
    const double panelWidth = n == 1 ? 1000 : n <= 4 ? 680 : n <= 9 ? 600 : 500;
    const double panelHeight = n == 1 ? 640 : n <= 4 ? 540 : n <= 9 ? 480 : 440;
    const bool same = SameSettings(recording);
    const double titleHeight = 74;
    const double width = columns * panelWidth + 20;
    const double height = titleHeight + rows * panelHeight + 10;

    // The SVG surface writes to the path itself, while the PNG is painted in memory and saved at
    // the end. Cairo reports failure through the status of the returned surface, not through a
    // null pointer.
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        svg ? cairo_svg_surface_create(path.c_str(), width, height)
            : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw AnalysisError(path, std::string("cannot create the plot: ") +
                                      cairo_status_to_string(cairo_surface_status(surface.get())));
    std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(surface.get()));
    Painter p(context.get());
    // A new image surface is black, and an SVG has no background, so the page is painted white
    // first.
    cairo_set_source_rgb(context.get(), 1, 1, 1);
    cairo_paint(context.get());

    p.Colour(kInk);
    p.Font(20, true);
    const std::string name = recording.source.empty() ? std::string("recording") : FileName(recording.source);
    p.Text(p.Fit("Kairon Multiple Channel Synthesizer \u2014 " + name, width - 40), 20, 32);
    p.Font(14);
    p.Colour(kMuted);
    std::string subtitle = Title(recording);
    if (same) subtitle += " \u00b7 signal " + Settings(recording.channels.front().settings);
    p.Text(p.Fit(subtitle, width - 40), 20, 56);

    for (std::size_t i = 0; i < n; ++i) {
        // Cells fill row by row: with 3 columns, index 4 falls in column 1 of row 1. The division
        // is done on integers, before the cast, to get a whole row number.
        const Rect r{10 + static_cast<double>(i % columns) * panelWidth,
                     titleHeight + static_cast<double>(i / columns) * panelHeight, panelWidth, panelHeight};
        DrawPanel(p, r, recording, recording.channels[i], options, !same);
    }

    // Ends the context's hold on the surface before the output is completed; the painter must not
    // be used from here on.
    context.reset();
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    if (svg) {
        // Finishing writes out the rest of the SVG, so a write error shows in the status only
        // after this call. Leaving it to the deleter would lose that error.
        cairo_surface_finish(surface.get());
        status = cairo_surface_status(surface.get());
    } else {
        status = cairo_surface_write_to_png(surface.get(), path.c_str());
    }
    if (status != CAIRO_STATUS_SUCCESS)
        throw AnalysisError(path, std::string("cannot write the plot: ") + cairo_status_to_string(status));
}

void ReleasePlotResources() {
    // Cairo's cached fonts refer to fontconfig data, so they are dropped before fontconfig shuts
    // down. No cairo object may be in use anywhere in the process when this runs.
    cairo_debug_reset_static_data();
    FcFini();
}

} // namespace kst::analysis
