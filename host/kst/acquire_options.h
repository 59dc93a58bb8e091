// The options of `kst acquire`: their parsers (numbers with SI suffixes, channel lists,
// per-channel settings, sample formats, input ranges) and the checked configuration they make.
// Everything is checked before anything is started; a bad value is one UsageError naming the
// option and what it accepts.
#pragma once

#include "recording_writer.h"
#include "signal_settings.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace kst::cli {

using kst::recording::OutputFormat;
using kst::recording::SampleFormat;

// A value that an option does not accept; the message is the whole line to show.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The board's channels and input ranges (full-scale voltages, in the order of their gain codes).
inline constexpr int kChannelCount = 16;
inline constexpr double kInputRanges[] = {31.62278, 10.0, 5.0, 3.162278, 1.0, 0.3162278, 0.1, 0.2};
inline constexpr double kMinSampleRate = 1.0;
inline constexpr double kMaxSampleRate = 10240000.0;

// ---- Parsers: nullopt (or a thrown std::invalid_argument with the reason) for bad text ------

// A decimal number with an optional SI suffix: p n u m k M G ("12.8k" = 12800, "100m" = 0.1).
std::optional<double> ParseSiNumber(std::string_view text);
// A whole number, possibly written with an SI suffix ("12.8k" = 12800; "1.5" is not whole).
std::optional<std::int64_t> ParseWholeNumber(std::string_view text);
// Channel numbers 1 to 16 as a list of numbers and ranges: "1-16", "1,3,5-8". Ascending, each
// once. Throws std::invalid_argument naming the bad part.
std::vector<int> ParseChannelList(std::string_view text);
// Ascending channel numbers as that list writes them, each run of neighbours as a range:
// {1, 3, 5, 6, 7, 8} is "1,3,5-8".
std::string ChannelListText(const std::vector<int>& numbers);
// "int16", "int32", "float32", "float64".
std::optional<SampleFormat> ParseSampleFormat(std::string_view text);
// One of the board's full-scale voltages, with an optional "V": "10", "0.2V", "200m", "31.6228".
std::optional<double> ParseInputRange(std::string_view text);

// A per-channel setting "[CHANNELS:]VALUE": the channels (all recorded ones when left out) and
// the value's text.
struct ChannelAssignment {
    std::optional<std::vector<int>> channels;
    std::string value;
};
ChannelAssignment SplitChannelAssignment(std::string_view text);

// ---- The configuration ------------------------------------------------------------------------

// A recorded channel; unset values stay as the filter (or the loaded settings) has them.
struct ChannelSettings {
    int number = 0; // 1 to 16
    std::optional<SampleFormat> format;
    std::optional<double> inputRange; // full-scale volts, one of kInputRanges
    std::optional<std::uint32_t> preroll;

    bool operator==(const ChannelSettings&) const = default;
};

struct OutputSpec {
    std::string path; // "-" is standard output
    OutputFormat format = OutputFormat::Hdf5;

    bool operator==(const OutputSpec&) const = default;
};

// When the recording ends.
enum class StopCondition { Interrupt, Duration, Blocks, Sequences };

struct AcquireConfig {
    std::optional<double> sampleRate;             // samples per second and channel
    std::optional<double> mediaSampleLength;      // seconds
    std::optional<double> bufferLength;           // seconds
    std::vector<ChannelSettings> channels;        // ascending by number
    bool channelsGiven = false;                   // --channels was given (else: all, or the loaded ones)
    std::vector<int> namedChannels;               // channels named by a per-channel option, ascending
    std::optional<std::uint64_t> samplesPerBlock; // 0 = continuous
    std::optional<std::int32_t> blockCount;
    std::optional<std::int32_t> sequenceIndex;
    std::optional<double> overrangeThreshold; // percent of full scale
    std::optional<double> amplitudeInterval;  // seconds; set = monitoring on
    std::optional<double> signalFrequency;    // Hz
    std::optional<double> signalAmplitude;    // fraction of full scale
    std::optional<double> signalToNoiseRatio; // dB
    // Everything the run gives the board: the board-wide values (those of --signal-frequency,
    // --signal-amplitude and --snr included), each channel's own (--signal CHANNELS:...) and
    // the noise seed (--seed).
    RunSignal signal;
    bool saveSignal = false; // also store the given signal values for later runs
    StopCondition stop = StopCondition::Interrupt;
    double duration = 0.0;       // seconds, for StopCondition::Duration
    std::uint64_t stopCount = 0; // blocks or sequences
    std::vector<OutputSpec> outputs;
    std::string tablePath;      // stamps of raw output on standard output
    bool separateFiles = false; // WAV and RF64: one file per channel
    std::string settingsFile;
    std::string saveSettingsFile;
    std::string plotPath;   // .png or .svg of the first file output, written after the run
    double sinkDelay = 0.0; // seconds each sink pin waits per media sample before it writes (a slow sink)
    int verbosity = 1;      // 0 quiet, 1 normal, 2 verbose, 3 more
    bool json = false;
    bool dryRun = false; // check the options and show the configuration, start nothing
    bool meter = false;  // draw live levels per channel while recording
};

// The options' text as given on the command line.
struct AcquireArguments {
    std::string rate, mediaSampleLength, bufferLength, channels;
    std::vector<std::string> formats, ranges, prerolls;
    std::string samplesPerBlock, blocks, sequenceIndex, overrangeThreshold, amplitudeMonitor;
    std::string signalFrequency, signalAmplitude, snr;
    std::vector<std::string> signals;
    std::string seed;
    std::string duration, recordBlocks, sequences;
    std::vector<std::string> outputs;
    std::string outputFormat, table, settings, saveSettings, plot, sinkDelay;
    bool separate = false;
    bool saveSignal = false;
    bool dryRun = false;
    bool meter = false;
    bool quiet = false;
    int verbose = 0;
    bool json = false;
};

// ---- The option table ---------------------------------------------------------------------------

// The numbers a value option takes: parsed by `parse`, from `low` to `high` (`low` itself only
// when `lowIncluded`).
struct NumberRange {
    std::optional<double> (*parse)(std::string_view);
    double low, high;
    bool lowIncluded = true;
};
// The whole numbers a value option takes, from `low` to `high`.
struct WholeRange {
    std::int64_t low, high;
};

// An option of kst acquire, written once: the help (and so the manual page and the completion),
// the parsing of its value and the messages for values refused, by the parser or by the filter,
// are made from it.
struct AcquireOption {
    std::string flags;    // as the command line takes it: "-o,--output"
    std::string typeName; // "RATE"; "" for a flag
    std::string help;
    std::variant<std::string AcquireArguments::*, std::vector<std::string> AcquireArguments::*,
                 bool AcquireArguments::*, int AcquireArguments::*>
        argument;
    std::variant<std::monostate, NumberRange, WholeRange> range;
    // What a value the parser refuses is told it may be: "(accepted: ...)"; "" where the message
    // says it itself.
    std::string accepted;
    // The same for a value the filter refuses, where it says less or else than `accepted`.
    std::string filterAccepted;
    // The name of the same setting in the Python package, "" for none.
    std::string packageName;

    // "--output" of "-o,--output".
    std::string_view Name() const;
    // What the filter's refusal of a value names as accepted.
    const std::string& FilterAccepted() const { return filterAccepted.empty() ? accepted : filterAccepted; }
};

// Every option of kst acquire, in the order of the help.
std::span<const AcquireOption> AcquireOptions();
// The option of this long name ("--rate"); throws std::out_of_range for none.
const AcquireOption& AcquireOptionNamed(std::string_view name);

// Declares the options on the `acquire` subcommand, bound to `arguments`.
void AddAcquireOptions(CLI::App& command, AcquireArguments& arguments);

// Checks the arguments and builds the configuration; throws UsageError.
AcquireConfig MakeAcquireConfig(const AcquireArguments& arguments);

// The configuration as JSON text (shown with -v).
std::string DescribeConfig(const AcquireConfig& config);

} // namespace kst::cli
