// Fixtures of the components tests.
#include "components_test_support.h"

#include "temp_registry.h"

#include <platform/utf.h>

#include <dlfcn.h>

namespace kst_components_test {

namespace {
// Switches the process to a temporary registry during static initialization, before any test runs,
// and brackets each test between checks that the module is not mapped. A ModuleHandle keeps the
// module loaded for as long as it lives and looks up an export by name at each call, giving
// E_UNEXPECTED when the module or the export is absent. Handles must therefore be gone before the
// final unload check.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
} // namespace

const std::string& ModulePath() {
    static const std::string path = KST_COMPONENTS_MODULE;
    return path;
}

std::u16string ModulePathW() { return platform::Utf8ToUtf16(ModulePath()); }

bool IsModuleLoaded() {
    // RTLD_NOLOAD only finds a module that is already mapped, but success still adds a reference,
    // which dlclose gives back.
    void* handle = ::dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

// ---- ModuleHandle ----------------------------------------------------------------------------

ModuleHandle::ModuleHandle() : m_hModule(LoadLibraryW(ModulePathW().c_str())) {}

ModuleHandle::~ModuleHandle() {
    if (m_hModule != nullptr) FreeLibrary(m_hModule);
}

FARPROC ModuleHandle::Export(const char* name) const {
    return m_hModule != nullptr ? GetProcAddress(m_hModule, name) : nullptr;
}

HRESULT ModuleHandle::DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) const {
    auto fn = reinterpret_cast<LPFNGETCLASSOBJECT>(Export("DllGetClassObject"));
    return fn != nullptr ? fn(rclsid, riid, ppv) : E_UNEXPECTED;
}

HRESULT ModuleHandle::DllCanUnloadNow() const {
    auto fn = reinterpret_cast<LPFNCANUNLOADNOW>(Export("DllCanUnloadNow"));
    return fn != nullptr ? fn() : E_UNEXPECTED;
}

HRESULT ModuleHandle::DllRegisterServer() const {
    auto fn = reinterpret_cast<LPFNREGISTERSERVER>(Export("DllRegisterServer"));
    return fn != nullptr ? fn() : E_UNEXPECTED;
}

HRESULT ModuleHandle::DllUnregisterServer() const {
    auto fn = reinterpret_cast<LPFNREGISTERSERVER>(Export("DllUnregisterServer"));
    return fn != nullptr ? fn() : E_UNEXPECTED;
}

// ---- ComponentsTest --------------------------------------------------------------------------

void ComponentsTest::SetUp() {
    ASSERT_TRUE(kTemporaryStore);
    // Lets COM drop a module it no longer needs, so that only a real leftover fails the next
    // check.
    CoFreeUnusedLibraries();
    ASSERT_FALSE(IsModuleLoaded()) << "an earlier test left the module loaded";
    // Destroyed when SetUp returns, so the test body starts with the module registered but
    // unloaded.
    ModuleHandle module;
    ASSERT_TRUE(module.IsValid()) << ModulePath();
    ASSERT_EQ(S_OK, module.DllRegisterServer());
}

void ComponentsTest::TearDown() {
    {
        // The inner block releases this handle; otherwise it would itself keep the module mapped
        // below.
        ModuleHandle module;
        ASSERT_TRUE(module.IsValid());
        EXPECT_EQ(S_OK, module.DllCanUnloadNow()) << "an object of the module is still alive";
    }
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsModuleLoaded()) << "the module stayed loaded";
}

// ---- Probe -----------------------------------------------------------------------------------

STDMETHODIMP Probe::QueryInterface(REFIID riid, void** ppv) {
    // Answers IUnknown only and clears the output for all other interfaces.
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

} // namespace kst_components_test
