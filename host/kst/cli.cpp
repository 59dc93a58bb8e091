// The command line of kst: subcommands, help, and the mapping of parse errors to one line and
// exit code 2.
#include "cli.h"

#include "acquire_options.h"
#include "exit_codes.h"
#include "list_command.h"
#include "module_commands.h"
#include "reg_tool.h"

#include <platform/com.h>

#include <CLI/CLI.hpp>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace kst::cli {

namespace {

// Keeps COM initialised on the calling thread while a command runs.
class ComScope {
public:
    ComScope() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT m_hr;
};

// `kst reg ARGS...` is the settings-store tool with its own command line.
int RunReg(int argc, char** argv, std::ostream& out, std::ostream& err, std::istream& in) {
    std::vector<char*> arguments;
    static char name[] = "kst reg";
    arguments.push_back(name);
    for (int i = 2; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    return RunRegTool(static_cast<int>(arguments.size()) - 1, arguments.data(), out, err, in);
}

} // namespace

int RunKst(int argc, char** argv) { return RunKst(argc, argv, std::cout, std::cerr, std::cin); }

int RunKst(int argc, char** argv, std::ostream& out, std::ostream& err, std::istream& in) {
    if (argc >= 2 && std::strcmp(argv[1], "reg") == 0) return RunReg(argc, argv, out, err, in);

    CLI::App app("kst: the Kairon Multiple Channel Synthesizer on the command line: register it, find it, "
                 "configure it and record what it delivers.",
                 "kst");
    app.footer(kExitCodeHelp);
    app.require_subcommand(1);

    std::string module;
    bool quiet = false;
    CLI::App* registration = app.add_subcommand("register", "Register a COM server module (DllRegisterServer)");
    registration->add_option("MODULE", module, "The module file")->required();
    registration->add_flag("-q,--quiet", quiet, "Print nothing on success");
    CLI::App* unregistration = app.add_subcommand("unregister", "Unregister a COM server module (DllUnregisterServer)");
    unregistration->add_option("MODULE", module, "The module file")->required();
    unregistration->add_flag("-q,--quiet", quiet, "Print nothing on success");

    std::string category = "source";
    bool json = false;
    CLI::App* list = app.add_subcommand("list", "List the filters of a category (default: the Kairon source filters)");
    list->add_option("CATEGORY", category, "source, legacy or a category GUID");
    list->add_flag("--json", json, "Print the list as JSON");

    app.add_subcommand("reg", "The settings store: query, add, delete (kst reg --help)");

    CLI::App* inspect = app.add_subcommand("inspect", "Show a filter's pins, formats and settings");
    inspect->allow_extras();

    AcquireArguments acquireArguments;
    CLI::App* acquire = app.add_subcommand("acquire", "Configure the synthesizer and record a run to files");
    AddAcquireOptions(*acquire, acquireArguments);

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
        return RunModuleRegistration(module, unregistration->parsed(), quiet, out, err);
    }
    if (list->parsed()) {
        const ComScope com;
        return RunList(category, json, out, err);
    }
    if (inspect->parsed()) {
        err << "kst inspect: not available yet\n";
        return kExitFailure;
    }
    if (acquire->parsed()) {
        AcquireConfig config;
        try {
            config = MakeAcquireConfig(acquireArguments);
        } catch (const UsageError& e) {
            err << e.what() << "\n";
            return kExitUsage;
        }
        if (config.verbosity >= 2) out << DescribeConfig(config) << "\n";
        err << "kst acquire: not available yet\n";
        return kExitFailure;
    }
    return kExitUsage;
}

} // namespace kst::cli
