// The registry API over the settings store: open-key handles and the Reg* functions.
#include <platform/registry.h>

#include <platform/comguard.h>
#include <platform/filetime.h>

#include "kernel/filetime.h"
#include "registry/processlayer.h"
#include "registry/regkey.h"
#include "registry/regstore.h"
#include "registry/regtext.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

using kst::reg::RegKey;
using kst::reg::StoreFile;
using Path = std::vector<std::u16string>;

// An open key: the file of its root key, its path below the root and its access rights.
struct KeyHandle {
    // The path is taken by value and moved in, so a handle owns its own copy and does not depend
    // on the caller's vector.
    KeyHandle(StoreFile* f, Path p, REGSAM a) : file(f), path(std::move(p)), access(a) {}
    // File, path and access are const, so threads that share a handle can read them without a
    // lock. The one field that changes later is deleted, which is atomic for that reason.
    StoreFile* const file;
    // Holds the names in the spelling the tree stores, without the root's own name; it is empty
    // for a handle opened on a root key.
    const Path path;
    const REGSAM access;
    std::atomic<bool> deleted{false}; // set when this process deleted the key or a parent
};

// Compares level by level, so A\B is a prefix of A\B\C but not of A\BC. A path is a prefix of
// itself unless strictlyBelow is set.
bool IsPrefix(const Path& prefix, const Path& path, bool strictlyBelow) {
    if (path.size() < prefix.size() || (strictlyBelow && path.size() == prefix.size())) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // EqualNames is needed here because the delete functions pass the caller's spelling of a
        // subkey, while handles keep the stored spelling.
        if (!kst::reg::EqualNames(prefix[i], path[i])) return false;
    }
    return true;
}

// The table of open handles. Lock model: m_mutex guards m_handles and m_next; it may be
// taken while a store file's lock is held, and nothing else is locked while it is held.
class HandleTable {
public:
    // The handle object is built before the lock is taken, which keeps the allocation out of the
    // locked part. Ids run 0x1000, 0x1004, 0x1008 and so on, and closing a handle does not make
    // its id available again, so a stale HKEY does not turn into another key.
    HKEY Add(StoreFile* file, Path path, REGSAM access) {
        auto handle = std::make_shared<KeyHandle>(file, std::move(path), access);
        std::scoped_lock lock(m_mutex);
        const std::uintptr_t id = m_next;
        m_handles.emplace(id, std::move(handle));
        // Advances after the insert, so an emplace that throws uses up no id.
        m_next += 4;
        return reinterpret_cast<HKEY>(id);
    }
    // Returns a shared owner instead of a raw pointer: another thread may close the handle during
    // a call, and the object then lives until that call drops its copy.
    std::shared_ptr<KeyHandle> Find(HKEY h) {
        std::scoped_lock lock(m_mutex);
        const auto it = m_handles.find(reinterpret_cast<std::uintptr_t>(h));
        return it == m_handles.end() ? nullptr : it->second;
    }
    // False means the id was not in the table, which is how RegCloseKey notices a second close of
    // the same handle.
    bool Remove(HKEY h) {
        std::scoped_lock lock(m_mutex);
        return m_handles.erase(reinterpret_cast<std::uintptr_t>(h)) != 0;
    }
    // Marks the handles of the key at path and below it (only below when strictlyBelow).
    void MarkDeleted(const StoreFile* file, const Path& path, bool strictlyBelow) {
        // Scans the whole table, as several handles can name the same key. Entries are flagged but
        // stay in place, so their owners can still close them normally.
        std::scoped_lock lock(m_mutex);
        for (auto& [id, handle] : m_handles) {
            if (handle->file == file && IsPrefix(path, handle->path, strictlyBelow)) handle->deleted = true;
        }
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KeyHandle>> m_handles;
    std::uintptr_t m_next = 0x1000;
};

HandleTable& Handles() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static HandleTable* const table = new HandleTable; // never destroyed: used until exit
    return *table;
}

// Returns the root's index, which Resolve passes to CurrentStoreFile, or -1 for an ordinary
// handle.
int PredefinedRoot(HKEY h) {
    // The order of this array is the index order: entry r must be the key whose value ends in
    // 0x80000000 + r. For example 0x80000002 gives 2, HKEY_LOCAL_MACHINE.
    const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
    static_assert(std::size(roots) == kst::reg::kRootCount);
    for (int r = 0; r < kst::reg::kRootCount; ++r) {
        // Also the zero-extended 32-bit form some clients build.
        if (h == roots[r] || reinterpret_cast<std::uintptr_t>(h) == 0x80000000u + static_cast<unsigned>(r)) return r;
    }
    return -1;
}

// The key a handle names.
struct Target {
    // Resolve fills this snapshot before the store is read, so the tree has to be searched again,
    // through Key, inside each Read or Modify.
    StoreFile* file = nullptr;
    Path path;
    REGSAM access = 0;
    std::shared_ptr<KeyHandle> handle; // null for a root key

    // A template so that the same lookup gives a const key in a Read and a changeable one in a
    // Modify.
    template <class Tree>
    auto Key(Tree& tree) const -> decltype(kst::reg::FindPath(tree, path)) {
        // Resolve already tested this flag, but another thread may delete the key before the body
        // of the Read or Modify runs. Without the second test, a key deleted and created again
        // under the same path would be reached through the old handle.
        if (handle && handle->deleted) return nullptr;
        return kst::reg::FindPath(tree, path);
    }
};

// Turns an HKEY into a Target. Expects a freshly constructed t: for a root key it sets just file
// and access and relies on the path being empty and the handle null.
[[nodiscard]] LSTATUS Resolve(HKEY h, Target& t) {
    if (const int root = PredefinedRoot(h); root >= 0) {
        t.file = &kst::reg::CurrentStoreFile(root);
        t.access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    auto handle = Handles().Find(h);
    if (!handle) return ERROR_INVALID_HANDLE;
    if (handle->deleted) return ERROR_KEY_DELETED;
    // These copies come before the handle is moved into t.handle, which leaves the local pointer
    // null.
    t.file = handle->file;
    t.path = handle->path;
    t.access = handle->access;
    t.handle = std::move(handle);
    return ERROR_SUCCESS;
}

// Splits a subkey path at its backslashes; a single trailing backslash is ignored.
[[nodiscard]] LSTATUS SplitSubKey(LPCWSTR subKey, Path& names) {
    names.clear();
    // A null or empty subkey gives no names and succeeds; the callers then work on the key of the
    // handle itself.
    if (!subKey || !*subKey) return ERROR_SUCCESS;
    std::u16string_view rest(subKey);
    if (rest.front() == u'\\') return ERROR_BAD_PATHNAME;
    // "A\B\" becomes "A\B". With two trailing backslashes one is left over, so the last name comes
    // out empty and the path is refused. The view cannot become empty here, because a lone
    // backslash has already failed the test above.
    if (rest.back() == u'\\') rest.remove_suffix(1);
    while (true) {
        const std::size_t sep = rest.find(u'\\');
        // When no separator is left, sep is npos and substr takes the whole rest as the last name.
        const std::u16string_view name = rest.substr(0, sep);
        if (name.empty()) return ERROR_BAD_PATHNAME;
        names.emplace_back(name);
        if (sep == std::u16string_view::npos) return ERROR_SUCCESS;
        rest.remove_prefix(sep + 1);
    }
}

// Refuses control characters, because the store file writes key names unescaped between the
// brackets of a section line; a line break in a name would split that line and the file could not
// be read back.
bool PrintableName(const std::u16string& name) {
    return std::none_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
}

// Runs an API body; nothing is thrown out of the runtime. The registry API answers Win32
// error codes, not HRESULTs.
template <class Fn>
LSTATUS Guard(Fn&& fn) noexcept {
    return platform::GuardedCall<LSTATUS>(std::forward<Fn>(fn), ERROR_NOT_ENOUGH_MEMORY, ERROR_GEN_FAILURE);
}

// Truncates to fit and ends the buffer with a zero, yet returns the full length with terminator.
// For "abcd" and cch 3 it writes "ab" plus the zero and returns 5, so a result above cch tells the
// caller to retry with a larger buffer. A null buffer just asks for the length.
DWORD CopyText(const std::u16string& text, LPWSTR buffer, DWORD cch) {
    if (buffer && cch > 0) {
        const std::size_t n = std::min<std::size_t>(text.size(), cch - 1);
        std::copy_n(text.data(), n, buffer);
        buffer[n] = 0;
    }
    return static_cast<DWORD>(text.size() + 1);
}

const char16_t* ValueName(LPCWSTR name) { return name ? name : u""; }

// The key rights a requested access grants; generic rights map as the platform maps them.
REGSAM KeyRights(REGSAM requested) {
    constexpr REGSAM kGenericRead = 0x80000000, kGenericWrite = 0x40000000, kGenericExecute = 0x20000000,
                     kGenericAll = 0x10000000, kMaximumAllowed = 0x02000000;
    // The generic bits are taken out first, so a handle does not store them; later checks test
    // specific bits such as KEY_SET_VALUE. A request of 0xC0000000 becomes KEY_READ | KEY_WRITE.
    REGSAM rights = requested & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | kMaximumAllowed);
    if (requested & (kGenericRead | kGenericExecute)) rights |= KEY_READ;
    if (requested & kGenericWrite) rights |= KEY_WRITE;
    if (requested & (kGenericAll | kMaximumAllowed)) rights |= KEY_ALL_ACCESS;
    return rights;
}

} // namespace

// Opens an existing key as a new handle. The rights come from samDesired and not from the parent
// handle. An empty subkey gives a second, independent handle to the same key, and each handle has
// to be closed separately.
PLATFORM_API LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                                   PHKEY phkResult) {
    return Guard([&]() -> LSTATUS {
        if (!phkResult) return ERROR_INVALID_PARAMETER;
        Target t;
        Path sub;
        // ERROR_SUCCESS is zero, so this form returns early on failure and falls through on
        // success.
        if (const LSTATUS s = Resolve(hKey, t)) return s;
        if (const LSTATUS s = SplitSubKey(lpSubKey, sub)) return s;
        // The handle is added inside the Read, together with the lookup, so that it is registered
        // while the key found is still known to exist.
        return t.file->Read([&](const RegKey& tree) -> LSTATUS {
            const RegKey* key = t.Key(tree);
            if (!key) return ERROR_KEY_DELETED;
            Path path = t.path;
            for (const auto& name : sub) {
                key = key->FindSubkey(name);
                if (!key) return ERROR_FILE_NOT_FOUND;
                // Takes the key's stored name, not the spelling in lpSubKey.
                path.push_back(key->Name());
            }
            *phkResult = Handles().Add(t.file, std::move(path), KeyRights(samDesired));
            return ERROR_SUCCESS;
        });
    });
}

PLATFORM_API LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR /*lpClass*/,
                                     DWORD /*dwOptions*/, REGSAM samDesired, const void* /*lpSecurityAttributes*/,
                                     PHKEY phkResult, LPDWORD lpdwDisposition) {
    return Guard([&]() -> LSTATUS {
        if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
        Target t;
        Path sub;
        if (const LSTATUS s = Resolve(hKey, t)) return s;
        if (const LSTATUS s = SplitSubKey(lpSubKey, sub)) return s;
        if (!std::all_of(sub.begin(), sub.end(), PrintableName)) return ERROR_INVALID_NAME;
        if (t.path.size() + sub.size() > kst::reg::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;

        // Walks as far as the keys exist; the path gets their stored names.
        Path path;
        const auto walk = [&](RegKey* key, std::size_t& done) {
            path = t.path;
            for (done = 0; done < sub.size(); ++done) {
                RegKey* next = key->FindSubkey(sub[done]);
                if (!next) break;
                path.push_back(next->Name());
                key = next;
            }
            return key;
        };
        const auto opened = [&] {
            *phkResult = Handles().Add(t.file, path, KeyRights(samDesired));
            if (lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
        };
        // An existing key opens without touching the file.
        bool exists = false;
        if (const LSTATUS s = t.file->Read([&](const RegKey& tree) -> LSTATUS {
                const RegKey* key = t.Key(tree);
                if (!key) return ERROR_KEY_DELETED;
                std::size_t done = 0;
                walk(const_cast<RegKey*>(key), done);
                if (done == sub.size()) {
                    exists = true;
                    opened();
                }
                return ERROR_SUCCESS;
            })) {
            return s;
        }
        if (exists) return ERROR_SUCCESS;

        bool created = false;
        return t.file->Modify(
            [&](RegKey& tree, bool& changed) -> LSTATUS {
                RegKey* key = t.Key(tree);
                if (!key) return ERROR_KEY_DELETED;
                std::size_t done = 0;
                key = walk(key, done);
                if (done == sub.size()) return ERROR_SUCCESS; // created meanwhile
                if (!(t.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
                const ULONGLONG now = kernel::FileTimeNow();
                key->SetLastWrite(now);
                for (; done < sub.size(); ++done) {
                    key = &key->CreateSubkey(sub[done]);
                    key->SetLastWrite(now);
                    path.push_back(key->Name());
                }
                changed = created = true;
                return ERROR_SUCCESS;
            },
            [&] {
                opened();
                if (created && lpdwDisposition) *lpdwDisposition = REG_CREATED_NEW_KEY;
            });
    });
}

PLATFORM_API LSTATUS RegCloseKey(HKEY hKey) {
    return Guard([&]() -> LSTATUS {
        // Root keys have no entry in the table, so closing one succeeds and does nothing.
        if (PredefinedRoot(hKey) >= 0) return ERROR_SUCCESS;
        // Does not go through Resolve, which would refuse the handle of a deleted key and leave
        // its entry in the table.
        return Handles().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    });
}

PLATFORM_API LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                      LPDWORD lpcbData) {
    return Guard([&]() -> LSTATUS {
        // A data buffer needs its size. Both may be null, which makes the call a test for the
        // value's existence and type.
        if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
        Target t;
        if (const LSTATUS s = Resolve(hKey, t)) return s;
        if (!(t.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
        return t.file->Read([&](const RegKey& tree) -> LSTATUS {
            const RegKey* key = t.Key(tree);
            if (!key) return ERROR_KEY_DELETED;
            const auto* value = key->FindValue(ValueName(lpValueName));
            if (!value) return ERROR_FILE_NOT_FOUND;
            const auto size = static_cast<DWORD>(value->data.size());
            if (lpType) *lpType = value->type;
            if (lpData) {
                // With a 4-byte buffer and 10 bytes of data, the caller gets the type, the size 10
                // and ERROR_MORE_DATA, and the buffer stays untouched. A null lpData takes the
                // path below and reports the size with success.
                if (*lpcbData < size) {
                    *lpcbData = size;
                    return ERROR_MORE_DATA;
                }
                std::copy(value->data.begin(), value->data.end(), lpData);
            }
            if (lpcbData) *lpcbData = size;
            return ERROR_SUCCESS;
        });
    });
}

PLATFORM_API LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                                    const BYTE* lpData, DWORD cbData) {
    return Guard([&]() -> LSTATUS {
        if (!lpData && cbData != 0) return ERROR_INVALID_PARAMETER;
        Target t;
        if (const LSTATUS s = Resolve(hKey, t)) return s;
        if (!(t.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
        // Written as text, a value takes at least half its size: refuse what cannot fit
        // before copying it (the file's writer checks the exact size).
        if (cbData / 2 > static_cast<DWORD>(kst::reg::kMaxStoreFileSize)) {
            kst::reg::SetLastStoreError(t.file->Path() + ": the change is refused: a value of " +
                                        std::to_string(cbData) + " bytes cannot fit in the " +
                                        std::to_string(kst::reg::kMaxStoreFileSize >> 20) +
                                        " MiB a store file may hold");
            return ERROR_REGISTRY_IO_FAILED;
        }
        std::vector<BYTE> data(lpData, lpData + cbData);
        return t.file->Modify([&](RegKey& tree, bool& changed) -> LSTATUS {
            RegKey* key = t.Key(tree);
            if (!key) return ERROR_KEY_DELETED;
            if (key->SetValue(ValueName(lpValueName), dwType, std::move(data))) {
                key->SetLastWrite(kernel::FileTimeNow());
                changed = true;
            }
            return ERROR_SUCCESS;
        });
    });
}

PLATFORM_API LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    return Guard([&]() -> LSTATUS {
        Target t;
        if (const LSTATUS s = Resolve(hKey, t)) return s;
        if (!(t.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
        return t.file->Modify([&](RegKey& tree, bool& changed) -> LSTATUS {
            RegKey* key = t.Key(tree);
            if (!key) return ERROR_KEY_DELETED;
            if (!key->RemoveValue(ValueName(lpValueName))) return ERROR_FILE_NOT_FOUND;
            key->SetLastWrite(kernel::FileTimeNow());
            changed = true;
            return ERROR_SUCCESS;
        });
    });
}

PLATFORM_API LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    return Guard([&]() -> LSTATUS {
        if (!lpSubKey) return ERROR_INVALID_PARAMETER;
        Target t;
        Path sub;
        if (const LSTATUS s = Resolve(hKey, t)) return s;
        if (const LSTATUS s = SplitSubKey(lpSubKey, sub)) return s;
        if (t.path.empty() && sub.empty()) return ERROR_ACCESS_DENIED; // a root key
        Path removed;
        return t.file->Modify(
            [&](RegKey& tree, bool& changed) -> LSTATUS {
                RegKey* key = t.Key(tree);
                if (!key) return ERROR_KEY_DELETED;
                for (const auto& name : sub) {
                    key = key->FindSubkey(name);
                    if (!key) return ERROR_FILE_NOT_FOUND;
                }
                if (!key->Subkeys().empty()) return ERROR_ACCESS_DENIED;
                removed = t.path;
                removed.insert(removed.end(), sub.begin(), sub.end());
                RegKey* parent = kst::reg::FindPath(tree, Path(removed.begin(), removed.end() - 1));
                parent->RemoveSubkey(removed.back());
                parent->SetLastWrite(kernel::FileTimeNow());
                changed = true;
                return ERROR_SUCCESS;
            },
            [&] { Handles().MarkDeleted(t.file, removed, false); });
    });
}

PLATFORM_API LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    return Guard([&]() -> LSTATUS {
        Target t;
        Path sub;
        if (const LSTATUS s = Resolve(hKey, t)) return s;
        if (const LSTATUS s = SplitSubKey(lpSubKey, sub)) return s;
        Path removed = t.path;
        removed.insert(removed.end(), sub.begin(), sub.end());
        return t.file->Modify(
            [&](RegKey& tree, bool& changed) -> LSTATUS {
                RegKey* key = t.Key(tree);
                if (!key) return ERROR_KEY_DELETED;
                for (const auto& name : sub) {
                    key = key->FindSubkey(name);
                    if (!key) return ERROR_FILE_NOT_FOUND;
                }
                const ULONGLONG now = kernel::FileTimeNow();
                if (sub.empty()) {
                    // Only the key's contents go.
                    if (key->Subkeys().empty() && key->Values().empty()) return ERROR_SUCCESS;
                    key->Clear();
                    key->SetLastWrite(now);
                } else {
                    RegKey* parent = kst::reg::FindPath(tree, Path(removed.begin(), removed.end() - 1));
                    parent->RemoveSubkey(removed.back());
                    parent->SetLastWrite(now);
                }
                changed = true;
                return ERROR_SUCCESS;
            },
            [&] { Handles().MarkDeleted(t.file, removed, sub.empty()); });
    });
}

PLATFORM_API LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                   LPWSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
    return Guard([&]() -> LSTATUS {
        if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
        Target t;
        if (const LSTATUS s = Resolve(hKey, t)) return s;
        if (!(t.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
        return t.file->Read([&](const RegKey& tree) -> LSTATUS {
            const RegKey* key = t.Key(tree);
            if (!key) return ERROR_KEY_DELETED;
            if (dwIndex >= key->Subkeys().size()) return ERROR_NO_MORE_ITEMS;
            const RegKey& sub = *std::next(key->Subkeys().begin(), dwIndex)->second;
            const std::u16string& name = sub.Name();
            if (name.size() + 1 > *lpcchName || (lpClass && *lpcchClass < 1)) return ERROR_MORE_DATA;
            std::copy(name.begin(), name.end(), lpName);
            lpName[name.size()] = 0;
            *lpcchName = static_cast<DWORD>(name.size());
            if (lpClass) {
                lpClass[0] = 0;
                *lpcchClass = 0;
            }
            if (lpftLastWriteTime) *lpftLastWriteTime = platform::TicksToFileTime(sub.LastWrite());
            return ERROR_SUCCESS;
        });
    });
}

PLATFORM_API LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return Guard([&]() -> LSTATUS {
        if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
        Target t;
        if (const LSTATUS s = Resolve(hKey, t)) return s;
        if (!(t.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
        return t.file->Read([&](const RegKey& tree) -> LSTATUS {
            const RegKey* key = t.Key(tree);
            if (!key) return ERROR_KEY_DELETED;
            if (dwIndex >= key->Values().size()) return ERROR_NO_MORE_ITEMS;
            const auto& value = key->Values()[dwIndex];
            const auto size = static_cast<DWORD>(value.data.size());
            // When the name does not fit, nothing is written, not even the length needed;
            // RegQueryInfoKeyW gives the longest name.
            if (value.name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
            // Data that does not fit reports type and size but no name, so the caller can repeat
            // the same index with a larger buffer.
            if (lpData && *lpcbData < size) {
                if (lpType) *lpType = value.type;
                *lpcbData = size;
                return ERROR_MORE_DATA;
            }
            std::copy(value.name.begin(), value.name.end(), lpValueName);
            lpValueName[value.name.size()] = 0;
            *lpcchValueName = static_cast<DWORD>(value.name.size());
            if (lpType) *lpType = value.type;
            if (lpData) std::copy(value.data.begin(), value.data.end(), lpData);
            // Set also when lpData is null, which lets a caller ask for the size while reading the
            // name.
            if (lpcbData) *lpcbData = size;
            return ERROR_SUCCESS;
        });
    });
}

PLATFORM_API LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                      LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) {
    return Guard([&]() -> LSTATUS {
        if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
        Target t;
        if (const LSTATUS s = Resolve(hKey, t)) return s;
        if (!(t.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
        return t.file->Read([&](const RegKey& tree) -> LSTATUS {
            const RegKey* key = t.Key(tree);
            if (!key) return ERROR_KEY_DELETED;
            if (lpClass && *lpcchClass < 1) return ERROR_MORE_DATA;
            std::size_t maxSubKey = 0, maxValueName = 0, maxValue = 0;
            for (const auto& [folded, sub] : key->Subkeys())
                maxSubKey = std::max(maxSubKey, sub->Name().size());
            for (const auto& v : key->Values()) {
                maxValueName = std::max(maxValueName, v.name.size());
                maxValue = std::max(maxValue, v.data.size());
            }
            if (lpClass) lpClass[0] = 0;
            if (lpcchClass) *lpcchClass = 0;
            if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key->Subkeys().size());
            if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = static_cast<DWORD>(maxSubKey);
            if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
            if (lpcValues) *lpcValues = static_cast<DWORD>(key->Values().size());
            if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = static_cast<DWORD>(maxValueName);
            if (lpcbMaxValueLen) *lpcbMaxValueLen = static_cast<DWORD>(maxValue);
            if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
            if (lpftLastWriteTime) *lpftLastWriteTime = platform::TicksToFileTime(key->LastWrite());
            return ERROR_SUCCESS;
        });
    });
}

PLATFORM_API LSTATUS RegFlushKey(HKEY hKey) {
    // Every change is already on disk when its call returns; this only checks the key.
    return Guard([&]() -> LSTATUS {
        Target t;
        if (const LSTATUS s = Resolve(hKey, t)) return s;
        // Resolve alone is not enough, as the key may be gone from the tree by now; Key looks it
        // up again.
        return t.file->Read([&](const RegKey& tree) { return t.Key(tree) ? ERROR_SUCCESS : ERROR_KEY_DELETED; });
    });
}

PLATFORM_API DWORD RegGetLastStoreErrorW(LPWSTR lpBuffer, DWORD cchBuffer) {
    try {
        // The length counts the terminator, so a successful call returns at least 1 and 0 is free
        // to mean failure.
        return CopyText(kst::reg::LastStoreError(), lpBuffer, cchBuffer);
    } catch (...) {
        return 0;
    }
}

PLATFORM_API DWORD RegGetStoreRootW(LPWSTR lpBuffer, DWORD cchBuffer) {
    try {
        std::u16string text;
        // The folder is held as UTF-8; text that cannot be converted is reported as 0, like an
        // exception.
        if (!kst::reg::FromUtf8(kst::reg::StoreFolder(), text)) return 0;
        return CopyText(text, lpBuffer, cchBuffer);
    } catch (...) {
        return 0;
    }
}

namespace {

// The root and the path of a key given as a root or an open handle and a subkey path, for the
// process layer (the key need not exist).
[[nodiscard]] LSTATUS LayerKey(HKEY hKey, LPCWSTR lpSubKey, int& root, Path& path) {
    Target t;
    Path sub;
    if (const LSTATUS s = Resolve(hKey, t)) return s;
    if (const LSTATUS s = SplitSubKey(lpSubKey, sub)) return s;
    if (!std::all_of(sub.begin(), sub.end(), PrintableName)) return ERROR_INVALID_NAME;
    if (t.path.size() + sub.size() > kst::reg::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    root = t.file->Root();
    path = t.path;
    path.insert(path.end(), sub.begin(), sub.end());
    return ERROR_SUCCESS;
}

} // namespace

PLATFORM_API LSTATUS RegSetProcessValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType,
                                         const BYTE* lpData, DWORD cbData) {
    return Guard([&]() -> LSTATUS {
        if (!lpData && cbData != 0) return ERROR_INVALID_PARAMETER;
        int root = 0;
        Path path;
        if (const LSTATUS s = LayerKey(hKey, lpSubKey, root, path)) return s;
        std::vector<BYTE> data(lpData, lpData + cbData);
        kst::reg::ProcessLayer::Of(root).Set(path, ValueName(lpValueName), dwType, std::move(data));
        return ERROR_SUCCESS;
    });
}

PLATFORM_API LSTATUS RegHideProcessValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName) {
    return Guard([&]() -> LSTATUS {
        int root = 0;
        Path path;
        if (const LSTATUS s = LayerKey(hKey, lpSubKey, root, path)) return s;
        kst::reg::ProcessLayer::Of(root).Hide(path, ValueName(lpValueName));
        return ERROR_SUCCESS;
    });
}

PLATFORM_API LSTATUS RegClearProcessValuesW(HKEY hKey, LPCWSTR lpSubKey) {
    return Guard([&]() -> LSTATUS {
        int root = 0;
        Path path;
        if (const LSTATUS s = LayerKey(hKey, lpSubKey, root, path)) return s;
        kst::reg::ProcessLayer::Of(root).Clear(path);
        return ERROR_SUCCESS;
    });
}
