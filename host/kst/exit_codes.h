// The exit codes of kst and its subcommands.
#pragma once

namespace kst::cli {

enum ExitCode : int {
    kExitSuccess = 0, // the command did what it was asked
    kExitFailure = 1, // it ran but the operation failed (a module's registration, the store, a file)
    kExitUsage = 2,   // it could not run: unknown option, malformed value, unusable module
};

// The paragraph `kst --help` ends with.
inline constexpr const char* kExitCodeHelp =
    "Exit codes: 0 success; 1 the operation failed (the module's registration, the category enumerator, a filter "
    "that cannot be created, an output or the board failing during a recording, a file); 2 bad usage, nothing "
    "started (unknown command or option, malformed or refused value, a settings file that is not one, an output "
    "that cannot be created, a module that cannot be loaded or has no such entry point); 3 acquire stopped by a "
    "signal before its stop condition.";

} // namespace kst::cli
