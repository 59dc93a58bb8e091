// CKaiCommonPropertyPage: the output pins of a filter with their enable switches and preroll
// sample counts.
#include "kaicommonpage.h"

#include <platform/comguard.h>

#include <platform/window.h>

#include <new>

using platform::ComGuard;

namespace {

// The combo box has no CBS_SORT style, so its entries stay in the order they are added.
// SelectedPin relies on this, because it uses the combo's index directly as an index into m_pins.
const PLATFORM_DIALOG_ITEM kItems[] = {
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 7, 9, 50, 8, u"Output pin:"},
    {IDC_KAIPAGE_PIN, WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 60, 7, 100, 80, nullptr},
    {IDC_KAIPAGE_ENABLED, WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 60, 25, 60, 10, u"Enabled"},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 7, 42, 52, 8, u"Preroll samples:"},
    {IDC_KAIPAGE_PREROLL, WC_EDITW, ES_READONLY | ES_AUTOHSCROLL | WS_BORDER, 0, 60, 40, 60, 12, nullptr},
    {IDC_KAIPAGE_SUMMARY, WC_STATICW, SS_LEFT, 0, 7, 60, 180, 8, nullptr},
};

// The item count is computed from kItems, so adding a row there needs no change here.
const PLATFORM_DIALOG_TEMPLATE kDialog = {IDD_KAICOMMONPAGE,
                                          DS_SETFONT | DS_CONTROL | WS_CHILD,
                                          0,
                                          0,
                                          0,
                                          200,
                                          80,
                                          nullptr,
                                          u"MS Shell Dlg",
                                          8,
                                          kItems,
                                          sizeof(kItems) / sizeof(kItems[0])};

// Digits are taken from the low end and each is inserted in front: 16 gives "6", then "16". The
// do-while runs once even for 0, which yields "0" and not an empty string.
std::u16string Decimal(std::size_t n) {
    std::u16string text;
    do {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + n % 10));
        n /= 10;
    } while (n != 0);
    return text;
}

} // namespace

// A failed allocation returns null and reports E_OUTOFMEMORY through phr; on success *phr is left
// as the caller set it.
CUnknown* CKaiCommonPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* pObject = new (std::nothrow) CKaiCommonPropertyPage(pUnk);
    if (pObject == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
    return pObject;
}

const PLATFORM_DIALOG_TEMPLATE& CKaiCommonPropertyPage::DialogTemplate() noexcept { return kDialog; }

CKaiCommonPropertyPage::CKaiCommonPropertyPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"CKaiCommonPropertyPage", pUnk, IDD_KAICOMMONPAGE, IDS_KAICOMMONPAGE_TITLE) {}

CKaiCommonPropertyPage::~CKaiCommonPropertyPage() {
    ReleasePins();
    if (m_pFilter != nullptr) m_pFilter->Release();
    m_pFilter = nullptr;
}

// A failed query leaves the previous filter and its pins in place. The old filter is released only
// once the new reference is held, so connecting the same filter again cannot drop its last
// reference in between.
HRESULT CKaiCommonPropertyPage::OnConnect(IUnknown* pUnknown) {
    if (pUnknown == nullptr) return E_POINTER;
    IBaseFilter* pFilter = nullptr;
    HRESULT hr = pUnknown->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pFilter));
    if (FAILED(hr)) return hr;
    if (pFilter == nullptr) return E_NOINTERFACE;
    if (m_pFilter != nullptr) m_pFilter->Release();
    m_pFilter = pFilter;
    hr = ReadPins();
    // Drops the filter and any pins gathered so far, so a failed connect does not leave the page
    // half filled; the caller still gets the error from ReadPins.
    if (FAILED(hr)) OnDisconnect();
    return hr;
}

HRESULT CKaiCommonPropertyPage::OnDisconnect() {
    ReleasePins();
    if (m_pFilter != nullptr) m_pFilter->Release();
    m_pFilter = nullptr;
    m_bDirty = FALSE;
    return S_OK;
}

HRESULT CKaiCommonPropertyPage::OnActivate() {
    return ComGuard([&]() -> HRESULT {
        FillDialog();
        return S_OK;
    });
}

// Sends only the switches that differ from the last applied state. A failure stops the loop: pins
// before it are already marked as applied, while the failing one and those after it keep their
// pending state, so another call resumes with them.
HRESULT CKaiCommonPropertyPage::OnApplyChanges() {
    return ComGuard([&]() -> HRESULT {
        for (PinEntry& entry : m_pins) {
            if (entry.bEnabled == entry.bApplied) continue;
            const HRESULT hr = entry.pPin->SetEnabled(entry.bEnabled);
            if (FAILED(hr)) return hr;
            entry.bApplied = entry.bEnabled;
        }
        // A switch travels downstream and may change what other pins report.
        RefreshValues();
        if (m_Dlg != nullptr) {
            ShowSelectedPin();
            ShowSummary();
        }
        return S_OK;
    });
}

INT_PTR CKaiCommonPropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_COMMAND && m_Dlg != nullptr) {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (id == IDC_KAIPAGE_PIN && code == CBN_SELCHANGE) {
            ShowSelectedPin();
            return TRUE;
        }
        if (id == IDC_KAIPAGE_ENABLED && code == BN_CLICKED) {
            const int i = SelectedPin();
            if (i >= 0) {
                PinEntry& entry = m_pins[static_cast<std::size_t>(i)];
                // An auto checkbox has already toggled itself when BN_CLICKED arrives, so this
                // reads the new state. The pin itself is not touched until OnApplyChanges.
                const INT bChecked = IsDlgButtonChecked(m_Dlg, IDC_KAIPAGE_ENABLED) == BST_CHECKED ? TRUE : FALSE;
                if (bChecked != entry.bEnabled) {
                    entry.bEnabled = bChecked;
                    SetDirty();
                }
                ShowSummary();
            }
            return TRUE;
        }
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

// Rebuilds m_pins from the output pins that offer IKstPin; the others are skipped. Each entry owns
// one IKstPin reference, which ReleasePins gives back.
HRESULT CKaiCommonPropertyPage::ReadPins() {
    return ComGuard([&]() -> HRESULT {
        ReleasePins();
        IEnumPins* pEnum = nullptr;
        HRESULT hr = m_pFilter->EnumPins(&pEnum);
        if (FAILED(hr)) return hr;
        if (pEnum == nullptr) return E_UNEXPECTED;
        for (;;) {
            IPin* pPin = nullptr;
            ULONG cFetched = 0;
            if (pEnum->Next(1, &pPin, &cFetched) != S_OK || cFetched != 1 || pPin == nullptr) break;
            PIN_INFO info{};
            IKstPin* pKstPin = nullptr;
            if (SUCCEEDED(pPin->QueryPinInfo(&info))) {
                // QueryPinInfo hands out a counted reference to the filter, which would leak if it
                // were not released here.
                if (info.pFilter != nullptr) info.pFilter->Release();
                if (info.dir == PINDIR_OUTPUT) pPin->QueryInterface(IID_IKstPin, reinterpret_cast<void**>(&pKstPin));
            }
            pPin->Release();
            if (pKstPin == nullptr) continue;
            // Forces a terminator, since the string built from the name below reads up to the
            // first zero.
            info.achName[MAX_PIN_NAME - 1] = 0;
            try {
                // Enabled and zero preroll are starting values; they remain if the getters called
                // by RefreshValues fail.
                m_pins.push_back(PinEntry{pKstPin, std::u16string(info.achName), TRUE, TRUE, 0});
            } catch (...) {
                // These raw pointers have no owner yet, so they are released before the exception
                // travels on to the guard.
                pKstPin->Release();
                pEnum->Release();
                throw;
            }
        }
        pEnum->Release();
        RefreshValues();
        return S_OK;
    });
}

// Sets the shown and the applied state together, which discards a pending switch. Values are
// reduced to TRUE or FALSE so that the comparison with the checkbox state works. A failed getter
// leaves the old value.
void CKaiCommonPropertyPage::RefreshValues() {
    for (PinEntry& entry : m_pins) {
        INT bEnabled = TRUE;
        if (SUCCEEDED(entry.pPin->GetEnabled(&bEnabled))) entry.bEnabled = entry.bApplied = bEnabled ? TRUE : FALSE;
        UINT dwCount = 0;
        if (SUCCEEDED(entry.pPin->GetPrerollSampleCount(&dwCount))) entry.dwPreroll = dwCount;
    }
}

void CKaiCommonPropertyPage::ReleasePins() noexcept {
    for (PinEntry& entry : m_pins)
        entry.pPin->Release();
    m_pins.clear();
}

void CKaiCommonPropertyPage::FillDialog() {
    if (m_Dlg == nullptr) return;
    SendDlgItemMessageW(m_Dlg, IDC_KAIPAGE_PIN, CB_RESETCONTENT, 0, 0);
    for (const PinEntry& entry : m_pins) {
        SendDlgItemMessageW(m_Dlg, IDC_KAIPAGE_PIN, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.name.c_str()));
    }
    // Selecting by message sends no CBN_SELCHANGE, so the controls that depend on the selection
    // are updated explicitly below. An index of -1 clears the selection.
    SendDlgItemMessageW(m_Dlg, IDC_KAIPAGE_PIN, CB_SETCURSEL, m_pins.empty() ? WPARAM(-1) : 0, 0);
    ShowSelectedPin();
    ShowSummary();
}

void CKaiCommonPropertyPage::ShowSelectedPin() {
    const int i = SelectedPin();
    EnableWindow(GetDlgItem(m_Dlg, IDC_KAIPAGE_ENABLED), i >= 0 ? TRUE : FALSE);
    if (i < 0) {
        CheckDlgButton(m_Dlg, IDC_KAIPAGE_ENABLED, BST_UNCHECKED);
        SetDlgItemTextW(m_Dlg, IDC_KAIPAGE_PREROLL, u"");
        return;
    }
    const PinEntry& entry = m_pins[static_cast<std::size_t>(i)];
    CheckDlgButton(m_Dlg, IDC_KAIPAGE_ENABLED, entry.bEnabled ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemInt(m_Dlg, IDC_KAIPAGE_PREROLL, entry.dwPreroll, FALSE);
}

// Counts the switches as shown, including those not applied yet: two pins with one switched off
// give "2 output pins, 1 enabled".
void CKaiCommonPropertyPage::ShowSummary() {
    std::size_t cEnabled = 0;
    for (const PinEntry& entry : m_pins)
        cEnabled += entry.bEnabled ? 1 : 0;
    const std::u16string text = Decimal(m_pins.size()) + (m_pins.size() == 1 ? u" output pin, " : u" output pins, ") +
                                Decimal(cEnabled) + u" enabled";
    SetDlgItemTextW(m_Dlg, IDC_KAIPAGE_SUMMARY, text.c_str());
}

int CKaiCommonPropertyPage::SelectedPin() const {
    const LRESULT sel = SendDlgItemMessageW(m_Dlg, IDC_KAIPAGE_PIN, CB_GETCURSEL, 0, 0);
    // With no selection the combo returns a negative value; callers get -1 for that and for an
    // index beyond m_pins.
    if (sel < 0 || static_cast<std::size_t>(sel) >= m_pins.size()) return -1;
    return static_cast<int>(sel);
}
