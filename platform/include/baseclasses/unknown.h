// COM object base: the non-delegating IUnknown with aggregation support, the live-object
// count a module's DllCanUnloadNow reads, and the helpers that hand out interfaces.
#pragma once

#include <atomic>

#include <platform/com.h>

// The object's own IUnknown: always reaches the object itself, even when it is aggregated.
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

// Counts the live objects of the module that links these classes.
class CBaseObject {
public:
    explicit CBaseObject(LPCWSTR pName);
    ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    // Objects of this module that exist now; DllCanUnloadNow answers S_OK only at zero.
    static LONG ObjectsActive() noexcept;

protected:
    LPCWSTR m_pObjectName; // for diagnostics
};

// Reference-counted object. Created with an outer object it is aggregated: the interfaces it
// hands out delegate to the outer object, and only its non-delegating IUnknown reaches itself.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(LPCWSTR pName, LPUNKNOWN pUnk);
    CUnknown(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // The IUnknown that interface methods delegate to: the outer object, else our own.
    LPUNKNOWN GetOwner() const noexcept { return m_pUnknown; }
    // This object's non-delegating IUnknown, as an IUnknown (what an aggregating outer holds).
    LPUNKNOWN GetNonDelegatingUnknown() noexcept { return &m_inner; }

    // Answers IUnknown only; derived classes test their interfaces first and end here.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    // Deletes the object when the count reaches zero.
    ULONG NonDelegatingRelease() override;

protected:
    std::atomic<LONG> m_cRef{0};

private:
    // Forwards IUnknown calls to the non-delegating methods.
    struct Inner final : IUnknown {
        explicit Inner(CUnknown* pOwner) noexcept : m_pOwner(pOwner) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return m_pOwner->NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return m_pOwner->NonDelegatingAddRef(); }
        ULONG Release() override { return m_pOwner->NonDelegatingRelease(); }
        CUnknown* m_pOwner;
    };
    Inner m_inner;
    LPUNKNOWN const m_pUnknown;
};

// Hands out pUnk through ppv with one reference added (E_POINTER for a null ppv).
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// The delegating IUnknown of a class derived from CUnknown and from interfaces.
#define DECLARE_IUNKNOWN                                                                                               \
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }         \
    ULONG AddRef() override { return GetOwner()->AddRef(); }                                                           \
    ULONG Release() override { return GetOwner()->Release(); }
