// The in-memory tree of one root key: keys with case-insensitive, case-preserving names,
// subkeys ordered by their folded names, and typed values in creation order.
#pragma once

#include <platform/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kst::reg {

// Levels of keys below a root key, at most (as deep as the platform's registry allows).
inline constexpr std::size_t kMaxKeyDepth = 512;

struct RegValue {
    std::u16string name; // empty for the default value
    DWORD type = 0;
    std::vector<BYTE> data; // exactly the bytes that were set

    bool operator==(const RegValue&) const = default;
};

class RegKey {
public:
    explicit RegKey(std::u16string name = {}) : m_name(std::move(name)) {}
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    const std::u16string& Name() const noexcept { return m_name; }

    // Subkeys keyed by folded name; iteration gives the case-insensitive alphabetical order.
    using SubkeyMap = std::map<std::u16string, std::unique_ptr<RegKey>>;
    const SubkeyMap& Subkeys() const noexcept { return m_subkeys; }
    RegKey* FindSubkey(std::u16string_view name) const;
    // The subkey of that name, created when missing (*created tells which).
    RegKey& CreateSubkey(std::u16string_view name, bool* created = nullptr);
    // Removes the subkey and everything below it; false when there is none.
    bool RemoveSubkey(std::u16string_view name);
    void Clear();

    const std::vector<RegValue>& Values() const noexcept { return m_values; }
    const RegValue* FindValue(std::u16string_view name) const;
    // Sets a value, keeping the position of one that exists; false when nothing changed.
    bool SetValue(std::u16string_view name, DWORD type, std::vector<BYTE> data);
    bool RemoveValue(std::u16string_view name);

    // Last change in FILETIME units (100 ns since 1601).
    ULONGLONG LastWrite() const noexcept { return m_lastWrite; }
    void SetLastWrite(ULONGLONG t) noexcept { m_lastWrite = t; }
    void SetLastWriteRecursive(ULONGLONG t);

    // Same names, values and subkeys (last-write times are not compared).
    bool SameContent(const RegKey& other) const;

private:
    std::u16string m_name;
    SubkeyMap m_subkeys;
    std::vector<RegValue> m_values;
    ULONGLONG m_lastWrite = 0;
};

// The key at a path of names below root, or null.
RegKey* FindPath(RegKey& root, const std::vector<std::u16string>& path);
const RegKey* FindPath(const RegKey& root, const std::vector<std::u16string>& path);

} // namespace kst::reg
