// The loaded shared objects of the process, as the module functions see them: a module
// handle is the load base of its object (the address of its ELF header).
#pragma once

#include <platform/kernel.h>
#include <platform/resources.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kernel {

struct LoadedModule {
    std::uintptr_t base = 0;
    std::size_t size = 0;
    std::string path; // full path, UTF-8
    bool executable = false;
};

// Low bits of a handle loaded as data or as image resource, as on the platform.
constexpr std::uintptr_t kDatafileBit = 1;
constexpr std::uintptr_t kImageResourceBit = 2;
constexpr std::uintptr_t kResourceBits = kDatafileBit | kImageResourceBit;

// The loaded objects with a file, the executable first (the vdso and other file-less
// entries are left out).
std::vector<LoadedModule> LoadedModules();
// The loaded object of a module handle (resource bits ignored; null names the executable).
bool FindModule(HMODULE module, LoadedModule& out);
// The module's own resource directory, or null when it publishes none.
const PLATFORM_RESOURCE_DIRECTORY* ModuleResourceDirectory(const LoadedModule& module);

// Drops what the resource functions keep for a module that is being unloaded.
void ForgetModuleResources(std::uintptr_t base) noexcept;

} // namespace kernel
