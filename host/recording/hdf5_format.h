// Recordings in HDF5: one chunked, extendible dataset per channel in its native format under
// /channels, the run's values as attributes, and the compound table /media_samples with one
// row per media sample (boundaries, discontinuities, overrange, scale factors).
#pragma once

#include "recording_writer.h"

#include <memory>
#include <string>

namespace kst::recording {

std::unique_ptr<RecordingWriter> CreateHdf5Writer(const std::string& path, const RecordingMetadata& metadata,
                                                  const WriterOptions& options);

// Reads a recording written by the HDF5 writer; a missing, truncated or foreign file gives a
// RecordingError naming it.
Recording ReadHdf5Recording(const std::string& path);

} // namespace kst::recording
