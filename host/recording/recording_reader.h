// Reading a recording back whatever its format: the readers of every format behind one call,
// for the tests now and for `kst verify` and `kst plot` later.
#pragma once

#include "recording.h"
#include "recording_writer.h"

#include <optional>
#include <string>

namespace kst::recording {

// Reads the recording at `path`: a data file (format by extension unless given) or a
// description (BASE.kst.json, which names its format). A missing, truncated, corrupt or foreign
// file gives a RecordingError naming the file and what is wrong.
// With options.window set, only the windows' samples are read (see ReadOptions).
Recording ReadRecording(const std::string& path, std::optional<OutputFormat> format = std::nullopt,
                        const ReadOptions& options = {});

} // namespace kst::recording
