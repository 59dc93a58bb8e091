// The manual pages and the bash completion of kst, generated from the option tables the
// command lines parse with, so that they never drift from what the programs accept.
#pragma once

#include <string>
#include <vector>

namespace kst::cli {

// The words a value of an option completes to (empty: any text; see IsFileValue for files).
struct ValueWords {
    std::string command; // "acquire", "list", ...
    std::string option;  // "--format"; a positional by its name ("CATEGORY")
    std::vector<std::string> words;
};
std::vector<ValueWords> CompletionWords();

// kst(1): every subcommand with its options, the exit codes, the environment.
std::string KstManualPage();
// kst-reg(1): the settings-store tool's usage.
std::string KstRegManualPage();
// The bash completion of kst: subcommands, each one's options, and the words of their values.
std::string KstBashCompletion();

} // namespace kst::cli
