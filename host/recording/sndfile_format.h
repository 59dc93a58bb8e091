// Recordings as WAV or RF64 files through libsndfile: one multi-channel file when all channels
// share a format, else one file per channel (BASE_NAME.wav), with the description and the
// media-sample table beside them.
#pragma once

#include "recording_writer.h"

#include <memory>
#include <string>

namespace kst::recording {

// `rf64` keeps the RF64 header whatever the size; otherwise the file is a plain WAV until it
// outgrows 4 GiB.
std::unique_ptr<RecordingWriter> CreateSndfileWriter(const std::string& path, const RecordingMetadata& metadata,
                                                     const WriterOptions& options, bool rf64);

// Reads a WAV or RF64 recording given by a data file or its description.
Recording ReadSndfileRecording(const std::string& path, const ReadOptions& options = {});

} // namespace kst::recording
