// What a recording holds: channel and run metadata, the per-media-sample stamps (times, block
// and sequence boundaries, flags, scale factors), the samples as read back, and the error
// every writer and reader raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kst::recording {

// The channels' native sample formats.
enum class SampleFormat : std::uint8_t { Int16, Int32, Float32, Float64 };

inline constexpr SampleFormat kSampleFormats[] = {SampleFormat::Int16, SampleFormat::Int32, SampleFormat::Float32,
                                                  SampleFormat::Float64};

std::size_t BytesPerSample(SampleFormat format);
// "int16", "int32", "float32", "float64".
std::string_view FormatName(SampleFormat format);
std::optional<SampleFormat> SampleFormatFromName(std::string_view name);

// One recorded channel.
struct ChannelMetadata {
    std::string name; // "Channel1"; unique, no '/'
    SampleFormat format = SampleFormat::Int32;
    double fullScaleVoltage = 1.0; // volts at full scale of the input range
    double scaleNorm = 1.0;        // full-scale fraction per stored code
    double scaleVolt = 1.0;        // volts per stored code

    bool operator==(const ChannelMetadata&) const = default;
};

// The run as a whole, given when a writer is opened.
struct RecordingMetadata {
    std::vector<ChannelMetadata> channels;
    double sampleRate = 0.0;         // samples per second and channel
    std::int64_t utcStartTime = 0;   // 100-ns units since 1601-01-01 UTC
    double signalFrequency = 0.0;    // Hz
    double signalAmplitude = 0.0;    // fraction of full scale
    double signalToNoiseRatio = 0.0; // dB
    std::string filterSettings;      // JSON text; empty for none

    bool operator==(const RecordingMetadata&) const = default;
};

// The stamps of one media sample of one channel.
struct MediaSampleInfo {
    std::int64_t referenceStart = 0; // 100-ns units, wall clock
    std::int64_t referenceStop = 0;
    double mediaStart = 0.0; // seconds relative to the block's first data sample
    double mediaStop = 0.0;
    std::uint32_t blockIndex = 0;
    std::int32_t sequenceIndex = -1;
    bool discontinuity = false;
    bool preroll = false;
    bool startOfBlock = false;
    bool endOfBlock = false;
    bool startOfSequence = false;
    bool endOfSequence = false;
    bool overrange = false;
    double scaleNorm = 1.0; // full-scale fraction per code
    double scaleVolt = 1.0; // volts per code

    bool operator==(const MediaSampleInfo&) const = default;
};

// One row of a recording's media-sample table: which samples of which channel a media sample
// carried, with its stamps. Media samples without samples (block and sequence ends) have rows
// too.
struct MediaSampleRecord {
    std::uint32_t channel = 0;     // position in RecordingMetadata::channels
    std::uint64_t firstSample = 0; // index of its first sample in the channel
    std::uint32_t sampleCount = 0;
    MediaSampleInfo info;

    bool operator==(const MediaSampleRecord&) const = default;
};

// What a recording's files hold of one channel for a reader.
struct HeldSamples {
    std::uint64_t samples = 0;
    std::uint64_t mediaSamples = 0;
};

// Samples handed to a writer: a view of one channel's native values.
struct SampleSpan {
    SampleFormat format = SampleFormat::Int16;
    const void* data = nullptr;
    std::size_t count = 0;

    SampleSpan() = default;
    SampleSpan(std::span<const std::int16_t> s) : format(SampleFormat::Int16), data(s.data()), count(s.size()) {}
    SampleSpan(std::span<const std::int32_t> s) : format(SampleFormat::Int32), data(s.data()), count(s.size()) {}
    SampleSpan(std::span<const float> s) : format(SampleFormat::Float32), data(s.data()), count(s.size()) {}
    SampleSpan(std::span<const double> s) : format(SampleFormat::Float64), data(s.data()), count(s.size()) {}
    SampleSpan(SampleFormat f, const void* d, std::size_t n) : format(f), data(d), count(n) {}
    std::size_t Bytes() const { return count * BytesPerSample(format); }
};

// A channel's samples as read back, in its native format.
using SampleVector =
    std::variant<std::vector<std::int16_t>, std::vector<std::int32_t>, std::vector<float>, std::vector<double>>;

// An empty vector of the format's type.
SampleVector MakeSampleVector(SampleFormat format);
std::size_t SampleCount(const SampleVector& samples);

// A recording as a reader gives it back.
struct Recording {
    RecordingMetadata metadata;
    // Per channel, in the order of metadata.channels. Native codes, except for formats that
    // store volts (CSV): there they are float64 volts and `volts` is set.
    std::vector<SampleVector> samples;
    bool volts = false;
    // Per channel, the time of each sample in seconds since the start time, for formats that
    // store it (CSV); empty otherwise.
    std::vector<std::vector<double>> times;
    std::vector<MediaSampleRecord> mediaSamples;
    // The writer closed the recording; false for one that was cut off (a killed run).
    bool complete = false;
    // Things a user should know that do not make the file unreadable (an incomplete last line).
    std::vector<std::string> notices;
    // Per channel, the samples the channel holds and the index of samples[c][0] in them: a
    // reader given a window keeps only those samples (and times) of a longer channel.
    std::vector<std::uint64_t> sampleCounts;
    std::vector<std::uint64_t> firstSamples;
};

// The samples of one channel a reader keeps: `count` from `first` (fewer where the channel ends).
struct SampleWindow {
    std::uint64_t first = 0;
    std::uint64_t count = UINT64_MAX;
    bool operator==(const SampleWindow&) const = default;
    // The part of a channel of `available` samples this window covers.
    [[nodiscard]] SampleWindow Within(std::uint64_t available) const {
        const std::uint64_t from = first < available ? first : available;
        const std::uint64_t rest = available - from;
        return {from, count < rest ? count : rest};
    }
};

// How a reader reads. With `window` set, it is called once the recording's metadata, table,
// completeness and sample counts are known (samples still empty) and returns a window per
// channel; the reader then reads only those samples, in pieces of bounded size, so that its
// memory does not grow with the recording. Without it every sample is read.
struct ReadOptions {
    std::function<std::vector<SampleWindow>(const Recording& withoutSamples)> window;
};

// The windows the options choose for `skeleton` (every sample without a chooser); a list of
// the wrong length gives a RecordingError naming `file`.
std::vector<SampleWindow> ChooseWindows(const ReadOptions& options, const Recording& skeleton, const std::string& file);

// A failure of a writer or a reader: which file and what went wrong. what() is
// "FILE: REASON".
class RecordingError : public std::runtime_error {
public:
    RecordingError(std::string file, std::string reason);
    const std::string& File() const { return m_file; }
    const std::string& Reason() const { return m_reason; }

private:
    std::string m_file;
    std::string m_reason;
};

// What the times of a recording refer to, stated in its description and its HDF5 attributes.
inline constexpr const char* kTimeReference =
    "utc_start_time is when the recording was opened, before the first sample; each media sample's "
    "reference_start and reference_stop are the wall-clock times of its first sample and of the end of its "
    "last one (100-ns units since 1601-01-01 UTC); media_start and media_stop are seconds from the first "
    "data sample of its block; the CSV time columns are seconds since utc_start_time, at each sample";

// The system's reference time (100-ns units since 1601-01-01 UTC) as ISO 8601 text,
// "2024-05-01T12:00:00.1234567Z", and back (nullopt for text of another form).
std::string ReferenceTimeToIso8601(std::int64_t time);
std::optional<std::int64_t> ReferenceTimeFromIso8601(std::string_view text);

// Checks what a writer needs of the metadata (channels, names, rate, settings text); throws
// RecordingError naming `file` otherwise.
void ValidateMetadata(const RecordingMetadata& metadata, const std::string& file);

} // namespace kst::recording
