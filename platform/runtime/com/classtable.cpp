// Object creation: the process's class table (CoRegisterClassObject) and the in-process server
// modules named in the settings store, loaded once and unloaded by CoFreeUnusedLibraries.
#include <platform/com.h>
#include <platform/registry.h>

#include "kernel/utf.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// A class object registered in the process. The table holds one reference on `object`.
struct Registration {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;
    DWORD context;
    DWORD flags;
    bool handedOut; // a single-use registration is found only once
};

// A server module loaded for the store path; its list entry owns one dlopen reference.
struct ServerModule {
    void* handle;
    std::vector<std::string> paths; // the file names it was loaded under
    LPFNGETCLASSOBJECT getClassObject;
    LPFNCANUNLOADNOW canUnloadNow; // null: the module never unloads
    ULONG busy;                    // calls into DllGetClassObject in progress
    ULONGLONG generation;          // counts every start of such a call
};

// Lock model. tableLock guards `table` and `nextCookie`. modulesLock guards `modules` and
// each module's `busy` and `generation`. freeLock serialises CoFreeUnusedLibraries: only it
// removes modules, so it may call a listed module without modulesLock. Order: freeLock, then
// modulesLock. No lock is held while calling into an object or a module, or in dlopen/dlclose
// (a module's set-up code may create objects itself).
struct ComState {
    std::mutex tableLock;
    std::vector<Registration> table;
    DWORD nextCookie = 1;

    std::mutex modulesLock;
    std::list<ServerModule> modules;

    std::mutex freeLock;
};

// Never destroyed: objects and modules may still be in use while the process exits.
ComState& State() {
    static ComState* state = new ComState;
    return *state;
}

// The class object registered in the process for rclsid in one of the contexts, with a
// reference for the caller; null when there is none.
IUnknown* FindRegistered(REFCLSID rclsid, DWORD context) {
    ComState& state = State();
    std::scoped_lock lock(state.tableLock);
    for (Registration& entry : state.table) {
        if (entry.clsid != rclsid || (entry.context & context) == 0) continue;
        if (entry.flags == REGCLS_SINGLEUSE && entry.handedOut) continue;
        entry.handedOut = true;
        entry.object->AddRef();
        return entry.object;
    }
    return nullptr;
}

// Replaces %NAME% by the environment variable's value; unknown names stay as written.
std::string ExpandEnvironment(const std::string& text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('%', pos);
        const std::size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
        if (close == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, open - pos);
        const std::string name = text.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr) {
            out += value;
        } else {
            out.append(text, open, close - open + 1);
        }
        pos = close + 1;
    }
    return out;
}

// A store answer that means memory ran out, not that the key is unreadable.
bool IsOutOfMemory(LSTATUS status) { return status == ERROR_NOT_ENOUGH_MEMORY || status == ERROR_OUTOFMEMORY; }

// The module file named by HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (default value,
// REG_SZ or REG_EXPAND_SZ), as a UTF-8 path.
HRESULT ReadServerPath(REFCLSID rclsid, std::string& path) {
    WCHAR guid[39];
    StringFromGUID2(rclsid, guid, 39);
    const std::u16string keyName = u"CLSID\\" + std::u16string(guid) + u"\\InprocServer32";
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
    if (IsOutOfMemory(status)) return E_OUTOFMEMORY;
    if (status != ERROR_SUCCESS) return REGDB_E_READREGDB;

    DWORD type = REG_NONE;
    std::vector<BYTE> data(MAX_PATH * sizeof(WCHAR));
    for (;;) {
        DWORD size = static_cast<DWORD>(data.size());
        status = RegQueryValueExW(key, nullptr, nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            data.resize(static_cast<std::size_t>(size) + sizeof(WCHAR));
            continue;
        }
        data.resize(status == ERROR_SUCCESS ? size : 0);
        break;
    }
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
    if (IsOutOfMemory(status)) return E_OUTOFMEMORY;
    if (status != ERROR_SUCCESS) return REGDB_E_READREGDB;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return REGDB_E_CLASSNOTREG;

    std::u16string text(data.size() / sizeof(WCHAR), u'\0');
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(text.size() * sizeof(WCHAR)),
              reinterpret_cast<BYTE*>(text.data()));
    text.resize(text.find(u'\0') == std::u16string::npos ? text.size() : text.find(u'\0'));
    std::string utf8;
    if (text.empty() || !kernel::SystemNameToUtf8(text, utf8)) return REGDB_E_CLASSNOTREG;
    path = type == REG_EXPAND_SZ ? ExpandEnvironment(utf8) : utf8;
    // dlopen takes a relative path from the current folder, which a user may not control.
    if (path.front() != '/') return CO_E_BAD_PATH;
    return S_OK;
}

// Marks the listed module loaded under `path` busy; null when none is.
ServerModule* BusyModuleByPath(ComState& state, const std::string& path) {
    std::scoped_lock lock(state.modulesLock);
    for (ServerModule& module : state.modules) {
        for (const std::string& known : module.paths) {
            if (known == path) {
                ++module.busy;
                ++module.generation;
                return &module;
            }
        }
    }
    return nullptr;
}

// Loads the module file (once per file) and marks it busy for a call into DllGetClassObject.
HRESULT AcquireModule(const std::string& path, ServerModule*& out) {
    ComState& state = State();
    out = BusyModuleByPath(state, path);
    if (out != nullptr) return S_OK;

    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return CO_E_DLLNOTFOUND;
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(::dlsym(handle, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        ::dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    auto canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(::dlsym(handle, "DllCanUnloadNow"));

    bool alreadyListed = false;
    try {
        std::scoped_lock lock(state.modulesLock);
        for (ServerModule& module : state.modules) {
            if (module.handle == handle) { // the same file under another name
                module.paths.push_back(path);
                out = &module;
                alreadyListed = true;
                break;
            }
        }
        if (out == nullptr) {
            state.modules.push_back(ServerModule{handle, {path}, getClassObject, canUnloadNow, 0, 0});
            out = &state.modules.back();
        }
        ++out->busy;
        ++out->generation;
    } catch (...) {
        ::dlclose(handle);
        return E_OUTOFMEMORY;
    }
    if (alreadyListed) ::dlclose(handle); // the list's reference keeps it loaded while busy
    return S_OK;
}

void ReleaseModule(ServerModule* module) {
    ComState& state = State();
    std::scoped_lock lock(state.modulesLock);
    --module->busy;
}

HRESULT GetClassObjectFromStore(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    std::string path;
    HRESULT hr = ReadServerPath(rclsid, path);
    if (FAILED(hr)) return hr;
    ServerModule* module = nullptr;
    hr = AcquireModule(path, module);
    if (FAILED(hr)) return hr;
    try {
        hr = module->getClassObject(rclsid, riid, ppv);
    } catch (...) {
        hr = CO_E_ERRORINDLL;
    }
    ReleaseModule(module);
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

} // namespace

PLATFORM_API HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                                           LPDWORD lpdwRegister) {
    if (lpdwRegister == nullptr) return E_INVALIDARG;
    *lpdwRegister = 0;
    if (pUnk == nullptr || dwClsContext == 0) return E_INVALIDARG;
    ComState& state = State();
    pUnk->AddRef();
    try {
        std::scoped_lock lock(state.tableLock);
        DWORD cookie = state.nextCookie++;
        if (cookie == 0) cookie = state.nextCookie++;
        state.table.push_back(Registration{cookie, rclsid, pUnk, dwClsContext, flags, false});
        *lpdwRegister = cookie;
        return S_OK;
    } catch (...) {
        pUnk->Release();
        return E_OUTOFMEMORY;
    }
}

PLATFORM_API HRESULT CoRevokeClassObject(DWORD dwRegister) {
    ComState& state = State();
    IUnknown* object = nullptr;
    {
        std::scoped_lock lock(state.tableLock);
        for (auto it = state.table.begin(); it != state.table.end(); ++it) {
            if (it->cookie == dwRegister) {
                object = it->object;
                state.table.erase(it);
                break;
            }
        }
    }
    if (object == nullptr) return E_INVALIDARG;
    object->Release();
    return S_OK;
}

PLATFORM_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                                      LPVOID* ppv) {
    (void)pvReserved; // server information only matters for remote servers
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (dwClsContext == 0) return E_INVALIDARG;
    try {
        if (IUnknown* registered = FindRegistered(rclsid, dwClsContext)) {
            const HRESULT hr = registered->QueryInterface(riid, ppv);
            registered->Release();
            if (FAILED(hr)) *ppv = nullptr;
            return hr;
        }
        if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
        return GetClassObjectFromStore(rclsid, riid, ppv);
    } catch (const std::bad_alloc&) {
        *ppv = nullptr;
        return E_OUTOFMEMORY;
    } catch (...) {
        *ppv = nullptr;
        return E_UNEXPECTED;
    }
}

PLATFORM_API HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                      LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    try {
        hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    factory->Release();
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

PLATFORM_API void CoFreeUnusedLibraries() {
    ComState& state = State();
    try {
        std::scoped_lock freeGuard(state.freeLock);
        std::vector<std::pair<ServerModule*, ULONGLONG>> idle;
        {
            std::scoped_lock lock(state.modulesLock);
            for (ServerModule& module : state.modules) {
                if (module.busy == 0 && module.canUnloadNow != nullptr) idle.emplace_back(&module, module.generation);
            }
        }
        for (const auto& entry : idle) {
            ServerModule* const module = entry.first;
            const ULONGLONG generation = entry.second;
            HRESULT answer = S_FALSE;
            try {
                answer = module->canUnloadNow();
            } catch (...) {
                answer = S_FALSE;
            }
            if (answer != S_OK) continue;
            void* handle = nullptr;
            {
                // A module asked for a class object since the snapshot may have objects now.
                std::scoped_lock lock(state.modulesLock);
                if (module->busy != 0 || module->generation != generation) continue;
                handle = module->handle;
                state.modules.remove_if([module](const ServerModule& m) { return &m == module; });
            }
            ::dlclose(handle);
        }
    } catch (...) {
        // Out of memory for the snapshot: nothing is unloaded this time.
    }
}
