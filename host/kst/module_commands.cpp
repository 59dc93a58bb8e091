// Calling a module's registration entry points through the platform's module functions.
#include "module_commands.h"

#include "com_text.h"
#include "exit_codes.h"

#include <platform/kernel.h>

#include <filesystem>
#include <ostream>

namespace kst::cli {

namespace {

using RegistrationEntry = HRESULT (*)();

// A path that names an existing file becomes absolute, so that the module registers the file it
// was loaded from; a bare name is left to the loader's search.
std::string ModulePath(const std::string& module) {
    std::error_code ec;
    if (module.find('/') == std::string::npos && !std::filesystem::exists(module, ec)) return module;
    const std::filesystem::path absolute = std::filesystem::absolute(module, ec);
    return ec ? module : absolute.lexically_normal().string();
}

} // namespace

int RunModuleRegistration(const std::string& module, bool unregister, bool quiet, std::ostream& out,
                          std::ostream& err) {
    const char* command = unregister ? "kst unregister" : "kst register";
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const std::string path = ModulePath(module);
    std::error_code ec;
    if (path.find('/') != std::string::npos && !std::filesystem::is_regular_file(path, ec)) {
        err << command << ": " << path << ": no such module file\n";
        return kExitUsage;
    }
    HMODULE handle = LoadLibraryExW(Widen(path).c_str(), nullptr, 0);
    if (handle == nullptr) {
        const DWORD error = GetLastError();
        err << command << ": cannot load the module " << path << ": " << DescribeResult(HRESULT_FROM_WIN32(error))
            << "\n";
        return kExitUsage;
    }
    auto function = reinterpret_cast<RegistrationEntry>(GetProcAddress(handle, entry));
    if (function == nullptr) {
        FreeLibrary(handle);
        err << command << ": " << path << " has no entry point " << entry << " (not a COM server module)\n";
        return kExitUsage;
    }
    // Error information from an earlier call must not be mistaken for this one's.
    TakeErrorDescription();
    const HRESULT hr = function();
    const std::string description = FAILED(hr) ? TakeErrorDescription() : std::string();
    FreeLibrary(handle);
    if (SUCCEEDED(hr)) {
        if (!quiet) out << command << ": " << path << ": " << entry << " returned " << DescribeResult(hr) << "\n";
        return kExitSuccess;
    }
    err << command << ": " << path << ": " << entry << " failed with " << DescribeResult(hr);
    if (!description.empty()) err << " (" << description << ")";
    err << "\n";
    return kExitFailure;
}

} // namespace kst::cli
