// The two pages of the demo object: "Demo Settings" edits its settings the way the maker's
// pages do (each control writes at once, edits when they lose the focus; Apply commits), and
// follows the object's running state; "Demo Info" shows the object's name. Their dialogs and
// titles are published in the resource directory of the program that links them.
#pragma once

#include <baseclasses/basepropertypage.h>

#include "demo_object.h"

namespace kst_tui_demo {

// Dialog, string and control identifiers.
inline constexpr int kSettingsDialog = 300;
inline constexpr int kInfoDialog = 301;
inline constexpr int kIdName = 1001;
inline constexpr int kIdGain = 1002;
inline constexpr int kIdEnabled = 1003;
inline constexpr int kIdSine = 1004;
inline constexpr int kIdSquare = 1005;
inline constexpr int kIdNoise = 1006;
inline constexpr int kIdRate = 1007;
inline constexpr int kIdState = 1008;
inline constexpr int kIdInfoName = 2001;
inline constexpr int kIdRefresh = 2002;
// The state message the settings page registers with the object (lParam 1: stopped).
inline constexpr UINT kStateMessage = WM_APP + 1;

class CDemoSettingsPage final : public CBasePropertyPage {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    // Needs IKstTuiDemoSettings (E_NOINTERFACE otherwise); follows the state when the object
    // answers IKstNotifyPropertyPage.
    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    explicit CDemoSettingsPage(LPUNKNOWN pUnk);
    ~CDemoSettingsPage() override;
    void Fill();
    void EnableControls(bool enable);
    void Command(int id, int code);

    IKstTuiDemoSettings* m_pSettings = nullptr;  // held while connected
    IKstNotifyPropertyPage* m_pNotify = nullptr; // held while connected; optional
};

class CDemoInfoPage final : public CBasePropertyPage {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    explicit CDemoInfoPage(LPUNKNOWN pUnk);
    ~CDemoInfoPage() override;
    void ShowName();

    IKstTuiDemoSettings* m_pSettings = nullptr; // held while connected
};

// Registers the two page classes in the process for CoCreateInstance, while it lives.
class DemoPageClasses {
public:
    DemoPageClasses();
    ~DemoPageClasses();
    DemoPageClasses(const DemoPageClasses&) = delete;
    DemoPageClasses& operator=(const DemoPageClasses&) = delete;
    HRESULT Result() const { return m_hr; }

private:
    DWORD m_cookies[2] = {0, 0};
    HRESULT m_hr = S_OK;
};

} // namespace kst_tui_demo
