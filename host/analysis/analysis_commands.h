// `kst verify` and `kst plot`: the analysis from the command line. Each takes its own command
// line, argv[0] being the name to show ("kst verify") and the rest its arguments, so that kst
// can hand them on as they are.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace kst::analysis {

// Exit codes, as kst's: 0 success (the recording passed; the plot was written), 1 the operation
// failed (verification failed, a file could not be read or written), 2 bad usage.
inline constexpr int kCommandSuccess = 0;
inline constexpr int kCommandFailure = 1;
inline constexpr int kCommandUsage = 2;

// kst verify FILE [--json] [--report PATH] [--duration SECONDS] [tolerance options]: reads the
// recording, verifies it and prints the report table (or JSON) to `out`.
int RunVerifyCommand(int argc, char** argv, std::ostream& out, std::ostream& err);

// kst plot FILE -o OUTPUT.png|OUTPUT.svg [--periods N]: reads the recording and writes its plot.
int RunPlotCommand(int argc, char** argv, std::ostream& out, std::ostream& err);

// Writes the plot of a recording as `kst plot RECORDING -o OUTPUT` does with its default options;
// a failure is one line on `err` ("kst plot: ..."). True when the plot was written.
bool WritePlot(const std::string& recording, const std::string& output, std::ostream& err);

// Hands the command's option table (named `name`) to `describe` instead of running it: the
// manual page and the shell completion are generated from it.
using DescribeCommand = std::function<void(const CLI::App&)>;
void DescribeVerifyCommand(const char* name, const DescribeCommand& describe);
void DescribePlotCommand(const char* name, const DescribeCommand& describe);

} // namespace kst::analysis
