// Calling a module's registration entry points through the platform's module functions.
#include "module_commands.h"

#include "com_text.h"
#include "exit_codes.h"

#include <platform/kernel.h>

#include <array>
#include <filesystem>
#include <ostream>
#include <vector>

namespace kst::cli {

namespace {

using RegistrationEntry = HRESULT (*)();

// A path that names an existing file becomes absolute, so that the module registers the file it
// was loaded from; a bare name is left to the loader's search.
std::string ModulePath(const std::string& module) {
    std::error_code ec;
    // A module text without a slash that names nothing in the working directory goes back
    // unchanged, so that LoadLibraryExW can search for it. With "kstcomponents.so" in the working
    // directory, the same text turns into an absolute path instead.
    if (module.find('/') == std::string::npos && !std::filesystem::exists(module, ec)) return module;
    const std::filesystem::path absolute = std::filesystem::absolute(module, ec);
    // If the working directory cannot be resolved, the caller's text is used as given. Normalizing
    // works on the text alone: "/a/b/../c.so" becomes "/a/c.so" without following links.
    return ec ? module : absolute.lexically_normal().string();
}

// The modules registered by `kst register` without an argument, in the order they register: the
// synthesizer's pins create their components, so those come first.
constexpr std::array<const char*, 2> kInstalledModules = {"kstcomponents.so", "kstmultiplechsynth.so"};

std::filesystem::path ProgramDirectory() {
    std::vector<WCHAR> buffer(4096);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A length equal to the buffer size means the path was cut off, which would yield a wrong
    // folder, so it counts as a failure. The empty path returned is what callers test for.
    if (length == 0 || length >= buffer.size()) return {};
    return std::filesystem::path(Narrow(std::u16string(buffer.data(), length))).parent_path();
}

bool HoldsInstalledModules(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const char* name : kInstalledModules)
        if (!std::filesystem::is_regular_file(folder / name, ec)) return false;
    return true;
}

} // namespace

std::string InstalledModuleDirectory() {
    const std::filesystem::path program = ProgramDirectory();
    // An empty program folder would turn both candidates below into relative paths and search the
    // working directory.
    if (program.empty()) return {};
    // The order decides: when both folders hold the modules, the private library folder wins over
    // the program's own.
    for (const std::filesystem::path& folder : {program / KST_MODULE_DIR_FROM_PROGRAM, program})
        if (HoldsInstalledModules(folder)) return folder.lexically_normal().string();
    return {};
}

int RunInstalledModulesRegistration(bool unregister, bool quiet, std::ostream& out, std::ostream& err) {
    const std::string folder = InstalledModuleDirectory();
    if (folder.empty()) {
        const std::filesystem::path program = ProgramDirectory();
        err << (unregister ? "kst unregister" : "kst register") << ": the installed modules (" << kInstalledModules[0]
            << ", " << kInstalledModules[1] << ") are neither in "
            << (program / KST_MODULE_DIR_FROM_PROGRAM).lexically_normal().string() << " nor in " << program.string()
            << "; give the module file\n";
        return kExitUsage;
    }
    std::vector<const char*> order(kInstalledModules.begin(), kInstalledModules.end());
    // Reversing the same array keeps the two orders mirrored: the synthesizer module goes first
    // here, while the components it uses are still registered.
    if (unregister) order.assign(kInstalledModules.rbegin(), kInstalledModules.rend());
    for (const char* name : order) {
        // Joining folder and name gives a path with a slash, so RunModuleRegistration checks that
        // exact file and does not leave a bare name to the loader's search.
        const int code =
            RunModuleRegistration((std::filesystem::path(folder) / name).string(), unregister, quiet, out, err);
        // There is no rollback: if the second module fails, the first one stays registered or
        // unregistered.
        if (code != kExitSuccess) return code;
    }
    return kExitSuccess;
}

int RunModuleRegistration(const std::string& module, bool unregister, bool quiet, std::ostream& out,
                          std::ostream& err) {
    const char* command = unregister ? "kst unregister" : "kst register";
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const std::string path = ModulePath(module);
    std::error_code ec;
    // Only a text with a slash is checked here. A bare name may still be found by the loader, so
    // its absence shows up as a load failure below.
    if (path.find('/') != std::string::npos && !std::filesystem::is_regular_file(path, ec)) {
        err << command << ": " << path << ": no such module file\n";
        return kExitUsage;
    }
    HMODULE handle = LoadLibraryExW(Widen(path).c_str(), nullptr, 0);
    if (handle == nullptr) {
        // The error code is read before any other call can overwrite the thread's last error.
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
    // The description is taken before FreeLibrary, since an error object may be implemented by
    // code inside the module.
    const std::string description = FAILED(hr) ? TakeErrorDescription() : std::string();
    FreeLibrary(handle);
    // Any success code counts, so an entry point that returns S_FALSE also gives exit code 0, and
    // the printed result shows which code it was.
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
