// Settings-store helpers of the graph area: key handles that close themselves, typed value
// reads and writes, subkey lists and GUID key names.
#pragma once

#include <platform/com.h>
#include <platform/registry.h>

#include <string>
#include <vector>

namespace kst_graph {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::u16string GuidText(REFGUID guid);

// An open key, closed when the holder goes.
class RegKeyHolder {
public:
    RegKeyHolder() = default;
    ~RegKeyHolder() { Close(); }
    RegKeyHolder(const RegKeyHolder&) = delete;
    RegKeyHolder& operator=(const RegKeyHolder&) = delete;

    [[nodiscard]] LSTATUS Open(HKEY parent, const std::u16string& path, REGSAM access);
    // Creates the key and the missing keys above it; created tells whether it was new.
    [[nodiscard]] LSTATUS Create(HKEY parent, const std::u16string& path, bool* created = nullptr);
    void Close() noexcept;
    HKEY get() const noexcept { return m_key; }

    [[nodiscard]] LSTATUS SetString(LPCWSTR name, const std::u16string& value) const;
    [[nodiscard]] LSTATUS SetDword(LPCWSTR name, DWORD value) const;
    [[nodiscard]] LSTATUS SetBinary(LPCWSTR name, const std::vector<BYTE>& value) const;
    [[nodiscard]] LSTATUS SetValue(LPCWSTR name, DWORD type, const BYTE* data, DWORD size) const;
    // The value's type and bytes.
    [[nodiscard]] LSTATUS Query(LPCWSTR name, DWORD& type, std::vector<BYTE>& data) const;
    // A REG_SZ or REG_EXPAND_SZ value up to its first zero; ERROR_INVALID_DATA for other types.
    [[nodiscard]] LSTATUS QueryString(LPCWSTR name, std::u16string& value) const;
    [[nodiscard]] LSTATUS Subkeys(std::vector<std::u16string>& names) const;

private:
    HKEY m_key = nullptr;
};

// Whether the key exists.
bool KeyExists(HKEY parent, const std::u16string& path);
// Deletes the key and everything below it; ERROR_FILE_NOT_FOUND when it does not exist.
LSTATUS DeleteTree(HKEY parent, const std::u16string& path);

// UTF-16 text of a string value's bytes, up to the first zero.
std::u16string StringFromBytes(const std::vector<BYTE>& data);

} // namespace kst_graph
