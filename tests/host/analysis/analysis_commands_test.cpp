// kst verify and kst plot on written recordings: exit codes, report text and JSON, the report
// file, plots, and the messages for unreadable files and bad usage.
#include "analysis_commands.h"
#include "synthetic_recording.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kst::analysis {
namespace {

namespace fs = std::filesystem;

// Calls the command functions in-process and checks their exit codes and what they write to two
// captured streams. The suite setup writes one intact and one damaged recording into a shared
// temporary directory, and the suite teardown deletes it; tests add their own files there under
// other names. A test passes its arguments through one helper, which empties both streams before
// the call, so the checks that follow see the output of the latest command alone.
class AnalysisCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process ID keeps test processes running at the same time out of each other's files,
        // and out of reach of the other's remove_all.
        s_dir = fs::temp_directory_path() / ("kst_analysis_commands_" + std::to_string(::getpid()));
        fs::create_directories(s_dir);
        test::BoardRun run;
        run.channels = 2;
        run.mediaSamples = 20;
        RecordingData good = test::MakeRecording(run);
        test::WriteRecording(good, kst::recording::OutputFormat::Hdf5, (s_dir / "good.h5").string());
        // good.h5 must be on disk before this loop, because it changes the same recording in
        // place. Both channels lose media sample 7, so lost.h5 differs from good.h5 by that gap
        // alone.
        for (auto& channel : good.channels)
            test::RemoveMediaSample(channel, 7);
        test::WriteRecording(good, kst::recording::OutputFormat::Hdf5, (s_dir / "lost.h5").string());
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }
    static std::string Path(const std::string& name) { return (s_dir / name).string(); }

    using Command = int (*)(int, char**, std::ostream&, std::ostream&);
    // args is taken by value: the commands want writable char*, and this copy owns the characters
    // until the command returns. The caller's strings stay unchanged.
    int Run(Command command, std::vector<std::string> args) {
        std::vector<char*> argv;
        // The reference matters: with a copy per iteration, the stored pointers would dangle.
        for (auto& a : args)
            argv.push_back(a.data());
        // Ends the array as main's argv ends, with a null pointer that the count passed below
        // leaves out.
        argv.push_back(nullptr);
        m_out.str({});
        m_err.str({});
        return command(static_cast<int>(args.size()), argv.data(), m_out, m_err);
    }

    static inline fs::path s_dir;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST_F(AnalysisCommands, VerifyPassesAndFails) {
    EXPECT_EQ(kCommandSuccess, Run(RunVerifyCommand, {"kst verify", Path("good.h5")})) << m_err.str();
    EXPECT_NE(std::string::npos, m_out.str().find(": PASS (0 failed, 0 warnings)")) << m_out.str();

    EXPECT_EQ(kCommandFailure, Run(RunVerifyCommand, {"kst verify", Path("lost.h5"), "--json"}));
    // Parsing the whole stream also proves that --json prints nothing but the JSON, since extra
    // text would make parse throw.
    const auto json = nlohmann::json::parse(m_out.str());
    EXPECT_FALSE(json["passed"].get<bool>());
    EXPECT_EQ(Path("lost.h5"), json["source"]);

    // The summary: the verdict, a column header and a line per kind of check, whatever the
    // channel count; it and --json exclude each other.
    EXPECT_EQ(kCommandFailure, Run(RunVerifyCommand, {"kst verify", Path("lost.h5"), "--summary"}));
    const std::string summary = m_out.str();
    // A position of 0 means that the summary starts with the verdict, not merely that it contains
    // it.
    EXPECT_EQ(0u, summary.find("Verification of " + Path("lost.h5") + ": FAIL (")) << summary;
    EXPECT_NE(std::string::npos, summary.find("), 2 channels\n")) << summary;
    // The leading newline ties the match to the start of a row. Both channels still pass the
    // frequency check despite the lost media sample, hence 2 pass.
    EXPECT_NE(std::string::npos, summary.find("\n  frequency          2 pass           Channel")) << summary;
    EXPECT_EQ(std::string::npos, summary.find("Channel1 (")) << summary;
    EXPECT_EQ(kCommandUsage, Run(RunVerifyCommand, {"kst verify", Path("lost.h5"), "--summary", "--json"}));
}

// --strict fails on warnings; a recording that was cut off passes only for its complete part and
// says so, and fails when strict. Cases: clean, cut off, with a warning of its own (lost media
// sample: a failure in any case).
TEST_F(AnalysisCommands, VerifyStrictFailsOnWarningsAndACutOffRecordingSaysSo) {
    test::BoardRun run;
    run.channels = 1;
    run.mediaSamples = 12;
    test::WriteRecording(test::MakeRecording(run), kst::recording::OutputFormat::Raw, Path("cut.raw"));
    {
        // The Raw format keeps its description in a JSON text file beside the samples, so changing
        // one flag there makes the recording count as cut off while its samples stay whole.
        const std::string description = Path("cut.raw.kst.json");
        std::ifstream in(description);
        std::stringstream text;
        text << in.rdbuf();
        std::string edited = text.str();
        const std::size_t at = edited.find("\"complete\": true");
        // Must stop the test here: replace would throw if given npos as its position.
        ASSERT_NE(std::string::npos, at) << edited;
        // 16 is the length of the text searched for: 10 for the quoted key, 2 for the colon and
        // space, 4 for true.
        edited.replace(at, 16, "\"complete\": false");
        // The temporary stream is closed at the end of this statement, so the new text is on disk
        // before a command reads it.
        std::ofstream(description, std::ios::trunc) << edited;
    }
    const struct {
        const char* file;
        bool strict;
        int code;
        // Matched as a part of the output. The cut.raw verdicts stop after "0 failed, " and so
        // leave the number of warnings open, while still showing that no check failed outright.
        const char* verdict;
    } kCases[] = {
        {"good.h5", false, kCommandSuccess, ": PASS (0 failed, 0 warnings)"},
        {"good.h5", true, kCommandSuccess, ": PASS (0 failed, 0 warnings)"},
        {"cut.raw", false, kCommandSuccess, ": PASS FOR ITS COMPLETE PART (the recording was cut off) (0 failed, "},
        {"cut.raw", true, kCommandFailure, ": FAIL (strict: warnings count as failures) (0 failed, "},
        {"lost.h5", true, kCommandFailure, ": FAIL ("},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.file) + (c.strict ? " --strict" : ""));
        std::vector<std::string> args = {"kst verify", Path(c.file)};
        if (c.strict) args.push_back("--strict");
        EXPECT_EQ(c.code, Run(RunVerifyCommand, args)) << m_err.str();
        EXPECT_NE(std::string::npos, m_out.str().find(c.verdict)) << m_out.str();
    }
    EXPECT_EQ(kCommandFailure, Run(RunVerifyCommand, {"kst verify", Path("cut.raw"), "--strict", "--json"}));
    const auto json = nlohmann::json::parse(m_out.str());
    // Strictness changes the verdict only; the JSON still reports the cut as a fact of its own.
    EXPECT_TRUE(json["incomplete"].get<bool>());
    EXPECT_FALSE(json["passed"].get<bool>());
}

TEST_F(AnalysisCommands, VerifyOptionsAndReportFile) {
    // 20 media samples of 1024 at 12800 samples/s are 1.6 s; one media sample more is too many.
    EXPECT_EQ(kCommandSuccess, Run(RunVerifyCommand, {"kst verify", Path("good.h5"), "--duration", "1.6"}));
    // A media sample lasts 0.08 s, so 1.8 s would need 22.5 of them where the file holds 20.
    EXPECT_EQ(kCommandFailure, Run(RunVerifyCommand, {"kst verify", Path("good.h5"), "--duration", "1.8"}));
    EXPECT_EQ(kCommandSuccess, Run(RunVerifyCommand, {"kst verify", Path("good.h5"), "--report", Path("report.json")}));
    // No --json was given, yet the report file has to parse as JSON.
    std::ifstream in(Path("report.json"));
    EXPECT_TRUE(nlohmann::json::parse(in)["passed"].get<bool>());
    EXPECT_EQ(kCommandSuccess, Run(RunVerifyCommand, {"kst verify", "--help"}));
    EXPECT_NE(std::string::npos, m_out.str().find("--snr-tolerance"));
}

TEST_F(AnalysisCommands, ErrorsAndUsage) {
    struct Case {
        Command command;
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {RunVerifyCommand, {"kst verify", Path("missing.h5")}, kCommandFailure, Path("missing.h5")},
        {RunVerifyCommand, {"kst verify"}, kCommandUsage, "FILE"},
        {RunVerifyCommand, {"kst verify", Path("good.h5"), "--duration", "-1"}, kCommandUsage, "--duration"},
        {RunVerifyCommand,
         {"kst verify", Path("good.h5"), "--report", Path("no/such/report.txt")},
         kCommandFailure,
         "cannot write the report"},
        {RunPlotCommand, {"kst plot", Path("good.h5")}, kCommandUsage, "--output"},
        {RunPlotCommand, {"kst plot", Path("good.h5"), "-o", Path("plot.gif")}, kCommandFailure, "use .png or .svg"},
        {RunPlotCommand, {"kst plot", Path("missing.h5"), "-o", Path("plot.png")}, kCommandFailure, Path("missing.h5")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(c.code, Run(c.command, c.args));
        EXPECT_NE(std::string::npos, m_err.str().find(c.message)) << m_err.str();
        // Each message starts with the command's own name, taken from the first argument, as in
        // "kst plot: ".
        EXPECT_EQ(0u, m_err.str().find(c.args.front() + ": ")) << m_err.str();
    }
}

TEST_F(AnalysisCommands, PlotWritesPngAndSvg) {
    for (const char* name : {"plot.png", "plot.svg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(kCommandSuccess, Run(RunPlotCommand, {"kst plot", Path("good.h5"), "-o", Path(name)})) << m_err.str();
        // The size floor rules out an empty or barely started file; the picture itself is not
        // examined.
        EXPECT_GT(fs::file_size(Path(name)), 1000u);
    }
}

// The plot as kst acquire --plot writes it: the command's default options, its failure line.
TEST_F(AnalysisCommands, WritePlotAsTheCommandDoes) {
    std::ostringstream err;
    EXPECT_TRUE(WritePlot(Path("good.h5"), Path("direct.png"), err)) << err.str();
    EXPECT_EQ("", err.str());
    // file_size throws for a file that does not exist, so a failed command ends the test here.
    ASSERT_EQ(kCommandSuccess, Run(RunPlotCommand, {"kst plot", Path("good.h5"), "-o", Path("command.png")}));
    // Equal sizes stand in for equal plots; the bytes are not compared.
    EXPECT_EQ(fs::file_size(Path("command.png")), fs::file_size(Path("direct.png")));

    // err is not cleared in between: the successful call has to leave it empty for the line checks
    // below to hold.
    EXPECT_FALSE(WritePlot(Path("missing.h5"), Path("none.png"), err));
    const std::string line = err.str();
    EXPECT_EQ(0u, line.find("kst plot: ")) << line;
    EXPECT_NE(std::string::npos, line.find(Path("missing.h5"))) << line;
    // Exactly one newline, so the failure is reported as a single line.
    EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n')) << line;
    EXPECT_FALSE(fs::exists(Path("none.png")));
}

} // namespace
} // namespace kst::analysis
