// A class factory for objects that tests register in-process (CoRegisterClassObject): it makes
// its objects through a function the test gives, refuses aggregation, and deletes itself with
// its last reference.
#pragma once

#include <platform/com.h>

#include <atomic>
#include <functional>

namespace kst_test {

class CFunctionFactory final : public IClassFactory {
public:
    // Makes an object and answers its interface riid in *ppv (which starts out null).
    using Creator = std::function<HRESULT(REFIID riid, void** ppv)>;

    // One reference, the caller's.
    explicit CFunctionFactory(Creator create) : m_create(std::move(create)) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG c = --m_cRef;
        if (c == 0) delete this;
        return static_cast<ULONG>(c);
    }
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
        return m_create(riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    ~CFunctionFactory() = default;

    std::atomic<LONG> m_cRef{1};
    const Creator m_create;
};

} // namespace kst_test
