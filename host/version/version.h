// The version every program answers to --version.
#pragma once

#include <string>

namespace kst::version {

// The project's version ("0.1").
const char* Version();
// The commit the programs were built from ("85925ee1a2b3", "-dirty" appended when tracked files
// had changed), or "" when built outside a git checkout.
const char* Commit();
// The line a program prints for --version: "kst 0.1 (commit 85925ee1a2b3)".
std::string VersionLine(const std::string& program);

} // namespace kst::version
