// A small in-process server module for the runtime's tests: one class, a live-object and lock
// count behind DllCanUnloadNow, and self-registration in the settings store.
#include "testmodule.h"

#include <platform/registry.h>

#include <atomic>
#include <dlfcn.h>
#include <new>
#include <string>

namespace {

// Serves one class from a loadable module. DllGetClassObject hands out a TestFactory, whose
// CreateInstance makes TestObjects; both types count themselves in g_liveObjects from constructor
// to destructor, while LockServer moves g_locks. DllCanUnloadNow agrees to unloading only when
// both counters are zero. DllRegisterServer and DllUnregisterServer write and delete the class key
// that ClassKey builds, with the module's own path as the server.
std::atomic<long> g_liveObjects{0}; // objects and class factories alive
std::atomic<long> g_locks{0};       // LockServer(TRUE) not yet balanced

// Starts with one reference, owned by whoever created it. The private destructor leaves Release as
// the way to destroy it, which keeps the live count exact.
class TestObject final : public IKstTestModuleObject {
public:
    TestObject() { ++g_liveObjects; }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IKstTestModuleObject) {
            *ppv = static_cast<IKstTestModuleObject*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The result of the decrement is kept in a local because m_refs no longer exists after the
        // delete.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    // Counts per object: the first call on a new object returns 1.
    STDMETHODIMP_(LONG) Next() override { return ++m_value; }

private:
    ~TestObject() { --g_liveObjects; }
    std::atomic<ULONG> m_refs{1};
    std::atomic<LONG> m_value{0};
};

// Counted like an object, so a client that holds just the factory still keeps the module loaded.
class TestFactory final : public IClassFactory {
public:
    TestFactory() { ++g_liveObjects; }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        // Refused before anything is allocated, with the output already cleared.
        if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) TestObject;
        if (object == nullptr) return E_OUTOFMEMORY;
        // On success the object holds two references and the Release below leaves the caller's
        // one. If the interface is unknown, that Release drops the only reference and deletes the
        // object, and the output stays null.
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    // The count is global, so a lock outlives the factory it was taken through and any later
    // factory can release it.
    STDMETHODIMP LockServer(BOOL fLock) override {
        if (fLock) {
            ++g_locks;
        } else {
            --g_locks;
        }
        return S_OK;
    }

private:
    ~TestFactory() { --g_liveObjects; }
    std::atomic<ULONG> m_refs{1};
};

std::u16string ClassKey() {
    // Room for the 38 characters of a braced GUID and the terminating null.
    WCHAR guid[39];
    StringFromGUID2(CLSID_KstTestModuleObject, guid, 39);
    return u"CLSID\\" + std::u16string(guid);
}

} // namespace

extern "C" PLATFORM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_KstTestModuleObject) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) TestFactory;
    if (factory == nullptr) return E_OUTOFMEMORY;
    // Same pattern as in CreateInstance: the query takes the caller's reference, and the Release
    // below gives up the creator's, deleting the factory if the query failed.
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

extern "C" PLATFORM_EXPORT HRESULT DllCanUnloadNow() {
    return g_liveObjects.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}

// Writes HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 naming this module's file.
extern "C" PLATFORM_EXPORT HRESULT DllRegisterServer() {
    Dl_info info{};
    // Looks up the address of this very function, so the file found is the one this module was
    // loaded from. dladdr returns 0 when it finds none.
    if (::dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) == 0 || info.dli_fname == nullptr) {
        return SELFREG_E_CLASS;
    }
    const std::string file = info.dli_fname;
    const std::u16string path(file.begin(), file.end()); // the build folder's path is ASCII
    const std::u16string key = ClassKey() + u"\\InprocServer32";
    HKEY hkey = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &hkey, nullptr) !=
        ERROR_SUCCESS) {
        return SELFREG_E_CLASS;
    }
    // In bytes, with the terminating null included.
    const auto bytes = static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR));
    LSTATUS status = RegSetValueExW(hkey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), bytes);
    static const char16_t kBoth[] = u"Both";
    if (status == ERROR_SUCCESS) {
        // Written only if the path was stored, so status keeps the first error. kBoth is an array,
        // so sizeof gives 10 bytes: four letters and the null, 2 bytes each.
        status = RegSetValueExW(hkey, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(kBoth), sizeof kBoth);
    }
    RegCloseKey(hkey);
    return status == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

extern "C" PLATFORM_EXPORT HRESULT DllUnregisterServer() {
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
    // A key that is already missing counts as success, so the call can be repeated.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}
