// Recordings as CSV text for small runs: per channel a column of sample times (seconds since
// the start time) and a column of volts, with the description and the media-sample table beside
// the file.
#pragma once

#include "recording_writer.h"

#include <memory>
#include <string>

namespace kst::recording {

std::unique_ptr<RecordingWriter> CreateCsvWriter(const std::string& path, const RecordingMetadata& metadata,
                                                 const WriterOptions& options);

// Reads a CSV recording; the samples come back as float64 volts with their times.
Recording ReadCsvRecording(const std::string& path, const ReadOptions& options = {});

} // namespace kst::recording
