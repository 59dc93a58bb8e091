// A library loaded for a short time: loaded by name on construction, freed on destruction.
#pragma once

#include <common/diagnostics/kaiexception.h>
#include <platform/types.h>

namespace Kairon {

class CLibrary {
public:
    // Loads the library (LoadLibraryExW with the flags); a failure raises the error of
    // resource string 25000 naming the library.
    explicit CLibrary(CTextArg name, DWORD flags = 0);
    ~CLibrary();
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;

    HMODULE Get() const noexcept { return m_hModule; }

private:
    HMODULE m_hModule;
};

} // namespace Kairon
