// The command line of kst: subcommands, help, and the mapping of parse errors to one line and
// exit code 2.
#include "cli.h"

#include "acquire_options.h"
#include "acquisition.h"
#include "analysis_commands.h"
#include "exit_codes.h"
#include "filter_control.h"
#include "inspect_command.h"
#include "list_command.h"
#include "module_commands.h"
#include "props_command.h"
#include "reg_tool.h"
#include "version.h"

#include <platform/com.h>

#include <CLI/CLI.hpp>

#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kst::cli {

namespace {

// Keeps COM initialised on the calling thread while a command runs.
class ComScope {
public:
    // A thread that has already initialised COM this way gets S_FALSE, which also counts as
    // success and needs its own CoUninitialize.
    ComScope() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        // A failed CoInitializeEx must not be balanced, or it would undo an initialisation made by
        // somebody else on this thread.
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    // A copy would call CoUninitialize a second time for one initialisation.
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT m_hr;
};

// The arguments of a subcommand with a command line of its own, argv[0] naming it ("kst reg").
struct PassedArguments {
    // argv[0] points into this string's buffer, so the string must stay unchanged and in place
    // while argv is in use.
    std::string name;
    std::vector<char*> argv;

    PassedArguments(const char* command, int argc, char** argv_) : name(std::string("kst ") + command) {
        argv.push_back(name.data());
        // Starts after the program and the command: "kst reg query X" has argc 4 and becomes "kst
        // reg", "query", "X" and the closing null, so Count() gives 3.
        for (int i = 2; i < argc; ++i)
            argv.push_back(argv_[i]);
        // Ends the array with a null pointer, as main's argv does; Count() leaves it out.
        argv.push_back(nullptr);
    }
    int Count() const { return static_cast<int>(argv.size()) - 1; }
};

// `kst props`: the synthesizer's property pages in the terminal.
int RunProps(const std::string& settings, const std::string& saveSettings, bool print, std::ostream& err) {
    try {
        SynthesizerFilter synth;
        if (!settings.empty()) {
            // A settings file that can't be used is the user's input error and gets the usage exit
            // code; other filter failures go to the outer handler and give kExitFailure.
            try {
                synth.LoadSettings(settings);
            } catch (const FilterInputError& e) {
                err << "kst props: --settings " << e.what() << "\n";
                return kExitUsage;
            }
        } else {
            synth.Open();
        }
        kst_tui::PropsOptions options;
        options.caption = "Kairon Multiple Channel Synthesizer";
        options.print = print;
        options.programName = "kst props";
        if (!saveSettings.empty()) {
            // The lambda holds synth by reference, which is valid because RunPropsTui gets the
            // options while synth is still in scope. A failed save comes back as a message instead
            // of an exception, so it doesn't pass through the pages' code.
            options.afterApply = [&synth, saveSettings]() -> std::string {
                try {
                    synth.SaveSettings(saveSettings);
                    return "Applied and saved to " + saveSettings + ".";
                } catch (const FilterError& e) {
                    return std::string("Applied; not saved: ") + e.what();
                }
            };
        }
        const int result = kst_tui::RunPropsTui(synth.Filter(), options);
        if (result == kst_tui::kPropsNoTerminal) return kExitUsage;
        return result == kst_tui::kPropsClosed ? kExitSuccess : kExitFailure;
    } catch (const FilterError& e) {
        err << "kst props: " << e.what() << "\n";
        return kExitFailure;
    }
}

using Describe = std::function<void(const CLI::App&)>;

int RunKstWith(int argc, char** argv, std::ostream& out, std::ostream& err, std::istream& in, const AcquireHooks& hooks,
               const Describe* describe);

} // namespace

int RunKst(int argc, char** argv) { return RunKst(argc, argv, std::cout, std::cerr, std::cin); }

int RunKst(int argc, char** argv, std::ostream& out, std::ostream& err, std::istream& in) {
    return RunKst(argc, argv, out, err, in, AcquireHooks{});
}

int RunKst(int argc, char** argv, std::ostream& out, std::ostream& err, std::istream& in, const AcquireHooks& hooks) {
    return RunKstWith(argc, argv, out, err, in, hooks, nullptr);
}

void DescribeKstCommandLine(const Describe& describe) {
    char name[] = "kst";
    char* argv[] = {name, nullptr};
    RunKstWith(1, argv, std::cout, std::cerr, std::cin, AcquireHooks{}, &describe);
}

namespace {

int RunKstWith(int argc, char** argv, std::ostream& out, std::ostream& err, std::istream& in, const AcquireHooks& hooks,
               const Describe* describe) {
    if (argc >= 2 && std::strcmp(argv[1], "reg") == 0) {
        PassedArguments a("reg", argc, argv);
        return RunRegTool(a.Count(), a.argv.data(), out, err, in);
    }
    if (argc >= 2 && std::strcmp(argv[1], "verify") == 0) {
        PassedArguments a("verify", argc, argv);
        return kst::analysis::RunVerifyCommand(a.Count(), a.argv.data(), out, err);
    }
    if (argc >= 2 && std::strcmp(argv[1], "plot") == 0) {
        PassedArguments a("plot", argc, argv);
        return kst::analysis::RunPlotCommand(a.Count(), a.argv.data(), out, err);
    }

    CLI::App app("kst: the Kairon Multiple Channel Synthesizer on the command line: register it, find it, "
                 "configure it and record what it delivers.",
                 "kst");
    app.footer(kExitCodeHelp);
    app.require_subcommand(1);
    app.set_version_flag("--version", kst::version::VersionLine("kst"), "Print the version and the commit and exit");

    std::string module;
    bool quiet = false;
    CLI::App* registration = app.add_subcommand(
        "register", "Register a COM server module (DllRegisterServer); without one, the modules installed with kst");
    const CLI::Option* registerModule =
        registration->add_option("MODULE", module, "The module file (default: both installed modules)");
    registration->add_flag("-q,--quiet", quiet, "Print nothing on success");
    CLI::App* unregistration = app.add_subcommand(
        "unregister",
        "Unregister a COM server module (DllUnregisterServer); without one, the modules installed with kst");
    const CLI::Option* unregisterModule =
        unregistration->add_option("MODULE", module, "The module file (default: both installed modules)");
    unregistration->add_flag("-q,--quiet", quiet, "Print nothing on success");

    std::string category = "source";
    bool json = false;
    CLI::App* list = app.add_subcommand("list", "List the filters of a category (default: the Kairon source filters)");
    list->add_option("CATEGORY", category, "source, legacy or a category GUID");
    list->add_flag("--json", json, "Print the list as JSON");

    app.add_subcommand("reg", "The settings store: query, add, delete (kst reg --help)");

    app.add_subcommand("verify", "Verify a recording against the settings stored with it (kst verify --help)");
    app.add_subcommand("plot", "Plot a recording's waveforms and spectra (kst plot --help)");

    InspectOptions inspectOptions;
    CLI::App* inspect = app.add_subcommand(
        "inspect", "Show what an application can learn of a filter: names, registration, interfaces, pins, "
                   "formats, limits and current settings (default: the synthesizer)");
    inspect->add_option("NAME", inspectOptions.name, "Friendly name, short name or CLSID of the filter");
    inspect->add_flag("--json", inspectOptions.json, "Print it as JSON");
    inspect->add_option("--settings", inspectOptions.settingsFile, "Load a saved settings file into the filter first")
        ->type_name("FILE");

    std::string propsSettings, propsSave;
    bool propsPrint = false;
    CLI::App* props = app.add_subcommand("props", "Show the synthesizer's property pages in the terminal");
    props->add_option("--settings", propsSettings, "Load a saved settings file into the filter first")
        ->type_name("FILE");
    props->add_option("--save-settings", propsSave, "Save the filter's settings each time the pages apply")
        ->type_name("FILE");
    props->add_flag("--print", propsPrint, "Draw the pages once on standard output and return (no terminal needed)");

    AcquireArguments acquireArguments;
    CLI::App* acquire = app.add_subcommand("acquire", "Configure the synthesizer and record a run to files");
    AddAcquireOptions(*acquire, acquireArguments);

    if (describe != nullptr) {
        (*describe)(app);
        return kExitSuccess;
    }
    if (argc >= 2 && argv[1][0] != '-') {
        bool known = false;
        for (const CLI::App* sub : app.get_subcommands({}))
            known = known || sub->get_name() == argv[1];
        if (!known) {
            err << "kst: \"" << argv[1] << "\" is not a kst command (see kst --help)\n";
            return kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        CLI::App* shown = &app;
        for (CLI::App* sub : app.get_subcommands())
            shown = sub;
        out << shown->help();
        return kExitSuccess;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << "\n";
        return kExitSuccess;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return kExitSuccess;
    } catch (const CLI::ParseError& e) {
        std::string where = "kst";
        for (CLI::App* sub : app.get_subcommands())
            where += " " + sub->get_name();
        err << where << ": " << e.what() << " (see " << where << " --help)\n";
        return kExitUsage;
    }

    if (registration->parsed() || unregistration->parsed()) {
        const ComScope com;
        if (registerModule->count() == 0 && unregisterModule->count() == 0)
            return RunInstalledModulesRegistration(unregistration->parsed(), quiet, out, err);
        return RunModuleRegistration(module, unregistration->parsed(), quiet, out, err);
    }
    if (list->parsed()) {
        const ComScope com;
        return RunList(category, json, out, err);
    }
    if (inspect->parsed()) {
        const ComScope com;
        return RunInspect(inspectOptions, out, err);
    }
    if (props->parsed()) {
        const ComScope com;
        return RunProps(propsSettings, propsSave, propsPrint, err);
    }
    if (acquire->parsed()) {
        AcquireConfig config;
        try {
            config = MakeAcquireConfig(acquireArguments);
        } catch (const UsageError& e) {
            err << e.what() << "\n";
            return kExitUsage;
        }
        const ComScope com;
        const AcquireStreams streams{out, err, &err == &std::cerr && isatty(STDERR_FILENO) == 1};
        return RunAcquire(config, streams, hooks);
    }
    return kExitUsage;
}

} // namespace

} // namespace kst::cli
