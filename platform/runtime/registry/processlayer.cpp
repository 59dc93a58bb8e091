// The process's own layer over the store files.
#include "registry/processlayer.h"

#include "registry/regstore.h"
#include "registry/regtext.h"

#include <algorithm>
#include <array>

namespace kst::reg {

namespace {

bool SamePath(const ProcessLayer::Path& a, const ProcessLayer::Path& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return EqualNames(x, y); });
}

bool AtOrBelow(const ProcessLayer::Path& prefix, const ProcessLayer::Path& path) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin(),
                                                      [](const auto& x, const auto& y) { return EqualNames(x, y); });
}

void CopyInto(const RegKey& from, RegKey& to) {
    for (const RegValue& v : from.Values())
        to.SetValue(v.name, v.type, v.data);
    to.SetLastWrite(from.LastWrite());
    for (const auto& [folded, sub] : from.Subkeys())
        CopyInto(*sub, to.CreateSubkey(sub->Name()));
}

} // namespace

ProcessLayer& ProcessLayer::Of(int root) {
    static std::array<ProcessLayer, kRootCount>* const layers =
        new std::array<ProcessLayer, kRootCount>; // never destroyed: readers may run during exit
    return (*layers)[static_cast<std::size_t>(root)];
}

void ProcessLayer::Set(const Path& key, std::u16string_view name, DWORD type, std::vector<BYTE> data) {
    Entry entry{key, RegValue{std::u16string(name), type, std::move(data)}, false};
    std::scoped_lock lock(m_mutex);
    std::erase_if(m_entries, [&](const Entry& e) { return SamePath(e.key, key) && EqualNames(e.value.name, name); });
    m_entries.push_back(std::move(entry));
}

void ProcessLayer::Hide(const Path& key, std::u16string_view name) {
    Entry entry{key, RegValue{std::u16string(name), REG_NONE, {}}, true};
    std::scoped_lock lock(m_mutex);
    std::erase_if(m_entries, [&](const Entry& e) { return SamePath(e.key, key) && EqualNames(e.value.name, name); });
    m_entries.push_back(std::move(entry));
}

void ProcessLayer::Clear(const Path& key) {
    std::scoped_lock lock(m_mutex);
    std::erase_if(m_entries, [&](const Entry& e) { return AtOrBelow(key, e.key); });
}

std::unique_ptr<RegKey> ProcessLayer::Apply(const RegKey& tree) const {
    std::scoped_lock lock(m_mutex);
    if (m_entries.empty()) return nullptr;
    auto view = std::make_unique<RegKey>(tree.Name());
    CopyInto(tree, *view);
    for (const Entry& e : m_entries) {
        if (e.hidden) {
            if (RegKey* key = FindPath(*view, e.key)) key->RemoveValue(e.value.name);
            continue;
        }
        RegKey* key = view.get();
        for (const auto& name : e.key)
            key = &key->CreateSubkey(name);
        key->SetValue(e.value.name, e.value.type, e.value.data);
    }
    return view;
}

} // namespace kst::reg
