// Resources of a module, served in the platform's layouts from the directory the module
// publishes (PlatformModuleResources): string blocks of 16 counted strings and a message
// table. The blocks of a module are built on first use, for all its languages at once, and
// kept until the module is unloaded through FreeLibrary.
#include "kernel/module_list.h"
#include "kernel/resource_table.h"
#include "kernel/utf.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>
#include <vector>

namespace kernel {
namespace {

// Builds string blocks and message tables in memory from the arrays a module publishes, and serves
// them through the resource API. A module handle is resolved to a loaded module and then to a
// cached, immutable set of resources, in which Find picks an entry by type, name and language. An
// HRSRC is the address of an entry's data and size pair, and it is accepted only while it is
// registered in the cache. Unloading through FreeLibrary removes the entry and its registrations.
// FindModuleMessage goes around the cache and reads the published array directly.
constexpr WORD kStringType = 6;
constexpr WORD kDialogType = 5;
constexpr WORD kMessageTableType = 11;

// What an HRSRC points to.
struct ResourceInfo {
    const void* data;
    DWORD size;
};

// Held by pointer in the maps below, because the address of info is handed out as the HRSRC and
// must not move.
struct Resource {
    std::vector<BYTE> bytes;
    ResourceInfo info{};
};

// The resources of one module. Immutable once built.
struct ModuleResources {
    // Compared on each cache lookup, since another module can later be loaded at the same base.
    std::string path;
    bool hasDirectory = false; // false: the module publishes no resources (remembered too)
    bool hasStrings = false;
    // Serves type enumeration alone: no dialog data is built, and Find refuses the type.
    bool hasDialogs = false;
    bool hasMessages = false;
    // (type, name) -> language -> resource
    std::map<std::pair<WORD, WORD>, std::map<LANGID, std::unique_ptr<Resource>>> resources;
};

// Lock model: m_lock guards m_modules and m_valid; built ModuleResources are read without
// it for as long as they are listed (they are dropped only when their module unloads).
struct ResourceCache {
    std::mutex m_lock;
    std::map<std::uintptr_t, std::shared_ptr<const ModuleResources>> m_modules;
    // Addresses of the info members of listed modules. Looking a handle up here tells whether it
    // is current without reading through it.
    std::unordered_set<const ResourceInfo*> m_valid;
};

// Never deleted, so the cache stays usable during static destruction.
ResourceCache& Cache() {
    static ResourceCache* cache = new ResourceCache;
    return *cache;
}

void Append(std::vector<BYTE>& bytes, const void* data, std::size_t size) {
    const auto* p = static_cast<const BYTE*>(data);
    bytes.insert(bytes.end(), p, p + size);
}

// Returns the entry for a key, creating it on first request. A repeated key yields the same
// buffer, so a builder must fill each key once or its data would be appended twice.
Resource& Slot(ModuleResources& r, WORD type, WORD name, LANGID language) {
    auto& slot = r.resources[{type, name}][language];
    if (!slot) {
        slot = std::make_unique<Resource>();
    }
    return *slot;
}

// String blocks: block (id >> 4) + 1 holds ids id & ~15 .. id | 15, each as a WORD length
// and that many WCHARs, without terminators.
void BuildStringBlocks(const PLATFORM_RESOURCE_DIRECTORY& directory, ModuleResources& r) {
    // Each block starts as sixteen empty strings. Ids that are not published keep their place as a
    // zero length, which the walk in LoadStringW relies on.
    std::map<std::pair<LANGID, WORD>, std::u16string[16]> blocks;
    for (SIZE_T i = 0; i < directory.stringCount; ++i) {
        const PLATFORM_STRING_RESOURCE& s = directory.strings[i];
        if (s.id > 0xFFFF) continue;
        // Id 37 goes to block (37 >> 4) + 1 = 3, at index 37 & 15 = 5.
        auto& block = blocks[{s.language, static_cast<WORD>((s.id >> 4) + 1)}];
        std::u16string& text = block[s.id & 15];
        // The first text that isn't empty wins for a duplicate id. The cut to 0xFFFF keeps the
        // length within its WORD.
        if (text.empty() && s.text) {
            text = s.text;
            if (text.size() > 0xFFFF) text.resize(0xFFFF);
        }
    }
    for (auto& [key, strings] : blocks) {
        // The local key is language, then block, while Slot takes the block as the name ahead of
        // the language.
        Resource& res = Slot(r, kStringType, key.second, key.first);
        for (const std::u16string& text : strings) {
            const WORD length = static_cast<WORD>(text.size());
            Append(res.bytes, &length, sizeof length);
            Append(res.bytes, text.data(), text.size() * sizeof(WCHAR));
        }
    }
    r.hasStrings = !blocks.empty();
}

// The message table (resource 1): a block count, blocks of consecutive ids (low id, high
// id, offset of their entries) and entries of a WORD length (header included, padded to
// 4 bytes), a WORD flag (1: UTF-16) and the terminated text.
void BuildMessageTables(const PLATFORM_RESOURCE_DIRECTORY& directory, ModuleResources& r) {
    std::map<LANGID, std::map<DWORD, std::u16string>> byLanguage;
    for (SIZE_T i = 0; i < directory.messageCount; ++i) {
        const PLATFORM_MESSAGE_RESOURCE& m = directory.messages[i];
        // emplace keeps the first text of a duplicate id. A null text is stored as an empty one,
        // so its id still gets an entry.
        byLanguage[m.language].emplace(m.id, m.text ? m.text : u"");
    }
    for (auto& [language, messages] : byLanguage) {
        std::vector<std::pair<DWORD, DWORD>> ranges;
        for (const auto& [id, text] : messages) {
            // The map yields ids in ascending order, so comparing with the last range is enough:
            // 1, 2 and 5 become (1, 2) and (5, 5).
            if (!ranges.empty() && ranges.back().second + 1 == id) {
                ranges.back().second = id;
            } else {
                ranges.emplace_back(id, id);
            }
        }
        std::vector<BYTE> entries;
        std::vector<DWORD> offsets;
        // Offsets count from the start of the resource, so the header's size is needed before the
        // entries are placed. Two ranges take 4 + 2 * 12 = 28 bytes.
        const DWORD header = static_cast<DWORD>(sizeof(DWORD) + ranges.size() * 3 * sizeof(DWORD));
        // Advances once per id, in step with the ranges, which were made from this same map and
        // cover exactly its ids.
        auto it = messages.begin();
        for (const auto& range : ranges) {
            offsets.push_back(header + static_cast<DWORD>(entries.size()));
            for (DWORD id = range.first; id <= range.second; ++id, ++it) {
                const std::u16string& text = it->second;
                // "Hi" needs 4 + 3 * 2 = 10 bytes, which the next line pads to 12.
                std::size_t size = 4 + (text.size() + 1) * sizeof(WCHAR);
                size = (size + 3) & ~static_cast<std::size_t>(3);
                // 0xFFFC is the largest multiple of 4 that fits a WORD. An entry of that size
                // holds at most (65532 - 4) / 2 - 1 = 32763 characters.
                const WORD length = static_cast<WORD>(std::min<std::size_t>(size, 0xFFFC));
                const WORD flags = 1;
                const std::size_t start = entries.size();
                Append(entries, &length, sizeof length);
                Append(entries, &flags, sizeof flags);
                // The text, cut to what the entry holds, then zeros: terminator and padding.
                const std::size_t chars = std::min<std::size_t>(text.size(), (length - 4) / sizeof(WCHAR) - 1);
                Append(entries, text.data(), chars * sizeof(WCHAR));
                entries.resize(start + length, 0);
            }
        }
        Resource& res = Slot(r, kMessageTableType, 1, language);
        const DWORD count = static_cast<DWORD>(ranges.size());
        Append(res.bytes, &count, sizeof count);
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            Append(res.bytes, &ranges[i].first, sizeof(DWORD));
            Append(res.bytes, &ranges[i].second, sizeof(DWORD));
            Append(res.bytes, &offsets[i], sizeof(DWORD));
        }
        Append(res.bytes, entries.data(), entries.size());
    }
    r.hasMessages = !byLanguage.empty();
}

// The resources of a loaded module (built on first use), or null when it publishes none.
std::shared_ptr<const ModuleResources> ResourcesOf(const LoadedModule& module) {
    ResourceCache& cache = Cache();
    {
        std::lock_guard<std::mutex> lock(cache.m_lock);
        auto it = cache.m_modules.find(module.base);
        // An entry at this base with another path describes a different module; it is not used,
        // and is replaced further down.
        if (it != cache.m_modules.end() && it->second->path == module.path) {
            return it->second->hasDirectory ? it->second : nullptr;
        }
    }
    // Built outside the lock: the module's directory function is the module's own code.
    const PLATFORM_RESOURCE_DIRECTORY* directory = ModuleResourceDirectory(module);
    auto built = std::make_shared<ModuleResources>();
    built->path = module.path;
    if (directory) {
        built->hasDirectory = true;
        if (directory->strings) BuildStringBlocks(*directory, *built);
        if (directory->messages) BuildMessageTables(*directory, *built);
        built->hasDialogs = directory->dialogs != nullptr && directory->dialogCount > 0;
    }
    // Done once the byte vectors have stopped growing, because appending can move their storage
    // and would leave these pointers behind.
    for (auto& [key, languages] : built->resources) {
        for (auto& [language, res] : languages) {
            res->info.data = res->bytes.data();
            res->info.size = static_cast<DWORD>(res->bytes.size());
        }
    }
    std::lock_guard<std::mutex> lock(cache.m_lock);
    auto& slot = cache.m_modules[module.base];
    // The lock was released during the build, so the slot is looked at again. Keeping the earlier
    // result leaves HRSRCs already handed out from it valid; this thread's copy is thrown away.
    if (slot && slot->path == module.path) {
        return slot->hasDirectory ? slot : nullptr; // another thread built it first
    }
    // The replaced entry's handles are unregistered before the assignment below can free them.
    // Otherwise the set would keep dead addresses, which a later allocation could match.
    if (slot) {
        for (auto& [key, languages] : slot->resources)
            for (auto& [language, res] : languages)
                cache.m_valid.erase(&res->info);
    }
    // Registered under the same lock as the listing, so a handle is accepted exactly as long as
    // its module is listed.
    for (auto& [key, languages] : built->resources)
        for (auto& [language, res] : languages)
            cache.m_valid.insert(&res->info);
    slot = built;
    return built->hasDirectory ? built : nullptr;
}

// Resolves a module handle (null: the executable) to its resources; sets the last error.
std::shared_ptr<const ModuleResources> ResourcesOfHandle(HMODULE module) {
    LoadedModule loaded;
    if (!FindModule(module, loaded)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto resources = ResourcesOf(loaded);
    if (!resources) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    }
    return resources;
}

// A resource type or name: MAKEINTRESOURCE(n) or "#n"; false for other names.
bool ResourceNumber(LPCWSTR name, WORD& number) {
    // Null also passes IS_INTRESOURCE; it yields number 0 and is refused.
    if (IS_INTRESOURCE(name)) {
        number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
        return number != 0;
    }
    if (name == nullptr || name[0] != u'#' || name[1] == 0) {
        return false;
    }
    DWORD value = 0;
    for (const WCHAR* p = name + 1; *p; ++p) {
        // The range test comes before the multiplication, so value stays at or below 65535 * 10 +
        // 9 and can't wrap. "#11" gives 1, then 11; "#65536" is turned down after the loop.
        if (*p < u'0' || *p > u'9' || value > 0xFFFF) return false;
        value = value * 10 + (*p - u'0');
    }
    if (value == 0 || value > 0xFFFF) return false;
    number = static_cast<WORD>(value);
    return true;
}

// The resource of a module in one language (exact), with the platform's error codes.
HRSRC Find(const ModuleResources& r, LPCWSTR type, LPCWSTR name, const LANGID* languages, std::size_t languageCount,
           bool anyLanguage) {
    WORD typeId = 0;
    WORD nameId = 0;
    if (!ResourceNumber(type, typeId) || (typeId != kStringType && typeId != kMessageTableType)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    // Tells a module without the whole type from one that lacks just this name, as the two have
    // different error codes.
    const bool typePresent = typeId == kStringType ? r.hasStrings : r.hasMessages;
    if (!typePresent) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    if (!ResourceNumber(name, nameId)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto it = r.resources.find({typeId, nameId});
    if (it == r.resources.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // languages is in order of preference, and the first one present wins.
    for (std::size_t i = 0; i < languageCount; ++i) {
        auto found = it->second.find(languages[i]);
        if (found != it->second.end()) {
            return reinterpret_cast<HRSRC>(const_cast<ResourceInfo*>(&found->second->info));
        }
    }
    // The map is sorted by language, so the fallback is the lowest language id present.
    if (anyLanguage && !it->second.empty()) {
        return reinterpret_cast<HRSRC>(const_cast<ResourceInfo*>(&it->second.begin()->second->info));
    }
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
}

bool IsValidResource(HRSRC h) {
    ResourceCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.m_lock);
    return cache.m_valid.count(reinterpret_cast<const ResourceInfo*>(h)) != 0;
}

// The search order of FindResourceW: the thread's UI language, neutral, English US.
std::size_t DefaultLanguages(LANGID (&languages)[3]) {
    languages[0] = GetThreadUILanguage();
    languages[1] = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
    languages[2] = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    return 3;
}

} // namespace

// Called before the module is unmapped. A base without a cache entry is left alone, which is the
// case when the module's resources were never asked for.
void ForgetModuleResources(std::uintptr_t base) noexcept {
    ResourceCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.m_lock);
    auto it = cache.m_modules.find(base);
    if (it == cache.m_modules.end()) {
        return;
    }
    for (auto& [key, languages] : it->second->resources)
        for (auto& [language, res] : languages)
            cache.m_valid.erase(&res->info);
    // Kept alive by callers still holding it; HRSRCs into it are no longer accepted.
    cache.m_modules.erase(it);
}

// Reads the published array, so texts are not cut to the size of a table entry. The candidates
// point into the module's data, so it must stay loaded during the call. Failures are reported
// through the return value, since this code sets no last error itself.
DWORD FindModuleMessage(HMODULE module, DWORD id, DWORD languageId, std::u16string& text) {
    LoadedModule loaded;
    if (!FindModule(module, loaded)) {
        return ERROR_INVALID_HANDLE;
    }
    const PLATFORM_RESOURCE_DIRECTORY* directory = ModuleResourceDirectory(loaded);
    if (!directory || !directory->messages || directory->messageCount == 0) {
        return ERROR_RESOURCE_TYPE_NOT_FOUND;
    }
    std::vector<const PLATFORM_MESSAGE_RESOURCE*> candidates;
    for (SIZE_T i = 0; i < directory->messageCount; ++i) {
        if (directory->messages[i].id == id) candidates.push_back(&directory->messages[i]);
    }
    if (candidates.empty()) {
        return ERROR_MR_MID_NOT_FOUND;
    }
    // For several messages with the same id and language, the first in the array wins, as in
    // BuildMessageTables.
    auto pick = [&](LANGID language) -> const PLATFORM_MESSAGE_RESOURCE* {
        for (const auto* m : candidates)
            if (m->language == language) return m;
        return nullptr;
    };
    const PLATFORM_MESSAGE_RESOURCE* chosen = nullptr;
    const LANGID requested = LANGIDFROMLCID(languageId);
    // The primary language is the low ten bits, so 0x0400 and 0x0800 count as neutral along with
    // 0.
    if (PRIMARYLANGID(requested) == LANG_NEUTRAL) {
        for (LANGID language : {static_cast<LANGID>(0), GetThreadUILanguage(), GetUserDefaultUILanguage(),
                                static_cast<LANGID>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US))}) {
            if ((chosen = pick(language)) != nullptr) break;
        }
        if (!chosen) {
            // None of the preferred languages has the message, so the lowest language id is taken:
            // of 0x040C and 0x0407, the latter.
            chosen = *std::min_element(candidates.begin(), candidates.end(),
                                       [](auto* a, auto* b) { return a->language < b->language; });
        }
    } else {
        chosen = pick(requested);
        if (!chosen) {
            return ERROR_RESOURCE_LANG_NOT_FOUND;
        }
    }
    text = chosen->text ? chosen->text : u"";
    return ERROR_SUCCESS;
}

} // namespace kernel

using namespace kernel;

// Searches exactly wLanguage with no fallback, so 0 finds language-neutral entries only.
PLATFORM_API HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
    try {
        auto resources = ResourcesOfHandle(hModule);
        if (!resources) {
            return nullptr;
        }
        return Find(*resources, lpType, lpName, &wLanguage, 1, false);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

PLATFORM_API HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    try {
        auto resources = ResourcesOfHandle(hModule);
        if (!resources) {
            return nullptr;
        }
        LANGID languages[3];
        const std::size_t count = DefaultLanguages(languages);
        // This function receives the name before the type, the reverse of FindResourceExW, while
        // Find takes the type first.
        return Find(*resources, lpType, lpName, languages, count, true);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// The module parameter is ignored because the HRSRC alone identifies the entry. The result points
// into the cached bytes; the caller doesn't own it and must not use it once the module is
// unloaded.
PLATFORM_API HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
    try {
        if (hResInfo == nullptr || !IsValidResource(hResInfo)) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return nullptr;
        }
        return const_cast<void*>(reinterpret_cast<const ResourceInfo*>(hResInfo)->data);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// LoadResource already returns the data's address, so there is nothing to lock and null passes
// straight through.
PLATFORM_API LPVOID LockResource(HGLOBAL hResData) { return hResData; }

PLATFORM_API DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
    try {
        if (hResInfo == nullptr || !IsValidResource(hResInfo)) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return 0;
        }
        return reinterpret_cast<const ResourceInfo*>(hResInfo)->size;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

// Returns the number of characters without a terminator, or 0 on failure. The limit on uID keeps
// the block number at or below (0xFFFF >> 4) + 1 = 4096.
PLATFORM_API int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (lpBuffer == nullptr || cchBufferMax < 0 || uID > 0xFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        auto resources = ResourcesOfHandle(hInstance);
        HRSRC found = nullptr;
        if (resources) {
            LANGID languages[3];
            const std::size_t count = DefaultLanguages(languages);
            // The language is chosen for the whole block. If the thread's language has the block
            // but not this string, the length is 0 and no other language is tried.
            found = Find(*resources, MAKEINTRESOURCEW(kStringType), MAKEINTRESOURCEW((uID >> 4) + 1), languages, count,
                         true);
        }
        const WCHAR* text = nullptr;
        WORD length = 0;
        if (found) {
            // Walk the block's counted strings up to the one wanted.
            const auto* p = static_cast<const WCHAR*>(reinterpret_cast<const ResourceInfo*>(found)->data);
            // Each step skips one length and its characters: id 37 passes over five strings, and
            // one of length 2 moves p by 3.
            for (UINT i = 0; i < (uID & 15); ++i) {
                p += 1 + static_cast<WORD>(*p);
            }
            length = static_cast<WORD>(*p);
            text = p + 1;
            if (length == 0) {
                SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            }
        }
        if (cchBufferMax == 0) {
            // A read-only pointer to the text itself, which is not terminated.
            if (length == 0) {
                return 0;
            }
            *reinterpret_cast<const WCHAR**>(lpBuffer) = text;
            return length;
        }
        // One place is kept for the terminator: a string of 10 with a buffer of 8 copies 7. When
        // nothing was found the length is 0 and the buffer receives an empty string.
        const int n = std::min<int>(length, cchBufferMax - 1);
        // text is still null when no block was found, so memcpy must not be reached with it.
        if (n > 0) {
            std::memcpy(lpBuffer, text, static_cast<std::size_t>(n) * sizeof(WCHAR));
        }
        lpBuffer[n] = 0;
        return n;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

PLATFORM_API BOOL EnumResourceTypesW(HMODULE hModule, ENUMRESTYPEPROCW lpEnumFunc, LONG_PTR lParam) {
    if (lpEnumFunc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Held until the enumeration ends, so the resources survive a callback that frees the module.
    std::shared_ptr<const ModuleResources> resources;
    try {
        resources = ResourcesOfHandle(hModule);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (!resources) {
        return FALSE;
    }
    // The flags are copied before the first callback. Present types are reported in ascending
    // order, with hModule passed on as the caller gave it.
    const std::pair<bool, WORD> types[] = {
        {resources->hasDialogs, kDialogType},
        {resources->hasStrings, kStringType},
        {resources->hasMessages, kMessageTableType},
    };
    for (const auto& [present, type] : types) {
        // A callback that returns FALSE ends the enumeration, and the caller sees this as a
        // failure with its own error code.
        if (present && !lpEnumFunc(hModule, MAKEINTRESOURCEW(type), lParam)) {
            SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
            return FALSE;
        }
    }
    return TRUE;
}
