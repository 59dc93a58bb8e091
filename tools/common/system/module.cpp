// Module file names, the process's module list and the .NET runtime folder.
#include <common/system/module.h>

#include <mutex>

#include <common/system/registryaccess.h>
#include <platform/kernel.h>
#include <platform/registry.h>

// Answers questions about the modules loaded in the process and finds the .NET runtime folder
// through the registry. GetCurrentModuleHandles takes a new system snapshot on each call, while
// GetModuleList keeps such a result behind a mutex and hands out copies until a refresh is asked
// for. The listed handles hold no reference on their modules, so a module can be unloaded while
// its handle is still in a list.
KAI_SOURCE("tools/common/system/module");

namespace Kairon::Module {

namespace {

// The process-wide module list.
struct ModuleList {
    std::mutex mutex;
    bool filled = false;          // guarded by mutex
    std::vector<HMODULE> modules; // guarded by mutex
};

ModuleList& TheModuleList() {
    static ModuleList list;
    return list;
}

BOOL FindStringType(HMODULE, LPWSTR type, LONG_PTR found) {
    // A type is either a small integer or a pointer to a name, so it is tested for an integer
    // before the comparison; the FALSE below ends the enumeration at the first match.
    if (IS_INTRESOURCE(type) && reinterpret_cast<ULONG_PTR>(type) == reinterpret_cast<ULONG_PTR>(RT_STRING)) {
        *reinterpret_cast<bool*>(found) = true;
        return FALSE;
    }
    return TRUE;
}

// Reads "v%hu.%hu" at the start of a key name.
bool IsVersionName(const std::u16string& name) {
    // Text after the second number is accepted: "v4.0.30319" passes, while "v4" and "v4." fail.
    std::size_t pos = 0;
    if (pos >= name.size() || name[pos++] != u'v') return false;
    const auto digits = [&] {
        const std::size_t start = pos;
        while (pos < name.size() && name[pos] >= u'0' && name[pos] <= u'9')
            ++pos;
        return pos > start;
    };
    if (!digits()) return false;
    if (pos >= name.size() || name[pos++] != u'.') return false;
    return digits();
}

} // namespace

// Module handles are aligned addresses; loading as a data file or image resource marks the two
// lowest bits.
bool IsResourceOnly(HMODULE hModule) noexcept { return (reinterpret_cast<ULONG_PTR>(hModule) & 3u) != 0; }

std::u16string GetModuleFilename(HMODULE hModule) {
    KAI_OPERATION("Kairon::Module::GetModuleFilename");
    KAI_THROW_IF_FALSE(!IsResourceOnly(hModule));
    std::u16string buffer(MAX_PATH, u'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        ::SetLastError(0);
        const DWORD length = ::GetModuleFileNameW(hModule, buffer.data(), size);
        if (length == 0) KAI_THROW_HR(Exception::LastError());
        // A truncated name returns the full buffer size, so only a smaller length proves that it
        // fitted; the buffer grows from 260 to 520, 1040 and so on.
        if (length < size) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::u16string GetModuleBaseName(HMODULE hModule) {
    std::u16string name = GetModuleFilename(hModule);
    const auto slash = name.find_last_of(u"/\\");
    if (slash != std::u16string::npos) name.erase(0, slash + 1);
    const auto dot = name.find_last_of(u'.');
    // "C:\Bin\Tool.Core.DLL" ends as "tool.core": just the last extension goes, and a name whose
    // last dot is its first character is kept whole.
    if (dot != std::u16string::npos && dot != 0) name.resize(dot);
    for (char16_t& c : name) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return name;
}

std::vector<HMODULE> GetCurrentModuleHandles() {
    KAI_OPERATION("GetCurrentModuleHandles");
    HANDLE snapshot = INVALID_HANDLE_VALUE;
    // ERROR_BAD_LENGTH is retried after attempts 0 to 63, so at most 65 snapshots are tried before
    // the error is raised.
    for (int attempt = 0;; ++attempt) {
        ::SetLastError(0);
        snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, ::GetCurrentProcessId());
        if (snapshot != INVALID_HANDLE_VALUE && snapshot != nullptr) break;
        const DWORD error = Exception::LastError();
        // The module list changed while the snapshot was taken: take it again.
        if (::GetLastError() == ERROR_BAD_LENGTH && attempt < 64) continue;
        KAI_THROW_HR(error);
    }
    std::vector<HMODULE> modules;
    try {
        MODULEENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        ::SetLastError(0);
        if (!::Module32FirstW(snapshot, &entry)) {
            const DWORD raw = ::GetLastError();
            const DWORD error = Exception::LastError();
            if (raw != ERROR_NO_MORE_FILES) KAI_THROW_HR(error);
        } else {
            do {
                modules.push_back(entry.hModule);
                entry.dwSize = sizeof(entry);
            } while (::Module32NextW(snapshot, &entry));
        }
    } catch (...) {
        ::CloseHandle(snapshot);
        throw;
    }
    ::CloseHandle(snapshot);
    return modules;
}

std::vector<HMODULE> GetModuleList(bool refresh) {
    ModuleList& list = TheModuleList();
    std::scoped_lock lock(list.mutex);
    if (!list.filled || refresh) {
        // The new snapshot is complete before it replaces the old list, so a throw here leaves
        // list and flag as they were. The lock is held meanwhile, so concurrent first callers
        // without refresh share one snapshot.
        list.modules = GetCurrentModuleHandles();
        list.filled = true;
    }
    return list.modules;
}

bool HasStringTable(HMODULE hModule) noexcept {
    bool found = false;
    ::EnumResourceTypesW(hModule, &FindStringType, reinterpret_cast<LONG_PTR>(&found));
    // The enumeration's own result is ignored, since it also reports failure when the callback
    // stops early at a match.
    return found;
}

std::u16string GetDotNetFrameworkDirectory() {
    const Registry::CSharedHKey key =
        Registry::TryOpenKey(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\.NETFramework", KEY_READ);
    if (!key) return {};
    std::u16string root = Registry::GetProfileStringW(key.Get(), u"InstallRoot", u"");
    if (root.empty()) return {};
    if (root.back() != u'\\') root += u'\\';
    std::u16string version = u"v1.0";
    for (DWORD index = 0;; ++index) {
        WCHAR name[256] = {};
        DWORD length = 256;
        if (::RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        const std::u16string subKey(name, length);
        // Each match replaces the one before, so the last in enumeration order wins; versions are
        // not compared, and v1.0 stays when nothing matches.
        if (IsVersionName(subKey)) version = subKey;
    }
    return root + version;
}

} // namespace Kairon::Module
