// The manual page and the bash completion against the option tables they are generated from:
// every subcommand and option appears in both, the files the build wrote are the current ones,
// the words offered for values are ones the parsers accept, and bash completes with them.
#include "acquire_options.h"
#include "analysis_commands.h"
#include "cli.h"
#include "cli_docs.h"
#include "list_command.h"
#include "recording_writer.h"

#include <CLI/CLI.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kst::cli;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// As roff shows a name: hyphens as minus signs.
std::string Roff(std::string text) {
    for (std::size_t at = 0; (at = text.find('-', at)) != std::string::npos; at += 2)
        text.insert(at, "\\");
    return text;
}

// Every option name of a table: "-o", "--output", positionals by their names.
std::vector<std::string> OptionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* o : app.get_options()) {
        for (const std::string& s : o->get_snames())
            names.push_back("-" + s);
        for (const std::string& l : o->get_lnames())
            names.push_back("--" + l);
        if (o->get_snames().empty() && o->get_lnames().empty()) names.push_back(o->get_name(true));
    }
    return names;
}

// Whether `word` stands as a whole word of `text` (a word list, a case pattern).
bool HasWord(const std::string& text, const std::string& word) {
    const std::string before = " \"|(", after = " \"|)";
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool starts = at == 0 || before.find(text[at - 1]) != std::string::npos;
        const std::size_t end = at + word.size();
        if (starts && (end == text.size() || after.find(text[end]) != std::string::npos)) return true;
    }
    return false;
}

TEST(KstDocs, ManualPageAndCompletionNameEveryCommandAndOption) {
    const std::string page = KstManualPage();
    const std::string completion = KstBashCompletion();
    std::size_t commands = 0;
    DescribeKstCommandLine([&](const CLI::App& app) {
        for (const CLI::App* sub : app.get_subcommands({})) {
            ++commands;
            const std::string name = sub->get_name();
            SCOPED_TRACE(name);
            EXPECT_NE(std::string::npos, page.find(".SS \"kst " + Roff(name))) << name;
            // The command's branch of the completion function.
            const std::size_t start = completion.find("\n    " + name + ")\n");
            ASSERT_NE(std::string::npos, start) << name;
            const std::string branch = completion.substr(start, completion.find("\n        ;;\n", start) - start);
            const auto check = [&](const CLI::App& table) {
                for (const std::string& option : OptionNames(table)) {
                    SCOPED_TRACE(option);
                    EXPECT_NE(std::string::npos, page.find(Roff(option))) << option;
                    if (option[0] == '-') {
                        EXPECT_TRUE(HasWord(branch, option)) << branch;
                    }
                }
            };
            if (name == "verify")
                kst::analysis::DescribeVerifyCommand("kst verify", check);
            else if (name == "plot")
                kst::analysis::DescribePlotCommand("kst plot", check);
            else if (name != "reg")
                check(*sub);
        }
    });
    EXPECT_EQ(9u, commands);
    EXPECT_NE(std::string::npos, page.find("kst \\-\\-version"));
    EXPECT_NE(std::string::npos, page.find(".SH EXIT STATUS\nExit codes: 0 success"));
    // reg's operations and options, from its own usage.
    for (const char* part : {"kst\\-reg query", "kst\\-reg add", "kst\\-reg delete", "/ve"})
        EXPECT_NE(std::string::npos, page.find(part)) << part;
    EXPECT_NE(std::string::npos, KstRegManualPage().find("kst\\-reg query"));

    // The build generated the same files.
    EXPECT_EQ(page, ReadFile(KST_DOCS_DIR "/man/man1/kst.1"));
    EXPECT_EQ(KstRegManualPage(), ReadFile(KST_DOCS_DIR "/man/man1/kst-reg.1"));
    EXPECT_EQ(completion, ReadFile(KST_DOCS_DIR "/bash-completion/completions/kst"));
}

TEST(KstDocs, CompletedValuesAreAcceptedByTheirParsers) {
    for (const ValueWords& value : CompletionWords()) {
        SCOPED_TRACE(value.command + " " + value.option);
        EXPECT_FALSE(value.words.empty());
        for (const std::string& word : value.words) {
            SCOPED_TRACE(word);
            bool accepted = false;
            if (value.option == "--format")
                accepted = ParseSampleFormat(word).has_value();
            else if (value.option == "--output-format")
                accepted = kst::recording::OutputFormatFromName(word).has_value();
            else if (value.option == "--range")
                accepted = ParseInputRange(word).has_value();
            else if (value.option == "CATEGORY")
                accepted = ParseCategory(word).has_value();
            else
                accepted = value.option == "OPERATION";
            EXPECT_TRUE(accepted);
        }
    }
}

// What bash offers for a command line, the cursor at the end of its last word.
std::string Complete(const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& w : words)
        array += " '" + w + "'";
    const std::string script = "source '" KST_DOCS_DIR "/bash-completion/completions/kst'; COMP_WORDS=(" + array +
                               "); COMP_CWORD=" + std::to_string(words.size() - 1) +
                               "; _kst; for w in \"${COMPREPLY[@]}\"; do printf '%s ' \"$w\"; done";
    const std::string command = "bash --norc --noprofile -c \"$KST_COMPLETION_SCRIPT\"";
    setenv("KST_COMPLETION_SCRIPT", script.c_str(), 1);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    return out;
}

// Subcommands, options per subcommand, value words (also after CHANNELS:, which bash splits off
// at the colon), no words for values of free text, and only the first positional completed.
TEST(KstDocs, BashCompletesCommandsOptionsAndValues) {
    const struct {
        std::vector<std::string> words;
        std::string offered;
    } kCases[] = {
        {{"kst", "ac"}, "acquire "},
        {{"kst", "--ver"}, "--version "},
        {{"kst", "acquire", "--form"}, "--format "},
        {{"kst", "acquire", "--rate", "12k", "--output-f"}, "--output-format "},
        {{"kst", "acquire", "--format", "fl"}, "float32 float64 "},
        {{"kst", "acquire", "--format", "1-4", ":", "int"}, "int16 int32 "},
        {{"kst", "acquire", "--format", "1-4", ":"}, "int16 int32 float32 float64 "},
        {{"kst", "acquire", "--output-format", "r"}, "rf64 raw "},
        {{"kst", "acquire", "--range", "3"}, "31.6228 3.16228 "},
        {{"kst", "acquire", "--rate", ""}, ""},
        {{"kst", "list", "l"}, "legacy "},
        {{"kst", "list", "source", "l"}, ""},
        {{"kst", "reg", "d"}, "delete "},
        {{"kst", "verify", "--su"}, "--summary "},
        {{"kst", "plot", "--per"}, "--periods "},
        {{"kst", "register", "-"}, "-h --help -q --quiet "},
    };
    for (const auto& c : kCases) {
        std::string line;
        for (const std::string& w : c.words)
            line += w + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(c.offered, Complete(c.words));
    }
}

} // namespace
