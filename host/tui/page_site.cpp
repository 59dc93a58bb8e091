// The page frame's IPropertyPageSite.
#include "page_site.h"

#include <platform/kernel.h>

namespace kst_tui {

// Ties one property page to its frame: the index fixed at construction is passed along with each
// status change, while the other requests are answered without asking the frame. Reference
// counting decides the lifetime, so a page can go on calling after Detach has cleared the owner
// and still gets S_OK.
PageSite::PageSite(PageSiteOwner* owner, std::size_t page) : m_owner(owner), m_page(page) {}

STDMETHODIMP PageSite::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
        *ppv = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PageSite::AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

STDMETHODIMP_(ULONG) PageSite::Release() {
    // The count left is kept in a local because the object may be gone after this step.
    // Acquire-release order makes what other holders wrote visible before the delete.
    const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP PageSite::OnStatusChange(DWORD dwFlags) {
    if (m_owner) m_owner->OnPageStatusChange(m_page, dwFlags);
    return S_OK;
}

STDMETHODIMP PageSite::GetLocaleID(LCID* pLocaleID) {
    if (pLocaleID == nullptr) return E_POINTER;
    *pLocaleID = GetUserDefaultLCID();
    return S_OK;
}

STDMETHODIMP PageSite::GetPageContainer(IUnknown** ppUnk) {
    if (ppUnk != nullptr) *ppUnk = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP PageSite::TranslateAccelerator(MSG*) { return S_FALSE; }

} // namespace kst_tui
