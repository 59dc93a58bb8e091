// Property page base: IPropertyPage over a modeless dialog built from the module's dialog
// template, with the page site, the dirty flag and the hooks a page overrides.
#pragma once

#include <baseclasses/unknown.h>
#include <platform/ole.h>
#include <platform/window.h>

// A page runs on the thread that owns its dialog and takes no lock. The dialog and the title
// come from the resource directory of the module that links this class.
class CBasePropertyPage : public IPropertyPage, public CUnknown {
public:
    CBasePropertyPage(LPCWSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
    ~CBasePropertyPage() override = default;

    DECLARE_IUNKNOWN

    // Hooks; the defaults do nothing and succeed.
    // Called by SetObjects with the object to show (after OnDisconnect when one was shown).
    virtual HRESULT OnConnect(IUnknown* pUnknown);
    // Called by SetObjects without objects, and when the page goes away.
    virtual HRESULT OnDisconnect();
    // Called by Activate once the dialog exists.
    virtual HRESULT OnActivate();
    // Called by Deactivate before the dialog is destroyed.
    virtual HRESULT OnDeactivate();
    // Called by Apply when the page is dirty; success clears the dirty flag.
    virtual HRESULT OnApplyChanges();
    // Every message of the dialog after WM_INITDIALOG started; nonzero when handled. The default
    // passes the message to DefWindowProcW.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // The last release lets the site and the objects go before the page is deleted.
    ULONG NonDelegatingRelease() override;

    // IPropertyPage.
    // Holds the site (one reference); null lets it go. E_UNEXPECTED when that does not change
    // anything (a second site, or no site to let go).
    HRESULT SetPageSite(IPropertyPageSite* pPageSite) override;
    // Creates the dialog as a child of hWndParent (WM_INITDIALOG reaches OnReceiveMessage), calls
    // OnActivate, moves it to pRect and shows it. Needs the objects set; E_UNEXPECTED when active.
    HRESULT Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
    HRESULT Deactivate() override;
    // The title from the string resource and the template's size in dialog units (340 x 150
    // when the template is missing); the title is task memory the caller frees.
    HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    // One object or more: the first is connected. None: disconnects.
    HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    HRESULT Show(UINT nCmdShow) override; // SW_SHOW, SW_SHOWNORMAL or SW_HIDE
    HRESULT Move(LPCRECT pRect) override;
    HRESULT IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
    // Needs the objects and a site; OnApplyChanges only when dirty.
    HRESULT Apply() override;
    HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

protected:
    // Marks the page changed and tells the site.
    void SetDirty();

    IPropertyPageSite* m_pPageSite = nullptr; // one reference while set
    HWND m_hwnd = nullptr;                    // the dialog, from Activate to Deactivate
    HWND m_Dlg = nullptr;                     // the dialog, from WM_INITDIALOG on
    BOOL m_bDirty = FALSE;
    int m_TitleId;
    int m_DialogId;
    bool m_bObjectSet = false;
    HINSTANCE m_hInstance; // module whose resources hold the dialog and the title

    static INT_PTR DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
};
