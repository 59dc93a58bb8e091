// The common property page: what it shows of a filter's output pins, the user changing an
// enable switch, Apply, and what it refuses.
#include "components_test_support.h"

#include "kaicommonpage.h"

#include <baseclasses/outputpin.h>
#include <kairon/kstpin.h>
#include <platform/ole.h>
#include <platform/window.h>

#include <memory>

namespace kst_components_test {
namespace {

using kst_test::IsReleased;

// IKstPin of the test pins: the enable switch and the preroll count, with the calls counted.
class FakeKstPin : public IKstPin {
public:
    // The fake keeps state only for the enable switch and the preroll count. Its other methods
    // answer E_NOTIMPL, so code that starts to depend on one of them meets a failure instead of
    // made-up data.
    STDMETHODIMP GetPinProperties(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP SetSourceProperties(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP DeliverPinProperties() override { return E_NOTIMPL; }
    STDMETHODIMP GetChannelInfo(void**) override { return E_NOTIMPL; }
    STDMETHODIMP ForwardChannelInfo(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSignalInfo(void**) override { return E_NOTIMPL; }
    STDMETHODIMP ForwardSignalInfo(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP GetEnabled(INT* pbEnabled) override {
        *pbEnabled = m_bEnabled;
        return S_OK;
    }
    STDMETHODIMP SetEnabled(INT bEnabled) override {
        // Counted before the failure check, so refused calls count too. A refusal returns with
        // m_bEnabled untouched, which the Apply test reads back.
        ++m_cSetEnabled;
        if (FAILED(m_hrSetEnabled)) return m_hrSetEnabled;
        m_bEnabled = bEnabled;
        return S_OK;
    }
    STDMETHODIMP DeliverEnabled() override { return E_NOTIMPL; }
    STDMETHODIMP GetPrerollSampleCount(UINT* pdwCount) override {
        *pdwCount = m_dwPreroll;
        return S_OK;
    }
    STDMETHODIMP SetPrerollSampleCount(UINT) override { return E_NOTIMPL; }
    STDMETHODIMP UpdatePrerollSampleCount() override { return E_NOTIMPL; }

    // Tests set these fields directly, before the page reads them. An untouched pin counts as
    // enabled, with no preroll.
    INT m_bEnabled = TRUE;
    UINT m_dwPreroll = 0;
    int m_cSetEnabled = 0;
    // A failure code here makes SetEnabled refuse until the test sets it back to S_OK.
    HRESULT m_hrSetEnabled = S_OK;
};

class KstOutputPin final : public CBaseOutputPin, public FakeKstPin {
public:
    KstOutputPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
        : CBaseOutputPin(u"kst output", pFilter, pLock, phr, pName) {}
    // IUnknown comes in through both bases; this one set of methods overrides it for both and
    // forwards to the owner, so either path reaches the same reference count.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The cast picks the IKstPin part of the object, whose address differs from that of the
        // pin part. GetInterface stores it and adds the caller's reference; a null ppv is left to
        // the base class.
        if (ppv != nullptr && riid == IID_IKstPin) return GetInterface(static_cast<IKstPin*>(this), ppv);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    // This and DecideBufferSize only make the class concrete, as no test here connects a pin.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
};

// An output pin that does not answer IKstPin. It proves that the page picks pins by interface and
// not by direction alone.
class PlainOutputPin final : public CBaseOutputPin {
public:
    PlainOutputPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr)
        : CBaseOutputPin(u"plain output", pFilter, pLock, phr, u"Plain") {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
};

// An input pin with IKstPin: not an output pin, so not shown.
class KstInputPin final : public CBaseInputPin, public FakeKstPin {
public:
    KstInputPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr)
        : CBaseInputPin(u"kst input", pFilter, pLock, phr, u"Input") {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // Since this pin does answer IKstPin, only its direction can keep it off the page's list.
        if (ppv != nullptr && riid == IID_IKstPin) return GetInterface(static_cast<IKstPin*>(this), ppv);
        return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
};

// An input pin, a plain output pin and cKstPins output pins "Channel1"... with IKstPin.
class PageTestFilter final : public CBaseFilter {
public:
    PageTestFilter(int cKstPins, HRESULT* phr)
        : CBaseFilter(u"page test filter", nullptr, &m_csFilter, CLSID_NULL), m_input(this, &m_csFilter, phr),
          m_plain(this, &m_csFilter, phr) {
        for (int i = 0; i < cKstPins; ++i) {
            // The name ends in a single character counted up from '1', so i = 0 gives "Channel1"
            // and i = 2 gives "Channel3". It stays a digit for up to nine pins.
            m_names.push_back(u"Channel" + std::u16string(1, char16_t(u'1' + i)));
            m_kstPins.push_back(std::make_unique<KstOutputPin>(this, &m_csFilter, phr, m_names.back().c_str()));
        }
    }
    // Index 0 is the input pin, 1 the plain output pin, and the IKstPin outputs follow from 2.
    // With three of them the count is 5 and GetPin(4) returns "Channel3".
    int GetPinCount() override { return 2 + static_cast<int>(m_kstPins.size()); }
    CBasePin* GetPin(int n) override {
        if (n == 0) return &m_input;
        if (n == 1) return &m_plain;
        if (n >= 2 && n - 2 < static_cast<int>(m_kstPins.size())) return m_kstPins[size_t(n - 2)].get();
        return nullptr;
    }
    // Counts from zero among the IKstPin outputs only, without a range check: Kst(1) is
    // "Channel2", which GetPin knows as index 3.
    KstOutputPin& Kst(int i) { return *m_kstPins[size_t(i)]; }
    KstInputPin& Input() { return m_input; }

private:
    // Declared ahead of the pins because they are built with its address. Members are destroyed in
    // reverse order, so the pins also go before the lock.
    CCritSec m_csFilter;
    KstInputPin m_input;
    PlainOutputPin m_plain;
    std::vector<std::u16string> m_names;
    std::vector<std::unique_ptr<KstOutputPin>> m_kstPins;
};

// A page site that lives inside the fixture, so Release only counts and does not delete. The count
// starts at 1 for the fixture itself; finding 1 again in TearDown shows that the page gave back
// what it took.
class FakeSite final : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }
    STDMETHODIMP OnStatusChange(DWORD dwFlags) override {
        // Kept in order of arrival, so that a test can look at the latest notification with
        // back().
        m_flags.push_back(dwFlags);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* pLocaleID) override {
        *pLocaleID = 0x0409;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
    std::vector<DWORD> m_flags;
    std::atomic<LONG> m_cRef{1};
};

// The frame has no behaviour of its own; it only serves as the parent in which the page creates
// its window.
LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::u16string ControlText(HWND hwnd, int index = -1) {
    WCHAR text[128] = {};
    const int n = PlatformGetControlText(hwnd, index, text, 128);
    return n >= 0 ? std::u16string(text, size_t(n)) : u"<none>";
}

PLATFORM_CONTROL_INFO Info(HWND hwnd) {
    PLATFORM_CONTROL_INFO info{};
    // The size has to be filled in before the call. The call's result is not looked at: if it
    // writes nothing, the caller gets the zeroed structure.
    info.cbSize = sizeof info;
    PlatformGetControlInfo(hwnd, &info);
    return info;
}

class CommonPageTest : public ComponentsTest {
protected:
    void SetUp() override {
        // The base class registers the module, and Create below can find the page's class only
        // after that.
        ComponentsTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this check
        // the setup would carry on with no registered module.
        if (HasFatalFailure()) return;
        WNDCLASSW cls{};
        cls.lpfnWndProc = FrameProc;
        cls.lpszClassName = u"ComponentsPageFrame";
        ASSERT_NE(0, RegisterClassW(&cls));
        frame = CreateWindowExW(0, u"ComponentsPageFrame", u"Frame", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 240, 120,
                                nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, frame);
        page = Create<IPropertyPage>(CLSID_KaiCommonPropertyPage);
        ASSERT_NE(nullptr, page);
    }
    void TearDown() override {
        // The page goes first because it may hold the site and the pins; their counts mean
        // something only once it is gone. The base TearDown comes last, as it expects no object of
        // the module to be alive.
        if (page != nullptr) {
            EXPECT_TRUE(IsReleased(page));
        }
        EXPECT_EQ(1, site.m_cRef.load()) << "the page let the site go";
        if (filter != nullptr) {
            // Gives up the one reference taken in MakeFilter and expects it to be the last.
            EXPECT_TRUE(IsReleased(filter->GetNonDelegatingUnknown())) << "the page let the pins go";
        }
        // The window must go before its class, since a class with a living window cannot be
        // unregistered.
        if (frame != nullptr) DestroyWindow(frame);
        UnregisterClassW(u"ComponentsPageFrame", nullptr);
        ComponentsTest::TearDown();
    }
    void MakeFilter(int cKstPins) {
        HRESULT hr = S_OK;
        filter = new PageTestFilter(cKstPins, &hr);
        // A new filter starts with a count of zero, so this makes the test its owner. It is done
        // before hr is checked, so that TearDown can release the filter even after a failed
        // construction.
        filter->NonDelegatingAddRef();
        ASSERT_EQ(S_OK, hr);
    }
    // Passes the parameter's own address as an array of one, which is valid only during the call.
    HRESULT Connect(IUnknown* object) { return page->SetObjects(1, &object); }
    // The page's window is the first child of the frame, so this finds controls only between
    // Activate and Deactivate.
    HWND Item(int id) const { return GetDlgItem(GetWindow(frame, GW_CHILD), id); }

    HWND frame = nullptr;
    IPropertyPage* page = nullptr;
    // Stays null in tests that do not call MakeFilter, and TearDown then skips it.
    PageTestFilter* filter = nullptr;
    FakeSite site;
    const RECT rect{0, 0, 200, 80};
};

// Title and size are available from a fresh page, with no site, objects or window.
TEST_F(CommonPageTest, DescribesItselfFromTheModulesResources) {
    PROPPAGEINFO info{};
    ASSERT_EQ(S_OK, page->GetPageInfo(&info));
    ASSERT_NE(nullptr, info.pszTitle);
    EXPECT_EQ(u"Output Pins", std::u16string(info.pszTitle));
    EXPECT_EQ(200, info.size.cx);
    EXPECT_EQ(80, info.size.cy);
    // The title was allocated for the caller, who has to free it with the task allocator.
    CoTaskMemFree(info.pszTitle);
}

TEST_F(CommonPageTest, ShowsTheOutputPinsWithTheirSwitchesAndCounts) {
    // Five pins in all, of which three should be listed. Each gets a different mix of switch and
    // count, so that showing the wrong pin's values would be noticed. With Kst(1) off the summary
    // has to say 2 enabled.
    MakeFilter(3);
    filter->Kst(0).m_dwPreroll = 100;
    filter->Kst(1).m_bEnabled = FALSE;
    filter->Kst(2).m_dwPreroll = 5;
    ASSERT_EQ(S_OK, Connect(filter->GetNonDelegatingUnknown()));
    ASSERT_EQ(S_OK, page->Activate(frame, &rect, FALSE));

    const HWND combo = Item(IDC_KAIPAGE_PIN);
    ASSERT_NE(nullptr, combo);
    ASSERT_EQ(3, Info(combo).itemCount) << "the input pin and the pin without IKstPin are left out";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(u"Channel" + std::u16string(1, char16_t(u'1' + i)), ControlText(combo, i));
    EXPECT_EQ(0, Info(combo).curSel);
    EXPECT_EQ(UINT(BST_CHECKED), Info(Item(IDC_KAIPAGE_ENABLED)).checkState);
    EXPECT_EQ(u"100", ControlText(Item(IDC_KAIPAGE_PREROLL)));
    EXPECT_EQ(u"3 output pins, 2 enabled", ControlText(Item(IDC_KAIPAGE_SUMMARY)));

    // Selects as a user would, so the page is notified and refreshes the check box and the count
    // for the chosen pin.
    ASSERT_TRUE(PlatformInputSelect(combo, 1));
    EXPECT_EQ(UINT(BST_UNCHECKED), Info(Item(IDC_KAIPAGE_ENABLED)).checkState);
    EXPECT_EQ(u"0", ControlText(Item(IDC_KAIPAGE_PREROLL)));
    ASSERT_TRUE(PlatformInputSelect(combo, 2));
    EXPECT_EQ(u"5", ControlText(Item(IDC_KAIPAGE_PREROLL)));
    EXPECT_EQ(S_FALSE, page->IsPageDirty()) << "looking changes nothing";

    // Undoes the setup in reverse: first the window, then the objects it was showing.
    ASSERT_EQ(S_OK, page->Deactivate());
    ASSERT_EQ(S_OK, page->SetObjects(0, nullptr));
}

// The user switches a pin on: the page is dirty and Apply writes that pin only; a pin that
// refuses keeps the page dirty with the failure returned.
TEST_F(CommonPageTest, ApplyWritesTheChangedSwitches) {
    MakeFilter(2);
    filter->Kst(1).m_bEnabled = FALSE;
    // The site is set before the page is activated, so it is there to be told when the click makes
    // the page dirty.
    ASSERT_EQ(S_OK, page->SetPageSite(&site));
    ASSERT_EQ(S_OK, Connect(filter->GetNonDelegatingUnknown()));
    ASSERT_EQ(S_OK, page->Activate(frame, &rect, FALSE));
    const HWND check = Item(IDC_KAIPAGE_ENABLED);

    ASSERT_TRUE(PlatformInputSelect(Item(IDC_KAIPAGE_PIN), 1));
    ASSERT_TRUE(PlatformInputClick(check));
    EXPECT_EQ(UINT(BST_CHECKED), Info(check).checkState);
    EXPECT_EQ(S_OK, page->IsPageDirty());
    ASSERT_FALSE(site.m_flags.empty());
    EXPECT_EQ(DWORD(PROPPAGESTATUS_DIRTY), site.m_flags.back() & PROPPAGESTATUS_DIRTY);
    // The summary follows the pending state of the check boxes: it already counts the second pin,
    // although the pin itself has not been called yet.
    EXPECT_EQ(u"2 output pins, 2 enabled", ControlText(Item(IDC_KAIPAGE_SUMMARY)));
    EXPECT_EQ(0, filter->Kst(1).m_cSetEnabled) << "nothing is written before Apply";

    ASSERT_EQ(S_OK, page->Apply());
    EXPECT_EQ(1, filter->Kst(1).m_cSetEnabled);
    EXPECT_EQ(TRUE, filter->Kst(1).m_bEnabled);
    EXPECT_EQ(0, filter->Kst(0).m_cSetEnabled) << "an unchanged switch is not written";
    EXPECT_EQ(S_FALSE, page->IsPageDirty());

    // The pin is on by now, so the click asks for off and the refused Apply must leave it on. The
    // later Apply comes without another click, and can write FALSE only because the page kept the
    // pending change.
    filter->Kst(1).m_hrSetEnabled = E_ACCESSDENIED;
    ASSERT_TRUE(PlatformInputClick(check));
    EXPECT_EQ(E_ACCESSDENIED, page->Apply());
    EXPECT_EQ(S_OK, page->IsPageDirty()) << "still to be applied";
    EXPECT_EQ(TRUE, filter->Kst(1).m_bEnabled);
    filter->Kst(1).m_hrSetEnabled = S_OK;
    ASSERT_EQ(S_OK, page->Apply());
    EXPECT_EQ(FALSE, filter->Kst(1).m_bEnabled);

    ASSERT_EQ(S_OK, page->Deactivate());
    ASSERT_EQ(S_OK, page->SetObjects(0, nullptr));
    // A null site makes the page release the one it held.
    ASSERT_EQ(S_OK, page->SetPageSite(nullptr));
}

TEST_F(CommonPageTest, AFilterWithoutPinsOfTheMakerShowsNone) {
    // The filter still has its input pin and plain output pin, so the empty list comes from
    // filtering and not from a filter without pins.
    MakeFilter(0);
    ASSERT_EQ(S_OK, Connect(filter->GetNonDelegatingUnknown()));
    ASSERT_EQ(S_OK, page->Activate(frame, &rect, FALSE));
    EXPECT_EQ(0, Info(Item(IDC_KAIPAGE_PIN)).itemCount);
    EXPECT_FALSE(Info(Item(IDC_KAIPAGE_ENABLED)).enabled) << "nothing to switch";
    EXPECT_EQ(u"0 output pins, 0 enabled", ControlText(Item(IDC_KAIPAGE_SUMMARY)));
    // Input to a disabled control is refused, so the page stays clean.
    EXPECT_FALSE(PlatformInputClick(Item(IDC_KAIPAGE_ENABLED)));
    EXPECT_EQ(S_FALSE, page->IsPageDirty());
    ASSERT_EQ(S_OK, page->Deactivate());
    ASSERT_EQ(S_OK, page->SetObjects(0, nullptr));
}

// Objects that are no filter are refused, and the page then has nothing to show.
TEST_F(CommonPageTest, RefusesObjectsThatAreNoFilter) {
    // Answers IUnknown only, so the page's request for a filter interface fails.
    Probe notAFilter;
    EXPECT_EQ(E_NOINTERFACE, Connect(&notAFilter));
    // Only the test's own reference is left: the refused call kept nothing.
    EXPECT_EQ(1, notAFilter.Refs());
    EXPECT_EQ(E_UNEXPECTED, page->Activate(frame, &rect, FALSE));
    // A count of one with no array is an error, unlike the count of zero that clears the page.
    EXPECT_EQ(E_POINTER, page->SetObjects(1, nullptr));
}

} // namespace
} // namespace kst_components_test
