// The parsers of the acquire options (SI numbers, whole numbers, channel lists, input ranges,
// sample formats, per-channel settings) and the configuration built from valid options.
#include "acquire_options.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace {

using namespace kst::cli;

// Plain decimals, each SI prefix, exponents and signs; malformed text of every kind.
TEST(SiNumber, ParsesDecimalsWithPrefixesAndRefusesEverythingElse) {
    // Values are compared exactly, so applying a prefix has to land on the same double as the
    // literal: "2.5u" must equal 2.5e-6 to the last bit, not merely come close. The bytes C2 B5
    // are the UTF-8 micro sign, a second spelling of the prefix u.
    const struct {
        const char* text;
        double value;
    } kGood[] = {{"12800", 12800.0},  {"12.8k", 12800.0}, {"10.24M", 10240000.0}, {"100m", 0.1}, {"2.5u", 2.5e-6},
                 {"3n", 3e-9},        {"1G", 1e9},        {"1e3", 1000.0},        {"+5", 5.0},   {"-0.5", -0.5},
                 {"4\xC2\xB5", 4e-6}, {"7p", 7e-12}};
    for (const auto& c : kGood) {
        SCOPED_TRACE(c.text);
        const auto v = ParseSiNumber(c.text);
        // The next line dereferences the result, so a refusal has to end the test here; the
        // entries after it are then not tried.
        ASSERT_TRUE(v);
        EXPECT_EQ(c.value, *v);
    }
    // "nan", "inf" and "0x10" are forms that strtod reads, so a parser built on it has to exclude
    // them itself. Prefixes are case-sensitive ("12.8K" fails where "12.8k" passes), allow no
    // space before them and cannot be stacked.
    for (const char* bad : {"", "k", "12.8K", "1,5", "abc", "1e", "nan", "inf", "10 k", "1kk", "--1", "0x10"}) {
        EXPECT_FALSE(ParseSiNumber(bad)) << bad;
    }
}

// Wholeness is judged after the prefix is applied: "1.5k" is 1500 and passes, plain "1.5" does
// not. INT64_MAX has to come back exactly, which rules out a detour through double, where the
// nearest value is 2^63. "1e30" is whole but does not fit 64 bits.
TEST(WholeNumber, TakesIntegersAndWholePrefixedValues) {
    const struct {
        const char* text;
        std::int64_t value;
    } kGood[] = {{"1024", 1024}, {"12.8k", 12800}, {"-1", -1}, {"1.5k", 1500}, {"9223372036854775807", INT64_MAX}};
    for (const auto& c : kGood) {
        SCOPED_TRACE(c.text);
        // Comparing with the optional itself needs no check before it: an empty result is unequal
        // to any value and fails just this entry.
        EXPECT_EQ(c.value, ParseWholeNumber(c.text));
    }
    for (const char* bad : {"1.5", "x", "", "1e30", "0.5k1"}) {
        EXPECT_FALSE(ParseWholeNumber(bad)) << bad;
    }
}

// Single channels, ranges, unordered and repeated entries, spaces, and the list written back;
// then each kind of error.
TEST(ChannelList, ParsesNumbersAndRangesOfTheSixteenChannels) {
    // The parsed list is sorted and free of duplicates, so the text written back is a normal form
    // and not the input: "3,1,3" becomes {1, 3} and then "1,3", while "7-7" shrinks to "7". A run
    // of two channels is still written as a range, as in "4-5".
    const struct {
        const char* text;
        std::vector<int> channels;
        const char* written; // as the messages write the list back
    } kGood[] = {{"1-16", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "1-16"},
                 {"1,3,5-8", {1, 3, 5, 6, 7, 8}, "1,3,5-8"},
                 {"16", {16}, "16"},
                 {"3,1,3", {1, 3}, "1,3"},
                 {" 2 , 4-5 ", {2, 4, 5}, "2,4-5"},
                 {"7-7", {7}, "7"}};
    for (const auto& c : kGood) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.channels, ParseChannelList(c.text));
        EXPECT_EQ(c.written, ChannelListText(c.channels));
    }
    // An empty list can be written but not read back: the parser refuses empty text as an empty
    // entry.
    EXPECT_EQ("", ChannelListText({}));
    // Each message is looked for as a part of the exception's text. A range is reported by the
    // channel that is wrong, so "1-17" names 17, and "-3" is read as a negative number rather than
    // as a range without its lower end.
    const struct {
        const char* text;
        const char* message;
    } kBad[] = {{"17", "channel 17 is out of range (channels 1 to 16)"},
                {"0", "channel 0 is out of range"},
                {"1-17", "channel 17 is out of range"},
                {"-3", "channel -3 is out of range"},
                {"1,,3", "empty entry in the channel list \"1,,3\""},
                {"", "empty entry"},
                {"5-3", "\"5-3\" is not a range (the lower channel comes first)"},
                {"a", "\"a\" in \"a\" is not a channel number"},
                {"1-", "\"\" in \"1-\" is not a channel number"},
                {"2.5", "is not a channel number"}};
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.text);
        try {
            ParseChannelList(c.text);
            // Reached only if the parser did not throw. The failure is not fatal, so the other
            // entries still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
        }
    }
}

// The eight full-scale voltages, written exactly, with a unit, with a prefix or as the property
// page shows them; values near but not at a range are refused.
TEST(InputRange, AcceptsTheBoardsEightFullScaleVoltages) {
    // The result is the board's own value and not the number typed: "31.6228" returns 31.62278,
    // and the comparison is exact. The tolerance thus has to cover a value rounded to six digits,
    // yet exclude "31.6" and "10.01" in the refused list below.
    const struct {
        const char* text;
        double range;
    } kGood[] = {{"31.62278", 31.62278}, {"31.6228", 31.62278}, {"10", 10.0},  {"10V", 10.0},
                 {"5 V", 5.0},           {"3.16228", 3.162278}, {"1", 1.0},    {"0.316228", 0.3162278},
                 {"0.1", 0.1},           {"100mV", 0.1},        {"0.2v", 0.2}, {"200m", 0.2}};
    for (const auto& c : kGood) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.range, ParseInputRange(c.text));
    }
    for (const char* bad : {"2", "31.6", "0", "-10", "10.01", "V", "ten"}) {
        EXPECT_FALSE(ParseInputRange(bad)) << bad;
    }
}

// Names match in full and in lower case only; "Int16" and C type names such as "double" are no
// aliases.
TEST(SampleFormatName, NamesTheFourFormats) {
    EXPECT_EQ(SampleFormat::Int16, ParseSampleFormat("int16"));
    EXPECT_EQ(SampleFormat::Int32, ParseSampleFormat("int32"));
    EXPECT_EQ(SampleFormat::Float32, ParseSampleFormat("float32"));
    EXPECT_EQ(SampleFormat::Float64, ParseSampleFormat("float64"));
    for (const char* bad : {"Int16", "int8", "float", "double", ""})
        EXPECT_FALSE(ParseSampleFormat(bad)) << bad;
}

// The text before the colon is a channel list under the rules of ParseChannelList, including its
// exception for channel 17. The value is handed on as text, unit and all, for the option's own
// parser to read.
TEST(ChannelAssignmentText, SplitsChannelsFromTheValue) {
    const ChannelAssignment all = SplitChannelAssignment("int16");
    // No channel list is different from an empty one: it marks a value meant for all recorded
    // channels.
    EXPECT_FALSE(all.channels);
    EXPECT_EQ("int16", all.value);
    const ChannelAssignment some = SplitChannelAssignment("1,3-4:0.2V");
    EXPECT_EQ((std::vector<int>{1, 3, 4}), some.channels);
    EXPECT_EQ("0.2V", some.value);
    EXPECT_THROW(SplitChannelAssignment("17:int16"), std::invalid_argument);
}

// Every option given: the configuration holds each value, later per-channel entries override
// earlier ones for their channels, and unset values stay unset.
TEST(AcquireConfiguration, HoldsEveryOptionGiven) {
    // The arguments hold the text as typed, apart from flags and counts; MakeAcquireConfig does
    // the parsing, so this test also covers the way from each field to its parser.
    AcquireArguments a;
    a.rate = "12.8k";
    a.mediaSampleLength = "50ms";
    a.bufferLength = "2";
    a.channels = "1,3,5-6";
    a.formats = {"float32", "3:int16"};
    a.ranges = {"10", "5-6:0.2V"};
    a.prerolls = {"1:100"};
    a.samplesPerBlock = "1280";
    a.blocks = "4";
    a.sequenceIndex = "-1";
    a.overrangeThreshold = "99.5";
    a.amplitudeMonitor = "0.5";
    a.signalFrequency = "1k";
    a.signalAmplitude = "-0.5";
    a.snr = "-60";
    a.sequences = "2";
    a.outputs = {"run.h5", "-", "run.wav"};
    a.table = "stamps";
    a.separate = true;
    a.verbose = 2;

    const AcquireConfig c = MakeAcquireConfig(a);
    EXPECT_EQ(12800.0, c.sampleRate);
    EXPECT_EQ(0.05, c.mediaSampleLength);
    EXPECT_EQ(2.0, c.bufferLength);
    // Channel 3 takes int16 from the second format entry but keeps the general range of 10;
    // channels 5 and 6 keep float32 and take 0.2 from "5-6:0.2V". Only channel 1 has a preroll,
    // and the others stay unset rather than 0.
    const std::vector<ChannelSettings> channels = {{1, SampleFormat::Float32, 10.0, 100u},
                                                   {3, SampleFormat::Int16, 10.0, std::nullopt},
                                                   {5, SampleFormat::Float32, 0.2, std::nullopt},
                                                   {6, SampleFormat::Float32, 0.2, std::nullopt}};
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(1280u, c.samplesPerBlock);
    EXPECT_EQ(4, c.blockCount);
    EXPECT_EQ(-1, c.sequenceIndex);
    EXPECT_EQ(99.5, c.overrangeThreshold);
    EXPECT_EQ(0.5, c.amplitudeInterval);
    EXPECT_EQ(1000.0, c.signalFrequency);
    EXPECT_EQ(-0.5, c.signalAmplitude);
    EXPECT_EQ(-60.0, c.signalToNoiseRatio);
    EXPECT_EQ(StopCondition::Sequences, c.stop);
    EXPECT_EQ(2u, c.stopCount);
    // The format follows from the name: .h5 and .wav by extension, and "-" gives raw data. The
    // order given is kept.
    const std::vector<OutputSpec> outputs = {
        {"run.h5", OutputFormat::Hdf5}, {"-", OutputFormat::Raw}, {"run.wav", OutputFormat::Wav}};
    EXPECT_EQ(outputs, c.outputs);
    EXPECT_EQ("stamps", c.tablePath);
    EXPECT_TRUE(c.separateFiles);
    // Verbosity starts at 1 when nothing is given, so a verbose count of 2 makes 3.
    EXPECT_EQ(3, c.verbosity);
}

// An unset optional is what tells a setting the user did not give from one given with a default
// value. The channel list is the exception: it is filled with all 16 channels, each without
// settings of its own.
TEST(AcquireConfiguration, LeavesTheFiltersSettingsAloneWhenNothingIsGiven) {
    const AcquireConfig c = MakeAcquireConfig({});
    EXPECT_FALSE(c.sampleRate);
    EXPECT_FALSE(c.mediaSampleLength);
    EXPECT_FALSE(c.samplesPerBlock);
    // The size is asserted because front() and back() below are undefined on an empty vector.
    ASSERT_EQ(16u, c.channels.size());
    EXPECT_EQ(16, c.channels.back().number);
    EXPECT_FALSE(c.channels.front().format);
    EXPECT_FALSE(c.channels.front().inputRange);
    EXPECT_EQ(StopCondition::Interrupt, c.stop);
    EXPECT_TRUE(c.outputs.empty());
    EXPECT_EQ(1, c.verbosity);
}

// Whether --channels was given, and which channels the per-channel options name (those that
// apply to all recorded channels name none), for settings loaded from a file.
TEST(AcquireConfiguration, RemembersTheChannelsTheOptionsName) {
    AcquireArguments a;
    a.formats = {"float32", "3,5:int16"};
    a.prerolls = {"7:10"};
    a.ranges = {"1"};
    const AcquireConfig c = MakeAcquireConfig(a);
    EXPECT_FALSE(c.channelsGiven);
    // Gathered from several options into one list: 3 and 5 from the formats, 7 from the prerolls.
    // "float32" and the range "1" carry no channels and add none.
    EXPECT_EQ(std::vector<int>({3, 5, 7}), c.namedChannels);
    a.channels = "1-8";
    EXPECT_TRUE(MakeAcquireConfig(a).channelsGiven);
}

// Stop conditions and output formats chosen by option rather than by extension.
TEST(AcquireConfiguration, TakesDurationsInSecondsMinutesAndHours) {
    // A bare number means seconds. The unit has to be recognised as a whole, since "m" is also the
    // SI prefix for milli: "5min" is 300 seconds and "500ms" is half a second.
    const struct {
        const char* text;
        double seconds;
    } kDurations[] = {{"10", 10.0}, {"2.5s", 2.5}, {"500ms", 0.5}, {"5min", 300.0}, {"1h", 3600.0}};
    for (const auto& d : kDurations) {
        SCOPED_TRACE(d.text);
        AcquireArguments a;
        a.duration = d.text;
        a.outputs = {"capture.dat"};
        a.outputFormat = "raw";
        const AcquireConfig c = MakeAcquireConfig(a);
        EXPECT_EQ(StopCondition::Duration, c.stop);
        EXPECT_EQ(d.seconds, c.duration);
        ASSERT_EQ(1u, c.outputs.size());
        EXPECT_EQ(OutputFormat::Raw, c.outputs.front().format);
    }
}

} // namespace

namespace {

// --signal board-wide and per channel, merged key by key (later entries win), beside the
// single-value options and --seed.
TEST(AcquireSignal, BoardWideAndPerChannelValuesAndTheSeed) {
    AcquireArguments a;
    a.channels = "1-4";
    // Entries apply in order, key by key. Channel 1 gets 1k and 0.25 from the second entry, then
    // the fourth adds snr -40 and replaces the frequency with 2k. Channel 3 keeps 1k and 0.25 and
    // gains the triangle waveform.
    a.signals = {"waveform=Square,phase=45", "1,3:frequency=1k,amplitude=0.25", "3:waveform=triangle",
                 "1-2:snr=-40,frequency=2k", "4:waveform=constant"};
    // The single-value option fills the board-wide amplitude as well as its own field. It does not
    // clash with "amplitude=0.25" above, which belongs to channels 1 and 3 only.
    a.signalAmplitude = "0.75";
    a.seed = "4294967295";
    const AcquireConfig c = MakeAcquireConfig(a);
    SignalValues board;
    // The waveform is stored in lower case although it was given as "Square".
    board.waveform = "square";
    board.phase = 45.0;
    board.amplitude = 0.75;
    EXPECT_EQ(board, c.signal.board);
    EXPECT_EQ(0.75, c.signalAmplitude);
    ASSERT_EQ(4u, c.signal.channels.size());
    // Channel values hold only what was given for that channel. Board-wide values are not copied
    // in, so waveform and phase stay unset here and the comparison would fail if they were merged.
    SignalValues one;
    one.frequency = 2000.0;
    one.amplitude = 0.25;
    one.signalToNoiseRatio = -40.0;
    EXPECT_EQ(one, c.signal.channels.at(1));
    SignalValues three;
    three.frequency = 1000.0;
    three.amplitude = 0.25;
    three.waveform = "triangle";
    EXPECT_EQ(three, c.signal.channels.at(3));
    EXPECT_EQ(std::optional<std::string>("constant"), c.signal.channels.at(4).waveform);
    EXPECT_EQ(std::optional<std::uint32_t>(4294967295u), c.signal.seed);
    EXPECT_FALSE(c.signal.Empty());
    EXPECT_TRUE(MakeAcquireConfig({}).signal.Empty());
}

// Each kind of bad entry names the option and what it accepts.
TEST(AcquireSignal, BadEntriesAreUsageErrors) {
    const struct {
        std::vector<std::string> signals;
        std::string seed, frequency;
        const char* message;
    } kBad[] = {
        {{"frequency"}, "", "", "is not KEY=VALUE"},
        {{"colour=red"}, "", "", "\"colour\" is not a signal key"},
        {{"waveform=saw"}, "", "", "\"saw\" is not a waveform"},
        {{"frequency=0"}, "", "", "--signal frequency: 0 is out of range"},
        {{"amplitude=1.5"}, "", "", "--signal amplitude: 1.5 is out of range"},
        {{"phase=400"}, "", "", "--signal phase: 400 is out of range"},
        {{"snr=x"}, "", "", "--signal snr: \"x\" is not a number"},
        {{"7:phase=10"}, "", "", "channel 7 is not recorded"},
        {{"17:phase=10"}, "", "", "out of range"},
        {{"2:"}, "", "", "gives no value"},
        {{}, "-1", "", "--seed: -1 is out of range"},
        {{}, "4294967296", "", "--seed: 4294967296 is out of range"},
        {{}, "1.5", "", "--seed: \"1.5\" is not a whole number"},
        {{"frequency=1k"}, "", "2k", "--signal-frequency: gives the board-wide frequency"},
    };
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.message);
        AcquireArguments a;
        // Recording only channels 1 to 4 separates two errors: channel 7 exists but is not
        // recorded, while 17 is no channel of the board at all.
        a.channels = "1-4";
        a.signals = c.signals;
        a.seed = c.seed;
        a.signalFrequency = c.frequency;
        try {
            MakeAcquireConfig(a);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
        }
    }
    AcquireArguments a;
    // The flag needs something to store. It stays set below, where a seed alone is enough to make
    // the same arguments valid.
    a.saveSignal = true;
    EXPECT_THROW(MakeAcquireConfig(a), UsageError) << "--save-signal without values";
    a.seed = "5";
    EXPECT_NO_THROW(MakeAcquireConfig(a)) << "--save-signal stores the seed";
}

// Each option of the table with a range takes its bounds and refuses text that is no number
// and values just outside, with one message that names the option and ends with the table's
// accepted text: the range and the refusal cannot drift apart.
TEST(AcquireOptionTable, EveryRangeAcceptsItsBoundsAndRefusesWithItsText) {
    for (const AcquireOption& o : AcquireOptions()) {
        // Options without a range have no bounds to try.
        if (std::holds_alternative<std::monostate>(o.range)) continue;
        const std::string name(o.Name());
        SCOPED_TRACE(name);
        // Starts from fresh arguments on every call and sets only the option under test, through
        // the table's pointer to its member. A refusal therefore cannot come from a value left by
        // an earlier try.
        const auto configWith = [&](const std::string& text) {
            AcquireArguments a;
            std::visit(
                [&](auto member) {
                    auto& bound = a.*member;
                    using Bound = std::remove_reference_t<decltype(bound)>;
                    if constexpr (std::is_same_v<Bound, std::string>) {
                        bound = text;
                    } else if constexpr (std::is_same_v<Bound, std::vector<std::string>>) {
                        bound.push_back(text);
                    } else {
                        // This leaves only the visiting lambda; the configuration is still built
                        // afterwards, but the test is already marked as failed.
                        FAIL() << "a flag has no range";
                    }
                },
                o.argument);
            return MakeAcquireConfig(a);
        };
        const auto refusal = [&](const std::string& text) -> std::string {
            try {
                configWith(text);
            } catch (const UsageError& e) {
                return e.what();
            }
            // Text in place of an exception: it matches neither the expected beginning nor the
            // ending, so a value wrongly accepted fails both checks below and shows up in their
            // output.
            return "accepted " + text;
        };
        const std::string ending = "(accepted: " + o.accepted + ")";
        std::vector<std::string> good, bad = {"abc"};
        if (const auto* r = std::get_if<NumberRange>(&o.range)) {
            // An excluded low bound is itself the nearest refused value; an included one must
            // pass, and the value 1 below it must not. std::to_string writes six decimals, so
            // bounds are tried at that precision.
            if (r->lowIncluded) good.push_back(std::to_string(r->low));
            bad.push_back(std::to_string(r->lowIncluded ? r->low - 1.0 : r->low));
            // A high bound of 1e300 or more is not tried. For the others, doubling and adding 1
            // lands above the bound even when it is 0: 0 gives 1, and 100 gives 201.
            if (r->high < 1e300) {
                good.push_back(std::to_string(r->high));
                bad.push_back(std::to_string(r->high * 2.0 + 1.0));
            }
        } else {
            const WholeRange& w = std::get<WholeRange>(o.range);
            good = {std::to_string(w.low), std::to_string(w.high)};
            // The guards keep the step past the bound from overflowing: at INT64_MIN or INT64_MAX
            // there is no 64-bit neighbour to refuse.
            if (w.low > INT64_MIN) bad.push_back(std::to_string(w.low - 1));
            if (w.high < INT64_MAX) bad.push_back(std::to_string(w.high + 1));
        }
        for (const std::string& text : good)
            EXPECT_NO_THROW(configWith(text)) << text;
        for (const std::string& text : bad) {
            const std::string message = refusal(text);
            // Position 0 means that the message begins with this text, not merely that it contains
            // it.
            EXPECT_EQ(0u, message.find("kst acquire: " + name + ": ")) << message;
            EXPECT_TRUE(message.ends_with(ending)) << message;
        }
    }
}

// The options as the command line and the Python package name them, each once.
TEST(AcquireOptionTable, NamesAreUnique) {
    std::set<std::string> names, packageNames;
    for (const AcquireOption& o : AcquireOptions()) {
        EXPECT_TRUE(names.insert(std::string(o.Name())).second) << o.Name();
        // Addresses are compared, so the lookup has to return the table's own element, and
        // AcquireOptions has to give the same table on each call.
        EXPECT_EQ(&o, &AcquireOptionNamed(o.Name()));
        // An option may have no package name; without this check, two such options would count as
        // a duplicate.
        if (!o.packageName.empty()) {
            EXPECT_TRUE(packageNames.insert(o.packageName).second) << o.packageName;
        }
    }
    EXPECT_THROW(AcquireOptionNamed("--no-such-option"), std::out_of_range);
}

} // namespace
