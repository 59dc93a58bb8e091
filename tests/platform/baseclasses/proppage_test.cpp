// CBasePropertyPage: a small page with a fake site and a fake object, through objects, site,
// activation, dirty state, apply, deactivation and release; the page's dialog and title come
// from this test program's resource directory.
#include <baseclasses/basepropertypage.h>

#include <com_checks.h>

#include <platform/kernel.h>
#include <platform/resources.h>
#include <platform/window.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// kDialogId and kTitleId are TestPage's default resource ids and match the entries published
// below. The page info test passes 999 and 998 instead, which match nothing here, so any entry
// added to these tables has to keep clear of those two numbers.
constexpr int kDialogId = 500;
constexpr int kTitleId = 501;
constexpr int kEdit = 10;
constexpr int kLabel = 11;

const PLATFORM_DIALOG_ITEM kPageItems[] = {
    {kLabel, WC_STATICW, SS_LEFT, 0, 5, 5, 60, 8, u"Value:"},
    {kEdit, WC_EDITW, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 70, 4, 40, 12, nullptr},
};
// The size is checked elsewhere: GetPageInfo must answer 227 by 120. The fixture's rect {3, 4,
// 230, 124} has the same extent, 230 - 3 = 227 and 124 - 4 = 120, so a change here touches both.
// The closing 2 is the length of kPageItems and has to follow that array.
const PLATFORM_DIALOG_TEMPLATE kPageDialog = {
    kDialogId, DS_SETFONT | DS_CONTROL | WS_CHILD, 0, 0, 0, 227, 120, nullptr, u"MS Shell Dlg", 8, kPageItems, 2};
const PLATFORM_DIALOG_TEMPLATE* const kDialogs[] = {&kPageDialog};
const PLATFORM_STRING_RESOURCE kStrings[] = {{kTitleId, LANG_NEUTRAL, u"Test page"}};

} // namespace

// The resources of this test program, as a module publishes them.
PLATFORM_API const PLATFORM_RESOURCE_DIRECTORY* PlatformModuleResources() {
    // The directory is static because callers get a pointer to it that must outlive this call.
    // Each 1 is the length of the array named before it.
    static const PLATFORM_RESOURCE_DIRECTORY directory{kStrings, 1, kDialogs, 1};
    return &directory;
}

namespace {

// A reference-counted object the page connects to; it answers IPersist.
class FakeObject : public IPersist {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // With m_answersPersist off only IUnknown is answered, so TestPage::OnConnect gets
        // E_NOINTERFACE. That is how a test makes the page refuse an object.
        if (riid == IID_IUnknown || (riid == IID_IPersist && m_answersPersist)) {
            *ppv = static_cast<IPersist*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_cRef; }
    ULONG Release() override { return --m_cRef; } // lives on the test's stack
    HRESULT GetClassID(CLSID* pClassID) override {
        *pClassID = CLSID_NULL;
        return S_OK;
    }
    LONG Refs() const { return m_cRef; }
    bool m_answersPersist = true;

private:
    // The count starts at 1 for the test's own reference, and Release never deletes. Refs()
    // therefore reads 1 when the page holds nothing and 2 while it holds one interface.
    std::atomic<LONG> m_cRef{1};
};

// A page site that counts its references and the status changes it hears.
class FakeSite : public IPropertyPageSite {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_cRef; }
    ULONG Release() override { return --m_cRef; }
    HRESULT OnStatusChange(DWORD dwFlags) override {
        // Every notification is kept, repeats included, so a test can check how many arrived as
        // well as their values.
        flags.push_back(dwFlags);
        return S_OK;
    }
    HRESULT GetLocaleID(LCID* pLocaleID) override {
        *pLocaleID = 0x0409;
        return S_OK;
    }
    HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
    LONG Refs() const { return m_cRef; }
    std::vector<DWORD> flags;

private:
    std::atomic<LONG> m_cRef{1};
};

// A page that holds the object's IPersist while connected, shows a value in its edit and
// marks itself dirty when the user edits it. It logs the hooks it sees.
class TestPage : public CBasePropertyPage {
public:
    // The log is borrowed and has to outlive the page, because the destructor still writes to it.
    // This is also why a test can read "deleted" after the last release.
    TestPage(std::vector<std::string>* log, int dialogId = kDialogId, int titleId = kTitleId)
        : CBasePropertyPage(u"test page", nullptr, dialogId, titleId), m_log(log) {}
    ~TestPage() override { m_log->push_back("deleted"); }

    HRESULT OnConnect(IUnknown* pUnknown) override {
        // On success the reference taken here belongs to m_pPersist until OnDisconnect gives it
        // back. On failure the code is returned unchanged, and it is what the caller of SetObjects
        // sees.
        HRESULT hr = pUnknown->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&m_pPersist));
        m_log->push_back(SUCCEEDED(hr) ? "OnConnect" : "OnConnect refused");
        return hr;
    }
    HRESULT OnDisconnect() override {
        m_log->push_back("OnDisconnect");
        // The check allows a disconnect with nothing held, and clearing the pointer keeps a second
        // call from releasing the same reference twice.
        if (m_pPersist) {
            m_pPersist->Release();
            m_pPersist = nullptr;
        }
        return S_OK;
    }
    HRESULT OnActivate() override {
        m_log->push_back(std::string("OnActivate") + (m_hwnd ? " with dialog" : " without dialog"));
        return S_OK;
    }
    HRESULT OnDeactivate() override {
        // IsWindow is asked, not just whether the handle is set, so the entry proves that the
        // dialog still exists when this hook runs. A handle to a destroyed window would be logged
        // as "without dialog".
        m_log->push_back(std::string("OnDeactivate") + (IsWindow(m_hwnd) ? " with dialog" : " without dialog"));
        return S_OK;
    }
    HRESULT OnApplyChanges() override {
        m_log->push_back("OnApplyChanges");
        return m_applyResult;
    }
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        switch (uMsg) {
        case WM_INITDIALOG:
            // The suffix records that the base class had already stored the dialog in m_Dlg when
            // this message arrived, so a page may use m_Dlg while it fills its controls.
            m_log->push_back(std::string("WM_INITDIALOG") + (m_Dlg == hwnd ? " on m_Dlg" : ""));
            SetDlgItemTextW(hwnd, kEdit, u"5");
            return TRUE;
        case WM_COMMAND:
            // Changes that arrive while m_hwnd is still null are ignored. Filling the edit in
            // WM_INITDIALOG is a text change too, and without this condition the page could be
            // dirty before the user has touched it.
            if (LOWORD(wParam) == kEdit && HIWORD(wParam) == EN_CHANGE && m_hwnd) SetDirty();
            return TRUE;
        case WM_DESTROY:
            m_log->push_back("WM_DESTROY");
            return TRUE;
        default:
            return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
        }
    }

    HWND Dialog() const { return m_hwnd; }
    HRESULT m_applyResult = S_OK;

private:
    std::vector<std::string>* m_log;
    IPersist* m_pPersist = nullptr;
};

LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A frame window for the page, and the page with one reference for the test.
class PropertyPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW cls{};
        cls.lpfnWndProc = FrameProc;
        cls.lpszClassName = u"PageFrame";
        ASSERT_NE(0, RegisterClassW(&cls));
        frame = CreateWindowExW(0, u"PageFrame", u"Frame", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 240, 150, nullptr, nullptr,
                                nullptr, nullptr);
        ASSERT_NE(nullptr, frame);
        page = new TestPage(&log);
        // The page gets a first reference before QueryInterface, so that it is held throughout.
        // The count goes to 1 here, to 2 with QueryInterface and back to 1 with Release. From then
        // on page is a plain pointer that owns nothing and is valid only while itf holds its
        // reference.
        page->NonDelegatingAddRef();
        ASSERT_EQ(S_OK, page->QueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&itf)));
        page->Release(); // the test's reference is now itf
    }
    void TearDown() override {
        // A test that has released the page itself sets itf to null, and this step is then
        // skipped. The release comes before the two count checks because it may be what makes the
        // page let go of object and site.
        if (itf) {
            EXPECT_TRUE(kst_test::IsReleased(itf));
        }
        EXPECT_EQ(1, object.Refs()) << "the page let the object go";
        EXPECT_EQ(1, site.Refs()) << "the page let the site go";
        // The window goes before its class, since a class cannot be unregistered while a window of
        // it still exists.
        DestroyWindow(frame);
        EXPECT_TRUE(UnregisterClassW(u"PageFrame", nullptr));
    }
    HRESULT Connect(IUnknown* what) {
        IUnknown* objects[] = {what};
        return itf->SetObjects(1, objects);
    }

    std::vector<std::string> log;
    FakeObject object;
    FakeSite site;
    HWND frame = nullptr;
    TestPage* page = nullptr;
    IPropertyPage* itf = nullptr;
    const RECT rect{3, 4, 230, 124};
};

TEST_F(PropertyPageTest, RunsThroughObjectsActivationEditingApplyAndDeactivation) {
    ASSERT_EQ(S_OK, itf->SetPageSite(&site));
    EXPECT_EQ(2, site.Refs());
    ASSERT_EQ(S_OK, Connect(&object));
    EXPECT_EQ(2, object.Refs()) << "the page holds the object's interface";

    ASSERT_EQ(S_OK, itf->Activate(frame, &rect, FALSE));
    HWND dialog = page->Dialog();
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(frame, GetParent(dialog));
    EXPECT_TRUE(IsWindowVisible(dialog)) << "Activate shows the page";
    RECT placed{};
    GetWindowRect(dialog, &placed);
    // GetWindowRect answers in screen coordinates, while rect is relative to the frame. The
    // expected numbers rest on the frame being created at 0, 0 with its client area starting
    // there.
    EXPECT_EQ(3, placed.left);
    EXPECT_EQ(124, placed.bottom);
    // The first entry comes from SetObjects, the other two from Activate: the dialog is created
    // and filled first, and OnActivate runs once m_hwnd is set.
    EXPECT_EQ((std::vector<std::string>{"OnConnect", "WM_INITDIALOG on m_Dlg", "OnActivate with dialog"}), log);
    EXPECT_EQ(S_FALSE, itf->IsPageDirty()) << "text set while filling does not make the page dirty";

    // Clean: Apply does nothing.
    EXPECT_EQ(S_OK, itf->Apply());
    // Still the three entries from above; a call of OnApplyChanges would have added a fourth.
    EXPECT_EQ(3u, log.size());

    // The user edits: dirty, and the site hears about it on every change.
    HWND edit = GetDlgItem(dialog, kEdit);
    ASSERT_TRUE(PlatformInputReplaceText(edit, u"42"));
    EXPECT_EQ(S_OK, itf->IsPageDirty());
    // One replacement gives two entries, so the site is told again even though the page is already
    // dirty by the second change.
    EXPECT_EQ((std::vector<DWORD>{PROPPAGESTATUS_DIRTY, PROPPAGESTATUS_DIRTY}), site.flags);

    // A failing OnApplyChanges keeps the page dirty; a succeeding one clears it.
    page->m_applyResult = E_FAIL;
    EXPECT_EQ(E_FAIL, itf->Apply());
    EXPECT_EQ(S_OK, itf->IsPageDirty());
    page->m_applyResult = S_OK;
    EXPECT_EQ(S_OK, itf->Apply());
    EXPECT_EQ(S_FALSE, itf->IsPageDirty());

    // Hidden, moved, shown.
    EXPECT_EQ(S_OK, itf->Show(SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(dialog));
    const RECT moved{10, 10, 50, 60};
    EXPECT_EQ(S_OK, itf->Move(&moved));
    RECT client{};
    GetClientRect(dialog, &client);
    // Move takes left, top, right and bottom, not a width and height: 50 - 10 = 40 across and 60 -
    // 10 = 50 down.
    EXPECT_EQ(40, client.right);
    EXPECT_EQ(50, client.bottom);
    EXPECT_EQ(S_OK, itf->Show(SW_SHOW));

    log.clear();
    ASSERT_EQ(S_OK, itf->Deactivate());
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(nullptr, page->Dialog());
    // The hook has to come before WM_DESTROY, so that a page can still read its controls while it
    // is being deactivated.
    EXPECT_EQ((std::vector<std::string>{"OnDeactivate with dialog", "WM_DESTROY"}), log);

    // Active again after a deactivation.
    ASSERT_EQ(S_OK, itf->Activate(frame, &rect, FALSE));
    ASSERT_EQ(S_OK, itf->Deactivate());

    log.clear();
    // A count of zero is the way to disconnect, and the array may then be null. With a count of
    // one a null array is an error, as the table in the next test shows.
    ASSERT_EQ(S_OK, itf->SetObjects(0, nullptr));
    EXPECT_EQ(std::vector<std::string>{"OnDisconnect"}, log);
    EXPECT_EQ(1, object.Refs());
    ASSERT_EQ(S_OK, itf->SetPageSite(nullptr));
    EXPECT_EQ(1, site.Refs());
}

TEST_F(PropertyPageTest, CallsOutOfOrderAreRefusedWithoutChangingTheState) {
    FakeObject noPersist;
    noPersist.m_answersPersist = false;
    MSG msg{};
    PROPPAGEINFO* noInfo = nullptr;
    IUnknown* nullObject[] = {nullptr};
    // The cases share one page and run in order: "Activate after a refused object" depends on the
    // refusal just before it. Moving without a rectangle gives E_POINTER although the page is also
    // inactive, so the argument is judged before the state.
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    } cases[] = {
        {"Activate without objects", [&] { return itf->Activate(frame, &rect, FALSE); }, E_UNEXPECTED},
        {"Deactivate while inactive", [&] { return itf->Deactivate(); }, E_UNEXPECTED},
        {"Show while inactive", [&] { return itf->Show(SW_SHOW); }, E_UNEXPECTED},
        {"Move while inactive", [&] { return itf->Move(&rect); }, E_UNEXPECTED},
        {"Move without a rectangle", [&] { return itf->Move(nullptr); }, E_POINTER},
        {"Apply without objects or site", [&] { return itf->Apply(); }, E_UNEXPECTED},
        {"letting go of no site", [&] { return itf->SetPageSite(nullptr); }, E_UNEXPECTED},
        {"one null object", [&] { return itf->SetObjects(1, nullObject); }, E_POINTER},
        {"no object array", [&] { return itf->SetObjects(1, nullptr); }, E_POINTER},
        {"an object the page refuses", [&] { return Connect(&noPersist); }, E_NOINTERFACE},
        {"Activate after a refused object", [&] { return itf->Activate(frame, &rect, FALSE); }, E_UNEXPECTED},
        {"page info without a record", [&] { return itf->GetPageInfo(noInfo); }, E_POINTER},
        {"Help", [&] { return itf->Help(u"dir"); }, E_NOTIMPL},
        {"TranslateAccelerator", [&] { return itf->TranslateAccelerator(&msg); }, E_NOTIMPL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.call());
        EXPECT_EQ(nullptr, page->Dialog());
    }
    // The refused object is back to the test's own reference; a page that kept one after the
    // refusal would leave 2 here.
    EXPECT_EQ(1, noPersist.Refs());

    ASSERT_EQ(S_OK, itf->SetPageSite(&site));
    EXPECT_EQ(E_UNEXPECTED, itf->SetPageSite(&site)) << "a second site";
    // One reference for the test and one for the accepted call; the refused second call added
    // none.
    EXPECT_EQ(2, site.Refs());
    ASSERT_EQ(S_OK, Connect(&object));
    EXPECT_EQ(E_POINTER, itf->Activate(frame, nullptr, FALSE));
    ASSERT_EQ(S_OK, itf->Activate(frame, &rect, FALSE));
    EXPECT_EQ(E_UNEXPECTED, itf->Activate(frame, &rect, FALSE)) << "already active";
    EXPECT_EQ(E_INVALIDARG, itf->Show(SW_MINIMIZE));
    EXPECT_TRUE(IsWindowVisible(page->Dialog()));
    EXPECT_EQ(S_OK, itf->Deactivate());
    itf->SetObjects(0, nullptr);
    itf->SetPageSite(nullptr);
}

TEST_F(PropertyPageTest, ReplacingTheObjectDisconnectsTheFirst) {
    FakeObject second;
    ASSERT_EQ(S_OK, Connect(&object));
    IUnknown* both[] = {&second, &object};
    ASSERT_EQ(S_OK, itf->SetObjects(2, both)) << "the first of several objects";
    // Only element 0 of the array is connected. The old object is let go before the new one is
    // connected, and object, though also passed as element 1, ends with the test's reference
    // alone.
    EXPECT_EQ((std::vector<std::string>{"OnConnect", "OnDisconnect", "OnConnect"}), log);
    EXPECT_EQ(1, object.Refs());
    EXPECT_EQ(2, second.Refs());
    ASSERT_EQ(S_OK, itf->SetObjects(0, nullptr));
    EXPECT_EQ(1, second.Refs());
}

TEST_F(PropertyPageTest, PageInfoHasTheTitleAndTheTemplateSize) {
    PROPPAGEINFO info{};
    ASSERT_EQ(S_OK, itf->GetPageInfo(&info));
    EXPECT_EQ(sizeof(PROPPAGEINFO), info.cb);
    ASSERT_NE(nullptr, info.pszTitle);
    EXPECT_EQ(u"Test page", std::u16string(info.pszTitle));
    EXPECT_EQ(227, info.size.cx);
    EXPECT_EQ(120, info.size.cy);
    EXPECT_EQ(nullptr, info.pszDocString);
    EXPECT_EQ(nullptr, info.pszHelpFile);
    // The title is allocated for the caller, who has to free it with the COM task allocator.
    CoTaskMemFree(info.pszTitle);

    // Without a template or a title string: the default size and an empty title.
    std::vector<std::string> otherLog;
    auto* missing = new TestPage(&otherLog, 999, 998);
    missing->NonDelegatingAddRef();
    PROPPAGEINFO other{};
    ASSERT_EQ(S_OK, missing->GetPageInfo(&other));
    EXPECT_EQ(u"", std::u16string(other.pszTitle));
    EXPECT_EQ(340, other.size.cx);
    EXPECT_EQ(150, other.size.cy);
    // Even an empty title is an allocation of its own and has to be freed.
    CoTaskMemFree(other.pszTitle);

    // Nor can it activate: no dialog is left behind.
    IUnknown* objects[] = {&object};
    ASSERT_EQ(S_OK, missing->SetObjects(1, objects));
    EXPECT_EQ(E_OUTOFMEMORY, missing->Activate(frame, &rect, FALSE));
    EXPECT_EQ(nullptr, GetWindow(frame, GW_CHILD));
    // This release also has to give up the object connected above, since SetObjects(0, nullptr)
    // was not called. TearDown would otherwise find 2 references on it.
    EXPECT_EQ(0u, missing->NonDelegatingRelease());
    EXPECT_EQ(std::string("deleted"), otherLog.back());
}

TEST_F(PropertyPageTest, TheLastReleaseDeactivatesAndLetsSiteAndObjectGo) {
    ASSERT_EQ(S_OK, itf->SetPageSite(&site));
    ASSERT_EQ(S_OK, Connect(&object));
    ASSERT_EQ(S_OK, itf->Activate(frame, &rect, FALSE));
    HWND dialog = page->Dialog();
    EXPECT_TRUE(kst_test::SupportsInterface(itf, IID_IPropertyPage));
    EXPECT_TRUE(kst_test::SupportsInterface(itf, IID_IUnknown));
    // A value other than null is put in first, so that finding null afterwards proves the failing
    // call cleared the pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, itf->QueryInterface(IID_IPersist, &other));
    EXPECT_EQ(nullptr, other);

    log.clear();
    EXPECT_TRUE(kst_test::IsReleased(itf));
    // The reference is spent, and without this TearDown would release a deleted page.
    itf = nullptr;
    EXPECT_FALSE(IsWindow(dialog));
    // "deleted" has to come last. Once ~TestPage has finished, virtual calls from the base class
    // no longer reach TestPage's overrides, so deactivating and disconnecting must happen before
    // destruction starts.
    EXPECT_EQ((std::vector<std::string>{"OnDeactivate with dialog", "WM_DESTROY", "OnDisconnect", "deleted"}), log);
    // TearDown checks that the site and the object are back to the test's own reference.
}

} // namespace
