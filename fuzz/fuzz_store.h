// A settings store of the fuzzing run's own (a fresh folder, removed at exit) with the maker's
// components module registered in it, shared by the targets that build real filters.
#pragma once

#include <platform/kernel.h>
#include <platform/ole.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace kst_fuzz {

inline std::string& StoreFolder() {
    static std::string folder;
    return folder;
}

inline void RemoveStore() {
    std::error_code ignored;
    if (!StoreFolder().empty()) std::filesystem::remove_all(StoreFolder(), ignored);
}

// Traps with the reason when the run cannot be set up.
[[noreturn]] inline void SetUpFailed(const char* what) {
    std::fprintf(stderr, "fuzz set-up failed: %s\n", what);
    __builtin_trap();
}

// Points KST_REGISTRY_DIR at a new folder, initialises COM and registers the components
// module (it stays loaded for the run).
inline void UseStoreWithComponents(const char* pszComponentsModule) {
    const char* outer = std::getenv("TMPDIR");
    std::string pattern = std::string(outer != nullptr ? outer : "/tmp") + "/kst-fuzz-store-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) SetUpFailed("no folder for the settings store");
    StoreFolder() = pattern;
    ::setenv("KST_REGISTRY_DIR", StoreFolder().c_str(), 1);
    std::atexit(RemoveStore);

    if (FAILED(CoInitialize(nullptr))) SetUpFailed("CoInitialize");
    const std::string path = pszComponentsModule;
    HMODULE hModule = LoadLibraryW(std::u16string(path.begin(), path.end()).c_str());
    if (hModule == nullptr) SetUpFailed("the components module does not load");
    auto* pRegister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(hModule, "DllRegisterServer"));
    if (pRegister == nullptr || FAILED(pRegister())) SetUpFailed("the components module does not register");
}

} // namespace kst_fuzz
