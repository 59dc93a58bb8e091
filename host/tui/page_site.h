// The site the page frame gives each property page: it hears the page's status changes and
// answers the page's questions about its frame.
#pragma once

#include <platform/ole.h>

#include <atomic>
#include <cstddef>

namespace kst_tui {

// What a site reports to its frame.
class PageSiteOwner {
public:
    virtual void OnPageStatusChange(std::size_t page, DWORD flags) = 0;

protected:
    ~PageSiteOwner() = default;
};

// A page may hold its site longer than the frame lives: the frame detaches the site before
// it goes, and a detached site reports nothing. Runs on the frame's thread.
class PageSite final : public IPropertyPageSite {
public:
    // Created with one reference for the caller.
    PageSite(PageSiteOwner* owner, std::size_t page);
    void Detach() { m_owner = nullptr; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // PROPPAGESTATUS_DIRTY marks the page (and so the frame) changed; PROPPAGESTATUS_CLEAN
    // marks it unchanged.
    STDMETHODIMP OnStatusChange(DWORD dwFlags) override;
    // The user's locale.
    STDMETHODIMP GetLocaleID(LCID* pLocaleID) override;
    // No container object: E_NOTIMPL.
    STDMETHODIMP GetPageContainer(IUnknown** ppUnk) override;
    // The frame has no accelerators of its own: S_FALSE.
    STDMETHODIMP TranslateAccelerator(MSG* pMsg) override;

private:
    ~PageSite() = default;

    std::atomic<ULONG> m_refs{1};
    PageSiteOwner* m_owner;
    std::size_t m_page;
};

} // namespace kst_tui
