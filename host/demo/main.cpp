// kst-demo: registers a tiny class in the process, creates and calls it through
// CoCreateInstance, and keeps a run counter under HKEY_CURRENT_USER\SOFTWARE\Kairon\Demo.
#include <platform/com.h>
#include <platform/registry.h>

#include <atomic>
#include <cstdio>
#include <string>

// A tiny interface: adds two numbers.
struct IKstDemoAdder : IUnknown {
    STDMETHOD(Add)(LONG a, LONG b, LONG* pSum) PURE;
};
// The interface id and the class id below differ only in their first number, 0x9E3C2B10 against
// 0x9E3C2B11, so they are easy to mix up.
PLATFORM_INTERFACE_IID(IKstDemoAdder, 0x9E3C2B10, 0x4A5D, 0x4E6F, 0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7);

namespace {

PLATFORM_DEFINE_GUID(CLSID_KstDemoAdder, 0x9E3C2B11, 0x4A5D, 0x4E6F, 0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7);

// The object starts with one reference, which belongs to whoever called new, and deletes itself
// when the last reference is released.
class Adder final : public IKstDemoAdder {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IKstDemoAdder) {
            *ppv = static_cast<IKstDemoAdder*>(this);
            // The caller receives a reference of its own and must release it; on an unknown
            // interface the pointer is set to null and the count stays as it was.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is copied first because the member is gone once the object has deleted itself.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP Add(LONG a, LONG b, LONG* pSum) override {
        if (pSum == nullptr) return E_POINTER;
        *pSum = a + b;
        return S_OK;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

class AdderFactory final : public IClassFactory {
public:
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
        if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
        // The new object has count 1. A successful QueryInterface makes it 2 and the Release below
        // brings it back to 1, owned by the caller; if the interface is unknown, the same Release
        // takes it to 0 and destroys the object.
        auto* adder = new Adder;
        const HRESULT hr = adder->QueryInterface(riid, ppv);
        adder->Release();
        return hr;
    }
    // The factory keeps no lock count, so locking has no effect on its lifetime.
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    std::atomic<ULONG> m_refs{1};
};

// Returns 1, the exit code, so that callers can report and leave in one statement. The mask keeps
// 32 bits where long has 64: a negative HRESULT prints as 0x80004005, not with leading F digits.
int Fail(const char* what, long code) {
    std::fprintf(stderr, "kst-demo: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(code) & 0xFFFFFFFFul);
    return 1;
}

// Works on single UTF-16 units: everything outside ASCII becomes a question mark, and a character
// stored as a surrogate pair becomes two.
std::string Narrow(const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// Creates the adder through the class table and calls it.
int ShowObjectCreation() {
    auto* factory = new AdderFactory;
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(CLSID_KstDemoAdder, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release(); // the class table holds it now
    if (FAILED(hr)) return Fail("registering the demo class", hr);
    std::printf("registered the demo class in the process class table (cookie %u)\n", static_cast<unsigned>(cookie));

    IKstDemoAdder* adder = nullptr;
    hr = CoCreateInstance(CLSID_KstDemoAdder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&adder));
    if (FAILED(hr)) {
        // Without the cookie's revocation the class table would keep its reference to the factory.
        CoRevokeClassObject(cookie);
        return Fail("CoCreateInstance of the demo class", hr);
    }
    LONG sum = 0;
    hr = adder->Add(20, 22, &sum);
    // Object and registration are given up before the result is looked at, so success and failure
    // share one cleanup.
    adder->Release();
    CoRevokeClassObject(cookie);
    if (FAILED(hr)) return Fail("calling the demo object", hr);
    std::printf("created the object with CoCreateInstance and called it: 20 + 22 = %d\n", static_cast<int>(sum));
    return 0;
}

// Increments the run counter in the settings store and reads it back.
int ShowSettingsStore() {
    static const char16_t kKey[] = u"SOFTWARE\\Kairon\\Demo";
    static const char16_t kValue[] = u"RunCount";
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return Fail("opening HKEY_CURRENT_USER\\SOFTWARE\\Kairon\\Demo", status);

    DWORD runs = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof runs;
    status = RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(&runs), &size);
    // A missing value or one of another type counts as zero runs, so the first run writes 1.
    if (status != ERROR_SUCCESS || type != REG_DWORD) runs = 0;
    ++runs;
    status = RegSetValueExW(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&runs), sizeof runs);
    if (status != ERROR_SUCCESS) {
        RegCloseKey(key);
        return Fail("writing RunCount", status);
    }
    DWORD readBack = 0;
    // The size is both input and output, and the first query may have changed it, so it is set
    // again.
    size = sizeof readBack;
    status = RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(&readBack), &size);
    // The key is closed before the checks, so none of the returns below has to do it.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return Fail("reading RunCount back", status);
    if (type != REG_DWORD || readBack != runs) {
        std::fprintf(stderr, "kst-demo: RunCount read back as %u, written as %u\n", static_cast<unsigned>(readBack),
                     static_cast<unsigned>(runs));
        return 1;
    }
    // Zero-filled, so that Narrow finds a terminator even if the call leaves the buffer untouched.
    WCHAR root[1024] = {};
    RegGetStoreRootW(root, 1024);
    std::printf("wrote HKEY_CURRENT_USER\\SOFTWARE\\Kairon\\Demo\\RunCount = %u and read it back (store: %s)\n",
                static_cast<unsigned>(readBack), Narrow(root).c_str());
    return 0;
}

} // namespace

int main() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return Fail("CoInitializeEx", hr);
    int result = ShowObjectCreation();
    // The store is tried only after the object creation worked; either failure ends in exit code
    // 1, but COM is uninitialized in both cases.
    if (result == 0) result = ShowSettingsStore();
    CoUninitialize();
    if (result == 0) std::printf("kst-demo: the platform runtime works\n");
    return result;
}
