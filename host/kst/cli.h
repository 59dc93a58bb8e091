// kst: the host program. Subcommands in the manner of git: register, unregister, list, reg,
// inspect, acquire, verify, plot, props.
#pragma once

#include "acquisition.h"

#include <functional>
#include <iosfwd>

namespace CLI {
class App;
}

namespace kst::cli {

// Runs kst with its command line; returns the exit code (see exit_codes.h).
int RunKst(int argc, char** argv);
// The same with the streams to use (tests, front ends that capture output).
int RunKst(int argc, char** argv, std::ostream& out, std::ostream& err, std::istream& in);
// The same with hooks into a recording (tests watch and stop it through them).
int RunKst(int argc, char** argv, std::ostream& out, std::ostream& err, std::istream& in, const AcquireHooks& hooks);

// Hands kst's option table (the subcommands and their options) to `describe` instead of running;
// reg, verify and plot appear in it without options, having command lines of their own.
void DescribeKstCommandLine(const std::function<void(const CLI::App&)>& describe);

} // namespace kst::cli
