// Property page base: the page's dialog lifetime, the site, the objects and the dirty flag.
#include <baseclasses/basepropertypage.h>

#include <platform/comguard.h>
#include <platform/kernel.h>

#include <cstring>
#include <new>

using platform::ComGuard;

namespace {

// Includes the terminator, so a title has at most 255 characters.
constexpr int kMaxTitle = 256;
constexpr LONG kDefaultWidth = 340; // when the template is missing
constexpr LONG kDefaultHeight = 150;

} // namespace

// Both ids are resources looked up in m_hInstance when needed; no window exists before Activate.
CBasePropertyPage::CBasePropertyPage(LPCWSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk), m_TitleId(TitleId), m_DialogId(DialogId), m_hInstance(PLATFORM_THIS_MODULE()) {}

// The results of these hooks weigh differently. A failing OnConnect leaves the page without an
// object, and a failing OnApplyChanges keeps it dirty, but Activate and Deactivate ignore what
// their hooks return.
HRESULT CBasePropertyPage::OnConnect(IUnknown*) { return S_OK; }
HRESULT CBasePropertyPage::OnDisconnect() { return S_OK; }
HRESULT CBasePropertyPage::OnActivate() { return S_OK; }
HRESULT CBasePropertyPage::OnDeactivate() { return S_OK; }
HRESULT CBasePropertyPage::OnApplyChanges() { return S_OK; }

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // m_hwnd is set only after CreateDialogParamW returns, so messages sent during creation,
    // WM_INITDIALOG among them, are answered as not handled. An override that needs the window
    // that early has hwnd and m_Dlg.
    if (m_hwnd == nullptr) return 0;
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

ULONG CBasePropertyPage::NonDelegatingRelease() {
    const LONG lRef = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (lRef != 0) return static_cast<ULONG>(lRef > 0 ? lRef : 0);
    // Hold the page while the site and the objects are let go, then delete it.
    m_cRef.store(1, std::memory_order_relaxed);
    // The window goes first, while its objects are still connected. All of this happens before
    // delete because hooks of a derived class can no longer run once its destructor has finished.
    if (m_hwnd) Deactivate();
    if (m_pPageSite) SetPageSite(nullptr);
    // Runs even if no object was ever set, so OnDisconnect must cope with having nothing to drop.
    SetObjects(0, nullptr);
    delete this;
    return 0;
}

// The flag is kept even without a site. Apply clears it after the changes have been taken over.
void CBasePropertyPage::SetDirty() {
    m_bDirty = TRUE;
    if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

// Connects the window to its page object: Activate passes the page as lParam, WM_INITDIALOG stores
// it in the window, and later messages read it back from there.
INT_PTR CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        auto* page = reinterpret_cast<CBasePropertyPage*>(lParam);
        if (page == nullptr) return TRUE;
        page->m_Dlg = hwnd;
    }
    auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG find no page stored yet.
    if (page == nullptr) return TRUE;
    try {
        return page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    } catch (...) {
        // An exception must not travel through the window system that called this procedure.
        return FALSE;
    }
}

HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
    return ComGuard([&]() -> HRESULT {
        if (pPageSite) {
            if (m_pPageSite) return E_UNEXPECTED;
            m_pPageSite = pPageSite;
            m_pPageSite->AddRef();
            return S_OK;
        }
        if (!m_pPageSite) return E_UNEXPECTED;
        IPropertyPageSite* site = m_pPageSite;
        m_pPageSite = nullptr;
        site->Release();
        return S_OK;
    });
}

HRESULT CBasePropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL) {
    return ComGuard([&]() -> HRESULT {
        if (pRect == nullptr) return E_POINTER;
        if (!m_bObjectSet || m_hwnd) return E_UNEXPECTED;
        HWND dialog = CreateDialogParamW(m_hInstance, MAKEINTRESOURCEW(m_DialogId), hWndParent, DialogProc,
                                         reinterpret_cast<LPARAM>(this));
        if (dialog == nullptr) {
            m_Dlg = nullptr;
            return E_OUTOFMEMORY;
        }
        m_hwnd = dialog;
        OnActivate();
        Move(pRect);
        return Show(SW_SHOWNORMAL);
    });
}

HRESULT CBasePropertyPage::Deactivate() {
    return ComGuard([&]() -> HRESULT {
        if (m_hwnd == nullptr) return E_UNEXPECTED;
        OnDeactivate();
        HWND dialog = m_hwnd;
        DestroyWindow(dialog);
        m_hwnd = nullptr;
        m_Dlg = nullptr;
        return S_OK;
    });
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    return ComGuard([&]() -> HRESULT {
        if (pPageInfo == nullptr) return E_POINTER;
        WCHAR title[kMaxTitle] = {};
        int length = LoadStringW(m_hInstance, static_cast<UINT>(m_TitleId), title, kMaxTitle);
        if (length < 0) length = 0;
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((static_cast<std::size_t>(length) + 1) * sizeof(OLECHAR)));
        if (copy == nullptr) return E_OUTOFMEMORY;
        std::memcpy(copy, title, static_cast<std::size_t>(length) * sizeof(OLECHAR));
        copy[length] = 0;

        SIZE size{kDefaultWidth, kDefaultHeight};
        if (const PLATFORM_DIALOG_TEMPLATE* dialog =
                PlatformFindDialogTemplate(m_hInstance, static_cast<UINT>(m_DialogId))) {
            size = SIZE{dialog->cx, dialog->cy};
        }
        pPageInfo->cb = sizeof(PROPPAGEINFO);
        pPageInfo->pszTitle = copy;
        pPageInfo->size = size;
        pPageInfo->pszDocString = nullptr;
        pPageInfo->pszHelpFile = nullptr;
        pPageInfo->dwHelpContext = 0;
        return S_OK;
    });
}

HRESULT CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    return ComGuard([&]() -> HRESULT {
        if (cObjects == 0) {
            m_bObjectSet = false;
            return OnDisconnect();
        }
        if (ppUnk == nullptr || ppUnk[0] == nullptr) return E_POINTER;
        if (m_bObjectSet) {
            m_bObjectSet = false;
            OnDisconnect();
        }
        HRESULT hr = OnConnect(ppUnk[0]);
        m_bObjectSet = SUCCEEDED(hr);
        return hr;
    });
}

HRESULT CBasePropertyPage::Show(UINT nCmdShow) {
    return ComGuard([&]() -> HRESULT {
        if (m_hwnd == nullptr) return E_UNEXPECTED;
        if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) return E_INVALIDARG;
        ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
        return S_OK;
    });
}

HRESULT CBasePropertyPage::Move(LPCRECT pRect) {
    return ComGuard([&]() -> HRESULT {
        if (pRect == nullptr) return E_POINTER;
        if (m_hwnd == nullptr) return E_UNEXPECTED;
        MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
        return S_OK;
    });
}

HRESULT CBasePropertyPage::Apply() {
    return ComGuard([&]() -> HRESULT {
        if (!m_bObjectSet || m_pPageSite == nullptr) return E_UNEXPECTED;
        if (!m_bDirty) return S_OK;
        HRESULT hr = OnApplyChanges();
        if (SUCCEEDED(hr)) m_bDirty = FALSE;
        return hr;
    });
}
