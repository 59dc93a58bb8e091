// Dispatch to the format's reader.
#include "recording_reader.h"

#include "csv_format.h"
#include "hdf5_format.h"
#include "raw_format.h"
#include "sidecar.h"
#include "sndfile_format.h"

#include <variant>

namespace kst::recording {

namespace {

// A recording that was cut off holds its data up to where the writer was, and its table up to
// the last media sample whose data was written before: the samples after that are no complete
// media sample and are left out, with a notice.
void KeepCompleteMediaSamples(Recording& r) {
    // Every reader gives a table with a recording it can tell is incomplete (a description or
    // an HDF5 file says so); a table without rows lists nothing complete.
    if (r.complete) return;
    std::vector<std::uint64_t> listed(r.samples.size(), 0);
    for (const MediaSampleRecord& row : r.mediaSamples) {
        if (row.channel < listed.size()) listed[row.channel] = row.firstSample + row.sampleCount;
    }
    for (std::size_t k = 0; k < r.samples.size(); ++k) {
        // The samples kept may be a window from firstSamples[k] of the channel's sampleCounts[k].
        const std::uint64_t first = k < r.firstSamples.size() ? r.firstSamples[k] : 0;
        const std::uint64_t held = k < r.sampleCounts.size() ? r.sampleCounts[k] : first + SampleCount(r.samples[k]);
        if (held <= listed[k]) continue;
        if (k < r.sampleCounts.size()) r.sampleCounts[k] = listed[k];
        const std::uint64_t keep = listed[k] > first ? listed[k] - first : 0;
        std::visit(
            [&](auto& values) {
                if (values.size() > keep) values.resize(static_cast<std::size_t>(keep));
            },
            r.samples[k]);
        if (k < r.times.size() && r.times[k].size() > keep) r.times[k].resize(static_cast<std::size_t>(keep));
        const std::string& name = k < r.metadata.channels.size() ? r.metadata.channels[k].name : std::to_string(k);
        r.notices.push_back(name + ": " + std::to_string(held - listed[k]) +
                            " samples after the last complete media sample left out (the recording was cut off)");
    }
}

Recording ReadByFormat(const std::string& path, std::optional<OutputFormat> format, const ReadOptions& options);

} // namespace

Recording ReadRecording(const std::string& path, std::optional<OutputFormat> format, const ReadOptions& options) {
    Recording r = ReadByFormat(path, format, options);
    KeepCompleteMediaSamples(r);
    return r;
}

namespace {

Recording ReadByFormat(const std::string& path, std::optional<OutputFormat> format, const ReadOptions& options) {
    if (!format) {
        const std::string suffix = ".kst.json";
        if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const Description d = ReadDescription(path);
            format = OutputFormatFromName(d.format);
            if (!format) throw RecordingError(path, "describes a recording of unknown format \"" + d.format + "\"");
        } else {
            format = OutputFormatFromPath(path);
        }
    }
    if (!format || path == "-") {
        throw RecordingError(path, "unknown recording format (expected .h5, .wav, .rf64, .csv, .raw or a .kst.json "
                                   "description)");
    }
    switch (*format) {
    case OutputFormat::Hdf5:
        return ReadHdf5Recording(path, options);
    case OutputFormat::Wav:
    case OutputFormat::Rf64:
        return ReadSndfileRecording(path, options);
    case OutputFormat::Csv:
        return ReadCsvRecording(path, options);
    case OutputFormat::Raw:
        return ReadRawRecording(path, "", options);
    }
    throw RecordingError(path, "unknown recording format");
}

} // namespace

} // namespace kst::recording
