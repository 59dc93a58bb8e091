// Loading libraries with the failed-load error.
#include <common/system/dynamiclibrary.h>

#include <platform/kernel.h>

// Loads libraries by name and turns a failed load into an error that carries the library name and
// the place of the failure.
KAI_SOURCE("tools/common/system/dynamiclibrary");

namespace Kairon::DynamicLibrary {

void ThrowLoadFailed(CTextArg name, CTextArg location) {
    CKaiException error(ResourceId{LoadFailedStringId});
    error.SetLocation(location);
    error.SetArgument(name);
    error.Throw();
}

HMODULE Open(CTextArg name, DWORD flags) {
    KAI_OPERATION("Kairon::DynamicLibrary::Open");
    const std::u16string libraryName(name.View());
    const HMODULE module = ::LoadLibraryExW(libraryName.c_str(), nullptr, flags);
    if (module == nullptr) ThrowLoadFailed(libraryName, KAI_LOCATION());
    // The caller owns this load reference; nothing here frees it.
    return module;
}

} // namespace Kairon::DynamicLibrary
