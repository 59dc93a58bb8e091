// The product's two server modules, loaded by file and registered for a test program's run.
#include "server_modules.h"

#include <platform/ole.h>
#include <platform/utf.h>

#include <gtest/gtest.h>

namespace kst_test {

namespace {

// Loads the server modules for the length of a test program and hands out their entry points. The
// public Use functions create a ModulesEnvironment and register it with GoogleTest, whose SetUp
// fills these two globals and whose TearDown empties them again. SynthesizerModule and
// ComponentsModule return references to the globals, so their fields are null before SetUp and
// after TearDown.
ServerModule g_synthesizer;
ServerModule g_components;

// T is deduced from the field that receives the address, so the cast takes the signature declared
// in ServerModule.
template <class T>
void Entry(const char* file, HMODULE hModule, const char* name, T& pfn) {
    pfn = reinterpret_cast<T>(GetProcAddress(hModule, name));
    ASSERT_NE(nullptr, pfn) << file << ": " << name;
}

void Load(const char* file, bool bRegister, ServerModule& module) {
    module.hModule = LoadLibraryW(platform::Utf8ToUtf16(file).c_str());
    ASSERT_NE(nullptr, module.hModule) << file;
    Entry(file, module.hModule, "DllGetClassObject", module.pfnGetClassObject);
    Entry(file, module.hModule, "DllCanUnloadNow", module.pfnCanUnloadNow);
    Entry(file, module.hModule, "DllRegisterServer", module.pfnRegisterServer);
    Entry(file, module.hModule, "DllUnregisterServer", module.pfnUnregisterServer);
    if (bRegister) {
        ASSERT_EQ(S_OK, module.pfnRegisterServer()) << file;
    }
}

class ModulesEnvironment : public ::testing::Environment {
public:
    // pszSynthesizer may be null: only the components module is loaded.
    ModulesEnvironment(const char* pszComponents, const char* pszSynthesizer, bool bRegister, void (*pfnFirst)())
        : m_pszComponents(pszComponents), m_pszSynthesizer(pszSynthesizer), m_bRegister(bRegister),
          m_pfnFirst(pfnFirst) {}
    void SetUp() override {
        // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialised on this
        // thread; that call needs its CoUninitialize as well.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        if (m_pfnFirst != nullptr) m_pfnFirst();
        Load(m_pszComponents, m_bRegister, g_components);
        if (m_pszSynthesizer != nullptr) Load(m_pszSynthesizer, m_bRegister, g_synthesizer);
    }
    void TearDown() override {
        // The synthesizer is freed before the components it depends on, the reverse of the loading
        // order.
        for (ServerModule* module : {&g_synthesizer, &g_components}) {
            if (module->hModule != nullptr) FreeLibrary(module->hModule);
            *module = ServerModule{};
        }
        CoUninitialize();
    }

private:
    // The pointers are kept, not the text, so the file names must outlive the run; string literals
    // do.
    const char* const m_pszComponents;
    const char* const m_pszSynthesizer;
    const bool m_bRegister;
    void (*const m_pfnFirst)();
};

bool Use(ModulesEnvironment* pEnvironment) {
    ::testing::AddGlobalTestEnvironment(pEnvironment);
    // The constant result lets a namespace-scope variable be initialised by the call, which
    // registers the environment before main runs. GoogleTest then owns and deletes it.
    return true;
}

} // namespace

bool UseRegisteredServerModules(const char* pszComponentsFile, const char* pszSynthesizerFile) {
    return Use(new ModulesEnvironment(pszComponentsFile, pszSynthesizerFile, true, nullptr));
}

bool UseRegisteredComponents(const char* pszComponentsFile, void (*pfnFirst)()) {
    return Use(new ModulesEnvironment(pszComponentsFile, nullptr, true, pfnFirst));
}

bool UseLoadedServerModules(const char* pszComponentsFile, const char* pszSynthesizerFile) {
    return Use(new ModulesEnvironment(pszComponentsFile, pszSynthesizerFile, false, nullptr));
}

const ServerModule& SynthesizerModule() { return g_synthesizer; }
const ServerModule& ComponentsModule() { return g_components; }

} // namespace kst_test
