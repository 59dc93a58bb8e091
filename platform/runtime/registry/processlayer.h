// This process's own layer over the store files: values set or hidden here are what readers
// in this process get in place of the files' values; nothing of it is ever written to a file.
#pragma once

#include "registry/regkey.h"

#include <platform/registry.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kst::reg {

// Lock model: m_mutex guards m_entries. It is taken while a store file's lock is held (Apply
// runs inside StoreFile::Read) and takes no other lock, so it always comes last.
class ProcessLayer {
public:
    using Path = std::vector<std::u16string>;

    // The layer of a root key (RootIndex), for the whole process.
    static ProcessLayer& Of(int root);

    // The value at key (created in the view when missing), replacing any earlier entry of it.
    void Set(const Path& key, std::u16string_view name, DWORD type, std::vector<BYTE> data);
    // The value reads as missing at key (the key itself stays as the file has it).
    void Hide(const Path& key, std::u16string_view name);
    // Forgets the entries at key and below it.
    void Clear(const Path& key);

    // A copy of tree with the layer's entries applied, or null when the layer is empty (the
    // tree itself is the view then).
    std::unique_ptr<RegKey> Apply(const RegKey& tree) const;

private:
    struct Entry {
        Path key;
        RegValue value;
        bool hidden = false;
    };

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries; // guarded by m_mutex, in the order set
};

} // namespace kst::reg
