// The in-memory key tree of the settings store.
#include "registry/regkey.h"

#include "registry/regtext.h"

namespace kst::reg {

// Keeps a tree of keys whose subkeys sit in a map under their folded names and whose values sit in
// a vector in creation order. Finding, creating and removing a subkey all fold the name first, so
// names that fold alike share one entry, while values are found by a linear scan with EqualNames.
// Each key owns its subkeys, so a pointer or reference to a key ends with the removal of that key
// or of one above it.
RegKey* RegKey::FindSubkey(std::u16string_view name) const {
    const auto it = m_subkeys.find(Fold(name));
    return it == m_subkeys.end() ? nullptr : it->second.get();
}

RegKey& RegKey::CreateSubkey(std::u16string_view name, bool* created) {
    // A new entry holds a null pointer until the next line fills it. An existing one keeps the
    // spelling it was created with.
    auto [it, inserted] = m_subkeys.try_emplace(Fold(name));
    if (inserted) it->second = std::make_unique<RegKey>(std::u16string(name));
    if (created) *created = inserted;
    return *it->second;
}

bool RegKey::RemoveSubkey(std::u16string_view name) { return m_subkeys.erase(Fold(name)) != 0; }

void RegKey::Clear() {
    m_subkeys.clear();
    m_values.clear();
}

const RegValue* RegKey::FindValue(std::u16string_view name) const {
    for (const auto& v : m_values) {
        if (EqualNames(v.name, name)) return &v;
    }
    return nullptr;
}

bool RegKey::SetValue(std::u16string_view name, DWORD type, std::vector<BYTE> data) {
    for (auto& v : m_values) {
        if (EqualNames(v.name, name)) {
            // Only type and data count as a change; a different spelling of the name is ignored
            // and the stored one stays.
            if (v.type == type && v.data == data) return false;
            v.type = type;
            v.data = std::move(data);
            return true;
        }
    }
    m_values.push_back(RegValue{std::u16string(name), type, std::move(data)});
    return true;
}

bool RegKey::RemoveValue(std::u16string_view name) {
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        if (EqualNames(it->name, name)) {
            m_values.erase(it);
            return true;
        }
    }
    return false;
}

void RegKey::SetLastWriteRecursive(ULONGLONG t) {
    m_lastWrite = t;
    for (auto& [folded, key] : m_subkeys)
        key->SetLastWriteRecursive(t);
}

bool RegKey::SameContent(const RegKey& other) const {
    // Stricter than lookup: names must match in spelling, and the same values in another order
    // count as different.
    if (m_name != other.m_name || m_values != other.m_values || m_subkeys.size() != other.m_subkeys.size()) {
        return false;
    }
    auto a = m_subkeys.begin();
    auto b = other.m_subkeys.begin();
    for (; a != m_subkeys.end(); ++a, ++b) {
        if (a->first != b->first || !a->second->SameContent(*b->second)) return false;
    }
    return true;
}

RegKey* FindPath(RegKey& root, const std::vector<std::u16string>& path) {
    RegKey* key = &root;
    for (const auto& name : path) {
        key = key->FindSubkey(name);
        if (!key) return nullptr;
    }
    return key;
}

const RegKey* FindPath(const RegKey& root, const std::vector<std::u16string>& path) {
    // The cast is sound because the other overload only looks keys up. An empty path gives root
    // itself.
    return FindPath(const_cast<RegKey&>(root), path);
}

} // namespace kst::reg
