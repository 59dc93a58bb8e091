// Test recordings from the board's formulas.
#include "synthetic_recording.h"

#include <recording_writer.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kst::analysis::test {

namespace rec = kst::recording;
namespace {

// A generator of the runtime's kind: range 0..32767, reproducible from its seed.
class Rand {
public:
    explicit Rand(std::uint32_t seed) : m_state(seed) {}
    int operator()() {
        // The unsigned product wraps modulo 2^32, which is part of the formula. Seed 1 gives the
        // state 2745024, and its bits from 16 up make the first value 41.
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int>((m_state >> 16) & 0x7FFF);
    }

private:
    std::uint32_t m_state;
};

} // namespace

// The list is positional, so its order has to follow the fields of SignalSettings. The last entry
// is the stored noiseSeed, not the seed that drives the generated noise.
SignalSettings SettingsOf(const BoardRun& run) {
    return {run.frequency, run.amplitude, run.signalToNoiseRatio, run.waveform, run.phase, run.noiseSeed};
}

namespace {

// The board's table value i of a waveform from its definition: the cycle position
// x = frac(i f / r + phase / 360) with the waveform starting at its rising zero crossing.
double TableValue(const BoardRun& run, std::size_t i) {
    // fmod keeps the sign of the phase, so a negative one is raised by a whole cycle: -90 degrees
    // becomes -0.25 + 1 = 0.75.
    const double cycles = std::fmod(run.phase, 360.0) / 360.0 + (run.phase < 0.0 ? 1.0 : 0.0);
    // The sine uses the sample rate as it is, while the waveforms further down divide by the rate
    // rounded to a whole number. The two differ only at fractional rates.
    if (run.waveform == "sine")
        return std::sin(static_cast<double>(i) * 2.0 * std::numbers::pi * run.frequency / run.sampleRate +
                        cycles * 2.0 * std::numbers::pi);
    if (run.waveform == "constant") return 1.0;
    const double t = static_cast<double>(i) * run.frequency / std::round(run.sampleRate) + cycles;
    // Drops the whole cycles, leaving x from 0 up to but not including 1.
    const double x = t - std::floor(t);
    if (run.waveform == "square") return x < 0.5 ? 1.0 : -1.0;
    // Rises from 0 at x = 0 to 1 at 0.25, then falls through 0 at 0.5 to -1 at 0.75. From there
    // the extra 1 shifts the peak to the next cycle: x = 0.8 gives 1 - 4 * 0.45 = -0.8.
    if (run.waveform == "triangle") return 1.0 - 4.0 * std::abs(x - 0.25 - (x >= 0.75 ? 1.0 : 0.0));
    return x < 0.5 ? 2.0 * x : 2.0 * x - 2.0; // sawtooth
}

} // namespace

std::vector<std::vector<double>> BoardValues(const BoardRun& run, std::size_t count) {
    const double f = run.frequency;
    const double r = run.sampleRate;
    // The table holds a whole number of periods, as many as come closest to 262144 samples but at
    // least one. 2500 Hz at 12800 samples/s gives 51200 periods in exactly 262144 samples. At
    // other frequencies the length is rounded, so the phase steps slightly where the table
    // repeats. The frequency must be positive, as the length is divided by it.
    const long long periods = std::max(1LL, static_cast<long long>(f * 262144.0 / r + 0.5));
    const auto length = static_cast<std::size_t>(r * static_cast<double>(periods) / f + 0.5);
    std::vector<double> table(length);
    // Amplitudes above 1 are cut to 1. Negative ones pass through and invert the waveform.
    for (std::size_t i = 0; i < length; ++i)
        table[i] = TableValue(run, i) * std::min(1.0, run.amplitude);
    // The setting works as a noise level in dB: -70 gives a factor of about 3.16e-4, and -400
    // leaves practically no noise.
    const double noiseFactor = std::pow(10.0, run.signalToNoiseRatio / 20.0);

    // One generator serves all channels, drawing for each channel in turn within a sample.
    // Swapping the loops below or changing the channel count therefore changes the noise every
    // channel gets, except for a single channel.
    Rand rand(run.seed);
    std::vector<std::vector<double>> values(static_cast<std::size_t>(run.channels), std::vector<double>(count));
    std::size_t index = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The noise is not centred on zero: the draw runs from -1 to 34.56, so its mean is 16.78
        // times the factor and shifts the signal by that much.
        for (auto& channel : values)
            channel[i] = (rand() * 35.56 / 32767.0 - 1.0) * noiseFactor + table[index];
        if (++index == length) index = 0;
    }
    return values;
}

double ReadBack(double value, SampleFormat format, double fullScaleVoltage) {
    switch (format) {
    case SampleFormat::Int16: {
        // The clamp keeps the conversion to 32 bits defined, and the cast then truncates toward
        // zero. Scaling up uses 32767 but reading back divides by 32768: 0.5 becomes code 16384
        // and reads as 5 V at a full scale of 10 V, while -0.5 becomes -16383.
        const double code = std::clamp(value * 32767.0 + 0.5, -2147483648.0, 2147483647.0);
        // Keeps the low 16 bits, so a value beyond full scale wraps instead of saturating: 1.1
        // gives 36044, stored as -29492.
        const auto stored = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::int32_t>(code)));
        return stored * fullScaleVoltage * std::ldexp(1.0, -15);
    }
    case SampleFormat::Int32: {
        // Here the clamp is the format's own range, so values beyond full scale saturate.
        const double code = std::clamp(value * 2147483647.0 + 0.5, -2147483648.0, 2147483647.0);
        return static_cast<std::int32_t>(code) * fullScaleVoltage * std::ldexp(1.0, -31);
    }
    case SampleFormat::Float32:
        return static_cast<double>(static_cast<float>(value)) * fullScaleVoltage;
    case SampleFormat::Float64:
        return value * fullScaleVoltage;
    }
    return value;
}

RecordingData MakeRecording(const BoardRun& run) {
    // Widened before multiplying, so that long runs do not overflow 32 bits.
    const std::size_t total = static_cast<std::size_t>(run.mediaSampleLength) * run.mediaSamples;
    // Generated for all channels in one call, because their noise comes from one interleaved
    // sequence.
    const auto values = BoardValues(run, total);
    RecordingData recording;
    recording.source = "synthetic.h5";
    recording.utcStartTime = run.startTime;
    for (int c = 0; c < run.channels; ++c) {
        ChannelData channel;
        channel.name = "Channel" + std::to_string(c + 1);
        channel.format = run.format;
        channel.sampleRate = run.sampleRate;
        channel.fullScaleVoltage = run.fullScaleVoltage;
        // Has to agree with the scale in ReadBack, since WriteRecording divides the volts by it to
        // get the codes back. For the floating-point formats a code is the normalised value
        // itself.
        channel.voltsPerCode = run.fullScaleVoltage * (run.format == SampleFormat::Int16   ? std::ldexp(1.0, -15)
                                                       : run.format == SampleFormat::Int32 ? std::ldexp(1.0, -31)
                                                                                           : 1.0);
        channel.settings = SettingsOf(run);
        channel.volts.reserve(total);
        for (const double v : values[static_cast<std::size_t>(c)])
            channel.volts.push_back(ReadBack(v, run.format, run.fullScaleVoltage));

        // The engine's times: each media sample starts where the previous ended; the end moves by
        // n * 10^7 / rate, truncated.
        std::int64_t time = run.startTime;
        std::uint32_t block = 0;
        std::uint32_t inBlock = 0;
        for (std::uint32_t m = 0; m < run.mediaSamples; ++m) {
            MediaSampleStamp s;
            s.firstSample = static_cast<std::uint64_t>(m) * run.mediaSampleLength;
            s.sampleCount = run.mediaSampleLength;
            s.referenceStart = time;
            // 1024 samples at 12800 samples/s last 800000 units, or 80 ms. Where the division
            // leaves a fraction, the loss adds up from row to row because time is kept as an
            // integer.
            time += static_cast<std::int64_t>(run.mediaSampleLength * 1e7 / run.sampleRate);
            s.referenceStop = time;
            s.blockIndex = block;
            s.sequenceIndex = run.sequenceIndex;
            s.startOfBlock = s.discontinuity = inBlock == 0;
            s.startOfSequence = m == 0;
            channel.mediaSamples.push_back(s);
            const bool last = m + 1 == run.mediaSamples;
            // With mediaSamplesPerBlock at 0 the count never matches, so only the last media
            // sample closes the block. Otherwise the last block may be short: 10 media samples at
            // 4 per block make blocks of 4, 4 and 2.
            if (++inBlock == run.mediaSamplesPerBlock || last) {
                // The end of a block is a row of its own with no samples and no duration, placed
                // just after the data. The table thus has one row more per block than media
                // samples: 24 in blocks of 6 make 28 rows.
                MediaSampleStamp end;
                end.firstSample = s.firstSample + s.sampleCount;
                end.referenceStart = end.referenceStop = time;
                end.blockIndex = block;
                end.sequenceIndex = run.sequenceIndex;
                end.endOfBlock = true;
                end.endOfSequence = last;
                channel.mediaSamples.push_back(end);
                ++block;
                inBlock = 0;
            }
        }
        recording.channels.push_back(std::move(channel));
    }
    return recording;
}

void RemoveMediaSample(ChannelData& channel, std::size_t row) {
    // A copy, because the row is erased below while its position and length are still needed. at()
    // throws for a row beyond the table. Rows are counted with the end-of-block rows included.
    const MediaSampleStamp removed = channel.mediaSamples.at(row);
    const auto first = channel.volts.begin() + static_cast<std::ptrdiff_t>(removed.firstSample);
    channel.volts.erase(first, first + removed.sampleCount);
    channel.mediaSamples.erase(channel.mediaSamples.begin() + static_cast<std::ptrdiff_t>(row));
    // Only the sample positions move up; the times stay, and that leaves the gap. After removing
    // row 3 of 1024-sample rows, the next one starts at sample 3072 instead of 4096 but still at
    // its old time.
    for (std::size_t i = row; i < channel.mediaSamples.size(); ++i)
        channel.mediaSamples[i].firstSample -= removed.sampleCount;
}

RecordingData Append(RecordingData first, const RecordingData& second) {
    for (std::size_t c = 0; c < first.channels.size() && c < second.channels.size(); ++c) {
        ChannelData& a = first.channels[c];
        const ChannelData& b = second.channels[c];
        // Taken before the insertion, while it still is the position where the second run's
        // samples begin.
        const std::uint64_t offset = a.volts.size();
        a.volts.insert(a.volts.end(), b.volts.begin(), b.volts.end());
        // Each row is copied so that `second` stays as it was. Times and sequence index are taken
        // over as they are, so the caller has to set a later start and a new sequence for the
        // second run.
        for (MediaSampleStamp s : b.mediaSamples) {
            s.firstSample += offset;
            a.mediaSamples.push_back(s);
        }
    }
    return first;
}

namespace {

rec::SampleFormat ToRecordingFormat(SampleFormat f) {
    switch (f) {
    case SampleFormat::Int16:
        return rec::SampleFormat::Int16;
    case SampleFormat::Int32:
        return rec::SampleFormat::Int32;
    case SampleFormat::Float32:
        return rec::SampleFormat::Float32;
    case SampleFormat::Float64:
        return rec::SampleFormat::Float64;
    }
    return rec::SampleFormat::Float64;
}

} // namespace

// Writes a synthetic run through a writer of `format` with native codes recovered from volts.
void WriteRecording(const RecordingData& data, rec::OutputFormat format, const std::string& path) {
    rec::RecordingMetadata meta;
    meta.sampleRate = data.channels.front().sampleRate;
    meta.utcStartTime = data.utcStartTime;
    // The recording-wide signal settings come from the first channel, so there must be at least
    // one channel.
    const auto& s = data.channels.front().settings;
    meta.signalFrequency = s.frequency;
    meta.signalAmplitude = s.amplitude;
    meta.signalToNoiseRatio = s.signalToNoiseRatio;
    for (const auto& c : data.channels) {
        rec::ChannelMetadata m;
        m.name = c.name;
        m.format = ToRecordingFormat(c.format);
        m.fullScaleVoltage = c.fullScaleVoltage;
        m.scaleVolt = c.voltsPerCode;
        m.scaleNorm = c.voltsPerCode / c.fullScaleVoltage;
        meta.channels.push_back(m);
    }
    auto writer = rec::CreateWriter(format, path, meta);
    // The row count of the first channel is used for all, so no channel may have fewer rows.
    const std::size_t rows = data.channels.front().mediaSamples.size();
    // Row i of all channels is written before row i + 1 of any.
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t ch = 0; ch < data.channels.size(); ++ch) {
            const ChannelData& c = data.channels[ch];
            const MediaSampleStamp& st = c.mediaSamples[i];
            rec::MediaSampleInfo info;
            info.referenceStart = st.referenceStart;
            info.referenceStop = st.referenceStop;
            info.blockIndex = st.blockIndex;
            info.sequenceIndex = st.sequenceIndex;
            info.discontinuity = st.discontinuity;
            info.startOfBlock = st.startOfBlock;
            info.endOfBlock = st.endOfBlock;
            info.startOfSequence = st.startOfSequence;
            info.endOfSequence = st.endOfSequence;
            info.scaleNorm = c.voltsPerCode / c.fullScaleVoltage;
            info.scaleVolt = c.voltsPerCode;
            // End-of-block rows cover no samples and go out as empty spans, which is how their end
            // flags reach the writer.
            const auto first = c.volts.begin() + static_cast<std::ptrdiff_t>(st.firstSample);
            std::vector<double> codes(first, first + st.sampleCount);
            // Integer codes are rounded because the division may land just below a whole number,
            // and the conversion into the integer vectors below truncates: 16383.9999 would
            // otherwise become 16383.
            const bool integer = c.format == SampleFormat::Int16 || c.format == SampleFormat::Int32;
            for (double& v : codes)
                v = integer ? std::round(v / c.voltsPerCode) : v / c.voltsPerCode;
            switch (c.format) {
            case SampleFormat::Int16: {
                std::vector<std::int16_t> v(codes.begin(), codes.end());
                writer->Write(ch, info, std::span<const std::int16_t>(v));
                break;
            }
            case SampleFormat::Int32: {
                std::vector<std::int32_t> v(codes.begin(), codes.end());
                writer->Write(ch, info, std::span<const std::int32_t>(v));
                break;
            }
            case SampleFormat::Float32: {
                std::vector<float> v(codes.begin(), codes.end());
                writer->Write(ch, info, std::span<const float>(v));
                break;
            }
            case SampleFormat::Float64:
                writer->Write(ch, info, std::span<const double>(codes));
                break;
            }
        }
    }
    // Finishes the file before returning, as the tests read it back straight away.
    writer->Close();
}

} // namespace kst::analysis::test
