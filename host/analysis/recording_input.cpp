// Conversion of the readers' recordings into channels of volts with their own stamps.
#include "recording_input.h"

#include "recording_reader.h"
#include "verification.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include <nlohmann/json.hpp>

#include <type_traits>
#include <variant>

namespace kst::analysis {
namespace {

// The switch has no default, so compilers that warn about unhandled enumerators point here when
// the readers gain a format. A value outside the enumeration falls through to Float64, for which
// the signal model assumes no code step and a gain of 1.
SampleFormat FormatOf(kst::recording::SampleFormat format) {
    switch (format) {
    case kst::recording::SampleFormat::Int16:
        return SampleFormat::Int16;
    case kst::recording::SampleFormat::Int32:
        return SampleFormat::Int32;
    case kst::recording::SampleFormat::Float32:
        return SampleFormat::Float32;
    case kst::recording::SampleFormat::Float64:
        return SampleFormat::Float64;
    }
    return SampleFormat::Float64;
}

// The generic lambda is instantiated for each sample type the variant can hold and returns a
// vector of double for each, as std::visit needs one common result type. When `volts` is set the
// factor is 1.0 and voltsPerCode is ignored; otherwise code 16384 at 10/32768 volts per code
// becomes 5.0 V.
std::vector<double> ToVolts(const kst::recording::SampleVector& samples, bool volts, double voltsPerCode) {
    return std::visit(
        [&](const auto& values) {
            std::vector<double> out(values.size());
            const double factor = volts ? 1.0 : voltsPerCode;
            for (std::size_t i = 0; i < values.size(); ++i)
                out[i] = static_cast<double>(values[i]) * factor;
            return out;
        },
        samples);
}

// The row's channel index is not carried over: FromRecording uses it to pick the channel whose
// table receives the stamp.
MediaSampleStamp StampOf(const kst::recording::MediaSampleRecord& row) {
    MediaSampleStamp s;
    s.firstSample = row.firstSample;
    s.sampleCount = row.sampleCount;
    s.referenceStart = row.info.referenceStart;
    s.referenceStop = row.info.referenceStop;
    s.blockIndex = row.info.blockIndex;
    s.sequenceIndex = row.info.sequenceIndex;
    s.discontinuity = row.info.discontinuity;
    s.preroll = row.info.preroll;
    s.startOfBlock = row.info.startOfBlock;
    s.endOfBlock = row.info.endOfBlock;
    s.startOfSequence = row.info.startOfSequence;
    s.endOfSequence = row.info.endOfSequence;
    s.overrange = row.info.overrange;
    return s;
}

// A channel's signal as the recording states it: its entry under "signal" of the filter
// settings (written by runs that know per-channel signals), else the board-wide values.
SignalSettings ChannelSignal(const kst::recording::RecordingMetadata& meta, const std::string& channel) {
    // Positional initialization, which depends on the order of the first three members of
    // SignalSettings. Waveform, phase and seed keep their defaults: a sine at 0 degrees without a
    // seed.
    SignalSettings s{meta.signalFrequency, meta.signalAmplitude, meta.signalToNoiseRatio};
    if (meta.filterSettings.empty()) return s;
    // With exceptions turned off, malformed text gives a discarded value, which is not an object,
    // so the next line falls back to the board-wide values.
    const nlohmann::json settings = nlohmann::json::parse(meta.filterSettings, nullptr, false);
    if (!settings.is_object()) return s;
    const auto signal = settings.find("signal");
    if (signal == settings.end() || !signal->is_object()) return s;
    // Overwrites only the settings whose key is present with the right type; the others keep what
    // `into` already holds. That lets the two calls below layer one set of values over another.
    const auto read = [](const nlohmann::json& j, SignalSettings& into) {
        const auto number = [&](const char* key, double& value) {
            const auto it = j.find(key);
            if (it != j.end() && it->is_number()) value = it->get<double>();
        };
        number("frequency", into.frequency);
        number("amplitude", into.amplitude);
        number("signal_to_noise_ratio", into.signalToNoiseRatio);
        number("phase", into.phase);
        const auto waveform = j.find("waveform");
        if (waveform != j.end() && waveform->is_string()) into.waveform = waveform->get<std::string>();
    };
    read(*signal, s);
    const auto seed = signal->find("noise_seed");
    // Compared in 64 bits before narrowing, so 4294967296 is left out instead of wrapping to 0.
    // Negative and fractional seeds are not unsigned numbers to the parser and are left out too.
    if (seed != signal->end() && seed->is_number_unsigned() && seed->get<std::uint64_t>() <= 0xFFFFFFFFu)
        s.noiseSeed = static_cast<std::uint32_t>(seed->get<std::uint64_t>());
    const auto channels = signal->find("channels");
    if (channels != signal->end() && channels->is_object()) {
        const auto own = channels->find(channel);
        // Must follow the read of the shared entry, so that the channel's own values win. With a
        // shared frequency of 1000 and a channel entry holding only amplitude 0.25, the channel
        // gets 1000 and 0.25.
        if (own != channels->end() && own->is_object()) read(*own, s);
    }
    return s;
}

// Per channel name, the board samples that come before its first: the largest preroll of the
// recorded channels less its own, from the run's "prerolls" (empty when the run stored none).
std::map<std::string, std::uint64_t> BoardOffsets(const kst::recording::RecordingMetadata& meta) {
    std::map<std::string, std::uint64_t> offsets;
    if (meta.filterSettings.empty()) return offsets;
    const nlohmann::json settings = nlohmann::json::parse(meta.filterSettings, nullptr, false);
    if (!settings.is_object()) return offsets;
    const auto prerolls = settings.find("prerolls");
    if (prerolls == settings.end() || !prerolls->is_object()) return offsets;
    // Two passes, because the largest preroll must be known before any difference is taken; it
    // also keeps the unsigned subtraction from wrapping. Prerolls of 100 and 40 give offsets of 0
    // and 60. An entry that is not an unsigned number gets no offset, so its channel stays at 0.
    std::uint64_t largest = 0;
    for (const auto& [name, value] : prerolls->items())
        if (value.is_number_unsigned()) largest = std::max(largest, value.get<std::uint64_t>());
    for (const auto& [name, value] : prerolls->items())
        if (value.is_number_unsigned()) offsets[name] = largest - value.get<std::uint64_t>();
    return offsets;
}

} // namespace

RecordingData FromRecording(const kst::recording::Recording& recording, std::string source) {
    const auto& meta = recording.metadata;
    RecordingData data;
    data.source = std::move(source);
    data.utcStartTime = meta.utcStartTime;
    data.complete = recording.complete;
    data.notices = recording.notices;
    const std::map<std::string, std::uint64_t> offsets = BoardOffsets(meta);
    for (std::size_t i = 0; i < meta.channels.size(); ++i) {
        const auto& c = meta.channels[i];
        ChannelData channel;
        channel.name = c.name;
        channel.format = FormatOf(c.format);
        channel.sampleRate = meta.sampleRate;
        channel.fullScaleVoltage = c.fullScaleVoltage;
        channel.voltsPerCode = c.scaleVolt;
        // Samples are matched to channels by index and may be absent: ReadMeasuredRecordingData
        // passes a recording whose samples it has taken out, and the channel then starts with
        // empty volts.
        if (i < recording.samples.size()) channel.volts = ToVolts(recording.samples[i], recording.volts, c.scaleVolt);
        if (i < recording.firstSamples.size()) channel.firstSample = recording.firstSamples[i];
        // The fallback needs volts and firstSample already set: a window of 500 samples starting
        // at 1000 counts as 1500.
        channel.sampleCount =
            i < recording.sampleCounts.size() ? recording.sampleCounts[i] : channel.firstSample + channel.volts.size();
        channel.settings = ChannelSignal(meta, c.name);
        if (const auto offset = offsets.find(c.name); offset != offsets.end()) channel.boardOffset = offset->second;
        // Pushed even without samples, so a channel's index here equals its index in the metadata.
        // The row loop below and the conversion in ReadMeasuredRecordingData rely on that.
        data.channels.push_back(std::move(channel));
    }
    // Going through the shared table once in order keeps each channel's rows in their original
    // sequence. Rows whose channel index is out of range are skipped.
    for (const auto& row : recording.mediaSamples)
        if (row.channel < data.channels.size()) data.channels[row.channel].mediaSamples.push_back(StampOf(row));
    return data;
}

RecordingData ReadRecordingData(const std::string& path) {
    // The temporary recording lives until the conversion returns, so all codes and all volts are
    // in memory together.
    return FromRecording(kst::recording::ReadRecording(path), path);
}

RecordingData ReadMeasuredRecordingData(const std::string& path, const MeasureOptions& measure,
                                        std::int64_t timeUnits) {
    kst::recording::ReadOptions options;
    // The callback captures this function's parameters by reference, so `options` must not outlive
    // the call.
    options.window = [&](const kst::recording::Recording& skeleton) {
        // The stretch each channel's measurement takes, found as Verify and the plot find it.
        const RecordingData layout = FromRecording(skeleton, path);
        std::vector<kst::recording::SampleWindow> windows;
        for (const ChannelData& channel : layout.channels) {
            const SampleRange range = MeasurementRange(channel, timeUnits);
            // A range longer than maxSamples is cut at its end: the window still begins at
            // range.first.
            windows.push_back({range.first, std::min<std::uint64_t>(range.count, measure.maxSamples)});
        }
        return windows;
    };
    kst::recording::Recording recording = kst::recording::ReadRecording(path, std::nullopt, options);
    // Converted a channel at a time, each channel's codes freed once it is in volts.
    std::vector<kst::recording::SampleVector> samples = std::move(recording.samples);
    // A moved-from vector has no guaranteed content, so it is cleared to make FromRecording find
    // no samples and build only the layout, settings and stamps.
    recording.samples.clear();
    RecordingData data = FromRecording(recording, path);
    for (std::size_t i = 0; i < samples.size() && i < data.channels.size(); ++i) {
        data.channels[i].volts = ToVolts(samples[i], recording.volts, recording.metadata.channels[i].scaleVolt);
        // Assigning a fresh value releases the buffer, so codes and volts overlap for only one
        // channel at a time.
        samples[i] = kst::recording::SampleVector{};
    }
    return data;
}

} // namespace kst::analysis
