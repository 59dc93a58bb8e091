// `kst register [MODULE]` and `kst unregister [MODULE]`: load a COM server module and call its
// DllRegisterServer or DllUnregisterServer; without a module, the two modules installed with kst.
#pragma once

#include <iosfwd>
#include <string>

namespace kst::cli {

// Loads the module, calls the entry point and reports its result code with the system's message
// (stdout on success, stderr on failure). Returns 0 when the entry point succeeded, 1 when it
// failed, 2 when the module cannot be loaded or lacks the entry point.
int RunModuleRegistration(const std::string& module, bool unregister, bool quiet, std::ostream& out, std::ostream& err);

// The same for the components and the synthesizer module installed with the running program
// (registered in that order, unregistered in the other); the first failure ends it. Exit code 2
// when neither the installed module folder nor the program's own folder holds both.
int RunInstalledModulesRegistration(bool unregister, bool quiet, std::ostream& out, std::ostream& err);

// The folder of the modules installed with the running program: its private library folder
// ("../lib/kairon" from the program) when that holds both modules, else the program's own
// folder when that does (a build tree); "" when neither does.
std::string InstalledModuleDirectory();

} // namespace kst::cli
