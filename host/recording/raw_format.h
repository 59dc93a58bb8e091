// Raw recordings for pipes: frames of one sample per channel, in channel order, each in its
// channel's native format and the machine's byte order (little-endian here), no header. On
// standard output ("-") the description and table are kept only where
// WriterOptions::sidecarBase points.
#pragma once

#include "recording_writer.h"

#include <memory>
#include <string>

namespace kst::recording {

std::unique_ptr<RecordingWriter> CreateRawWriter(const std::string& path, const RecordingMetadata& metadata,
                                                 const WriterOptions& options);

// Reads a raw recording: `path` is the data file or the description. For data that went to
// standard output and was kept elsewhere, give the data file and its description.
Recording ReadRawRecording(const std::string& path, const std::string& description = "",
                           const ReadOptions& options = {});

} // namespace kst::recording
