// The demo pages, their dialog templates and titles, and their class registration.
#include "demo_pages.h"

#include <baseclasses/classfactory.h>
#include <platform/kernel.h>
#include <platform/resources.h>

#include <new>
#include <string>

using namespace kst_tui_demo;

namespace {

constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// Positions are dialog units. Labels sit 2 units below their fields, yet both round to the same
// terminal row: for the name, (9 + 4) / 8 and (7 + 4) / 8 are both 1. Item order matters too: a
// label's mnemonic leads to the control after it, and WS_GROUP on Sine and on the line below the
// radio buttons marks where their group begins and ends.
const PLATFORM_DIALOG_ITEM kSettingsItems[] = {
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 7, 9, 40, 8, u"&Name:"},
    {kIdName, WC_EDITW, kEdit, 0, 50, 7, 80, 12, nullptr},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 7, 25, 40, 8, u"&Gain:"},
    {kIdGain, WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 50, 23, 60, 50, nullptr},
    {kIdEnabled, WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 50, 40, 60, 10, u"Enabled"},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 7, 55, 40, 8, u"Mode:"},
    {kIdSine, WC_BUTTONW, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0, 50, 54, 40, 10, u"Sine"},
    {kIdSquare, WC_BUTTONW, BS_AUTORADIOBUTTON, 0, 95, 54, 45, 10, u"Square"},
    {kIdNoise, WC_BUTTONW, BS_AUTORADIOBUTTON, 0, 145, 54, 45, 10, u"Noise"},
    {IDC_STATIC, WC_STATICW, SS_ETCHEDHORZ | WS_GROUP, 0, 2, 68, 196, 1, nullptr},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 7, 78, 40, 8, u"&Rate:"},
    {kIdRate, WC_EDITW, kEdit | WS_GROUP, 0, 50, 76, 40, 12, nullptr},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 94, 78, 12, 8, u"Hz"},
    {kIdState, WC_STATICW, SS_LEFT, 0, 120, 78, 75, 8, u"State: stopped"},
};
// The item count is computed from the array, so a new control needs only its line above.
const PLATFORM_DIALOG_TEMPLATE kSettingsTemplate = {
    kSettingsDialog,
    DS_SETFONT | DS_CONTROL | WS_CHILD,
    0,
    0,
    0,
    200,
    92,
    nullptr,
    u"MS Shell Dlg",
    8,
    kSettingsItems,
    static_cast<UINT>(sizeof(kSettingsItems) / sizeof(kSettingsItems[0])),
};

// The name field has SS_NOPREFIX, so an ampersand in the object's name is shown as it is and not
// taken for a mnemonic mark.
const PLATFORM_DIALOG_ITEM kInfoItems[] = {
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 7, 7, 186, 16,
     u"A stand-in object for trying property pages in the terminal; its settings page edits it."},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 7, 31, 60, 8, u"Name shown:"},
    {kIdInfoName, WC_STATICW, SS_LEFT | SS_NOPREFIX, 0, 70, 31, 120, 8, nullptr},
    {kIdRefresh, WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, 0, 70, 45, 60, 14, u"&Refresh"},
};
const PLATFORM_DIALOG_TEMPLATE kInfoTemplate = {
    kInfoDialog,
    DS_SETFONT | DS_CONTROL | WS_CHILD,
    0,
    0,
    0,
    200,
    64,
    nullptr,
    u"MS Shell Dlg",
    8,
    kInfoItems,
    static_cast<UINT>(sizeof(kInfoItems) / sizeof(kInfoItems[0])),
};

const PLATFORM_DIALOG_TEMPLATE* const kDialogs[] = {&kSettingsTemplate, &kInfoTemplate};
// A title has the same id as its dialog. The page constructors pass that one id for both.
const PLATFORM_STRING_RESOURCE kStrings[] = {
    {kSettingsDialog, LANG_NEUTRAL, u"Demo Settings"},
    {kInfoDialog, LANG_NEUTRAL, u"Demo Info"},
};

// The class factories are given the addresses of these entries, so the table must live as long as
// they do. DemoPageClasses walks it with a fixed count of two, which has to grow along with the
// table.
const CFactoryTemplate kTemplates[] = {
    {u"Demo Settings", &CLSID_KstTuiDemoSettingsPage, CDemoSettingsPage::CreateInstance, nullptr, nullptr},
    {u"Demo Info", &CLSID_KstTuiDemoInfoPage, CDemoInfoPage::CreateInstance, nullptr, nullptr},
};

// The position is the gain index passed to SetGain, so order and number must agree with its range
// of 0 to 3.
const char16_t* const kGains[] = {u"x1", u"x2", u"x5", u"x10"};

std::u16string Decimal(UINT n) {
    // Decimal digits are ASCII, so widening them one by one gives valid UTF-16.
    std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

} // namespace

// The pages' dialogs and titles, found by the runtime in the program that links the pages.
PLATFORM_DEFINE_MODULE_RESOURCE_DIRECTORY(kStrings, sizeof(kStrings) / sizeof(kStrings[0]), kDialogs,
                                          sizeof(kDialogs) / sizeof(kDialogs[0]), nullptr, 0)

namespace kst_tui_demo {

// ---- Settings page -----------------------------------------------------------------------------

CUnknown* CDemoSettingsPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    // Reports lack of memory through phr and a null result, so no exception passes through the
    // class factory that calls this.
    auto* page = new (std::nothrow) CDemoSettingsPage(pUnk);
    if (page == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
    return page;
}

CDemoSettingsPage::CDemoSettingsPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"CDemoSettingsPage", pUnk, kSettingsDialog, kSettingsDialog) {}

// Covers a page destroyed while still connected. After an earlier disconnect the pointers are null
// and the call does nothing.
CDemoSettingsPage::~CDemoSettingsPage() { OnDisconnect(); }

HRESULT CDemoSettingsPage::OnConnect(IUnknown* pUnknown) {
    if (pUnknown == nullptr) return E_POINTER;
    IKstTuiDemoSettings* settings = nullptr;
    if (FAILED(pUnknown->QueryInterface(IID_IKstTuiDemoSettings, reinterpret_cast<void**>(&settings))) || !settings)
        return E_NOINTERFACE;
    // The old object is let go only after the new one has shown the needed interface, so a failed
    // connect leaves the earlier connection as it was.
    OnDisconnect();
    m_pSettings = settings;
    // Optional: an object without this interface can still be edited, but the page then hears
    // nothing about running or stopped.
    if (SUCCEEDED(pUnknown->QueryInterface(IID_IKstNotifyPropertyPage, reinterpret_cast<void**>(&m_pNotify))) &&
        m_pNotify) {
        // Only the message number is registered here. The window follows in OnActivate, and with
        // both known the object sends its state.
        m_pNotify->SetStateMessage(kStateMessage);
    }
    return S_OK;
}

HRESULT CDemoSettingsPage::OnDisconnect() {
    if (m_pSettings) m_pSettings->Release();
    m_pSettings = nullptr;
    if (m_pNotify) m_pNotify->Release();
    m_pNotify = nullptr;
    return S_OK;
}

HRESULT CDemoSettingsPage::OnActivate() {
    // The object answers with the state message before this call returns, so the page shows the
    // right enabled state from the start.
    if (m_pNotify) m_pNotify->SetNotifyWindow(m_Dlg);
    return S_OK;
}

HRESULT CDemoSettingsPage::OnDeactivate() {
    // Withdraws the window, so the object stops sending to a dialog that is about to go away.
    if (m_pNotify) m_pNotify->SetNotifyWindow(nullptr);
    return S_OK;
}

// Command has been passing the values to the object as they were edited, so applying only asks it
// to commit.
HRESULT CDemoSettingsPage::OnApplyChanges() { return m_pSettings ? m_pSettings->Commit() : E_UNEXPECTED; }

// Loads the object's values into the controls. A value whose getter fails leaves its control
// untouched.
void CDemoSettingsPage::Fill() {
    if (!m_pSettings || !m_Dlg) return;
    LPOLESTR name = nullptr;
    if (SUCCEEDED(m_pSettings->GetName(&name)) && name) {
        SetDlgItemTextW(m_Dlg, kIdName, name);
        CoTaskMemFree(name);
    }
    INT value = 0;
    // Emptied first, so that filling the page again does not list the gains twice. They are added
    // in table order and the box does not sort, so the list index equals the gain index.
    SendDlgItemMessageW(m_Dlg, kIdGain, CB_RESETCONTENT, 0, 0);
    for (const char16_t* gain : kGains)
        SendDlgItemMessageW(m_Dlg, kIdGain, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(gain));
    if (SUCCEEDED(m_pSettings->GetGain(&value))) SendDlgItemMessageW(m_Dlg, kIdGain, CB_SETCURSEL, value, 0);
    if (SUCCEEDED(m_pSettings->GetEnabled(&value))) CheckDlgButton(m_Dlg, kIdEnabled, value ? BST_CHECKED : 0);
    // Needs the three radio ids to be consecutive and in mode order: mode 2 checks kIdSine + 2,
    // which is kIdNoise. Command does the reverse subtraction.
    if (SUCCEEDED(m_pSettings->GetMode(&value))) CheckRadioButton(m_Dlg, kIdSine, kIdNoise, kIdSine + value);
    UINT rate = 0;
    if (SUCCEEDED(m_pSettings->GetRate(&rate))) SetDlgItemTextW(m_Dlg, kIdRate, Decimal(rate).c_str());
}

void CDemoSettingsPage::EnableControls(bool enable) {
    // Walks the whole id range, so a setting that must be locked while the object runs needs an id
    // between kIdName and kIdRate. GetDlgItem gives null for an unused id in between.
    for (int id = kIdName; id <= kIdRate; ++id)
        EnableWindow(GetDlgItem(m_Dlg, id), enable ? TRUE : FALSE);
    SetDlgItemTextW(m_Dlg, kIdState, enable ? u"State: stopped" : u"State: running");
}

// Turns control notifications into setter calls. The caller checks that m_pSettings is set, since
// it is used here without a test. Text fields mark the page dirty while the user types and send
// their value when they lose the focus.
void CDemoSettingsPage::Command(int id, int code) {
    HWND control = GetDlgItem(m_Dlg, id);
    switch (id) {
    case kIdName:
    case kIdRate:
        // EN_CHANGE also arrives when the page sets the text itself. The modify flag tells typing
        // by the user from that, so filling the page does not make it dirty.
        if (code == EN_CHANGE && SendMessageW(control, EM_GETMODIFY, 0, 0)) SetDirty();
        if (code == EN_KILLFOCUS && SendMessageW(control, EM_GETMODIFY, 0, 0)) {
            if (id == kIdName) {
                // Holds 127 characters and the terminator; a longer name is cut.
                WCHAR text[128] = {};
                GetWindowTextW(control, text, 128);
                m_pSettings->SetName(text);
                // Without this, leaving the field again with no further typing would send the name
                // a second time.
                SendMessageW(control, EM_SETMODIFY, FALSE, 0);
            } else {
                // Text that is not a number reads as 0, which SetRate raises to 1. The rate is
                // then read back so the field shows what the object really took: "abc" turns into
                // 1 and 500000 into 192000.
                m_pSettings->SetRate(GetDlgItemInt(m_Dlg, kIdRate, nullptr, FALSE));
                UINT rate = 0;
                if (SUCCEEDED(m_pSettings->GetRate(&rate))) SetDlgItemTextW(m_Dlg, kIdRate, Decimal(rate).c_str());
            }
        }
        break;
    case kIdGain:
        if (code == CBN_SELCHANGE) {
            LRESULT sel = SendMessageW(control, CB_GETCURSEL, 0, 0);
            // CB_ERR means nothing is selected, and there is no index to pass on.
            if (sel != CB_ERR) m_pSettings->SetGain(static_cast<INT>(sel));
        }
        break;
    case kIdEnabled:
        // An automatic check box has already switched when the click is reported, so this reads
        // the new state.
        if (code == BN_CLICKED) m_pSettings->SetEnabled(IsDlgButtonChecked(m_Dlg, kIdEnabled) == BST_CHECKED);
        break;
    case kIdSine:
    case kIdSquare:
    case kIdNoise:
        if (code == BN_CLICKED) m_pSettings->SetMode(id - kIdSine);
        break;
    default:
        break;
    }
}

INT_PTR CDemoSettingsPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_INITDIALOG:
        Fill();
        return TRUE;
    case kStateMessage:
        // Nonzero means stopped, the state in which the settings may be edited.
        if (m_Dlg) EnableControls(lParam != 0);
        return TRUE;
    case WM_COMMAND:
        // Controls can send notifications while the dialog is being set up or without a connected
        // object. Those are dropped here, because Command needs both.
        if (m_Dlg && m_pSettings) Command(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    default:
        return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    }
}

// ---- Info page -----------------------------------------------------------------------------------

CUnknown* CDemoInfoPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* page = new (std::nothrow) CDemoInfoPage(pUnk);
    if (page == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
    return page;
}

CDemoInfoPage::CDemoInfoPage(LPUNKNOWN pUnk) : CBasePropertyPage(u"CDemoInfoPage", pUnk, kInfoDialog, kInfoDialog) {}

CDemoInfoPage::~CDemoInfoPage() { OnDisconnect(); }

HRESULT CDemoInfoPage::OnConnect(IUnknown* pUnknown) {
    if (pUnknown == nullptr) return E_POINTER;
    IKstTuiDemoSettings* settings = nullptr;
    if (FAILED(pUnknown->QueryInterface(IID_IKstTuiDemoSettings, reinterpret_cast<void**>(&settings))) || !settings)
        return E_NOINTERFACE;
    // As on the settings page, the new interface is held before the old one is released. This page
    // asks for no state messages, since it only displays the name.
    OnDisconnect();
    m_pSettings = settings;
    return S_OK;
}

HRESULT CDemoInfoPage::OnDisconnect() {
    if (m_pSettings) m_pSettings->Release();
    m_pSettings = nullptr;
    return S_OK;
}

// Takes a fresh copy of the name each time and frees it. Nothing tells this page about a new name,
// so a change made on the settings page appears when Refresh is pressed or the dialog is created
// again.
void CDemoInfoPage::ShowName() {
    LPOLESTR name = nullptr;
    if (m_Dlg && m_pSettings && SUCCEEDED(m_pSettings->GetName(&name)) && name) {
        SetDlgItemTextW(m_Dlg, kIdInfoName, name);
        CoTaskMemFree(name);
    }
}

INT_PTR CDemoInfoPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_INITDIALOG:
        ShowName();
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == kIdRefresh && HIWORD(wParam) == BN_CLICKED) ShowName();
        return TRUE;
    default:
        return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    }
}

// ---- Class registration --------------------------------------------------------------------------

DemoPageClasses::DemoPageClasses() {
    // Stops at the first failure and keeps its code in m_hr. Classes registered before that stay
    // registered until the destructor runs.
    for (int i = 0; i < 2 && SUCCEEDED(m_hr); ++i) {
        auto* factory = new (std::nothrow) CClassFactory(&kTemplates[i]);
        if (factory == nullptr) {
            m_hr = E_OUTOFMEMORY;
            break;
        }
        // Our own reference keeps the factory alive during registration. The Release below leaves
        // it to the registration, or deletes it when registering failed.
        factory->AddRef();
        m_hr = CoRegisterClassObject(*kTemplates[i].m_ClsID, static_cast<IClassFactory*>(factory), CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &m_cookies[i]);
        factory->Release();
    }
}

DemoPageClasses::~DemoPageClasses() {
    // A zero cookie marks a class that was never registered, so this also cleans up after a
    // constructor that stopped halfway.
    for (DWORD cookie : m_cookies)
        if (cookie) CoRevokeClassObject(cookie);
}

} // namespace kst_tui_demo
