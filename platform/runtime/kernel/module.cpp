// Modules over the dynamic loader: handles are load base addresses; LoadLibrary and
// FreeLibrary keep their own count over one dlopen reference per module; module file names,
// procedure addresses and module snapshots.
#include "kernel/kernel_object.h"
#include "kernel/module_list.h"
#include "kernel/utf.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kernel {
namespace {

// Finds loaded modules by walking the loader's program headers and hands out their base addresses
// as handles, with low bits marking a load as data. Lookups start from a raw list gathered inside
// the loader's walk, and paths are completed afterwards with file system calls. LoadLibraryExW and
// GetModuleHandleExW add references to one shared table keyed by base; FreeLibrary takes them out
// and drops cached resources before the last dlclose. Symbol lookups open a short-lived loader
// handle and close it again, so their results hold just while something else keeps the module
// loaded.
std::string ExecutablePath() {
    static const std::string path = [] {
        std::string p(4096, '\0');
        const ssize_t n = ::readlink("/proc/self/exe", p.data(), p.size());
        p.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return p;
    }();
    return path;
}

// Makes a relative loader name absolute against the current directory. realpath also resolves
// symbolic links on that route, while a name that starts with a slash is returned untouched. A
// name that can't be resolved comes back as given.
std::string AbsolutePath(const char* name) {
    if (name[0] == '/') {
        return name;
    }
    // With a null second argument realpath allocates its result, which is why it is copied and
    // freed here.
    char* resolved = ::realpath(name, nullptr);
    if (!resolved) {
        return name;
    }
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// State passed through dl_iterate_phdr's void pointer. first is true just for the opening
// callback, which the loader makes for the main program.
struct Collect {
    std::vector<LoadedModule>* modules;
    bool first = true;
};

// Turns one loader entry into a LoadedModule. It runs inside dl_iterate_phdr, so it does no file
// system work and leaves the executable's path empty for CompletePath. It returns 0 even for
// skipped entries, because a nonzero value would end the walk.
int CollectOne(dl_phdr_info* info, size_t, void* data) {
    auto* collect = static_cast<Collect*>(data);
    const bool executable = collect->first;
    collect->first = false;
    const char* name = info->dlpi_name ? info->dlpi_name : "";
    if (!executable && name[0] == '\0') {
        return 0;
    }
    // The page size is a power of two, so subtracting 1 gives the mask of the offset within a
    // page: 4096 becomes 0xFFF.
    const std::uintptr_t pageMask = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)) - 1;
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    // The span runs from the page of the lowest PT_LOAD segment to the highest segment end.
    // Segment addresses are relative to dlpi_addr: an executable with dlpi_addr 0 and its first
    // segment at 0x400000 gets base 0x400000, where dlpi_addr alone would give 0.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        low = std::min<std::uintptr_t>(low, ph.p_vaddr & ~pageMask);
        high = std::max<std::uintptr_t>(high, ph.p_vaddr + ph.p_memsz);
    }
    // No PT_LOAD segment was seen, so there is no base that could serve as a handle.
    if (low == UINTPTR_MAX) {
        return 0;
    }
    LoadedModule module;
    module.base = info->dlpi_addr + low;
    module.size = high - low;
    module.executable = executable;
    module.path = executable ? std::string() : std::string(name);
    collect->modules->push_back(std::move(module));
    return 0;
}

} // namespace

namespace {

std::vector<LoadedModule> RawModules() {
    std::vector<LoadedModule> modules;
    Collect collect{&modules};
    ::dl_iterate_phdr(&CollectOne, &collect);
    return modules;
}

// Completes the path of a raw entry outside the loader's lock; false for objects without
// a file (the vdso).
bool CompletePath(LoadedModule& m) {
    if (m.executable) {
        m.path = ExecutablePath();
        return true;
    }
    struct stat st {};
    if (::stat(m.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    m.path = AbsolutePath(m.path.c_str());
    return true;
}

} // namespace

// Keeps the loader's order and drops entries whose path can't be completed, so what remains is the
// executable and objects backed by a regular file.
std::vector<LoadedModule> LoadedModules() {
    std::vector<LoadedModule> out;
    for (LoadedModule& m : RawModules()) {
        if (CompletePath(m)) {
            out.push_back(std::move(m));
        }
    }
    return out;
}

// Completes the path of the matching entry alone, which spares a stat for the other modules. out
// is written only on success.
bool FindModule(HMODULE module, LoadedModule& out) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(module) & ~kResourceBits;
    for (LoadedModule& m : RawModules()) {
        // A null handle gives base 0 and selects the executable. Otherwise the base must match
        // exactly; an address somewhere inside a module finds nothing.
        if (base == 0 ? m.executable : m.base == base) {
            if (!CompletePath(m)) {
                return false;
            }
            out = std::move(m);
            return true;
        }
    }
    return false;
}

namespace {

// A loader handle on a loaded module for dlsym, or null; close it with dlclose.
void* OpenLoaded(const LoadedModule& module) {
    // dlopen with a null name yields a handle on the main program. RTLD_NOLOAD makes the other
    // call return null rather than load the file, but a success still raises the loader's count,
    // hence the duty to close it.
    if (module.executable) {
        return ::dlopen(nullptr, RTLD_LAZY);
    }
    return ::dlopen(module.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

// A symbol of the module itself: dlsym also searches the module's dependencies, so the
// address found must lie in the module.
void* OwnSymbol(void* handle, const LoadedModule& module, const char* name) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol) {
        return nullptr;
    }
    // If malloc is asked of a plugin, dlsym finds it in the C library; dladdr then reports that
    // library's base, which differs from module.base, and the result is null.
    Dl_info info{};
    if (::dladdr(symbol, &info) == 0 || reinterpret_cast<std::uintptr_t>(info.dli_fbase) != module.base) {
        return nullptr;
    }
    return symbol;
}

// Lock model: m_lock guards m_records. No loader call that may run a module's
// initialisers (dlopen of a new file, dlclose) is made while holding it.
struct ModuleRecord {
    void* handle = nullptr; // the one dlopen reference of the count
    // Outstanding references. The record is erased when this reaches 0, so outside the lock a
    // listed record has a count of at least 1.
    unsigned count = 0;
};
struct ModuleTable {
    std::mutex m_lock;
    // Keyed by base without the resource bits, so data handles and ordinary handles on one module
    // share a record.
    std::map<std::uintptr_t, ModuleRecord> m_records;
};
// The table is allocated once and never deleted, so code that runs during static destruction can
// still use it.
ModuleTable& Modules() {
    static ModuleTable* table = new ModuleTable;
    return *table;
}

// Finds the base through an address that lies in the module, its dynamic section. The link map's
// l_addr is the load bias, which differs from the base when the first segment isn't linked at 0.
// Returns 0 on failure.
std::uintptr_t BaseOfHandle(void* handle) {
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return 0;
    }
    Dl_info info{};
    if (::dladdr(map->l_ld, &info) == 0) {
        return 0;
    }
    return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

// Counts one more reference on a module whose loader handle the caller owns.
void AddModuleReference(std::uintptr_t base, void* handle) {
    bool extra = false;
    {
        ModuleTable& t = Modules();
        std::lock_guard<std::mutex> lock(t.m_lock);
        ModuleRecord& record = t.m_records[base];
        // Three loads of one module leave a count of 3 but a single stored handle; the second and
        // third handles are surplus and are closed after the lock is released.
        if (record.handle == nullptr) {
            record.handle = handle;
        } else {
            extra = true;
        }
        ++record.count;
    }
    if (extra) {
        ::dlclose(handle);
    }
}

// stat follows symbolic links, so a link to a regular file counts while a directory doesn't.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "/app" gives an empty string, so appending "/" and a name still forms a path in the root.
std::string Directory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string FileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// capacity includes the terminator and must be at least 1, because the subtraction is unsigned.
// With capacity 4, "abcde" becomes "abc" and a zero.
void CopyTruncated(const std::u16string& text, WCHAR* out, std::size_t capacity) {
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n * sizeof(WCHAR));
    out[n] = 0;
}

// The snapshot's entries and its cursor; m_next guarded by m_mutex.
class SnapshotObject final : public KernelObject {
public:
    SnapshotObject() noexcept : KernelObject(ObjectKind::Snapshot) {}
    bool Waitable() const noexcept override { return false; }
    // Filled before the handle is created and left unchanged afterwards, so just the cursor needs
    // the lock.
    std::vector<MODULEENTRY32W> m_entries;
    std::size_t m_next = 0;
};

// Copies the entry at the cursor and moves on; first rewinds beforehand. At the end lpme and the
// cursor stay as they were, so further calls fail the same way until a rewind.
BOOL SnapshotEntry(HANDLE hSnapshot, LPMODULEENTRY32W lpme, bool first) {
    ObjectRef ref = ReferenceHandle(hSnapshot);
    if (!ref || ref->Kind() != ObjectKind::Snapshot) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A larger dwSize is accepted. A smaller one is refused because the structure assignment below
    // writes a full MODULEENTRY32W.
    if (lpme == nullptr || lpme->dwSize < sizeof(MODULEENTRY32W)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    auto* snapshot = ref.As<SnapshotObject>();
    std::lock_guard<std::mutex> lock(snapshot->m_mutex);
    if (first) {
        snapshot->m_next = 0;
    }
    if (snapshot->m_next >= snapshot->m_entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    // The assignment also overwrites dwSize, so the caller's value is saved and put back.
    const DWORD size = lpme->dwSize;
    *lpme = snapshot->m_entries[snapshot->m_next++];
    lpme->dwSize = size;
    return TRUE;
}

} // namespace

// Calls a function exported by the module to obtain the directory. The lookup handle is closed
// before returning, so the pointer may be used only while another reference keeps the module
// loaded.
const PLATFORM_RESOURCE_DIRECTORY* ModuleResourceDirectory(const LoadedModule& module) {
    void* handle = OpenLoaded(module);
    if (!handle) {
        return nullptr;
    }
    auto function =
        reinterpret_cast<PFN_PLATFORM_MODULE_RESOURCES>(OwnSymbol(handle, module, PLATFORM_MODULE_RESOURCES_SYMBOL));
    const PLATFORM_RESOURCE_DIRECTORY* directory = function ? function() : nullptr;
    ::dlclose(handle);
    return directory;
}

} // namespace kernel

using namespace kernel;

// Accepts an address anywhere inside a loaded object, since dladdr finds the object that contains
// it. It returns null on failure without setting the last error.
PLATFORM_API HMODULE PlatformModuleFromAddress(const void* address) {
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0) {
        return nullptr;
    }
    return static_cast<HMODULE>(info.dli_fbase);
}

PLATFORM_API HMODULE LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

// The second parameter is ignored. Each success adds one count, to be given back with one
// FreeLibrary call.
PLATFORM_API HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD dwFlags) {
    if (lpLibFileName == nullptr || *lpLibFileName == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        const std::string name = ToUtf8(lpLibFileName);
        // A bare name is looked for beside the executable first, then where the loader looks.
        std::vector<std::string> candidates;
        // For an executable /opt/app/run, "plug.so" is tried as /opt/app/plug.so if that is a
        // regular file, then as "plug.so". A name containing a slash skips this step.
        if (name.find('/') == std::string::npos) {
            const std::string besideExecutable = Directory(ExecutablePath()) + "/" + name;
            if (FileExists(besideExecutable)) {
                candidates.push_back(besideExecutable);
            }
        }
        candidates.push_back(name);
        const bool asResource = (dwFlags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE |
                                            LOAD_LIBRARY_AS_IMAGE_RESOURCE)) != 0;
        void* handle = nullptr;
        for (const std::string& candidate : candidates) {
            // A candidate that exists but fails to open falls through to the next. RTLD_NOW makes
            // unresolved functions fail here rather than at their first call; data loads put that
            // binding off with RTLD_LAZY.
            handle = ::dlopen(candidate.c_str(), (asResource ? RTLD_LAZY : RTLD_NOW) | RTLD_LOCAL);
            if (handle) break;
        }
        if (!handle) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        const std::uintptr_t base = BaseOfHandle(handle);
        if (base == 0) {
            ::dlclose(handle);
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // From here on the table owns the loader handle, or has already closed it as surplus, so
        // it must not be closed again on this path.
        AddModuleReference(base, handle);
        std::uintptr_t bits = 0;
        // Bases are page aligned, which leaves the low two bits free. The image resource flag wins
        // when both kinds are given, so no more than one bit is set.
        if (dwFlags & LOAD_LIBRARY_AS_IMAGE_RESOURCE) {
            bits = kImageResourceBit;
        } else if (dwFlags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE)) {
            bits = kDatafileBit;
        }
        return reinterpret_cast<HMODULE>(base | bits);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

PLATFORM_API BOOL FreeLibrary(HMODULE hLibModule) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(hLibModule) & ~kResourceBits;
    if (base == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    void* unload = nullptr;
    {
        ModuleTable& t = Modules();
        std::lock_guard<std::mutex> lock(t.m_lock);
        auto it = t.m_records.find(base);
        if (it != t.m_records.end()) {
            // The record goes away under the lock, ahead of the unload. A load that slips in
            // between starts a new record with its own dlopen reference, so the dlclose below
            // doesn't take its module away.
            if (--it->second.count == 0) {
                unload = it->second.handle;
                t.m_records.erase(it);
            }
        } else {
            // A module that was loaded with the process (or by other means) stays loaded.
            try {
                LoadedModule module;
                if (!FindModule(hLibModule, module)) {
                    SetLastError(ERROR_INVALID_HANDLE);
                    return FALSE;
                }
            } catch (...) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FALSE;
            }
            return TRUE;
        }
    }
    // Cached resources are keyed by base, and the loader may reuse an address once it is unmapped,
    // so they are dropped while the base still belongs to this module.
    if (unload) {
        ForgetModuleResources(base);
        ::dlclose(unload);
    }
    return TRUE;
}

// A null handle searches the executable. The temporary loader handle is closed before returning,
// so the address holds only as long as the module stays loaded.
PLATFORM_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // IS_INTRESOURCE detects ordinals, small integers passed in place of a name. dlsym looks up by
    // name and would read such a value as a string pointer.
    if (lpProcName == nullptr || IS_INTRESOURCE(lpProcName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // Handles from data loads are refused even though their module is mapped.
    if (reinterpret_cast<std::uintptr_t>(hModule) & kResourceBits) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    try {
        LoadedModule module;
        if (!FindModule(hModule, module)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        void* handle = OpenLoaded(module);
        if (!handle) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        void* symbol = OwnSymbol(handle, module, lpProcName);
        ::dlclose(handle);
        if (!symbol) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        return reinterpret_cast<FARPROC>(symbol);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

namespace {

// A loaded module by name: its full path, or its file name with or without ".so".
bool FindModuleByName(LPCWSTR name, LoadedModule& out) {
    const std::string wanted = ToUtf8(name);
    for (LoadedModule& m : LoadedModules()) {
        const std::string file = FileName(m.path);
        // "libx" finds "libx.so" but not "libx.so.6", and letter case matters. The first match in
        // loader order wins.
        if (m.path == wanted || file == wanted || file == wanted + ".so") {
            out = std::move(m);
            return true;
        }
    }
    return false;
}

} // namespace

// Adds no reference, so the result must not be paired with a FreeLibrary call.
PLATFORM_API HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
    try {
        LoadedModule module;
        const bool found =
            lpModuleName == nullptr ? FindModule(nullptr, module) : FindModuleByName(lpModuleName, module);
        if (!found) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        return reinterpret_cast<HMODULE>(module.base);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

PLATFORM_API BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    constexpr DWORD known = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (phModule == nullptr || (dwFlags & ~known) != 0 ||
        ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    try {
        LoadedModule module;
        bool found = false;
        // With this flag lpModuleName carries an address and must not be read as text. FindModule
        // then fills in the path and rejects objects without a file.
        if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
            HMODULE h = PlatformModuleFromAddress(lpModuleName);
            found = h != nullptr && FindModule(h, module);
        } else {
            found = lpModuleName == nullptr ? FindModule(nullptr, module) : FindModuleByName(lpModuleName, module);
        }
        if (!found) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        // The executable gets no count here; FreeLibrary finds no record for it and still returns
        // TRUE.
        if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) && !module.executable) {
            // A counted reference, released by FreeLibrary; a pinned one is never released.
            void* handle =
                ::dlopen(module.path.c_str(),
                         RTLD_LAZY | RTLD_NOLOAD | ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) ? RTLD_NODELETE : 0));
            if (handle) {
                AddModuleReference(module.base, handle);
            }
        }
        *phModule = reinterpret_cast<HMODULE>(module.base);
        return TRUE;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

PLATFORM_API DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (lpFilename == nullptr && nSize > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (reinterpret_cast<std::uintptr_t>(hModule) & kResourceBits) {
        // A module loaded as data has no file name for the loader.
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    try {
        LoadedModule module;
        if (!FindModule(hModule, module)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        const std::u16string path = ToUtf16(module.path);
        // Tested after the lookup, so a bad handle is reported as such even when no buffer is
        // given.
        if (nSize == 0) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        // A path of 10 characters needs nSize 11. With 10, nine characters and the terminator are
        // written and 10 is returned.
        if (path.size() + 1 > nSize) {
            // Truncated to the buffer, terminator included.
            CopyTruncated(path, lpFilename, nSize);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return nSize;
        }
        CopyTruncated(path, lpFilename, nSize);
        return static_cast<DWORD>(path.size());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

// Lists the calling process alone, named by 0 or by its own id. Without a module flag the snapshot
// is empty and the first read ends with ERROR_NO_MORE_FILES.
PLATFORM_API HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID) {
    if (th32ProcessID != 0 && th32ProcessID != GetCurrentProcessId()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    SnapshotObject* snapshot = nullptr;
    try {
        snapshot = new SnapshotObject;
        if (dwFlags & (TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32)) {
            // Entries are copied out now, so modules loaded or freed later don't change the
            // snapshot.
            for (const LoadedModule& m : LoadedModules()) {
                MODULEENTRY32W entry{};
                entry.dwSize = sizeof(entry);
                entry.th32ModuleID = 1;
                entry.th32ProcessID = GetCurrentProcessId();
                entry.GlblcntUsage = 0xFFFF;
                entry.ProccntUsage = 0xFFFF;
                entry.modBaseAddr = reinterpret_cast<BYTE*>(m.base);
                entry.modBaseSize = static_cast<DWORD>(m.size);
                entry.hModule = reinterpret_cast<HMODULE>(m.base);
                CopyTruncated(ToUtf16(FileName(m.path)), entry.szModule, MAX_MODULE_NAME32 + 1);
                CopyTruncated(ToUtf16(m.path), entry.szExePath, MAX_PATH);
                snapshot->m_entries.push_back(entry);
            }
        }
        return InsertHandle(snapshot);
    } catch (...) {
        if (snapshot) snapshot->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

PLATFORM_API BOOL Module32FirstW(HANDLE hSnapshot, LPMODULEENTRY32W lpme) {
    return SnapshotEntry(hSnapshot, lpme, true);
}

PLATFORM_API BOOL Module32NextW(HANDLE hSnapshot, LPMODULEENTRY32W lpme) {
    return SnapshotEntry(hSnapshot, lpme, false);
}
