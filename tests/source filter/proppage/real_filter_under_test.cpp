// The filter-agnostic page tests over the real synthesizer filter: a private settings store
// with the maker's components registered in it (the pins need them), COM on the main thread,
// English texts.
#include "filter_under_test.h"

#include <kstmultiplechsynth.h>

#include <temp_registry.h>

#include <common/system/language.h>
#include <common/text/kaitext.h>
#include <kairon/kstdaq.h>
#include <platform/com.h>
#include <platform/kernel.h>

#include <gtest/gtest.h>

#include <string>

namespace proppage_test {

namespace {

// The first call only measures, and with a length of -1 its count includes the terminator: "abc"
// gives n = 4, and the resize cuts the string to 3. A failed conversion gives n = 0, so the
// one-character string shrinks to an empty one.
std::u16string Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(n > 0 ? n : 1), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
    wide.resize(wide.size() - 1);
    return wide;
}

class RealFilterEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        Kairon::Language::SetModuleLanguage(0x0409);
        Kairon::Text::ClearStringCache();
        m_hComponents = LoadLibraryW(Wide(KST_COMPONENTS_MODULE).c_str());
        ASSERT_NE(nullptr, m_hComponents) << KST_COMPONENTS_MODULE;
        auto* pRegister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m_hComponents, "DllRegisterServer"));
        ASSERT_NE(nullptr, pRegister);
        ASSERT_EQ(S_OK, pRegister());
    }
    void TearDown() override {
        // The handle is still null if SetUp stopped before the library was loaded.
        if (m_hComponents != nullptr) FreeLibrary(m_hComponents);
        CoUninitialize();
    }

private:
    HMODULE m_hComponents = nullptr;
};

// Both constants are initialized in this order before main runs the tests, so the store is
// switched before SetUp registers the components in it. The test framework owns the environment
// and deletes it.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RealFilterEnvironment);

} // namespace

// The caller owns the one reference on the returned filter, or gets null if none was created. A
// failed query or OpenDevice is reported as a test failure, but the filter is still returned.
IBaseFilter* NewFilterUnderTest() {
    HRESULT hr = S_OK;
    auto* pFilter = static_cast<CKstMultipleChSynth*>(CKstMultipleChSynth::CreateInstance(nullptr, &hr));
    EXPECT_EQ(S_OK, hr);
    if (pFilter == nullptr) return nullptr;
    auto* pBase = static_cast<IBaseFilter*>(pFilter);
    // The new object has a count of zero; without this reference, the Release of pCommon below
    // would destroy the filter.
    pBase->AddRef();
    IKstDaqCommon2* pCommon = nullptr;
    EXPECT_EQ(S_OK, pBase->QueryInterface(IID_IKstDaqCommon2, reinterpret_cast<void**>(&pCommon)));
    if (pCommon != nullptr) {
        EXPECT_EQ(S_OK, pCommon->OpenDevice(0, 0));
        pCommon->Release();
    }
    return pBase;
}

} // namespace proppage_test
