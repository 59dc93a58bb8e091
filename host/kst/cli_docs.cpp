// Walks the command lines' option tables (CLI11 apps) to write roff manual pages and a bash
// completion function.
#include "cli_docs.h"

#include "acquire_options.h"
#include "analysis_commands.h"
#include "cli.h"
#include "exit_codes.h"
#include "recording.h"
#include "recording_writer.h"
#include "reg_tool.h"
#include "version.h"

#include <CLI/CLI.hpp>

#include <sstream>

namespace kst::cli {

namespace {

// One subcommand as the documents show it.
struct Option {
    std::vector<std::string> names; // "-o", "--output"; a positional's one name ("FILE")
    std::string value;              // "FILE"; empty for a flag
    std::string description;
    bool positional = false;
    bool required = false;
};

struct Command {
    std::string name; // "acquire"
    std::string description;
    std::string footer;
    std::vector<Option> options;
    std::string usage; // a command line of its own that is not a CLI11 table (reg)
};

std::vector<Option> OptionsOf(const CLI::App& app) {
    std::vector<Option> options;
    for (const CLI::Option* o : app.get_options()) {
        Option option;
        option.positional = o->get_positional() && o->get_lnames().empty() && o->get_snames().empty();
        if (option.positional) {
            option.names.push_back(o->get_name(true));
        } else {
            for (const std::string& s : o->get_snames())
                option.names.push_back("-" + s);
            for (const std::string& l : o->get_lnames())
                option.names.push_back("--" + l);
        }
        if (o->get_type_size_max() > 0) option.value = o->get_type_name();
        if (option.positional) option.value = option.names.front();
        option.description = o->get_description();
        option.required = o->get_required();
        options.push_back(option);
    }
    return options;
}

std::string RegUsage() {
    std::ostringstream out, err;
    std::istringstream in;
    char name[] = "kst-reg";
    char help[] = "/?";
    char* argv[] = {name, help, nullptr};
    RunRegTool(2, argv, out, err, in);
    return out.str();
}

// kst's subcommands in the order of its help, each with its own options; reg, verify and plot
// from their own command lines.
std::vector<Command> Commands(std::string& description, std::string& footer) {
    std::vector<Command> commands;
    DescribeKstCommandLine([&](const CLI::App& app) {
        description = app.get_description();
        footer = app.get_footer();
        for (const CLI::App* sub : app.get_subcommands({})) {
            Command command;
            command.name = sub->get_name();
            command.description = sub->get_description();
            command.footer = sub->get_footer();
            command.options = OptionsOf(*sub);
            const auto own = [&command](const CLI::App& table) {
                command.description = table.get_description();
                command.options = OptionsOf(table);
                command.footer = table.get_footer();
            };
            if (command.name == "verify") kst::analysis::DescribeVerifyCommand("kst verify", own);
            if (command.name == "plot") kst::analysis::DescribePlotCommand("kst plot", own);
            if (command.name == "reg") {
                // Options in the manner of reg.exe, shown by its usage.
                command.usage = RegUsage();
                command.options.clear();
            }
            commands.push_back(command);
        }
    });
    return commands;
}

// The operations of the settings-store tool, from its usage lines ("  kst-reg query  KEY ...").
std::vector<std::string> RegOperations() {
    std::vector<std::string> operations;
    std::istringstream lines(RegUsage());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string program, operation;
        if (words >> program >> operation && program == "kst-reg") operations.push_back(operation);
    }
    return operations;
}

std::string Join(const std::vector<std::string>& words, const char* separator) {
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : separator) + w;
    return out;
}

bool IsFileValue(const Option& o) { return o.value.find("FILE") != std::string::npos || o.value == "MODULE"; }

// Text for roff: backslashes escaped, hyphens as minus signs, no line starting a request.
std::string Roff(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

std::string Synopsis(const Command& command) {
    std::string line = "kst " + command.name;
    if (!command.usage.empty()) return line + " " + Join(RegOperations(), "|") + " KEY [OPTIONS]";
    bool options = false;
    for (const Option& o : command.options)
        options = options || !o.positional;
    if (options) line += " [OPTIONS]";
    for (const Option& o : command.options)
        if (o.positional) line += o.required ? " " + o.value : " [" + o.value + "]";
    return line;
}

} // namespace

std::vector<ValueWords> CompletionWords() {
    std::vector<std::string> samples, outputs, ranges;
    for (const auto format : kst::recording::kSampleFormats)
        samples.emplace_back(kst::recording::FormatName(format));
    for (auto f = static_cast<int>(OutputFormat::Hdf5); f <= static_cast<int>(OutputFormat::Raw); ++f)
        outputs.emplace_back(kst::recording::OutputFormatName(static_cast<OutputFormat>(f)));
    for (const double range : kInputRanges) {
        std::ostringstream text;
        text << range;
        ranges.push_back(text.str());
    }
    return {{"acquire", "--format", samples},
            {"acquire", "--output-format", outputs},
            {"acquire", "--range", ranges},
            // The names ParseCategory takes besides a GUID.
            {"list", "CATEGORY", {"source", "legacy"}},
            {"reg", "OPERATION", RegOperations()}};
}

std::string KstManualPage() {
    std::string description, footer;
    const std::vector<Command> commands = Commands(description, footer);
    std::string page = ".\\\" Generated from kst's option table by kst-docs; do not edit.\n";
    page += ".TH KST 1 \"\" \"" + Roff(kst::version::VersionLine("kst")) + "\" \"User Commands\"\n";
    page += ".SH NAME\nkst \\- register, inspect, configure and record the Kairon Multiple Channel Synthesizer\n";
    page += ".SH SYNOPSIS\n";
    for (const Command& command : commands)
        page += ".B " + Roff(Synopsis(command)) + "\n.br\n";
    page += ".B kst \\-\\-version\n.br\n.B kst \\-\\-help\n";
    page += ".SH DESCRIPTION\n" + Roff(description) + "\n";
    page += ".SH COMMANDS\n";
    for (const Command& command : commands) {
        page += ".SS \"" + Roff(Synopsis(command)) + "\"\n" + Roff(command.description) + "\n";
        if (!command.usage.empty()) page += ".PP\n.nf\n" + Roff(command.usage) + ".fi\n";
        for (const Option& o : command.options) {
            if (!o.value.empty() && !o.positional)
                page += ".TP\n.BI \"" + Roff(Join(o.names, ", ")) + " \" \"" + Roff(o.value) + "\"\n";
            else
                page += ".TP\n.B " + Roff(Join(o.names, ", ")) + "\n";
            page += Roff(o.description) + "\n";
        }
        if (!command.footer.empty() && command.footer != footer) page += ".PP\n" + Roff(command.footer) + "\n";
    }
    page += ".SH EXIT STATUS\n" + Roff(footer) + "\n";
    page += ".SH ENVIRONMENT\n.TP\n.B KST_REGISTRY_DIR\n"
            "The folder of the settings store (one .reg text file per root key); else "
            "$XDG_CONFIG_HOME/kairon/registry, else ~/.config/kairon/registry.\n";
    page += ".SH SEE ALSO\n.BR kst\\-reg (1)\n";
    return page;
}

std::string KstRegManualPage() {
    std::string page = ".\\\" Generated from kst-reg's usage by kst-docs; do not edit.\n";
    page += ".TH KST\\-REG 1 \"\" \"" + Roff(kst::version::VersionLine("kst-reg")) + "\" \"User Commands\"\n";
    page += ".SH NAME\nkst\\-reg \\- query, add and delete keys and values of the Kairon settings store\n";
    page += ".SH SYNOPSIS\n.nf\n" + Roff(RegUsage()) + "\n  kst\\-reg \\-\\-version\n.fi\n";
    page += ".SH DESCRIPTION\nThe settings store from the command line, in the manner of reg query, reg add and "
            "reg delete; the same as\n.BR \"kst reg\" .\n";
    page += ".SH EXIT STATUS\n0 success; 1 the operation failed; 2 bad usage.\n";
    page += ".SH SEE ALSO\n.BR kst (1)\n";
    return page;
}

std::string KstBashCompletion() {
    std::string description, footer;
    const std::vector<Command> commands = Commands(description, footer);
    const std::vector<ValueWords> words = CompletionWords();
    std::string s = "# bash completion for kst. Generated from kst's option table by kst-docs; do not edit.\n";
    s += "_kst() {\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "    local command=\"\" option i\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        case ${COMP_WORDS[i]} in -*) ;; *) command=${COMP_WORDS[i]}; break ;; esac\n"
         "    done\n"
         "    # A value after CHANNELS: (\"--format 1-4:fl\"), the colon being a word of its own.\n"
         "    option=$prev\n"
         "    if [ \"$cur\" = \":\" ]; then cur=\"\"; option=${COMP_WORDS[COMP_CWORD-2]}; fi\n"
         "    if [ \"$prev\" = \":\" ] && [ \"$COMP_CWORD\" -ge 3 ]; then option=${COMP_WORDS[COMP_CWORD-3]}; fi\n"
         "    if [ -z \"$command\" ]; then\n";
    std::vector<std::string> names;
    for (const Command& command : commands)
        names.push_back(command.name);
    s += "        COMPREPLY=($(compgen -W \"" + Join(names, " ") +
         " --help --version\" -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    case $command in\n";
    for (const Command& command : commands) {
        s += "    " + command.name + ")\n";
        std::vector<std::string> flags, valued, files;
        std::string positionalWords;
        bool positionalFile = false;
        for (const Option& o : command.options) {
            if (o.positional) {
                positionalFile = positionalFile || IsFileValue(o);
                for (const ValueWords& w : words)
                    if (w.command == command.name && w.option == o.value) positionalWords = Join(w.words, " ");
                continue;
            }
            for (const std::string& n : o.names)
                flags.push_back(n);
            if (o.value.empty()) continue;
            for (const std::string& n : o.names)
                (IsFileValue(o) ? files : valued).push_back(n);
        }
        for (const ValueWords& w : words)
            if (w.command == command.name && w.option == "OPERATION") positionalWords = Join(w.words, " ");
        s += "        case $option in\n";
        for (const ValueWords& w : words) {
            if (w.command != command.name || w.option.rfind("--", 0) != 0) continue;
            s += "        " + w.option + ") COMPREPLY=($(compgen -W \"" + Join(w.words, " ") +
                 "\" -- \"$cur\")); return ;;\n";
        }
        if (!files.empty())
            s += "        " + Join(files, "|") +
                 ") compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")); "
                 "return ;;\n";
        if (!valued.empty()) s += "        " + Join(valued, "|") + ") COMPREPLY=(); return ;;\n";
        s += "        esac\n";
        s += "        if [[ $cur == -* ]]; then\n"
             "            COMPREPLY=($(compgen -W \"" +
             Join(flags, " ") + "\" -- \"$cur\"))\n";
        // The words of the first positional argument (reg's operation, list's category).
        if (!positionalWords.empty())
            s += "        elif [ $((COMP_CWORD - i)) -eq 1 ]; then\n            COMPREPLY=($(compgen -W \"" +
                 positionalWords + "\" -- \"$cur\"))\n";
        else if (positionalFile)
            s += "        else\n            compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))\n";
        s += "        fi\n        ;;\n";
    }
    s += "    esac\n}\ncomplete -F _kst kst\n";
    return s;
}

} // namespace kst::cli
