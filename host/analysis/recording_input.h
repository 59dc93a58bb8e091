// Recordings as the readers give them back, converted into the analysis's form: samples in
// volts per channel, each channel's own rows of the media-sample table, the stored settings.
#pragma once

#include "measurement.h"
#include "recording_data.h"

#include "recording.h"

#include <string>

namespace kst::analysis {

// Converts a recording read from `source` (used in messages). Native codes become volts with
// each channel's volts-per-code factor; formats that store volts are taken as they are.
RecordingData FromRecording(const kst::recording::Recording& recording, std::string source);

// Reads the recording at `path` with the recording readers and converts it; a file that cannot
// be read gives the readers' RecordingError, which names the file.
RecordingData ReadRecordingData(const std::string& path);

// The same for verifying and plotting with bounded memory: every channel's table and sample
// count, but of its samples only the stretch its measurement takes (MeasurementRange, at most
// measure.maxSamples of them), read a piece at a time; whatever the recording's length.
RecordingData ReadMeasuredRecordingData(const std::string& path, const MeasureOptions& measure = {},
                                        std::int64_t timeUnits = 1);

} // namespace kst::analysis
