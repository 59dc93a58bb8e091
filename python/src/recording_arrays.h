// A recording as the Python package hands it over, whether it was just acquired or read from a
// file: per channel the values in volts and the native codes, the media-sample table, the run's
// metadata. Building it needs no Python (the caller may hold no GIL); ToDict makes the Python
// objects, numpy arrays that adopt the buffers without copying them.
#pragma once

#include "capture.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

namespace kst::python {

namespace py = pybind11;

struct ArrayChannel {
    kst::recording::ChannelMetadata metadata;
    SampleBuffer volts;              // float64
    std::optional<SampleBuffer> raw; // native codes; none for files that store volts (CSV)
    std::vector<double> times;       // seconds since the start time, for files that store them (CSV)
};

struct ArrayRecording {
    kst::recording::RecordingMetadata metadata; // its channels are those of `channels`
    std::vector<ArrayChannel> channels;
    std::vector<kst::recording::MediaSampleRecord> mediaSamples;
    bool complete = false;
    std::vector<std::string> notices;
};

// A recording read back: the codes adopted as they are, volts computed from the channel's scale.
ArrayRecording FromRecording(kst::recording::Recording&& recording);

// A numpy array over the buffer (which it keeps alive); a new empty array for an empty buffer.
py::array ToArray(const SampleBuffer& buffer);

// {"channels": [{"name", "number", "format", "full_scale_voltage", "scale_norm", "scale_volt"}],
//  "volts": [array], "raw": [array or None], "times": [array or None], "media_samples": {column:
//  array}, "sample_rate", "utc_start_time", "signal_frequency", "signal_amplitude",
//  "signal_to_noise_ratio", "filter_settings" (JSON text), "complete", "notices"}.
py::dict ToDict(const ArrayRecording& recording);

// "Channel12" -> 12; 0 for a name of another form.
int ChannelNumber(const std::string& name);

} // namespace kst::python
