// Bind contexts: the objects bound during an operation, its options and its named parameters.
#include <platform/comguard.h>
#include <platform/ole.h>

#include "graph/comobject.h"

#include <map>
#include <string>

namespace kst_graph {

namespace {

// Lock model: m_lock guards every member; objects are released after leaving it.
class BindContext final : public ComObject<BindContext, IBindCtx> {
public:
    // Drops the references still held in both containers. No lock is taken, since no other call
    // may be using the object once its destructor runs.
    ~BindContext() override {
        for (IUnknown* p : m_bound)
            p->Release();
        for (auto& [key, p] : m_params)
            p->Release();
    }

    // The same object may be registered more than once; each call adds an entry with its own
    // reference.
    STDMETHODIMP RegisterObjectBound(IUnknown* punk) override {
        if (punk == nullptr) return E_INVALIDARG;
        return platform::ComGuard([&] {
            std::scoped_lock lock(m_lock);
            // The append comes before AddRef because it can throw: on failure the list is
            // unchanged and no reference has been taken.
            m_bound.push_back(punk);
            punk->AddRef();
            return S_OK;
        });
    }
    STDMETHODIMP RevokeObjectBound(IUnknown* punk) override {
        if (punk == nullptr) return E_INVALIDARG;
        IUnknown* found = nullptr;
        {
            std::scoped_lock lock(m_lock);
            for (auto it = m_bound.begin(); it != m_bound.end(); ++it) {
                // Matches by raw pointer and stops at the first hit, so an object registered twice
                // needs two revokes, and a different interface pointer to it is not found.
                if (*it == punk) {
                    found = *it;
                    m_bound.erase(it);
                    break;
                }
            }
        }
        if (found == nullptr) return MK_E_NOTBOUND;
        // Gives back the reference that the erased entry owned.
        found->Release();
        return S_OK;
    }
    STDMETHODIMP ReleaseBoundObjects() override {
        std::vector<IUnknown*> bound;
        {
            std::scoped_lock lock(m_lock);
            // Swapping empties the list in one step, so a Release below that calls back into this
            // context finds the lock free, and anything it registers stays bound.
            bound.swap(m_bound);
        }
        for (IUnknown* p : bound)
            p->Release();
        return S_OK;
    }
    STDMETHODIMP SetBindOptions(BIND_OPTS* pbindopts) override {
        if (pbindopts == nullptr) return E_INVALIDARG;
        if (pbindopts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
        std::scoped_lock lock(m_lock);
        m_options = *pbindopts;
        // A caller may pass a larger structure, but only the BIND_OPTS part is copied, so the
        // stored size is reset to match what is held.
        m_options.cbStruct = sizeof(BIND_OPTS);
        return S_OK;
    }
    STDMETHODIMP GetBindOptions(BIND_OPTS* pbindopts) override {
        if (pbindopts == nullptr) return E_INVALIDARG;
        if (pbindopts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
        std::scoped_lock lock(m_lock);
        *pbindopts = m_options;
        return S_OK;
    }
    STDMETHODIMP GetRunningObjectTable(IRunningObjectTable** pprot) override {
        if (pprot != nullptr) *pprot = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP RegisterObjectParam(LPOLESTR pszKey, IUnknown* punk) override {
        if (pszKey == nullptr || punk == nullptr) return E_INVALIDARG;
        return platform::ComGuard([&] {
            IUnknown* old = nullptr;
            {
                std::scoped_lock lock(m_lock);
                // A new key yields a null slot, an existing one the object being replaced. Only
                // this line can throw, and it runs before any reference changes hands.
                IUnknown*& slot = m_params[std::u16string(pszKey)];
                old = slot;
                slot = punk;
                punk->AddRef();
            }
            // Released after the new AddRef, so registering the same object again under its key
            // takes its count from 1 to 2 and back to 1, never to 0.
            if (old != nullptr) old->Release();
            return S_OK;
        });
    }
    STDMETHODIMP GetObjectParam(LPOLESTR pszKey, IUnknown** ppunk) override {
        if (ppunk == nullptr) return E_POINTER;
        *ppunk = nullptr;
        if (pszKey == nullptr) return E_INVALIDARG;
        return platform::ComGuard([&] {
            std::scoped_lock lock(m_lock);
            const auto it = m_params.find(std::u16string(pszKey));
            if (it == m_params.end()) return E_FAIL;
            // Counted under the lock, otherwise a concurrent revoke could release the last
            // reference before the caller gets its own.
            it->second->AddRef();
            *ppunk = it->second;
            return S_OK;
        });
    }
    STDMETHODIMP EnumObjectParam(IEnumString** ppenum) override {
        if (ppenum != nullptr) *ppenum = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP RevokeObjectParam(LPOLESTR pszKey) override {
        if (pszKey == nullptr) return E_INVALIDARG;
        return platform::ComGuard([&] {
            IUnknown* old = nullptr;
            {
                std::scoped_lock lock(m_lock);
                const auto it = m_params.find(std::u16string(pszKey));
                // An unknown key is a success code here, while GetObjectParam answers E_FAIL for
                // it.
                if (it == m_params.end()) return S_FALSE;
                old = it->second;
                m_params.erase(it);
            }
            old->Release();
            return S_OK;
        });
    }

private:
    std::mutex m_lock;
    std::vector<IUnknown*> m_bound;               // one reference each
    // Keys compare by exact code units, so case matters.
    std::map<std::u16string, IUnknown*> m_params; // one reference each
    // These defaults are what GetBindOptions reports until SetBindOptions replaces them.
    BIND_OPTS m_options{sizeof(BIND_OPTS), 0, STGM_READWRITE, 0};
};

} // namespace

} // namespace kst_graph

PLATFORM_API HRESULT CreateBindCtx(DWORD reserved, LPBC* ppbc) {
    if (ppbc == nullptr) return E_POINTER;
    *ppbc = nullptr;
    // Checked after the output is cleared, so a rejected call still leaves a null pointer.
    if (reserved != 0) return E_INVALIDARG;
    return kst_graph::CreateAndQuery<kst_graph::BindContext>(IID_IBindCtx, reinterpret_cast<void**>(ppbc));
}
