// The product's two server modules, loaded by file and registered for a test program's run.
#include "server_modules.h"

#include <platform/ole.h>

#include <gtest/gtest.h>

#include <string>

namespace kst_test {

namespace {

// Loads two server modules from disk, registers them and keeps them loaded while a program's tests
// run. UseRegisteredServerModules hands GoogleTest an environment whose SetUp starts COM and fills
// the two globals through Load. Its TearDown frees the libraries and resets the globals before
// closing COM, so the accessors show null members outside that span.
ServerModule g_synthesizer;
ServerModule g_components;

std::u16string Wide(const char* text) {
    // With length -1 the count includes the terminator: "abc" gives n = 4 and the last resize
    // trims the buffer to 3. A failed conversion gives n = 0 and ends as an empty string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(n > 0 ? n : 1), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
    wide.resize(wide.size() - 1);
    return wide;
}

void Load(const char* file, ServerModule& module) {
    // Stored before the checks, so TearDown can free the library even if a later step here fails.
    module.hModule = LoadLibraryW(Wide(file).c_str());
    ASSERT_NE(nullptr, module.hModule) << file;
    module.pfnCanUnloadNow = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module.hModule, "DllCanUnloadNow"));
    auto pfnRegister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module.hModule, "DllRegisterServer"));
    ASSERT_NE(nullptr, module.pfnCanUnloadNow) << file;
    ASSERT_NE(nullptr, pfnRegister) << file;
    ASSERT_EQ(S_OK, pfnRegister()) << file;
}

class ModulesEnvironment : public ::testing::Environment {
public:
    ModulesEnvironment(const char* pszComponents, const char* pszSynthesizer)
        : m_pszComponents(pszComponents), m_pszSynthesizer(pszSynthesizer) {}
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        Load(m_pszComponents, g_components);
        Load(m_pszSynthesizer, g_synthesizer);
    }
    void TearDown() override {
        // Freed in the reverse of the load order, because the synthesizer module depends on the
        // components.
        for (ServerModule* module : {&g_synthesizer, &g_components}) {
            if (module->hModule != nullptr) FreeLibrary(module->hModule);
            *module = ServerModule{};
        }
        CoUninitialize();
    }

private:
    const char* const m_pszComponents;
    const char* const m_pszSynthesizer;
};

} // namespace

bool UseRegisteredServerModules(const char* pszComponentsFile, const char* pszSynthesizerFile) {
    ::testing::AddGlobalTestEnvironment(new ModulesEnvironment(pszComponentsFile, pszSynthesizerFile));
    return true;
}

const ServerModule& SynthesizerModule() { return g_synthesizer; }
const ServerModule& ComponentsModule() { return g_components; }

} // namespace kst_test
