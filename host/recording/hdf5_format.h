// Recordings in HDF5: one chunked, extendible dataset per channel in its native format under
// /channels, the run's values as attributes, and the compound table /media_samples with one
// row per media sample (boundaries, discontinuities, overrange, scale factors).
#pragma once

#include "recording_writer.h"

#include <cstddef>
#include <memory>
#include <string>

namespace kst::recording {

// Bounds of the memory an HDF5 writer holds for its file.
struct Hdf5MemoryLimits {
    // The metadata cache keeps every change from one flush to the next; once a flush leaves it
    // larger than this, the datasets are closed and reopened, which drops their (then clean)
    // metadata, so that the cache does not hold the whole chunk index of a long recording.
    std::size_t metadataCacheBytes = 256 * 1024;
};

std::unique_ptr<RecordingWriter> CreateHdf5Writer(const std::string& path, const RecordingMetadata& metadata,
                                                  const WriterOptions& options, const Hdf5MemoryLimits& limits = {});

// Reads a recording written by the HDF5 writer; a missing, truncated or foreign file gives a
// RecordingError naming it.
Recording ReadHdf5Recording(const std::string& path, const ReadOptions& options = {});

} // namespace kst::recording
