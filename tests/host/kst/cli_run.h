// Runs kst in the test process with captured output.
#pragma once

#include "cli.h"

#include <sstream>
#include <string>
#include <vector>

namespace kst_cli_test {

// Calls the command line's entry point as a plain function, with string streams for standard
// input, output and error, and returns exit code and both texts together.
struct KstRun {
    int code = -1;
    std::string out, err;
};

inline KstRun Kst(std::vector<std::string> args, const kst::cli::AcquireHooks& hooks = {},
                  const std::string& input = "") {
    args.insert(args.begin(), "kst");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // The array ends in null like main's argv; the count passed on leaves it out.
    argv.push_back(nullptr);
    std::ostringstream out, err;
    std::istringstream in(input);
    KstRun r;
    r.code = kst::cli::RunKst(static_cast<int>(argv.size()) - 1, argv.data(), out, err, in, hooks);
    r.out = out.str();
    r.err = err.str();
    return r;
}

} // namespace kst_cli_test
