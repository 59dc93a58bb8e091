// A recording as the analysis sees it: per channel the rate, the scale, the samples in volts,
// the media-sample table with its times and flags, and the signal settings stored with it.
// Readers' output is converted into this form (recording_input.h); tests build it directly.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kst::analysis {

// The channels' sample formats, as the pins deliver them.
enum class SampleFormat : std::uint8_t { Int16, Int32, Float32, Float64 };

// "Int 16", "Int 32", "Float 32", "Float 64".
std::string_view SampleFormatName(SampleFormat format);

// A channel's signal settings of a run, as the board read them from the settings store at the
// start of generation: frequency in Hz, the normalized amplitude as stored (values above 1.0 act
// as 1.0), the "SignalToNoiseRatio" value in dB, which the board turns into its noise factor,
// the waveform, its phase in degrees, and the run's noise seed if it had one.
struct SignalSettings {
    double frequency = 0.0;
    double amplitude = 0.0;
    double signalToNoiseRatio = 0.0;
    std::string waveform = "sine"; // "sine", "square", "triangle", "sawtooth", "constant"
    double phase = 0.0;
    std::optional<std::uint32_t> noiseSeed;
};

// One row of a channel's media-sample table.
struct MediaSampleStamp {
    std::uint64_t firstSample = 0;   // index of its first sample in the channel
    std::uint32_t sampleCount = 0;   // 0 for the empty samples that close blocks and sequences
    std::int64_t referenceStart = 0; // 100-ns units, wall clock
    std::int64_t referenceStop = 0;
    std::uint32_t blockIndex = 0;
    std::int32_t sequenceIndex = -1;
    bool discontinuity = false;
    bool preroll = false;
    bool startOfBlock = false;
    bool endOfBlock = false;
    bool startOfSequence = false;
    bool endOfSequence = false;
    bool overrange = false;
};

struct ChannelData {
    std::string name; // "Channel1"
    SampleFormat format = SampleFormat::Int32;
    double sampleRate = 0.0;       // samples per second
    double fullScaleVoltage = 0.0; // volts at full scale of the input range
    double voltsPerCode = 0.0;     // the scale factor stored with the samples
    std::vector<double> volts;     // the samples, converted with voltsPerCode
    // Samples of the channel and the index of volts[0] among them: a reader of bounded memory
    // keeps only a window of a long channel (TotalSamples counts them all).
    std::uint64_t sampleCount = 0;
    std::uint64_t firstSample = 0;
    // Board samples before the channel's first one: a channel whose preroll is smaller than
    // another recorded channel's starts each block that many samples later (0 when unknown).
    std::uint64_t boardOffset = 0;
    std::vector<MediaSampleStamp> mediaSamples; // in delivery order; may be empty (no table)
    SignalSettings settings;
};

struct RecordingData {
    std::string source;            // the file it was read from, for messages
    std::int64_t utcStartTime = 0; // 100-ns units since 1601-01-01 UTC; 0 when unknown
    bool complete = true;          // false for a recording that was cut off
    std::vector<ChannelData> channels;
    // What the reader left out or noticed (the part of a cut-off recording after its last
    // complete media sample): warnings of the verification.
    std::vector<std::string> notices;
};

// A measurement, verification or plot that cannot be made from its input. what() is
// "WHERE: REASON", WHERE naming the file and channel.
class AnalysisError : public std::runtime_error {
public:
    AnalysisError(std::string where, std::string reason);
    const std::string& Where() const { return m_where; }
    const std::string& Reason() const { return m_reason; }

private:
    std::string m_where;
    std::string m_reason;
};

// The samples the channel holds: sampleCount, or what volts hold where that is more (channels
// built without a count).
inline std::uint64_t TotalSamples(const ChannelData& channel) {
    const std::uint64_t held = channel.firstSample + channel.volts.size();
    return channel.sampleCount > held ? channel.sampleCount : held;
}

// "FILE: CHANNEL", or the part that is known.
std::string Where(const RecordingData& recording, const ChannelData& channel);

} // namespace kst::analysis
