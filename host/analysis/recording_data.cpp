// Names of the sample formats and the analysis error.
#include "recording_data.h"

namespace kst::analysis {

// Builds the texts that identify formats, channels and failures in plots and messages.
std::string_view SampleFormatName(SampleFormat format) {
    switch (format) {
    case SampleFormat::Int16:
        return "Int 16";
    case SampleFormat::Int32:
        return "Int 32";
    case SampleFormat::Float32:
        return "Float 32";
    case SampleFormat::Float64:
        return "Float 64";
    }
    return "unknown format";
}

// The base is initialised before the members, so the message is complete before either string is
// moved from.
AnalysisError::AnalysisError(std::string where, std::string reason)
    : std::runtime_error(where.empty() ? reason : where + ": " + reason), m_where(std::move(where)),
      m_reason(std::move(reason)) {}

std::string Where(const RecordingData& recording, const ChannelData& channel) {
    // With both names empty the result is empty, and AnalysisError then gives the reason alone.
    if (recording.source.empty()) return channel.name;
    if (channel.name.empty()) return recording.source;
    return recording.source + ": " + channel.name;
}

} // namespace kst::analysis
