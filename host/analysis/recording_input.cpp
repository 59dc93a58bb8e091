// Conversion of the readers' recordings into channels of volts with their own stamps.
#include "recording_input.h"

#include "recording_reader.h"

#include <type_traits>
#include <variant>

namespace kst::analysis {
namespace {

// Maps by enumerator name, so the two enums need not agree in their numeric values.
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
    // Reached only by a value outside the four enumerators; it then counts as Float64.
    return SampleFormat::Float64;
}

// The visitor is instantiated for each sample type the variant can hold, so one loop converts them
// all to double. With `volts` set the factor is 1 and `voltsPerCode` is ignored; otherwise code
// 16384 at 0.0001 V per code gives 1.6384 V.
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

} // namespace

// The channels must be built before the table rows are handed out, in the order of the metadata,
// because a row's `channel` is used as an index into `data.channels`.
RecordingData FromRecording(const kst::recording::Recording& recording, std::string source) {
    const auto& meta = recording.metadata;
    RecordingData data;
    data.source = std::move(source);
    data.utcStartTime = meta.utcStartTime;
    data.complete = recording.complete;
    for (std::size_t i = 0; i < meta.channels.size(); ++i) {
        const auto& c = meta.channels[i];
        ChannelData channel;
        channel.name = c.name;
        channel.format = FormatOf(c.format);
        channel.sampleRate = meta.sampleRate;
        channel.fullScaleVoltage = c.fullScaleVoltage;
        channel.voltsPerCode = c.scaleVolt;
        // A channel listed in the metadata without a sample vector stays in the result with empty
        // `volts`, so later indices do not shift.
        if (i < recording.samples.size()) channel.volts = ToVolts(recording.samples[i], recording.volts, c.scaleVolt);
        // The settings are stored once per recording, so each channel gets the same three values.
        channel.settings = {meta.signalFrequency, meta.signalAmplitude, meta.signalToNoiseRatio};
        data.channels.push_back(std::move(channel));
    }
    // Rows keep their relative order within a channel, which the timeline checks depend on. A row
    // whose channel index is out of range is dropped.
    for (const auto& row : recording.mediaSamples)
        if (row.channel < data.channels.size()) data.channels[row.channel].mediaSamples.push_back(StampOf(row));
    return data;
}

RecordingData ReadRecordingData(const std::string& path) {
    return FromRecording(kst::recording::ReadRecording(path), path);
}

} // namespace kst::analysis
