// The property page as a property frame holds it: a frame window, a page site, the page made
// by its creation function, and readers of the page's controls. Used on the thread that owns
// the windows.
#pragma once

#include "kstmuchsynthproppage_dialog.h"

#include <platform/ole.h>
#include <platform/window.h>

#include <atomic>
#include <string>
#include <vector>

namespace proppage_test {

// The controls that edit the filter, and the format buttons, in dialog order.
inline constexpr int kEditingControls[] = {
    IDC_KSTMUCHSYNTH_CHANNEL,        IDC_KSTMUCHSYNTH_INPUTRANGE,   IDC_KSTMUCHSYNTH_ENABLED,
    IDC_KSTMUCHSYNTH_FORMAT_INT16,   IDC_KSTMUCHSYNTH_FORMAT_INT32, IDC_KSTMUCHSYNTH_FORMAT_FLOAT32,
    IDC_KSTMUCHSYNTH_FORMAT_FLOAT64, IDC_KSTMUCHSYNTH_FREQUENCY,    IDC_KSTMUCHSYNTH_THRESHOLD,
    IDC_KSTMUCHSYNTH_MEDIASAMPLE,    IDC_KSTMUCHSYNTH_OUTPUTQUEUE,
};
inline constexpr int kFormatButtons[] = {IDC_KSTMUCHSYNTH_FORMAT_INT16, IDC_KSTMUCHSYNTH_FORMAT_INT32,
                                         IDC_KSTMUCHSYNTH_FORMAT_FLOAT32, IDC_KSTMUCHSYNTH_FORMAT_FLOAT64};

inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// A page site that counts its references and the status changes it hears.
class FakeSite : public IPropertyPageSite {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++m_cRef; }
    ULONG Release() override { return --m_cRef; } // lives with its PageWindow
    HRESULT OnStatusChange(DWORD dwFlags) override {
        flags.push_back(dwFlags);
        return S_OK;
    }
    HRESULT GetLocaleID(LCID* pLocaleID) override;
    HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
    LONG Refs() const { return m_cRef; }
    std::vector<DWORD> flags;

private:
    std::atomic<LONG> m_cRef{1};
};

struct PageWindow {
    HWND frame = nullptr;
    IPropertyPage* page = nullptr;
    FakeSite site;

    // A frame window, and the page made by its creation function.
    void Create();
    // Site, object and activation, as a property frame does them.
    void Show(IUnknown* object);
    // Deactivation, no objects, no site, the last release; the frame goes.
    void Destroy();

    HWND Dialog() const { return GetWindow(frame, GW_CHILD); }
    HWND Item(int id) const { return GetDlgItem(Dialog(), id); }
    // A control's text as displayed, or a combo box entry's.
    static std::u16string TextOf(HWND control, int index);
    std::u16string Text(int id) const { return TextOf(Item(id), -1); }
    int Selection(int id) const { return static_cast<int>(SendMessageW(Item(id), CB_GETCURSEL, 0, 0)); }
    std::vector<std::u16string> Entries(int id) const;
    bool Checked(int id) const { return IsDlgButtonChecked(Dialog(), id) == BST_CHECKED; }
    bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
    std::vector<int> CheckedFormats() const;
    std::vector<int> EnabledEditingControls() const;
    // Types into an edit field (all of its text replaced) and leaves it, as a user does.
    void Enter(int id, const std::u16string& text) const;
};

// Handles what was posted to the calling thread, as its message loop would.
void Pump();

} // namespace proppage_test
