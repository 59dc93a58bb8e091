// The synthesizer filter made in-process, for a test program that links the filter itself.
#pragma once

#include <kstmultiplechsynth.h>

#include <gtest/gtest.h>

namespace kst_test {

// A new filter with one reference for the caller (release it with kst_test::IsReleased).
inline CKstMultipleChSynth* NewSynthFilter() {
    HRESULT hr = S_OK;
    auto* pFilter = static_cast<CKstMultipleChSynth*>(CKstMultipleChSynth::CreateInstance(nullptr, &hr));
    EXPECT_EQ(S_OK, hr);
    if (pFilter != nullptr) static_cast<IBaseFilter*>(pFilter)->AddRef();
    return pFilter;
}

// A new filter, its device opened.
inline CKstMultipleChSynth* NewOpenedSynthFilter() {
    CKstMultipleChSynth* pFilter = NewSynthFilter();
    if (pFilter != nullptr) {
        EXPECT_EQ(S_OK, pFilter->OpenDevice(0, 0));
    }
    return pFilter;
}

} // namespace kst_test
