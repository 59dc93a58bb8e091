// kst-reg: queries, adds and deletes keys and values of the settings store from the
// command line, in the manner of `reg query`, `reg add` and `reg delete`.
#pragma once

#include <iosfwd>
#include <string>

// Runs the tool; argv[0] is the program name, argv[1] the operation. Returns the exit code:
// 0 on success, 1 when the operation failed (one line on stderr names what failed), 2 for
// bad usage.
int RunRegTool(int argc, char** argv);

// The same with the streams to use (for tests and for front ends that capture output).
// Questions (overwrite or delete without /f) are read as lines from in.
int RunRegTool(int argc, char** argv, std::ostream& out, std::ostream& err, std::istream& in);

// Why a settings-store call failed, in words for a message: for a malformed or unreadable
// store file its own error (the file, the line or the system's reason).
std::string StoreFailureReason(long status);
