// Reads of the classes' part of the settings store for registration tests.
#include "classes_root.h"

namespace kst_test {

std::optional<std::u16string> ReadClassesString(const std::u16string& path, LPCWSTR name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    WCHAR buffer[1024] = {};
    // Sizes count bytes: 2046 of the 2048 are offered, so a value of more than 1023 units fails
    // the query and reads as nullopt.
    DWORD size = sizeof buffer - sizeof(WCHAR);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    // The size includes a stored terminator: "abc" with its zero answers 8 bytes, so four units
    // are copied and the loop cuts them to three.
    std::u16string text(buffer, size / sizeof(WCHAR));
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return text;
}

std::optional<DWORD> ReadClassesDword(const std::u16string& path, LPCWSTR name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // A short string or four raw bytes would fit the buffer too; only the type check turns them
    // away.
    if (status != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return value;
}

bool ClassesKeyExists(const std::u16string& path) {
    HKEY key = nullptr;
    // A key that exists but refuses read access also answers false.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

} // namespace kst_test
