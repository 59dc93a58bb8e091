// The fixture of the page tests that reach the filter only through its interfaces: the
// filter under test with its sampling interface, the page in a frame on the test thread,
// and readers of what the filter holds.
#pragma once

#include "filter_under_test.h"
#include "page_window.h"

#include <baseclasses/comptr.h>
#include <com_checks.h>
#include <kairon/kstdaq.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace proppage_test {

class PageOverFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        filter = NewFilterUnderTest();
        ASSERT_NE(nullptr, filter);
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_IKstDaqSampling7, reinterpret_cast<void**>(&sampling)));
        ui.Create();
    }
    void TearDown() override {
        ui.Destroy();
        Pump();
        sampling.Release();
        if (filter != nullptr) {
            EXPECT_TRUE(kst_test::IsReleased(filter)) << "the page let the filter go";
        }
    }
    void Show() { ui.Show(filter); }

    // Everything the page can change in the filter, as text.
    std::vector<std::string> FilterSettings() {
        std::vector<std::string> settings;
        double d = 0.0;
        sampling->GetFrequency(&d);
        settings.push_back("rate " + std::to_string(d));
        sampling->GetOverrangeThreshold(&d);
        settings.push_back("threshold " + std::to_string(d));
        sampling->GetMediaSampleLenTime(&d);
        settings.push_back("media sample " + std::to_string(d));
        sampling->GetBufferLenTime(&d);
        settings.push_back("queue " + std::to_string(d));
        for (int c = 0; c < 16; ++c) {
            WORD tag = 0, bits = 0;
            BOOL enabled = FALSE;
            sampling->GetSampleFormat(c, &tag, &bits);
            sampling->GetChannelInputRange(c, &d);
            sampling->GetChannelEnable(c, &enabled);
            settings.push_back("channel " + std::to_string(c) + ": " + std::to_string(tag) + "/" +
                               std::to_string(bits) + " " + std::to_string(d) + " V " + std::to_string(enabled));
        }
        return settings;
    }

    // A number typed into a field: what the field shows after it was left, and what the
    // filter then holds by the getter.
    struct FieldCase {
        int id;
        std::u16string typed;
        std::u16string shown;
        HRESULT (IKstDaqSampling7::*getter)(double*);
        double held;
    };
    void ExpectFields(const std::vector<FieldCase>& cases) {
        for (const FieldCase& c : cases) {
            SCOPED_TRACE(std::to_string(c.id) + " typed '" + Narrow(c.typed) + "'");
            ui.Enter(c.id, c.typed);
            EXPECT_EQ(Narrow(c.shown), Narrow(ui.Text(c.id)));
            double held = 0.0;
            EXPECT_EQ(S_OK, (sampling.p->*c.getter)(&held));
            EXPECT_DOUBLE_EQ(c.held, held);
        }
    }

    IBaseFilter* filter = nullptr;
    CComPtr<IKstDaqSampling7> sampling;
    PageWindow ui;
};

} // namespace proppage_test
