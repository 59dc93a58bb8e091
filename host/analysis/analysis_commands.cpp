// Command lines of verify and plot: options, reading the recording, the report, the exit code.
#include "analysis_commands.h"

#include "plot.h"
#include "recording.h"
#include "recording_input.h"
#include "verification.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <ostream>
#include <string>

namespace kst::analysis {
namespace {

// Parses; returns -1 to go on, else the exit code (help is success, anything else bad usage).
int Parse(CLI::App& app, int argc, char** argv, std::ostream& out, std::ostream& err) {
    // CallForHelp derives from ParseError, so its handler must come first, or a request for help
    // would be reported as bad usage.
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return kCommandSuccess;
    } catch (const CLI::ParseError& e) {
        err << app.get_name() << ": " << e.what() << "\n";
        return kCommandUsage;
    }
}

// Returns the ending itself on a match and an empty string otherwise, so callers test empty(). The
// size check keeps the subtraction from wrapping around on a short text. The comparison is
// case-sensitive: "r.json" matches ".json", "r.JSON" does not.
std::string EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0 ? end : "";
}

// The plot; a failure is one line on `err` that begins with `name`.
bool WritePlot(const std::string& recording, const std::string& output, const PlotOptions& options, std::ostream& err,
               const std::string& name) {
    try {
        PlotRecording(ReadMeasuredRecordingData(recording), output, options);
        ReleasePlotResources();
        return true;
    } catch (const std::exception& e) {
        // Released on the failure path too, since the exception skips the release in the try
        // block.
        ReleasePlotResources();
        err << name << ": " << e.what() << "\n";
        return false;
    }
}

// Declared ahead because the public functions below call them; the unnamed namespace reopened
// further down is the same one, so the definitions there match these.
int VerifyCommand(int argc, char** argv, std::ostream& out, std::ostream& err, const DescribeCommand* describe);
int PlotCommand(int argc, char** argv, std::ostream& out, std::ostream& err, const DescribeCommand* describe);

} // namespace

int RunVerifyCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    return VerifyCommand(argc, argv, out, err, nullptr);
}

int RunPlotCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    return PlotCommand(argc, argv, out, err, nullptr);
}

bool WritePlot(const std::string& recording, const std::string& output, std::ostream& err) {
    // Picks the five-argument overload above by its argument count. No command line exists here to
    // take a name from, so the prefix of the error line is fixed.
    return WritePlot(recording, output, PlotOptions{}, err, "kst plot");
}

void DescribeVerifyCommand(const char* name, const DescribeCommand& describe) {
    // The array has the shape main receives, ending in a null pointer. The const_cast only
    // satisfies the char** signature; on the describe path the name is read and not written.
    char* argv[] = {const_cast<char*>(name), nullptr};
    // A stream without a buffer discards whatever is written to it.
    std::ostream none(nullptr);
    VerifyCommand(1, argv, none, none, &describe);
}

void DescribePlotCommand(const char* name, const DescribeCommand& describe) {
    char* argv[] = {const_cast<char*>(name), nullptr};
    std::ostream none(nullptr);
    PlotCommand(1, argv, none, none, &describe);
}

namespace {

// Builds the option table once for both uses: with describe set it is handed over and nothing
// runs, otherwise it parses the command line. The options are bound to locals of this call, so
// describe must not keep the reference it gets.
int VerifyCommand(int argc, char** argv, std::ostream& out, std::ostream& err, const DescribeCommand* describe) {
    CLI::App app("Verify a recording: frequency, amplitude, noise and signal-to-noise ratio of every channel against "
                 "the settings stored with it, and the media-sample table (sample counts, gapless times, "
                 "discontinuity flags, block and sequence boundaries).",
                 argc > 0 ? argv[0] : "kst verify");
    app.footer("Exit codes: 0 the recording passed (warnings allowed, unless --strict); 1 it failed, or a file could "
               "not be read or written; 2 bad usage.");
    std::string file;
    std::string reportPath;
    bool json = false;
    double duration = 0.0;
    Tolerances tolerances;
    // The tolerances are fractions while the options take ppm and percent. Both are converted
    // before the options are added, because capture_default_str records the variable's value at
    // that moment for the help text.
    double frequencyPpm = tolerances.frequencyRelative * 1e6;
    double amplitudePercent = tolerances.amplitudeRelative * 100.0;
    app.add_option("FILE", file, "The recording (a data file or its .kst.json description)")->required();
    std::string sameAs;
    app.add_option("--same-as", sameAs,
                   "Also check that the recording repeats this one bit for bit (runs with the same settings and "
                   "--seed)")
        ->type_name("FILE");
    bool summary = false;
    bool strict = false;
    app.add_flag("--strict", strict,
                 "Fail on warnings too: a recording that was cut off, a flagged gap, a missing table, ...");
    // The pointer is kept so that --summary can exclude this flag; giving both is a parse error
    // and ends with the usage code.
    CLI::Option* jsonFlag = app.add_flag("--json", json, "Print the report as JSON");
    app.add_flag("--summary", summary,
                 "Print a few lines: the verdict and one line per kind of check with the worst channel")
        ->excludes(jsonFlag);
    app.add_option("--report", reportPath, "Also write the report to this file (JSON if it ends in .json)")
        ->type_name("FILE");
    // PositiveNumber rejects 0, so a duration still at 0.0 after parsing means that the option was
    // not given.
    app.add_option("--duration", duration, "The duration the run was asked for, in seconds")
        ->check(CLI::PositiveNumber);
    app.add_option("--frequency-tolerance", frequencyPpm, "Frequency tolerance in ppm")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--amplitude-tolerance", amplitudePercent, "Amplitude tolerance in percent")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    // Bound straight to the field, as the option and the field share the unit; no conversion
    // follows after parsing.
    app.add_option("--snr-tolerance", tolerances.snrDb, "Signal-to-noise tolerance in dB")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--max-samples", tolerances.measure.maxSamples, "Samples measured per channel at most")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    // Must come before Parse: the describing call passes a name only, and the required FILE would
    // make parsing fail.
    if (describe != nullptr) {
        (*describe)(app);
        return kCommandSuccess;
    }
    // Parse's -1 means go on, so the test is for 0 and above: --help leaves here with 0, a missing
    // FILE with 2.
    if (const int code = Parse(app, argc, argv, out, err); code >= 0) return code;
    // Back to fractions, whether the value was given or is the default: 100 ppm becomes 0.0001 and
    // 0.5 percent becomes 0.005.
    tolerances.frequencyRelative = frequencyPpm * 1e-6;
    tolerances.amplitudeRelative = amplitudePercent / 100.0;
    if (duration > 0.0) tolerances.requestedDuration = duration;

    try {
        // --same-as compares every sample of both recordings, so it reads them whole; without it
        // only each channel's measured stretch is read, whatever the recording's length.
        const RecordingData recording = sameAs.empty()
                                            ? ReadMeasuredRecordingData(file, tolerances.measure, tolerances.timeUnits)
                                            : ReadRecordingData(file);
        VerificationReport report = Verify(recording, tolerances);
        // The strict flag and the --same-as checks go into the report before anything is printed,
        // so the output, the report file and the exit code all rest on the same report. If the
        // second recording cannot be read, nothing has been printed to out yet.
        report.strict = strict;
        if (!sameAs.empty()) AddSameAsChecks(recording, ReadRecordingData(sameAs), report);
        out << (json ? ReportJson(report) : summary ? ReportSummary(report) : ReportText(report));
        if (!reportPath.empty()) {
            std::ofstream stream(reportPath, std::ios::binary | std::ios::trunc);
            // The file's format follows its name alone: --json with a report named r.txt prints
            // JSON but writes text, and --summary does not shorten the file.
            stream << (EndsWith(reportPath, ".json").empty() ? ReportText(report) : ReportJson(report));
            // Closing flushes the buffer, so a full disk may show only now. The test after it also
            // catches a file that could not be opened, because the stream stays in its failed
            // state.
            stream.close();
            if (!stream) {
                err << app.get_name() << ": " << reportPath << ": cannot write the report\n";
                // An unwritten report fails the command even when the recording passed; the
                // verdict has already gone to out by then.
                return kCommandFailure;
            }
        }
        return report.Passed() ? kCommandSuccess : kCommandFailure;
    } catch (const std::exception& e) {
        // The readers' and the analysis's errors name the file and what is wrong.
        err << app.get_name() << ": " << e.what() << "\n";
        // Gives the same code as a failed verification, so only the line on err tells an
        // unreadable file from a recording that did not pass.
        return kCommandFailure;
    }
}

// Follows the same course as VerifyCommand: build the table, describe or parse, then run. Reading
// and drawing are left to WritePlot, which catches their exceptions.
int PlotCommand(int argc, char** argv, std::ostream& out, std::ostream& err, const DescribeCommand* describe) {
    CLI::App app("Plot a recording: per channel the first periods of the waveform in volts and the amplitude "
                 "spectrum, with the measured frequency, amplitude and signal-to-noise ratio.",
                 argc > 0 ? argv[0] : "kst plot");
    app.footer("Exit codes: 0 the plot was written; 1 a file could not be read or written; 2 bad usage.");
    std::string file;
    std::string output;
    PlotOptions options;
    app.add_option("FILE", file, "The recording (a data file or its .kst.json description)")->required();
    std::string sameAs;
    app.add_option("--same-as", sameAs,
                   "Also check that the recording repeats this one bit for bit (runs with the same settings and "
                   "--seed)")
        ->type_name("FILE");
    // The extension is not checked while parsing, so the name goes on to PlotRecording as it was
    // typed.
    app.add_option("-o,--output", output, "The plot to write: .png or .svg")->required()->type_name("FILE");
    // The default shown in the help comes from PlotOptions, the same one the public WritePlot
    // uses, so both draw alike when the option is left out.
    app.add_option("--periods", options.periods, "Periods of the sine shown in each waveform")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    if (describe != nullptr) {
        (*describe)(app);
        return kCommandSuccess;
    }
    if (const int code = Parse(app, argc, argv, out, err); code >= 0) return code;
    // WritePlot has already put its line on err under this command's name, so only the exit code
    // is left to return.
    if (!WritePlot(file, output, options, err, app.get_name())) return kCommandFailure;
    // Printed only after success, so a path on out means the plot was written.
    out << output << "\n";
    return kCommandSuccess;
}

} // namespace

} // namespace kst::analysis
