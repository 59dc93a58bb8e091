// Peak, RMS and rising crossings of the delivered values, per channel and frame.
#include "level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kst::cli {

namespace {

// Value i of a media sample as a code (the scale factors turn it into volts or full scale).
double Code(const kst::recording::SampleSpan& s, std::size_t i) {
    using kst::recording::SampleFormat;
    switch (s.format) {
    case SampleFormat::Int16:
        return static_cast<const std::int16_t*>(s.data)[i];
    case SampleFormat::Int32:
        return static_cast<const std::int32_t*>(s.data)[i];
    case SampleFormat::Float32:
        return static_cast<const float*>(s.data)[i];
    case SampleFormat::Float64:
        return static_cast<const double*>(s.data)[i];
    }
    return 0.0;
}

double Dbfs(double fraction) {
    return fraction > 0.0 ? 20.0 * std::log10(fraction) : -std::numeric_limits<double>::infinity();
}

} // namespace

LevelMeter::LevelMeter(std::vector<MeterChannel> channels, double sampleRate) : m_sampleRate(sampleRate) {
    for (const MeterChannel& c : channels) {
        auto channel = std::make_unique<Channel>();
        channel->info = c;
        m_channels.push_back(std::move(channel));
    }
}

void LevelMeter::Add(std::size_t index, const kst::recording::MediaSampleInfo& info,
                     kst::recording::SampleSpan samples) {
    if (index >= m_channels.size() || info.preroll || samples.data == nullptr) return;
    Channel& c = *m_channels[index];
    std::lock_guard lock(c.lock);
    Accumulator& a = c.frame;
    a.overrange = a.overrange || info.overrange;
    // A rising crossing goes from below -h to at or above +h; its place is interpolated where
    // the values pass zero. h is a tenth of the last frame's peak, so noise around zero does
    // not count.
    const double h = c.hysteresis;
    for (std::size_t i = 0; i < samples.count; ++i) {
        const double v = Code(samples, i) * info.scaleNorm;
        const double magnitude = std::fabs(v);
        if (magnitude > a.peak) a.peak = magnitude;
        a.sumSquares += v * v;
        if (v < -h) {
            c.below = true;
        } else if (c.below && v >= h) {
            c.below = false;
            const double place = static_cast<double>(a.samples) - (v > c.last ? v / (v - c.last) : 0.0);
            if (a.crossings == 0) a.firstCrossing = place;
            a.lastCrossing = place;
            ++a.crossings;
        }
        c.last = v;
        ++a.samples;
    }
}

std::vector<MeterReading> LevelMeter::TakeFrame() {
    std::vector<MeterReading> readings;
    for (const auto& channel : m_channels) {
        Accumulator a;
        {
            std::lock_guard lock(channel->lock);
            a = channel->frame;
            channel->frame = Accumulator{};
            if (a.samples > 0) channel->hysteresis = a.peak / 10.0;
        }
        MeterReading r;
        r.number = channel->info.number;
        r.setFrequency = channel->info.setFrequency;
        r.samples = a.samples;
        r.overrange = a.overrange;
        if (a.samples > 0) {
            const double rms = std::sqrt(a.sumSquares / static_cast<double>(a.samples));
            r.peakVolts = a.peak * channel->info.inputRange;
            r.rmsVolts = rms * channel->info.inputRange;
            r.peakDbfs = Dbfs(a.peak);
            r.rmsDbfs = Dbfs(rms);
        } else {
            r.peakDbfs = r.rmsDbfs = -std::numeric_limits<double>::infinity();
        }
        if (a.crossings >= 2 && a.lastCrossing > a.firstCrossing && m_sampleRate > 0.0)
            r.measuredFrequency =
                static_cast<double>(a.crossings - 1) * m_sampleRate / (a.lastCrossing - a.firstCrossing);
        readings.push_back(r);
    }
    return readings;
}

std::vector<std::string> MeterLines(const std::vector<MeterReading>& readings) {
    std::vector<std::string> lines;
    lines.emplace_back("  ch      peak V       RMS V   peak dBFS    RMS dBFS      set Hz  measured Hz  level");
    constexpr int kBar = 20; // cells for -60 to 0 dBFS
    for (const MeterReading& r : readings) {
        char line[256];
        if (r.samples == 0) {
            std::snprintf(line, sizeof line, "  %2d  (no data in this frame)", r.number);
            lines.emplace_back(line);
            continue;
        }
        char measured[32] = "-";
        if (r.measuredFrequency) std::snprintf(measured, sizeof measured, "%.2f", *r.measuredFrequency);
        const auto db = [](double d) { return std::isfinite(d) ? d : -999.9; };
        const int cells = std::clamp(static_cast<int>(std::lround((db(r.peakDbfs) + 60.0) / 60.0 * kBar)), 0, kBar);
        std::string bar = "[" + std::string(static_cast<std::size_t>(cells), '#') +
                          std::string(static_cast<std::size_t>(kBar - cells), '.') + "]";
        std::snprintf(line, sizeof line, "  %2d  %10.4f  %10.4f  %10.1f  %10.1f  %10.2f  %11s  %s%s", r.number,
                      r.peakVolts, r.rmsVolts, db(r.peakDbfs), db(r.rmsDbfs), r.setFrequency, measured, bar.c_str(),
                      r.overrange ? "  OVER" : "");
        lines.emplace_back(line);
    }
    return lines;
}

} // namespace kst::cli
