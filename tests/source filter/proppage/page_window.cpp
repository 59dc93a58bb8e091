// The page in its frame, with the readers of its controls.
#include "page_window.h"

#include "kstmuchsynthproppage.h"

#include <com_checks.h>

#include <gtest/gtest.h>

namespace proppage_test {

namespace {

LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

// Answers for its two interface ids only; any other id gets a null pointer and takes no reference.
HRESULT FakeSite::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
        *ppv = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT FakeSite::GetLocaleID(LCID* pLocaleID) {
    *pLocaleID = 0x0409;
    return S_OK;
}

void PageWindow::Create() {
    WNDCLASSW cls{};
    cls.lpfnWndProc = FrameProc;
    cls.lpszClassName = u"SynthPageFrame";
    RegisterClassW(&cls);
    frame = CreateWindowExW(0, u"SynthPageFrame", u"Frame", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 240, 140, nullptr,
                            nullptr, nullptr, nullptr);
    HRESULT hr = S_OK;
    CUnknown* object = CKstMuChSynthPropPage::CreateInstance(nullptr, &hr);
    ASSERT_NE(nullptr, object);
    ASSERT_EQ(S_OK, hr);
    // A CUnknown starts with a count of zero, so this reference keeps the object alive through the
    // query. The query adds a second one, and the release below leaves exactly the one that page
    // holds.
    object->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, object->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)));
    object->NonDelegatingRelease(); // the caller's reference is now page
}

void PageWindow::Show(IUnknown* object) {
    // The page has its site and its object before it is activated. A failed step ends Show, and
    // the later ones are not tried.
    ASSERT_EQ(S_OK, page->SetPageSite(&site));
    IUnknown* objects[] = {object};
    ASSERT_EQ(S_OK, page->SetObjects(1, objects));
    const RECT rect{0, 0, 227, 120};
    ASSERT_EQ(S_OK, page->Activate(frame, &rect, FALSE));
}

// Also works after a Create that stopped halfway, because page and frame are tested before use.
// The checks are EXPECTs, so a failure is reported and the cleanup still runs to its end.
void PageWindow::Destroy() {
    if (page) {
        page->Deactivate();
        EXPECT_EQ(S_OK, page->SetObjects(0, nullptr));
        page->SetPageSite(nullptr);
        EXPECT_TRUE(kst_test::IsReleased(page));
        // The line above gave up the last reference, so the pointer must not be used again.
        page = nullptr;
    }
    // The count starts at 1 and Release deletes nothing, so 1 means that every reference taken on
    // the site was returned.
    EXPECT_EQ(1, site.Refs()) << "the page let the site go";
    if (frame) DestroyWindow(frame);
    frame = nullptr;
    // A class can only be unregistered once its windows are gone, hence after DestroyWindow.
    UnregisterClassW(u"SynthPageFrame", nullptr);
}

// An index of -1 asks for the control's own text, as Text does; Entries passes positions from 0.
// The zeroed buffer gives an empty string if nothing is written.
std::u16string PageWindow::TextOf(HWND control, int index) {
    WCHAR buffer[128] = {};
    PlatformGetControlText(control, index, buffer, 128);
    return buffer;
}

std::vector<std::u16string> PageWindow::Entries(int id) const {
    std::vector<std::u16string> entries;
    const auto count = static_cast<int>(SendMessageW(Item(id), CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        entries.push_back(TextOf(Item(id), i));
    return entries;
}

std::vector<int> PageWindow::CheckedFormats() const {
    std::vector<int> checked;
    for (int id : kFormatButtons) {
        if (Checked(id)) checked.push_back(id);
    }
    return checked;
}

std::vector<int> PageWindow::EnabledEditingControls() const {
    std::vector<int> enabled;
    for (int id : kEditingControls) {
        if (Enabled(id)) enabled.push_back(id);
    }
    return enabled;
}

void PageWindow::Enter(int id, const std::u16string& text) const {
    ASSERT_TRUE(PlatformInputReplaceText(Item(id), text.c_str()));
    // Replacing with an empty text leaves no character to type over the selection, so the Delete
    // key has to remove it. Moving the focus afterwards makes the field lose it, as when a user
    // leaves the field.
    if (text.empty()) {
        ASSERT_TRUE(PlatformInputKey(Item(id), VK_DELETE, 0)); // the selected old text
    }
    ASSERT_TRUE(PlatformInputSetFocus(Item(IDC_KSTMUCHSYNTH_CHANNEL)));
}

void Pump() {
    MSG msg;
    // Returns as soon as the queue is empty instead of waiting; messages posted by the handlers
    // meanwhile are handled too.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace proppage_test
