// `kst register MODULE` and `kst unregister MODULE`: load a COM server module and call its
// DllRegisterServer or DllUnregisterServer.
#pragma once

#include <iosfwd>
#include <string>

namespace kst::cli {

// Loads the module, calls the entry point and reports its result code with the system's message
// (stdout on success, stderr on failure). Returns 0 when the entry point succeeded, 1 when it
// failed, 2 when the module cannot be loaded or lacks the entry point.
int RunModuleRegistration(const std::string& module, bool unregister, bool quiet, std::ostream& out, std::ostream& err);

} // namespace kst::cli
