// Parsing and checking the options of `kst acquire`.
#include "acquire_options.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <tuple>

namespace kst::cli {

namespace {

// Turns the raw option strings of AcquireArguments into a checked AcquireConfig, or throws
// UsageError at the first problem. One table of options holds flags, help, ranges and accepted
// texts; AddAcquireOptions binds its rows to the argument fields, and Number and Whole look rows
// up by name, so help, parsing and refusals share one source. MakeAcquireConfig then works in a
// fixed order: channels first, since per-channel options are checked against them, and the single
// signal options before ParseSignals, which merges them with --signal. An empty argument string
// means the option was not given, and most such values stay unset. DescribeConfig writes the
// result as JSON.
constexpr const char* kCommand = "kst acquire";

// Being noreturn lets callers dereference an optional right after "if (!v) Bad(...)". The message
// reads, for example, "kst acquire: --rate: ...".
[[noreturn]] void Bad(const std::string& option, const std::string& what) {
    throw UsageError(std::string(kCommand) + ": " + option + ": " + what);
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Strips spaces and tabs at both ends and nothing else, so line breaks stay. The result points
// into the caller's text and must not outlive it; a blank text becomes empty.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The length test comes first because the subtraction of the sizes would wrap around for a text
// shorter than the suffix.
bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Succeeds only when the number takes up the whole text, so "12x" and "1 2" are refused. Trimming
// is left to the callers.
std::optional<double> ParseDecimal(std::string_view text) {
    // from_chars accepts a leading minus but no plus, so the plus is removed here; a lone "+" is
    // then empty and refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", which the finiteness test turns away, so callers can
    // compare the value with range limits without thinking of NaN.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A number of seconds: an SI number with an optional "s", or minutes ("min") or hours ("h").
std::optional<double> ParseSeconds(std::string_view text) {
    // Outer blanks go here, but a blank between number and unit stays and makes the number
    // invalid: "5min" is 300, "5 min" is refused.
    text = Trim(text);
    if (EndsWith(text, "min")) {
        const auto v = ParseSiNumber(text.substr(0, text.size() - 3));
        return v ? std::optional<double>(*v * 60.0) : std::nullopt;
    }
    if (EndsWith(text, "h")) {
        const auto v = ParseSiNumber(text.substr(0, text.size() - 1));
        return v ? std::optional<double>(*v * 3600.0) : std::nullopt;
    }
    // Only the final s is the unit; what is left may still carry an SI prefix. "500ms" becomes
    // "500m" and gives 0.5. "10m" has no unit and is 10 milliseconds, not minutes.
    if (EndsWith(text, "s")) text.remove_suffix(1);
    return ParseSiNumber(text);
}

std::string ChannelListText(const std::vector<ChannelSettings>& channels) {
    std::vector<int> numbers;
    for (const ChannelSettings& c : channels)
        numbers.push_back(c.number);
    // The qualified name is needed: this overload hides the one taking a vector of int from
    // unqualified lookup.
    return kst::cli::ChannelListText(numbers);
}

std::string RangesText() {
    std::string text;
    for (double r : kInputRanges) {
        char number[32];
        // Seven significant digits show 31.62278 in full while round values stay short, such as 10
        // or 0.2.
        std::snprintf(number, sizeof number, "%.7g", r);
        text += (text.empty() ? "" : ", ") + std::string(number);
    }
    return text + " V";
}

// Option checks that name the option in their message.
double NumberIn(const std::string& option, const std::string& text, const NumberRange& range,
                const std::string& accepted) {
    // The row's own parser decides which units are understood, so the same text can be valid for
    // one option and not for another.
    const auto v = range.parse(text);
    const std::string because = "(accepted: " + accepted + ")";
    if (!v) Bad(option, Quoted(text) + " is not a number " + because);
    // With lowIncluded false the lower limit itself is refused, as 0 is for --duration. An
    // infinity from multiplying a huge number of minutes or hours exceeds even the largest finite
    // upper limit and is refused here too.
    if (*v > range.high || *v < range.low || (!range.lowIncluded && *v == range.low))
        Bad(option, text + " is out of range " + because);
    return *v;
}

// The limits are inclusive at both ends. Callers rely on them when they cast the result to a
// narrower type, so widening a row's range means checking the cast as well.
std::int64_t WholeIn(const std::string& option, const std::string& text, const WholeRange& range,
                     const std::string& accepted) {
    const auto v = ParseWholeNumber(text);
    const std::string because = "(accepted: " + accepted + ")";
    if (!v) Bad(option, Quoted(text) + " is not a whole number " + because);
    if (*v < range.low || *v > range.high) Bad(option, text + " is out of range " + because);
    return *v;
}

// The value of a number option of the table, named as the option.
double Number(std::string_view name, const std::string& text) {
    // The name must be the long flag of a row whose range is a NumberRange; another name throws
    // out_of_range and another kind of range bad_variant_access, neither of which is a UsageError.
    const AcquireOption& o = AcquireOptionNamed(name);
    return NumberIn(std::string(name), text, std::get<NumberRange>(o.range), o.accepted);
}

std::int64_t Whole(std::string_view name, const std::string& text) {
    const AcquireOption& o = AcquireOptionNamed(name);
    return WholeIn(std::string(name), text, std::get<WholeRange>(o.range), o.accepted);
}

// Applies "[CHANNELS:]VALUE" entries of an option to the recorded channels.
template <typename Apply>
void ForEachAssignment(const std::string& option, const std::vector<std::string>& entries,
                       std::vector<ChannelSettings>& channels, std::set<int>& named, Apply apply) {
    // Entries take effect in the order given, so a later one overrides an earlier one for the
    // channels they share. "int16" followed by "1-4:float32" leaves channels 1 to 4 at float32 and
    // the other recorded ones at int16.
    for (const std::string& entry : entries) {
        ChannelAssignment a;
        try {
            a = SplitChannelAssignment(entry);
        } catch (const std::invalid_argument& e) {
            // The splitter throws without knowing which option it works for; the option's name is
            // added here.
            Bad(option, e.what());
        }
        std::vector<int> numbers;
        if (a.channels) {
            numbers = *a.channels;
            // Only channels written out by number are collected. An entry without a channel list
            // reaches the recorded channels but names none of them.
            named.insert(numbers.begin(), numbers.end());
        } else {
            for (const ChannelSettings& c : channels)
                numbers.push_back(c.number);
        }
        for (int n : numbers) {
            // Naming a channel that is not recorded is an error rather than being ignored, and the
            // message repeats the recorded list so that the mismatch is visible.
            const auto it =
                std::find_if(channels.begin(), channels.end(), [n](const auto& c) { return c.number == n; });
            if (it == channels.end()) {
                Bad(option,
                    "channel " + std::to_string(n) + " is not recorded (--channels " + ChannelListText(channels) + ")");
            }
            apply(*it, a.value);
        }
    }
}

// The unit is matched with its exact case and may follow a prefix: "12.8kHz" loses "Hz" and
// "12.8k" gives 12800.
std::optional<double> ParseRate(std::string_view text) {
    text = Trim(text);
    if (EndsWith(text, "Hz")) text.remove_suffix(2);
    return ParseSiNumber(text);
}

std::optional<double> ParsePlain(std::string_view text) { return ParseSiNumber(Trim(text)); }

// One "KEY=VALUE" of --signal into values.
void ParseSignalValue(std::string_view item, SignalValues& values) {
    const std::string_view text = Trim(item);
    // The split is at the first equals sign. An empty item, as left by a trailing comma in
    // "frequency=50,", has none and is refused here.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        Bad("--signal", Quoted(text) + " is not KEY=VALUE (keys: frequency, amplitude, phase, waveform, snr)");
    const std::string key(Trim(text.substr(0, equals)));
    const std::string value(Trim(text.substr(equals + 1)));
    // Refusals name the key along with the option, as in "--signal snr: ...".
    const std::string option = "--signal " + key;
    // The board-wide options' ranges hold for their keys.
    const auto like = [&](std::string_view name) {
        const AcquireOption& o = AcquireOptionNamed(name);
        return NumberIn(option, value, std::get<NumberRange>(o.range), o.accepted);
    };
    if (key == "frequency") {
        values.frequency = like("--signal-frequency");
    } else if (key == "amplitude") {
        values.amplitude = like("--signal-amplitude");
    } else if (key == "phase") {
        // The phase has no option of its own in the table, so its range and accepted text stand
        // here and must be changed together.
        values.phase = NumberIn(option, value, {ParsePlain, -360.0, 360.0}, "-360 to 360 degrees");
    } else if (key == "snr") {
        values.signalToNoiseRatio = like("--snr");
    } else if (key == "waveform") {
        values.waveform = ParseWaveform(value);
        if (!values.waveform)
            Bad(option, Quoted(value) + " is not a waveform (accepted: sine, square, triangle, sawtooth, constant)");
    } else {
        Bad("--signal", Quoted(key) + " is not a signal key (accepted: frequency, amplitude, phase, waveform, snr)");
    }
}

// --signal, --seed and the board-wide values of --signal-frequency, --signal-amplitude, --snr.
void ParseSignals(const AcquireArguments& a, AcquireConfig& config) {
    // A reference into the config: the values are filled in place, and the board-wide ones are
    // copied back to the config's single fields at the end.
    RunSignal& signal = config.signal;
    for (const std::string& entry : a.signals) {
        ChannelAssignment assignment;
        try {
            assignment = SplitChannelAssignment(entry);
        } catch (const std::invalid_argument& e) {
            Bad("--signal", e.what());
        }
        SignalValues values;
        std::string_view rest = assignment.value;
        // Tested before the loop so that "3:" is reported as an entry without a value, rather than
        // as an empty item that is not KEY=VALUE.
        if (Trim(rest).empty()) Bad("--signal", Quoted(entry) + " gives no value");
        // Takes one comma-separated item per round and leaves after the last. All items of an
        // entry go into one SignalValues, so a key repeated within the entry keeps its last value.
        for (;;) {
            const std::size_t comma = rest.find(',');
            ParseSignalValue(rest.substr(0, comma), values);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        // Later entries override earlier ones, key by key.
        const auto merge = [](SignalValues& into, const SignalValues& from) {
            if (from.frequency) into.frequency = from.frequency;
            if (from.amplitude) into.amplitude = from.amplitude;
            if (from.phase) into.phase = from.phase;
            if (from.signalToNoiseRatio) into.signalToNoiseRatio = from.signalToNoiseRatio;
            if (from.waveform) into.waveform = from.waveform;
        };
        // Board-wide values stay apart from the channels' own and are not copied into them, so the
        // order of board-wide and per-channel entries makes no difference.
        if (!assignment.channels) {
            merge(signal.board, values);
            continue;
        }
        // The channel must be among the recorded ones, as for --format and --range. The map entry
        // is created on first use and later entries merge into it.
        for (int n : *assignment.channels) {
            if (std::none_of(config.channels.begin(), config.channels.end(),
                             [n](const ChannelSettings& c) { return c.number == n; })) {
                Bad("--signal", "channel " + std::to_string(n) + " is not recorded (--channels " +
                                    ChannelListText(config.channels) + ")");
            }
            merge(signal.channels[n], values);
        }
    }
    // Pairs each single option's value with the board-wide value that --signal may have set. Both
    // members are references, so assigning to board in the loop below writes into config.signal.
    const struct {
        const char* option;
        const char* key;
        const std::optional<double>& single;
        std::optional<double>& board;
    } kBoardWide[] = {{"--signal-frequency", "frequency", config.signalFrequency, signal.board.frequency},
                      {"--signal-amplitude", "amplitude", config.signalAmplitude, signal.board.amplitude},
                      {"--snr", "snr", config.signalToNoiseRatio, signal.board.signalToNoiseRatio}};
    for (const auto& v : kBoardWide) {
        if (!v.single) continue;
        // Giving a value both ways is accepted when the two are equal. Otherwise neither has
        // precedence and the run is refused: --snr -60 with --signal snr=-70 fails.
        if (v.board && *v.board != *v.single)
            Bad(v.option, std::string("gives the board-wide ") + v.key + " that --signal " + v.key + "= gives too");
        v.board = v.single;
    }
    // After the loop the board-wide values hold the result of both ways, and copying them back
    // makes the single fields agree even when only --signal gave the value.
    config.signalFrequency = signal.board.frequency;
    config.signalAmplitude = signal.board.amplitude;
    config.signalToNoiseRatio = signal.board.signalToNoiseRatio;
    if (!a.seed.empty()) {
        // The row's upper limit is the largest 32-bit value, so the cast loses nothing. A seed of
        // 0 is a given seed, distinct from none.
        signal.seed = static_cast<std::uint32_t>(Whole("--seed", a.seed));
    }
}

} // namespace

// Reads a decimal number with at most one SI prefix at its end. Nothing is trimmed and units are
// not known here; callers remove both first.
std::optional<double> ParseSiNumber(std::string_view text) {
    struct Prefix {
        std::string_view symbol;
        int exponent;
    };
    // Case matters: "m" is milli and "M" is mega. The two-byte symbol is the micro sign in UTF-8,
    // which is why the symbols are strings and not single characters.
    static constexpr Prefix kPrefixes[] = {{"p", -12}, {"n", -9}, {"u", -6}, {"\xC2\xB5", -6},
                                           {"m", -3},  {"k", 3},  {"M", 6},  {"G", 9}};
    for (const Prefix& p : kPrefixes) {
        // At least one byte must be left for the number, so a bare "k" goes on to ParseDecimal,
        // which refuses it.
        if (text.size() > p.symbol.size() && EndsWith(text, p.symbol)) {
            const std::string_view mantissa = text.substr(0, text.size() - p.symbol.size());
            // A number that already has an exponent cannot take a second one, since "1e3e3" would
            // not parse. It is scaled by multiplication instead: "1e3k" gives 1000 * 1000.
            if (mantissa.find_first_of("eE") != std::string_view::npos) {
                const auto v = ParseDecimal(mantissa);
                return v ? std::optional<double>(*v * std::pow(10.0, p.exponent)) : std::nullopt;
            }
            // Written with an exponent, so that 12.8k is exactly 12800.
            return ParseDecimal(std::string(mantissa) + "e" + std::to_string(p.exponent));
        }
    }
    return ParseDecimal(text);
}

// Tries plain integers first and falls back to the SI form, so "48000", "48k" and "1.5k" all work
// while "2.5" is refused.
std::optional<std::int64_t> ParseWholeNumber(std::string_view text) {
    text = Trim(text);
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t whole = 0;
    // Reading integers directly keeps all 64 bits. Through a double, 9007199254740993 would come
    // out as 9007199254740992.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) return whole;
    const auto v = ParseSiNumber(text);
    // The bound lies just under the largest 64-bit integer, about 9.223e18, so that the cast below
    // is defined. Digits too many for the integer path end up here and are refused as well.
    if (!v || std::floor(*v) != *v || std::fabs(*v) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

// Writes runs of neighbouring numbers as ranges: 1, 3, 5, 6, 7, 8 becomes "1,3,5-8". The numbers
// should be ascending and without repeats, as ParseChannelList returns them; otherwise runs are
// not joined. An empty vector gives an empty text.
std::string ChannelListText(const std::vector<int>& numbers) {
    std::string text;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        // Moves j to the last number of the run that starts at i. The outer loop has no step of
        // its own and continues at j + 1.
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        if (!text.empty()) text += ",";
        text += std::to_string(numbers[i]);
        if (j > i) text += "-" + std::to_string(numbers[j]);
        i = j + 1;
    }
    return text;
}

// Returns the channels ascending and without repeats, whatever the order typed: "3,1-2,2" gives 1,
// 2, 3. The result has at least one channel, as an empty text or entry throws. Errors are
// std::invalid_argument without an option name, which the callers add when they turn them into a
// UsageError.
std::vector<int> ParseChannelList(std::string_view text) {
    auto number = [](std::string_view item, std::string_view whole) {
        item = Trim(item);
        int n = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
        // Trailing characters count as an error, which also stops "1-3-5": its second half "3-5"
        // is not a number. Digits too large for an int are reported in the same way.
        if (item.empty() || ec != std::errc() || end != item.data() + item.size()) {
            throw std::invalid_argument(Quoted(item) + " in " + Quoted(whole) + " is not a channel number");
        }
        if (n < 1 || n > kChannelCount) {
            throw std::invalid_argument("channel " + std::string(item) + " is out of range (channels 1 to " +
                                        std::to_string(kChannelCount) + ")");
        }
        return n;
    };
    std::set<int> channels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item =
            Trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (item.empty()) throw std::invalid_argument("empty entry in the channel list " + Quoted(text));
        // The search starts at the second character so that a leading minus stays with the number:
        // "-3" is reported as out of range, not as a range without a start.
        const std::size_t dash = item.find('-', 1);
        if (dash == std::string_view::npos) {
            channels.insert(number(item, text));
        } else {
            const int first = number(item.substr(0, dash), text);
            const int last = number(item.substr(dash + 1), text);
            // Equal ends are allowed: "5-5" is channel 5 alone.
            if (last < first)
                throw std::invalid_argument(Quoted(item) + " is not a range (the lower channel comes first)");
            for (int n = first; n <= last; ++n)
                channels.insert(n);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return {channels.begin(), channels.end()};
}

std::optional<SampleFormat> ParseSampleFormat(std::string_view text) {
    return kst::recording::SampleFormatFromName(Trim(text));
}

std::optional<double> ParseInputRange(std::string_view text) {
    text = Trim(text);
    // The unit is removed before the SI prefix is read, so "200mV" becomes "200m" and then 0.2.
    if (EndsWith(text, "V") || EndsWith(text, "v")) text.remove_suffix(1);
    const auto v = ParseSiNumber(Trim(text));
    if (!v) return std::nullopt;
    // The ranges as the property page shows them (6 significant digits) match too.
    for (double r : kInputRanges) {
        // Returns the board's own value and not the typed one, so later code gets the exact entry
        // of kInputRanges. The tolerance is relative: against 31.62278, "31.6228" is off by under
        // 1e-6 and matches, while "31.62" is off by about 9e-5 and is refused.
        if (std::fabs(*v - r) <= 1e-5 * r) return r;
    }
    return std::nullopt;
}

// Splits at the first colon. Without one, channels stays unset, which callers read as all recorded
// channels or, for --signal, as the board. With one, the list in front must be valid, so ":5"
// throws. The value may come back empty; judging it is the caller's task.
ChannelAssignment SplitChannelAssignment(std::string_view text) {
    ChannelAssignment a;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        a.value = std::string(Trim(text));
        return a;
    }
    a.channels = ParseChannelList(text.substr(0, colon));
    a.value = std::string(Trim(text.substr(colon + 1)));
    return a;
}

namespace {

// Each row: flags, value name, help, the argument it fills, its range, the accepted text of the
// parser's refusals, of the filter's (where it differs) and the Python package's name.
std::vector<AcquireOption> MakeAcquireOptions() {
    using A = AcquireArguments;
    using std::numeric_limits;
    constexpr std::monostate kText; // a value checked by its own rules, or none
    // Shortens the rows that hold a time; ParseSeconds gives them the s, min and h units.
    const auto seconds = [](double low, double high, bool lowIncluded) {
        return NumberRange{ParseSeconds, low, high, lowIncluded};
    };
    // The type of the argument pointer decides how AddAcquireOptions registers a row. A row's
    // limits and its accepted text are written separately and must be changed together. The long
    // flags are also lookup names in the calls of Number, Whole and AcquireOptionNamed, so
    // renaming one means changing those strings too.
    return {
        {"--rate", "RATE",
         "Sample rate per channel with an SI suffix: 12800, 12.8k, 10.24M (1 to 10.24M; default: the filter's, 12800 "
         "for a new one)",
         &A::rate, NumberRange{ParseRate, kMinSampleRate, kMaxSampleRate},
         "1 to 10.24M samples/s, e.g. 12800, 12.8k, 10.24M", "whole rates from 1 to 10.24M samples/s", "rate"},
        {"--media-sample-length", "SECONDS", "Seconds per media sample, 0.001 to 2 (default 0.1)",
         &A::mediaSampleLength, seconds(0.001, 2.0, true), "0.001 to 2 s", "", "media_sample_length"},
        {"--buffer-length", "SECONDS", "Seconds of output queue, above 0 (default 1)", &A::bufferLength,
         seconds(0.0, numeric_limits<double>::max(), false), "seconds above 0", "", "buffer_length"},
        {"--channels", "LIST", "Channels to record: 1-16, \"1,3,5-8\" (default 1-16, or those --settings enables)",
         &A::channels, kText, "", "", "channels"},
        {"--format", "[CHANNELS:]FORMAT",
         "Sample format: int16, int32, float32, float64; repeatable (default: the filter's, int32 for a new one)",
         &A::formats, kText, "int16, int32, float32, float64", "", "format"},
        {"--range", "[CHANNELS:]VOLTS",
         "Input range (full scale): 31.62278, 10, 5, 3.162278, 1, 0.3162278, 0.1, 0.2 V; repeatable (default: the "
         "filter's, 31.62278 for a new one)",
         &A::ranges, kText, RangesText(), "the board's full-scale voltages", "range"},
        {"--preroll", "[CHANNELS:]SAMPLES", "Preroll samples before and after each block; repeatable (default 0)",
         &A::prerolls, WholeRange{0, numeric_limits<std::uint32_t>::max()}, "samples from 0"},
        {"--samples-per-block", "N",
         "Data samples per block, 0 for continuous (default: the filter's, 0 for a new one)", &A::samplesPerBlock,
         WholeRange{0, numeric_limits<std::int64_t>::max()}, "0 for continuous, or samples", "", "samples_per_block"},
        {"--blocks", "N", "Blocks per sequence (default 1)", &A::blocks,
         WholeRange{1, numeric_limits<std::int32_t>::max()}, "1 or more", "", "block_count"},
        {"--sequence-index", "N", "Sequence index stamped into the samples (default -1: none)", &A::sequenceIndex,
         WholeRange{numeric_limits<std::int32_t>::min(), numeric_limits<std::int32_t>::max()},
         "a whole number, -1 for none", "", "sequence_index"},
        {"--overrange-threshold", "PERCENT",
         "Overrange threshold in percent of full scale (default: the filter's, 99.85 for a new one)",
         &A::overrangeThreshold, NumberRange{ParsePlain, 0.0, 1e6, false},
         "percent of full scale above 0; 100.000000001 or more switches it off", "percent of full scale above 0",
         "overrange_threshold"},
        {"--amplitude-monitor", "SECONDS", "Monitor the signal amplitude over this interval (default: off)",
         &A::amplitudeMonitor, seconds(0.0, 1e9, true), "seconds from 0", "", "amplitude_interval"},
        {"--signal-frequency", "HZ",
         "Frequency of the synthesized sine, for this run (default: as stored, else rate x 0.5 / 2.56: "
         "5000 Hz at 25.6k, 2500 Hz at 12.8k)",
         &A::signalFrequency, NumberRange{ParseRate, 0.0, kMaxSampleRate, false}, "above 0 up to 10.24M Hz"},
        {"--signal-amplitude", "A",
         "Sine amplitude as a fraction of full scale, -1 to 1, for this run (default: as stored, else 0.5)",
         &A::signalAmplitude, NumberRange{ParsePlain, -1.0, 1.0}, "-1 to 1 of full scale"},
        {"--snr", "DB",
         "Noise factor in dB, for this run: the noise is uniform from -1 to 34.56 times 10^(DB/20) of full scale; "
         "with the sine at amplitude A the signal-to-noise ratio is about 20 log10(A) - DB - 23.2 dB "
         "(default: as stored, else -70: 40.7 dB at amplitude 0.5)",
         &A::snr, NumberRange{ParsePlain, -400.0, 400.0}, "-400 to 400 dB"},
        {"--signal", "[CHANNELS:]KEY=VALUE,...",
         "Signal values, of the given channels or (without CHANNELS:) board-wide: frequency=HZ, "
         "amplitude=A, phase=DEGREES, waveform=sine|square|triangle|sawtooth|constant, snr=DB; "
         "repeatable",
         &A::signals},
        {"--seed", "N", "Noise seed, 0 to 4294967295: the same settings and seed give the same samples bit for bit",
         &A::seed, WholeRange{0, 0xFFFFFFFFll}, "0 to 4294967295"},
        {"--save-signal", "",
         "Also store the given signal values and seed in the settings store for later runs (else they hold "
         "for this run only)",
         &A::saveSignal},
        {"--duration", "TIME", "Stop after this long of signal: 10, 2.5s, 500ms, 5min, 1h (default: run until Ctrl-C)",
         &A::duration, seconds(0.0, 1e9, false), "a time above 0: 10, 2.5s, 500ms, 5min, 1h"},
        {"--record-blocks", "N", "Stop after this many blocks", &A::recordBlocks,
         WholeRange{1, numeric_limits<std::int64_t>::max()}, "1 or more"},
        {"--sequences", "N", "Stop after this many sequences", &A::sequences,
         WholeRange{1, numeric_limits<std::int64_t>::max()}, "1 or more"},
        {"-o,--output", "FILE",
         "Output file: .h5, .wav, .rf64, .csv, .raw, or - for raw samples on standard output; repeatable", &A::outputs},
        {"--output-format", "FORMAT", "Format of every output: hdf5, wav, rf64, csv, raw", &A::outputFormat, kText,
         "hdf5, wav, rf64, csv, raw"},
        {"--separate", "", "WAV and RF64: one file per channel even when the formats agree", &A::separate},
        {"--table", "FILE", "With -o -: where the media-sample table and description go", &A::table},
        {"--settings", "FILE", "Load the filter's saved settings first", &A::settings},
        {"--save-settings", "FILE", "Save the filter's settings when the run ends", &A::saveSettings},
        {"--plot", "FILE", "Plot the first recorded file when the run ends: .png or .svg", &A::plot, kText,
         ".png, .svg"},
        {"--sink-delay", "TIME",
         "Make the recording sink slow: each pin waits this long per media sample before it writes (default 0)",
         &A::sinkDelay, seconds(0.0, 60.0, true), "0 to 60 s, e.g. 150ms"},
        {"--dry-run", "", "Check the options, print the values the run would use as JSON and start nothing",
         &A::dryRun},
        {"--meter", "",
         "Show live levels per channel while recording: peak and RMS in volts and dBFS, overrange, the set "
         "and the measured frequency",
         &A::meter},
        {"-q,--quiet", "", "Print nothing but errors", &A::quiet},
        {"-v,--verbose", "", "Print more; repeat for even more", &A::verbose},
        {"--json", "", "Print results as JSON", &A::json},
    };
}

} // namespace

// Takes what follows the last comma, so "-o,--output" gives "--output" and "--rate" is returned as
// it is. A row with a short flag must therefore put its long flag last. The result points into the
// row's flags.
std::string_view AcquireOption::Name() const {
    const std::string_view all = flags;
    const std::size_t comma = all.rfind(',');
    return comma == std::string_view::npos ? all : all.substr(comma + 1);
}

// The table is built on the first call and kept for the rest of the program, so spans and
// references into it stay valid.
std::span<const AcquireOption> AcquireOptions() {
    static const std::vector<AcquireOption> kOptions = MakeAcquireOptions();
    return kOptions;
}

// Returns a reference into the lasting table. Here a name is a literal from the code, so a miss is
// a programming error and throws out_of_range, not a UsageError.
const AcquireOption& AcquireOptionNamed(std::string_view name) {
    for (const AcquireOption& o : AcquireOptions()) {
        if (o.Name() == name) return o;
    }
    throw std::out_of_range("kst acquire has no option " + std::string(name));
}

// CLI11 keeps references to the fields of a and writes to them when it parses, so a must outlive
// the parsing of the app.
void AddAcquireOptions(CLI::App& c, AcquireArguments& a) {
    for (const AcquireOption& o : AcquireOptions()) {
        // The argument is a variant of pointers to members. The visit gives each field type its
        // own instance of the lambda, and the type alone picks the kind of option.
        std::visit(
            [&](auto member) {
                auto& bound = a.*member;
                using Bound = std::remove_reference_t<decltype(bound)>;
                // A bool becomes a plain flag and an int a counting one, so -v -v gives 2. In the
                // last branch, for lists, expected(1) keeps an occurrence from also taking the
                // words that follow it.
                if constexpr (std::is_same_v<Bound, bool> || std::is_same_v<Bound, int>) {
                    c.add_flag(o.flags, bound, o.help);
                } else if constexpr (std::is_same_v<Bound, std::string>) {
                    c.add_option(o.flags, bound, o.help)->type_name(o.typeName);
                } else {
                    // Repeatable: each occurrence takes one value.
                    c.add_option(o.flags, bound, o.help)->type_name(o.typeName)->expected(1)->take_all();
                }
            },
            o.argument);
    }
}

// Nothing is returned unless the checks pass; the first failure throws. Several steps read what
// earlier ones stored, so their order matters: the channels before the per-channel options and
// --signal, --samples-per-block before the stop conditions, and the outputs before --table,
// --separate, --json and --plot.
AcquireConfig MakeAcquireConfig(const AcquireArguments& a) {
    AcquireConfig config;
    if (a.quiet && a.verbose > 0) throw UsageError(std::string(kCommand) + ": -q and -v exclude each other");
    // Quiet is 0, the default 1, -v 2 and -v -v 3.
    config.verbosity = a.quiet ? 0 : 1 + a.verbose;
    config.json = a.json;
    config.dryRun = a.dryRun;
    config.meter = a.meter;

    if (!a.rate.empty()) config.sampleRate = Number("--rate", a.rate);
    if (!a.mediaSampleLength.empty()) config.mediaSampleLength = Number("--media-sample-length", a.mediaSampleLength);
    if (!a.bufferLength.empty()) config.bufferLength = Number("--buffer-length", a.bufferLength);

    std::vector<int> numbers;
    try {
        numbers = ParseChannelList(a.channels.empty() ? "1-16" : a.channels);
    } catch (const std::invalid_argument& e) {
        Bad("--channels", e.what());
    }
    // The three unset values are format, input range and preroll; unset means not given on the
    // command line, and DescribeConfig shows it as null.
    for (int n : numbers)
        config.channels.push_back({n, std::nullopt, std::nullopt, std::nullopt});
    // Tells a typed "1-16" from the default: the channel list is the same in both cases, but only
    // the typed one is the user's choice.
    config.channelsGiven = !a.channels.empty();
    // Shared by --format, --range and --preroll, so it gathers the channels named in any of the
    // three.
    std::set<int> named;
    ForEachAssignment("--format", a.formats, config.channels, named, [](ChannelSettings& c, const std::string& v) {
        const auto f = ParseSampleFormat(v);
        if (!f) {
            Bad("--format",
                Quoted(v) + " is not a sample format (accepted: " + AcquireOptionNamed("--format").accepted + ")");
        }
        c.format = f;
    });
    ForEachAssignment("--range", a.ranges, config.channels, named, [](ChannelSettings& c, const std::string& v) {
        const auto r = ParseInputRange(v);
        if (!r) {
            Bad("--range", Quoted(v) + " is not an input range of the board (accepted: " +
                               AcquireOptionNamed("--range").accepted + ")");
        }
        c.inputRange = r;
    });
    ForEachAssignment("--preroll", a.prerolls, config.channels, named, [](ChannelSettings& c, const std::string& v) {
        // The row's upper limit is the largest 32-bit value, which makes the cast exact. The value
        // is a whole number with SI prefixes, so "2:1k" sets 1000 samples on channel 2.
        c.preroll = static_cast<std::uint32_t>(Whole("--preroll", v));
    });
    // The set makes the list ascending and free of repeats. Channels named in --signal are not
    // part of it; they are kept in config.signal.
    config.namedChannels.assign(named.begin(), named.end());

    if (!a.samplesPerBlock.empty())
        config.samplesPerBlock = static_cast<std::uint64_t>(Whole("--samples-per-block", a.samplesPerBlock));
    if (!a.blocks.empty()) config.blockCount = static_cast<std::int32_t>(Whole("--blocks", a.blocks));
    if (!a.sequenceIndex.empty())
        config.sequenceIndex = static_cast<std::int32_t>(Whole("--sequence-index", a.sequenceIndex));
    if (!a.overrangeThreshold.empty())
        config.overrangeThreshold = Number("--overrange-threshold", a.overrangeThreshold);
    if (!a.amplitudeMonitor.empty()) config.amplitudeInterval = Number("--amplitude-monitor", a.amplitudeMonitor);
    if (!a.signalFrequency.empty()) config.signalFrequency = Number("--signal-frequency", a.signalFrequency);
    if (!a.signalAmplitude.empty()) config.signalAmplitude = Number("--signal-amplitude", a.signalAmplitude);
    if (!a.snr.empty()) config.signalToNoiseRatio = Number("--snr", a.snr);
    // Has to follow the three assignments above, whose values it compares with --signal and then
    // overwrites.
    ParseSignals(a, config);
    // Works only after ParseSignals, which has by then moved the values of the single options and
    // the seed into config.signal.
    if (a.saveSignal && config.signal.Empty()) {
        throw UsageError(std::string(kCommand) +
                         ": --save-signal stores the values of --signal, --signal-frequency, --signal-amplitude, --snr "
                         "and --seed; give at least one");
    }
    config.saveSignal = a.saveSignal;

    // Counts how many of the three were given; each comparison adds 0 or 1.
    const int stops = !a.duration.empty() + !a.recordBlocks.empty() + !a.sequences.empty();
    if (stops > 1)
        throw UsageError(std::string(kCommand) + ": --duration, --record-blocks and --sequences exclude each other");
    if (!a.duration.empty()) {
        config.stop = StopCondition::Duration;
        config.duration = Number("--duration", a.duration);
    }
    // Handles both counted stops alike. The check above lets at most one of them be given, so the
    // loop cannot overwrite a stop condition set before. The tuples hold pointers to the argument
    // strings, which avoids copying them.
    for (const auto& [option, text, condition] : {std::tuple{"--record-blocks", &a.recordBlocks, StopCondition::Blocks},
                                                  std::tuple{"--sequences", &a.sequences, StopCondition::Sequences}}) {
        if (text->empty()) continue;
        config.stop = condition;
        config.stopCount = static_cast<std::uint64_t>(Whole(option, *text));
        // Refuses only an explicit 0. When --samples-per-block is absent the number comes from the
        // filter's settings, which are not known here.
        if (config.samplesPerBlock && *config.samplesPerBlock == 0) {
            Bad(option, "a continuous acquisition has no blocks; give --samples-per-block above 0");
        }
    }

    std::optional<OutputFormat> forced;
    if (!a.outputFormat.empty()) {
        // When given, this format applies to all outputs and their file extensions are not looked
        // at.
        forced = kst::recording::OutputFormatFromName(a.outputFormat);
        if (!forced)
            Bad("--output-format", Quoted(a.outputFormat) + " is not an output format (accepted: " +
                                       AcquireOptionNamed("--output-format").accepted + ")");
    }
    std::set<std::string> paths;
    for (const std::string& path : a.outputs) {
        if (path.empty()) Bad("--output", "empty file name");
        const auto format = forced ? forced : kst::recording::OutputFormatFromPath(path);
        if (!format) {
            Bad("--output", "cannot tell the format of " + Quoted(path) +
                                " (use .h5, .wav, .rf64, .csv, .raw, - for standard output, or --output-format)");
        }
        // Reached for "-" when --output-format asks for something other than raw.
        if (path == "-" && *format != OutputFormat::Raw) Bad("--output", "standard output takes raw samples only");
        // Paths are compared as written. This also refuses a second "-", which would mix two
        // streams on standard output.
        if (!paths.insert(path).second) Bad("--output", Quoted(path) + " is given twice");
        config.outputs.push_back({path, *format});
    }
    // False when there are no outputs, so the options checked with it are refused without a
    // suitable -o.
    const auto has = [&](auto predicate) {
        return std::any_of(config.outputs.begin(), config.outputs.end(), predicate);
    };
    if (!a.table.empty()) {
        if (!has([](const OutputSpec& o) { return o.path == "-"; }))
            Bad("--table", "only for raw samples on standard output (-o -)");
        config.tablePath = a.table;
    }
    if (a.separate) {
        if (!has([](const OutputSpec& o) { return o.format == OutputFormat::Wav || o.format == OutputFormat::Rf64; })) {
            Bad("--separate", "only for WAV and RF64 output");
        }
        config.separateFiles = true;
    }
    // Standard output can carry either the samples or the JSON; both together would leave neither
    // readable.
    if (a.json && has([](const OutputSpec& o) { return o.path == "-"; }))
        Bad("--json", "standard output carries the samples (-o -); leave out --json or write to a file");
    if (!a.plot.empty()) {
        // The extension is compared with its case, so ".PNG" is refused. A file named just ".png"
        // has no extension for std::filesystem and is refused as well.
        const std::string extension = std::filesystem::path(a.plot).extension().string();
        if (extension != ".png" && extension != ".svg")
            Bad("--plot", "cannot tell the format of " + Quoted(a.plot) +
                              " (accepted: " + AcquireOptionNamed("--plot").accepted + ")");
        // Samples sent to standard output cannot be read back for the plot, so at least one output
        // must be a file.
        if (!has([](const OutputSpec& o) { return o.path != "-"; }))
            Bad("--plot", "needs a recording in a file (-o FILE)");
        config.plotPath = a.plot;
    }
    if (!a.settings.empty()) {
        // Opens the file only to find out early whether it can be read; the contents are not
        // looked at and just the path is kept. The folder test is separate because some platforms
        // let a directory be opened. With the error code argument it does not throw.
        std::ifstream in(a.settings, std::ios::binary);
        std::error_code ec;
        if (!in || std::filesystem::is_directory(a.settings, ec)) {
            Bad("--settings", "cannot read " + Quoted(a.settings) + ": " +
                                  (in ? std::string("it is a folder") : std::string(std::strerror(errno))));
        }
        config.settingsFile = a.settings;
    }
    if (!a.saveSettings.empty()) {
        const std::filesystem::path folder = std::filesystem::path(a.saveSettings).parent_path();
        std::error_code ec;
        // A bare file name has an empty parent path and means the current folder, so there is
        // nothing to check. The file itself need not exist yet.
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            Bad("--save-settings", "the folder " + Quoted(folder.string()) + " does not exist");
        }
        config.saveSettingsFile = a.saveSettings;
    }
    if (!a.sinkDelay.empty()) {
        config.sinkDelay = Number("--sink-delay", a.sinkDelay);
    }
    return config;
}

namespace {

// Writes just the values that are set, so a missing key means not given. This differs from
// DescribeConfig's own fields, which are null in that case.
nlohmann::json SignalValuesJson(const SignalValues& v) {
    using nlohmann::json;
    json j = json::object();
    if (v.frequency) j["frequency"] = *v.frequency;
    if (v.amplitude) j["amplitude"] = *v.amplitude;
    if (v.phase) j["phase"] = *v.phase;
    if (v.signalToNoiseRatio) j["signal_to_noise_ratio"] = *v.signalToNoiseRatio;
    if (v.waveform) j["waveform"] = *v.waveform;
    return j;
}

nlohmann::json SignalJson(const RunSignal& s) {
    using nlohmann::json;
    json channels = json::object();
    // Lists only channels that --signal named; with none the object is empty. The keys have the
    // form "Channel3".
    for (const auto& [n, values] : s.channels)
        channels["Channel" + std::to_string(n)] = SignalValuesJson(values);
    // The test asks whether a seed is present, so a seed of 0 is written as 0 and not as null.
    // Both branches are wrapped in json because the conditional operator needs a common type.
    return {
        {"board", SignalValuesJson(s.board)}, {"channels", channels}, {"seed", s.seed ? json(*s.seed) : json(nullptr)}};
}

} // namespace

// The values as the command line gave them, indented by two spaces. A null stands for an option
// that was not given, not for a value of zero.
std::string DescribeConfig(const AcquireConfig& c) {
    using nlohmann::json;
    auto optional = [](const auto& v) { return v ? json(*v) : json(nullptr); };
    json channels = json::array();
    for (const ChannelSettings& ch : c.channels) {
        channels.push_back({{"channel", ch.number},
                            {"format", ch.format ? json(kst::recording::FormatName(*ch.format)) : json(nullptr)},
                            {"input_range", optional(ch.inputRange)},
                            {"preroll", optional(ch.preroll)}});
    }
    json outputs = json::array();
    for (const OutputSpec& o : c.outputs)
        outputs.push_back({{"path", o.path}, {"format", kst::recording::OutputFormatName(o.format)}});
    // Indexed below by the number of the stop condition, so the order must follow the enumerators
    // of StopCondition, and a new enumerator needs a name here.
    static const char* const kStops[] = {"interrupt", "duration", "blocks", "sequences"};
    // The keys come out in alphabetical order, not in the order written here, because
    // nlohmann::json keeps objects sorted.
    json j = {{"sample_rate", optional(c.sampleRate)},
              {"media_sample_length", optional(c.mediaSampleLength)},
              {"buffer_length", optional(c.bufferLength)},
              {"channels", channels},
              {"samples_per_block", optional(c.samplesPerBlock)},
              {"block_count", optional(c.blockCount)},
              {"sequence_index", optional(c.sequenceIndex)},
              {"overrange_threshold", optional(c.overrangeThreshold)},
              {"amplitude_interval", optional(c.amplitudeInterval)},
              {"signal_frequency", optional(c.signalFrequency)},
              {"signal_amplitude", optional(c.signalAmplitude)},
              {"signal_to_noise_ratio", optional(c.signalToNoiseRatio)},
              {"signal", SignalJson(c.signal)},
              {"save_signal", c.saveSignal},
              {"stop", kStops[static_cast<int>(c.stop)]},
              {"duration", c.duration},
              {"stop_count", c.stopCount},
              {"outputs", outputs},
              {"table", c.tablePath},
              {"separate_files", c.separateFiles},
              {"settings", c.settingsFile},
              {"save_settings", c.saveSettingsFile},
              {"plot", c.plotPath},
              {"sink_delay", c.sinkDelay}};
    return j.dump(2);
}

} // namespace kst::cli
