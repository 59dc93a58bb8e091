// The command line of kst as a user meets it: help and exit codes, one-line errors with exit
// code 2 for every bad option of acquire, a dry run, and the commands with command lines of
// their own (reg, verify, plot) passed through.
#include "cli_run.h"
#include "filter_control.h"

#include "kst_test_support.h"
#include "temp_registry.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace {

using kst_cli_test::Kst;
using kst_cli_test::KstRun;

// Feeds whole command lines to kst and checks the exit code and both output texts, so the wording
// of the messages is part of what is tested. The error tables give one argument list and one
// expected piece of text per row, and IsOneLineError judges the shape of the output. It ignores
// the exit code, which the tests compare themselves because failures end in 1 or 2 depending on
// their kind. This constant exists for its initializer, which runs during static initialization,
// ahead of the test bodies.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();

// One line on stderr, nothing on stdout.
::testing::AssertionResult IsOneLineError(const KstRun& r, const std::string& part) {
    if (!r.out.empty()) return ::testing::AssertionFailure() << "stdout: " << r.out;
    // The first newline must also be the last character: "a\n" passes, while "a\nb\n" fails with 1
    // against 3, and text without a newline fails too. Empty text is tested first because find
    // would return npos and size() - 1 would wrap to the same value, so silence would count as one
    // line.
    if (r.err.empty() || r.err.find('\n') != r.err.size() - 1) {
        return ::testing::AssertionFailure() << "not one line: " << r.err;
    }
    // The part may sit anywhere in the line, so a row can leave out the command prefix or stop
    // before the end of a long message.
    if (r.err.find(part) == std::string::npos) return ::testing::AssertionFailure() << r.err;
    return ::testing::AssertionSuccess();
}

TEST(KstCommandLine, HelpListsTheSubcommandsAndTheExitCodes) {
    const KstRun r = Kst({"--help"});
    EXPECT_EQ(0, r.code);
    for (const char* part : {"register", "unregister", "list", "reg", "inspect", "acquire", "verify", "plot", "props",
                             "Exit codes: 0 success"})
        EXPECT_NE(std::string::npos, r.out.find(part)) << part;
    const KstRun acquire = Kst({"acquire", "--help"});
    EXPECT_EQ(0, acquire.code);
    for (const char* part : {"--rate", "--channels", "--format", "--range", "--output", "--save-settings"})
        EXPECT_NE(std::string::npos, acquire.out.find(part)) << part;
    // The defaults where users look: the frequency that follows the rate, what --snr sets and the
    // ratio it gives, and the filter's own values.
    for (const char* part :
         {"rate x 0.5 / 2.56", "2500 Hz at 12.8k", "signal-to-noise ratio is about", "40.7 dB", "12800 for a new one",
          "int32 for a new one", "31.62278 for a new one", "99.85 for a new one", "(default 0.1)", "(default 1-16"})
        EXPECT_NE(std::string::npos, acquire.out.find(part)) << part;
}

// The project's version, with the commit when built from a checkout; without a subcommand.
TEST(KstCommandLine, VersionNamesTheProjectVersionAndTheCommit) {
    const KstRun r = Kst({"--version"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const std::regex line(std::string("kst ") + KST_PROJECT_VERSION + R"(( \(commit [0-9a-f]{7,40}(-dirty)?\))?\n)");
    EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
}

TEST(KstCommandLine, BadUsageIsOneLineAndExitCodeTwo) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } kCases[] = {
        {{}, "kst: A subcommand is required"},
        {{"frobnicate"}, "kst: \"frobnicate\" is not a kst command (see kst --help)"},
        {{"register", "a.so", "b.so"}, "kst register: The following argument was not expected: b.so"},
        {{"list", "source", "extra"}, "kst list: The following argument was not expected: extra"},
        {{"acquire", "--bogus"}, "kst acquire: The following argument was not expected: --bogus"},
        {{"acquire", "--rate"}, "kst acquire: --rate"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.message);
        const KstRun r = Kst(c.args);
        EXPECT_EQ(2, r.code);
        EXPECT_TRUE(IsOneLineError(r, c.message));
    }
}

// Each option's checks: malformed values, values out of range, channels not recorded, options
// that exclude each other, outputs the formats cannot take, files that are not there.
TEST(KstAcquire, RefusesEachBadOptionWithItsNameAndTheAcceptedValues) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } kCases[] = {
        {{"--rate", "10x"}, "kst acquire: --rate: \"10x\" is not a number (accepted: 1 to 10.24M samples/s"},
        {{"--rate", "20M"}, "kst acquire: --rate: 20M is out of range (accepted: 1 to 10.24M samples/s"},
        {{"--rate", "0"}, "--rate: 0 is out of range"},
        {{"--channels", "1,17"}, "kst acquire: --channels: channel 17 is out of range (channels 1 to 16)"},
        {{"--channels", "4-2"}, "--channels: \"4-2\" is not a range"},
        {{"--format", "int8"},
         "kst acquire: --format: \"int8\" is not a sample format (accepted: int16, int32, float32, float64)"},
        {{"--channels", "1-4", "--format", "5:int16"}, "--format: channel 5 is not recorded (--channels 1-4)"},
        {{"--format", "17:int16"}, "--format: channel 17 is out of range"},
        {{"--range", "2"},
         "--range: \"2\" is not an input range of the board (accepted: 31.62278, 10, 5, 3.162278, 1, 0.3162278, "
         "0.1, 0.2 V)"},
        {{"--preroll", "1:-5"}, "--preroll: -5 is out of range (accepted: samples from 0)"},
        {{"--preroll", "1.5"}, "--preroll: \"1.5\" is not a whole number"},
        {{"--media-sample-length", "5"}, "--media-sample-length: 5 is out of range (accepted: 0.001 to 2 s)"},
        {{"--media-sample-length", "0.5ms"}, "--media-sample-length: 0.5ms is out of range"},
        {{"--buffer-length", "0"}, "--buffer-length: 0 is out of range (accepted: seconds above 0)"},
        {{"--samples-per-block", "-1"}, "--samples-per-block: -1 is out of range"},
        {{"--blocks", "0"}, "--blocks: 0 is out of range (accepted: 1 or more)"},
        {{"--sequence-index", "first"}, "--sequence-index: \"first\" is not a whole number"},
        {{"--overrange-threshold", "0"}, "--overrange-threshold: 0 is out of range"},
        {{"--amplitude-monitor", "-1"}, "--amplitude-monitor: -1 is out of range"},
        {{"--signal-frequency", "0"}, "--signal-frequency: 0 is out of range"},
        {{"--signal-amplitude", "1.5"}, "--signal-amplitude: 1.5 is out of range (accepted: -1 to 1 of full scale)"},
        {{"--snr", "loud"}, "--snr: \"loud\" is not a number"},
        {{"--duration", "0"}, "--duration: 0 is out of range"},
        {{"--duration", "1", "--sequences", "2"}, "--duration, --record-blocks and --sequences exclude each other"},
        {{"--record-blocks", "2", "--samples-per-block", "0"},
         "--record-blocks: a continuous acquisition has no blocks"},
        {{"-o", "run.xyz"}, "--output: cannot tell the format of \"run.xyz\""},
        {{"-o", "run.h5", "-o", "run.h5"}, "--output: \"run.h5\" is given twice"},
        {{"--output-format", "mp3", "-o", "x"}, "--output-format: \"mp3\" is not an output format"},
        {{"--output-format", "wav", "-o", "-"}, "--output: standard output takes raw samples only"},
        {{"--table", "t", "-o", "run.h5"}, "--table: only for raw samples on standard output"},
        {{"--separate", "-o", "run.h5"}, "--separate: only for WAV and RF64 output"},
        {{"--settings", "/nonexistent/s.bin"}, "--settings: cannot read \"/nonexistent/s.bin\": No such file"},
        {{"--save-settings", "/nonexistent/folder/s.bin"},
         "--save-settings: the folder \"/nonexistent/folder\" does not exist"},
        {{"-q", "-v"}, "kst acquire: -q and -v exclude each other"},
        {{"--plot", "run.jpg", "-o", "run.h5"}, "--plot: cannot tell the format of \"run.jpg\" (accepted: .png, .svg)"},
        {{"--plot", "run.png", "-o", "-"}, "--plot: needs a recording in a file (-o FILE)"},
        {{"--json", "-o", "-"}, "--json: standard output carries the samples (-o -)"},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> args = {"acquire"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.message);
        const KstRun r = Kst(args);
        EXPECT_EQ(2, r.code);
        EXPECT_TRUE(IsOneLineError(r, c.message));
    }
}

// The values the run would use: the given ones, and the filter's current ones (its defaults
// here) for the rest, the media sample length and every channel's format, range and preroll
// included; the signal values as the board would read them.
TEST(KstAcquire, ADryRunShowsTheValuesTheRunWouldUseAndStartsNothing) {
    kst_cli_test::RegisterModules();
    const KstRun r =
        Kst({"acquire", "--rate", "10.24M", "--channels", "1,3", "--format", "3:float64", "--preroll", "3:5", "-o",
             "run.h5", "--duration", "2s", "--plot", "run.png", "--signal-frequency", "100", "--dry-run"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_FALSE(std::filesystem::exists("run.h5"));
    const auto config = nlohmann::json::parse(r.out);
    EXPECT_EQ(10240000.0, config["sample_rate"].get<double>());
    EXPECT_EQ(0.1, config["media_sample_length"].get<double>());
    for (const char* key : {"buffer_length", "samples_per_block", "block_count", "sequence_index",
                            "overrange_threshold", "amplitude_interval", "signal_amplitude", "signal_to_noise_ratio"})
        EXPECT_TRUE(config[key].is_number()) << key << ": " << config[key];
    EXPECT_EQ(100.0, config["signal_frequency"].get<double>());
    // Every filter-wide value under the name the settings' JSON gives it; the trigger source is
    // no option of acquire.
    const nlohmann::json filterValues = kst::cli::FilterValuesJson(kst::cli::FilterSettings{});
    for (const auto& [key, value] : filterValues.items())
        EXPECT_EQ(key != "trigger_source", config.contains(key)) << key;
    EXPECT_TRUE(config["amplitude_monitor"].is_boolean());
    ASSERT_EQ(2u, config["channels"].size());
    EXPECT_EQ("int32", config["channels"][0]["format"]);
    EXPECT_EQ("float64", config["channels"][1]["format"]);
    EXPECT_EQ(31.62278, config["channels"][0]["input_range"].get<double>());
    EXPECT_EQ(0, config["channels"][0]["preroll"].get<int>());
    EXPECT_EQ(5, config["channels"][1]["preroll"].get<int>());
    EXPECT_EQ("duration", config["stop"]);
    EXPECT_EQ("hdf5", config["outputs"][0]["format"]);
    EXPECT_EQ("run.png", config["plot"]);
    // A value the filter refuses is refused as in a run.
    EXPECT_TRUE(IsOneLineError(Kst({"acquire", "--rate", "0.5", "--dry-run"}), "--rate"));
}

// The analysis commands keep their own command lines, named after kst's.
TEST(KstAnalysisCommands, PassTheirArgumentsOn) {
    // A recording that cannot be opened is a failure of the run, code 1, whereas plot without an
    // output below is bad usage, code 2. Both must begin with kst's name for the command.
    const KstRun missing = Kst({"verify", "/nonexistent/run.h5"});
    EXPECT_EQ(1, missing.code);
    EXPECT_TRUE(IsOneLineError(missing, "kst verify: /nonexistent/run.h5")) << missing.err;
    const KstRun noOutput = Kst({"plot", "run.h5"});
    EXPECT_EQ(2, noOutput.code);
    EXPECT_TRUE(IsOneLineError(noOutput, "kst plot: ")) << noOutput.err;
    // Help requested after the subcommand has to reach that command's own parser, and its text
    // must carry the two-word name.
    const KstRun help = Kst({"verify", "--help"});
    EXPECT_EQ(0, help.code);
    EXPECT_NE(std::string::npos, help.out.find("kst verify")) << help.out;
}

// kst reg is the settings-store tool with its own arguments and exit codes.
TEST(KstReg, PassesItsArgumentsToTheStoreTool) {
    // The order matters: the value added here is what the query reads back. They are two separate
    // runs of kst, so the value has to outlast the first one in the store.
    const KstRun added = Kst({"reg", "add", "HKLM\\SOFTWARE\\Kairon\\KstMultipleChSynth", "/v", "SignalFrequency", "/t",
                              "REG_SZ", "/d", "1000", "/f"});
    EXPECT_EQ(0, added.code) << added.err;
    const KstRun shown = Kst({"reg", "query", "HKLM\\SOFTWARE\\Kairon\\KstMultipleChSynth", "/v", "SignalFrequency"});
    EXPECT_EQ(0, shown.code) << shown.err;
    EXPECT_NE(std::string::npos, shown.out.find("1000")) << shown.out;
    const KstRun bad = Kst({"reg", "frobnicate"});
    // Only the code and some error text are required here, not a single line as for the other
    // commands.
    EXPECT_EQ(2, bad.code);
    EXPECT_FALSE(bad.err.empty());
}

} // namespace
