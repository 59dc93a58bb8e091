// Fixtures of the components tests: the module registered in the program's private store
// and checked for leftovers after each test, calls by slot number as the pins make them, and a
// reference-counted probe object.
#pragma once

#include <baseclasses/basefilter.h>
#include <baseclasses/inputpin.h>
#include <kairon/kstcomponents.h>
#include <platform/com.h>
#include <platform/kernel.h>

#include "com_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace kst_components_test {

// The module file as built.
const std::string& ModulePath();
std::u16string ModulePathW();
// Whether the module is mapped in the process now.
bool IsModuleLoaded();

// One loaded reference on the module for calling its exports directly.
class ModuleHandle {
public:
    ModuleHandle();
    ~ModuleHandle();
    ModuleHandle(const ModuleHandle&) = delete;
    ModuleHandle& operator=(const ModuleHandle&) = delete;
    bool IsValid() const { return m_hModule != nullptr; }
    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) const;
    HRESULT DllCanUnloadNow() const;
    HRESULT DllRegisterServer() const;
    HRESULT DllUnregisterServer() const;

private:
    FARPROC Export(const char* name) const;
    HMODULE m_hModule = nullptr;
};

// Every test starts with the module registered in the private store and not loaded, and ends
// with every object of the module released (DllCanUnloadNow S_OK) and the module unloaded.
class ComponentsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new object of the class through the store, as the pins create them; null on failure.
    template <class T>
    static T* Create(REFCLSID clsid) {
        T* p = nullptr;
        const HRESULT hr =
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, uuidof<T>(), reinterpret_cast<void**>(&p));
        EXPECT_EQ(S_OK, hr) << kst_test::HresultText(hr);
        return p;
    }
};

// Calls slot `slot` of an interface with the arguments given, the way a client compiled
// against its own declaration of the interface does (the output pin's forwarders do so).
template <class... Args>
HRESULT CallSlot(void* pItf, int slot, Args... args) {
    using Method = HRESULT (*)(void*, Args...);
    Method const* vtbl = *reinterpret_cast<Method const* const*>(pItf);
    return vtbl[slot](pItf, args...);
}

// A plain COM object that counts its references, to watch what a component holds.
class Probe final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; } // lives on the test's stack
    LONG Refs() const { return m_cRef.load(); }

private:
    std::atomic<LONG> m_cRef{1};
};

} // namespace kst_components_test
