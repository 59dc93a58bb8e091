// Settings-store helpers of the graph area.
#include "graph/regutil.h"

#include <cstring>

namespace kst_graph {

// Wraps registry access so that an opened handle cannot outlive its holder and callers work with
// strings, numbers and byte vectors instead of raw buffers. A holder keeps one key at a time:
// opening or creating fills it, and the reads, writes and subkey listing then work on that key, so
// one of the two must succeed first. Typed writes funnel into one raw write; string reads go
// through the raw query, then a type check, then the byte-to-text conversion.
std::u16string GuidText(REFGUID guid) {
    // 38 characters of braces, digits and hyphens plus the terminating zero make 39.
    WCHAR text[39] = {};
    StringFromGUID2(guid, text, 39);
    return std::u16string(text);
}

LSTATUS RegKeyHolder::Open(HKEY parent, const std::u16string& path, REGSAM access) {
    // The call below overwrites m_key, so a handle still held here would leak.
    Close();
    return RegOpenKeyExW(parent, path.c_str(), 0, access, &m_key);
}

LSTATUS RegKeyHolder::Create(HKEY parent, const std::u16string& path, bool* created) {
    Close();
    DWORD disposition = 0;
    const LSTATUS status = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_READ | KEY_WRITE, nullptr, &m_key, &disposition);
    // A failed call reports false, as does a key that was already there.
    if (created != nullptr) *created = status == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
    return status;
}

void RegKeyHolder::Close() noexcept {
    if (m_key != nullptr) {
        RegCloseKey(m_key);
        // Lets the destructor or a later Open call Close again without closing the handle twice.
        m_key = nullptr;
    }
}

LSTATUS RegKeyHolder::SetString(LPCWSTR name, const std::u16string& value) const {
    // The stored size is in bytes and counts the terminator: "ab" is written as 3 * 2 = 6 bytes.
    return SetValue(name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                    static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

LSTATUS RegKeyHolder::SetDword(LPCWSTR name, DWORD value) const {
    return SetValue(name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LSTATUS RegKeyHolder::SetBinary(LPCWSTR name, const std::vector<BYTE>& value) const {
    return SetValue(name, REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
}

LSTATUS RegKeyHolder::SetValue(LPCWSTR name, DWORD type, const BYTE* data, DWORD size) const {
    return RegSetValueExW(m_key, name, 0, type, data, size);
}

LSTATUS RegKeyHolder::Query(LPCWSTR name, DWORD& type, std::vector<BYTE>& data) const {
    data.resize(256);
    for (;;) {
        DWORD size = static_cast<DWORD>(data.size());
        const LSTATUS status = RegQueryValueExW(m_key, name, nullptr, &type, data.data(), &size);
        // size now holds the bytes needed. The query runs again in a loop because the value may
        // have grown in between.
        if (status == ERROR_MORE_DATA) {
            data.resize(size);
            continue;
        }
        // Trims the buffer to the bytes really read, or empties it on failure.
        data.resize(status == ERROR_SUCCESS ? size : 0);
        return status;
    }
}

LSTATUS RegKeyHolder::QueryString(LPCWSTR name, std::u16string& value) const {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    const LSTATUS status = Query(name, type, data);
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    value = StringFromBytes(data);
    return ERROR_SUCCESS;
}

LSTATUS RegKeyHolder::Subkeys(std::vector<std::u16string>& names) const {
    names.clear();
    for (DWORD index = 0;; ++index) {
        WCHAR name[512];
        // Reset on each pass: it goes in as the buffer's capacity and comes back as the name's
        // length without the zero.
        DWORD length = 512;
        const LSTATUS status = RegEnumKeyExW(m_key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) return status;
        names.emplace_back(name, length);
    }
}

bool KeyExists(HKEY parent, const std::u16string& path) {
    RegKeyHolder key;
    return key.Open(parent, path, KEY_READ) == ERROR_SUCCESS;
}

LSTATUS DeleteTree(HKEY parent, const std::u16string& path) {
    if (!KeyExists(parent, path)) return ERROR_FILE_NOT_FOUND;
    return RegDeleteTreeW(parent, path.c_str());
}

std::u16string StringFromBytes(const std::vector<BYTE>& data) {
    // An odd last byte is dropped: 7 bytes give 3 characters.
    std::u16string text(data.size() / sizeof(WCHAR), u'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
    const std::size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    return text;
}

} // namespace kst_graph
