// The filter-agnostic page tests over the real synthesizer filter: a private settings store
// with the maker's components registered in it (the pins need them), COM on the main thread,
// English texts.
#include "filter_under_test.h"

#include <english_texts.h>
#include <server_modules.h>
#include <synth_filter.h>
#include <temp_registry.h>

#include <kairon/kstdaq.h>
#include <platform/com.h>

#include <gtest/gtest.h>

namespace proppage_test {

namespace {

const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
const bool kComponents = kst_test::UseRegisteredComponents(KST_COMPONENTS_MODULE, kst_test::UseEnglishTexts);

} // namespace

IBaseFilter* NewFilterUnderTest() {
    CKstMultipleChSynth* pFilter = kst_test::NewSynthFilter();
    if (pFilter == nullptr) return nullptr;
    auto* pBase = static_cast<IBaseFilter*>(pFilter);
    // Opened through its device interface, as a client opens it.
    IKstDaqCommon2* pCommon = nullptr;
    EXPECT_EQ(S_OK, pBase->QueryInterface(IID_IKstDaqCommon2, reinterpret_cast<void**>(&pCommon)));
    if (pCommon != nullptr) {
        EXPECT_EQ(S_OK, pCommon->OpenDevice(0, 0));
        pCommon->Release();
    }
    return pBase;
}

} // namespace proppage_test
