// The metadata of the recordings that tests and the fuzzers' seed writer make: channels
// "Channel1".. at 1000 samples/s, with input ranges and scale factors as the channel pins
// report them. Header-only and free of GoogleTest, for programs outside the test suites too.
#pragma once

#include "recording.h"

#include <cmath>
#include <string>
#include <vector>

namespace rec_test {

// `filterSettings` is the filter's settings text the recording keeps.
inline kst::recording::RecordingMetadata
MakeMetadata(const std::vector<kst::recording::SampleFormat>& formats,
             const std::string& filterSettings = R"({"channels":16,"rate":1000})") {
    using kst::recording::SampleFormat;
    static const double kRanges[] = {10.0, 5.0, 31.62278, 0.2};
    kst::recording::RecordingMetadata m;
    m.sampleRate = 1000.0;
    m.utcStartTime = *kst::recording::ReferenceTimeFromIso8601("2024-05-01T12:00:00.5Z");
    m.signalFrequency = 250.0;
    m.signalAmplitude = 0.5;
    m.signalToNoiseRatio = -70.0;
    m.filterSettings = filterSettings;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        kst::recording::ChannelMetadata c;
        c.name = "Channel" + std::to_string(i + 1);
        c.format = formats[i];
        c.fullScaleVoltage = kRanges[i % 4];
        c.scaleNorm = formats[i] == SampleFormat::Int16   ? std::ldexp(1.0, -15)
                      : formats[i] == SampleFormat::Int32 ? std::ldexp(1.0, -31)
                                                          : 1.0;
        c.scaleVolt = c.fullScaleVoltage * c.scaleNorm;
        m.channels.push_back(c);
    }
    return m;
}

} // namespace rec_test
