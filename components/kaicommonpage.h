// CKaiCommonPropertyPage: the page every filter of the maker lists last. It shows the
// filter's output pins that carry IKstPin, each with its enable switch (which the user may
// change; Apply writes it through IKstPin::SetEnabled) and its preroll sample count.
//
// The page runs on the thread that owns its dialog and takes no lock (CBasePropertyPage).
#pragma once

#include <baseclasses/basepropertypage.h>
#include <kairon/kstpin.h>
#include <platform/dshow.h>

#include <string>
#include <vector>

// Dialog and string resources of the page in the module's resource directory.
#define IDD_KAICOMMONPAGE 200
#define IDS_KAICOMMONPAGE_TITLE 200
#define IDC_KAIPAGE_PIN 1001     // combo box: the output pins
#define IDC_KAIPAGE_ENABLED 1002 // check box: the selected pin's enable switch
#define IDC_KAIPAGE_PREROLL 1003 // read-only edit: the selected pin's preroll sample count
#define IDC_KAIPAGE_SUMMARY 1004 // label: how many pins, how many enabled

struct PLATFORM_DIALOG_TEMPLATE;

class CKaiCommonPropertyPage final : public CBasePropertyPage {
public:
    // The class factory's creation function.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    // The page's dialog template, published in the module's resource directory.
    static const PLATFORM_DIALOG_TEMPLATE& DialogTemplate() noexcept;

    // Takes the filter (IBaseFilter) and reads its output pins; anything else: E_NOINTERFACE.
    HRESULT OnConnect(IUnknown* pUnknown) override;
    // Lets the pins and the filter go.
    HRESULT OnDisconnect() override;
    // Fills the dialog from the pins read.
    HRESULT OnActivate() override;
    // Writes the changed enable switches; stops at the first failure (the page stays dirty).
    HRESULT OnApplyChanges() override;
    // The pin choice and the enable check box; the rest goes to the base.
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    explicit CKaiCommonPropertyPage(LPUNKNOWN pUnk);
    ~CKaiCommonPropertyPage() override;

    struct PinEntry {
        IKstPin* pPin;       // referenced
        std::u16string name; // the pin's name
        INT bEnabled;        // as shown (and possibly changed by the user)
        INT bApplied;        // as last read from the pin
        UINT dwPreroll;
    };

    // Reads the output pins of m_pFilter into m_pins (replacing what was there).
    HRESULT ReadPins();
    // Reads the switch and the count of every listed pin again.
    void RefreshValues();
    void ReleasePins() noexcept;
    // Dialog updates (dialog present).
    void FillDialog();
    void ShowSelectedPin();
    void ShowSummary();
    int SelectedPin() const;

    IBaseFilter* m_pFilter = nullptr; // referenced while connected
    std::vector<PinEntry> m_pins;
};
