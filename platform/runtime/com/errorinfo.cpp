// Error information: the object that describes a failure (IErrorInfo and ICreateErrorInfo on
// one identity) and the per-thread slot that SetErrorInfo fills and GetErrorInfo empties.
#include <platform/com.h>

#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <string>

namespace {

// Lock model: m_lock guards every field below it; the object may be read on one thread
// while another still holds it (a notification sink, for instance).
class ErrorInfo final : public IErrorInfo, public ICreateErrorInfo {
public:
    // IUnknown (shared by both interfaces).
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
            *ppv = static_cast<IErrorInfo*>(this);
        } else if (riid == IID_ICreateErrorInfo) {
            *ppv = static_cast<ICreateErrorInfo*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    // IErrorInfo
    STDMETHODIMP GetGUID(GUID* pGUID) override {
        if (pGUID == nullptr) return E_POINTER;
        std::scoped_lock lock(m_lock);
        *pGUID = m_guid;
        return S_OK;
    }
    STDMETHODIMP GetSource(BSTR* pBstr) override { return Get(m_source, pBstr); }
    STDMETHODIMP GetDescription(BSTR* pBstr) override { return Get(m_description, pBstr); }
    STDMETHODIMP GetHelpFile(BSTR* pBstr) override { return Get(m_helpFile, pBstr); }
    STDMETHODIMP GetHelpContext(DWORD* pdw) override {
        if (pdw == nullptr) return E_POINTER;
        std::scoped_lock lock(m_lock);
        *pdw = m_helpContext;
        return S_OK;
    }

    // ICreateErrorInfo
    STDMETHODIMP SetGUID(REFGUID rguid) override {
        std::scoped_lock lock(m_lock);
        m_guid = rguid;
        return S_OK;
    }
    STDMETHODIMP SetSource(LPOLESTR sz) override { return Set(m_source, sz); }
    STDMETHODIMP SetDescription(LPOLESTR sz) override { return Set(m_description, sz); }
    STDMETHODIMP SetHelpFile(LPOLESTR sz) override { return Set(m_helpFile, sz); }
    STDMETHODIMP SetHelpContext(DWORD dw) override {
        std::scoped_lock lock(m_lock);
        m_helpContext = dw;
        return S_OK;
    }

private:
    using Text = std::optional<std::u16string>; // empty optional: never set (read back as a null BSTR)

    HRESULT Get(const Text& field, BSTR* pBstr) {
        if (pBstr == nullptr) return E_POINTER;
        *pBstr = nullptr;
        std::scoped_lock lock(m_lock);
        if (!field) return S_OK;
        *pBstr = SysAllocStringLen(field->data(), static_cast<UINT>(field->size()));
        return *pBstr == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    HRESULT Set(Text& field, LPCOLESTR sz) {
        try {
            Text value;
            if (sz != nullptr) value.emplace(sz);
            std::scoped_lock lock(m_lock);
            field = std::move(value);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    GUID m_guid{};         // guarded by m_lock
    Text m_source;         // guarded by m_lock
    Text m_description;    // guarded by m_lock
    Text m_helpFile;       // guarded by m_lock
    DWORD m_helpContext{}; // guarded by m_lock
};

// The calling thread's error information; what a thread still holds when it ends is released.
class ThreadErrorSlot {
public:
    ~ThreadErrorSlot() { Replace(nullptr); }
    ThreadErrorSlot() = default;
    ThreadErrorSlot(const ThreadErrorSlot&) = delete;
    ThreadErrorSlot& operator=(const ThreadErrorSlot&) = delete;

    // Stores p (owning the reference the caller hands over) and releases the previous object.
    void Replace(IErrorInfo* p) {
        IErrorInfo* old = m_info;
        m_info = p;
        if (old != nullptr) old->Release(); // after the swap: the release may set error information again
    }
    IErrorInfo* Take() {
        IErrorInfo* p = m_info;
        m_info = nullptr;
        return p;
    }

private:
    IErrorInfo* m_info = nullptr;
};

thread_local ThreadErrorSlot t_errorSlot;

} // namespace

PLATFORM_API HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
    if (pperrinfo == nullptr) return E_POINTER;
    *pperrinfo = nullptr;
    auto* info = new (std::nothrow) ErrorInfo;
    if (info == nullptr) return E_OUTOFMEMORY;
    *pperrinfo = info;
    return S_OK;
}

PLATFORM_API HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
    if (dwReserved != 0) return E_INVALIDARG;
    if (perrinfo != nullptr) perrinfo->AddRef();
    t_errorSlot.Replace(perrinfo);
    return S_OK;
}

PLATFORM_API HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
    if (pperrinfo == nullptr) return E_POINTER;
    *pperrinfo = nullptr;
    if (dwReserved != 0) return E_INVALIDARG;
    *pperrinfo = t_errorSlot.Take();
    return *pperrinfo != nullptr ? S_OK : S_FALSE;
}
