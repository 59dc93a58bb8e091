// Program-wide set-up of the settings suites: a private settings store with the maker's
// components registered in it (the filter's pins create their pin-properties components
// through it), and COM on the main thread.
#include <temp_registry.h>

#include <platform/com.h>
#include <platform/kernel.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class ComponentsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        const std::string path = KST_COMPONENTS_MODULE;
        m_hComponents = LoadLibraryW(std::u16string(path.begin(), path.end()).c_str());
        ASSERT_NE(nullptr, m_hComponents) << path;
        auto* pRegister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m_hComponents, "DllRegisterServer"));
        ASSERT_NE(nullptr, pRegister);
        ASSERT_EQ(S_OK, pRegister());
    }
    void TearDown() override {
        if (m_hComponents != nullptr) FreeLibrary(m_hComponents);
        CoUninitialize();
    }

private:
    HMODULE m_hComponents = nullptr;
};

const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
::testing::Environment* const kComponents = ::testing::AddGlobalTestEnvironment(new ComponentsEnvironment);

} // namespace
