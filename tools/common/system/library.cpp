// The library holder.
#include <common/system/library.h>

#include <common/system/dynamiclibrary.h>
#include <platform/kernel.h>

// Ties one load of a library to the lifetime of an object, so the handle from Get must not be used
// after the holder is gone.
KAI_SOURCE("library");

namespace Kairon {

CLibrary::CLibrary(CTextArg name, DWORD flags) : m_hModule(nullptr) {
    KAI_OPERATION("CLibrary::CLibrary");
    const std::u16string libraryName(name.View());
    m_hModule = ::LoadLibraryExW(libraryName.c_str(), nullptr, flags);
    // When this throws, the destructor does not run, and there is no handle to free.
    if (m_hModule == nullptr) DynamicLibrary::ThrowLoadFailed(libraryName, KAI_LOCATION());
}

CLibrary::~CLibrary() {
    if (m_hModule != nullptr) ::FreeLibrary(m_hModule);
}

} // namespace Kairon
