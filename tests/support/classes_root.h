// Reads the classes' part of the settings store (HKEY_CLASSES_ROOT) the way registration tests
// check it: a string or number value, or whether a key is there.
#pragma once

#include <platform/registry.h>

#include <optional>
#include <string>

namespace kst_test {

// A string value (REG_SZ) of the key at `path`, without its closing zeros; nullopt where the
// key or a string value of that name is missing (`name` nullptr: the key's default value).
std::optional<std::u16string> ReadClassesString(const std::u16string& path, LPCWSTR name);
// A number value (REG_DWORD); nullopt where the key or a number value of that name is missing.
std::optional<DWORD> ReadClassesDword(const std::u16string& path, LPCWSTR name);
bool ClassesKeyExists(const std::u16string& path);

} // namespace kst_test
