// Loaded modules of the process: file names, the module list from a snapshot, and the
// folder of the .NET runtime's message library.
//
// Lock model: the module list is guarded by its own mutex; callers get copies.
#pragma once

#include <string>
#include <vector>

#include <common/diagnostics/kaiexception.h>
#include <platform/types.h>

namespace Kairon::Module {

// True for a module loaded as data only (its handle carries the data-file marks).
bool IsResourceOnly(HMODULE hModule) noexcept;
// The full file name of a loaded module; the buffer grows until the name fits.
std::u16string GetModuleFilename(HMODULE hModule);
// The file name without folder and extension, in lower case ASCII.
std::u16string GetModuleBaseName(HMODULE hModule);
// The modules of the process from a fresh snapshot.
std::vector<HMODULE> GetCurrentModuleHandles();
// The process-wide module list, filled on first use; `refresh` replaces it with a new snapshot.
std::vector<HMODULE> GetModuleList(bool refresh = false);
// True when the module has a string table.
bool HasStringTable(HMODULE hModule) noexcept;
// The .NET runtime's folder (install root and version folder), empty when it is not installed.
std::u16string GetDotNetFrameworkDirectory();

} // namespace Kairon::Module
