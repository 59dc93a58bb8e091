// Loading libraries by name, with the support library's error for a failed load.
#pragma once

#include <common/diagnostics/kaiexception.h>
#include <platform/types.h>

namespace Kairon::DynamicLibrary {

// The resource string of the failed-load message ("%1" is the library name).
inline constexpr UINT LoadFailedStringId = 25000;

// LoadLibraryExW(name, null, flags); a failure raises the error of resource string 25000
// (code 0x804361A8) with the library name as argument.
[[nodiscard]] HMODULE Open(CTextArg name, DWORD flags = 0);

// Raises the failed-load error for a library at the given location.
[[noreturn]] void ThrowLoadFailed(CTextArg name, CTextArg location);

} // namespace Kairon::DynamicLibrary
