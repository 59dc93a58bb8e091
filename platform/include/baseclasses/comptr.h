// CComPtr and CComQIPtr: interface pointers that hold one reference and release it when
// they go, in the manner of the platform's smart pointers.
#pragma once

#include <platform/com.h>

#include <memory>
#include <utility>

template <class T>
class CComPtr {
public:
    T* p = nullptr;

    CComPtr() noexcept = default;
    CComPtr(std::nullptr_t) noexcept {}
    // Takes a reference of its own on lp.
    CComPtr(T* lp) noexcept : p(lp) {
        if (p != nullptr) p->AddRef();
    }
    CComPtr(const CComPtr& src) noexcept : CComPtr(src.p) {}
    CComPtr(CComPtr&& src) noexcept : p(std::exchange(src.p, nullptr)) {}
    ~CComPtr() {
        if (p != nullptr) p->Release();
    }

    CComPtr& operator=(T* lp) noexcept {
        if (lp != p) {
            if (lp != nullptr) lp->AddRef();
            T* old = std::exchange(p, lp);
            if (old != nullptr) old->Release();
        }
        return *this;
    }
    CComPtr& operator=(const CComPtr& src) noexcept { return *this = src.p; }
    CComPtr& operator=(CComPtr&& src) noexcept {
        if (this != std::addressof(src)) {
            T* old = std::exchange(p, std::exchange(src.p, nullptr));
            if (old != nullptr) old->Release();
        }
        return *this;
    }
    CComPtr& operator=(std::nullptr_t) noexcept {
        Release();
        return *this;
    }

    operator T*() const noexcept { return p; }
    T& operator*() const noexcept { return *p; }
    T* operator->() const noexcept { return p; }
    bool operator!() const noexcept { return p == nullptr; }
    // For out-parameters: releases what the pointer held, then hands out the slot.
    T** operator&() noexcept {
        Release();
        return &p;
    }

    // Drops the reference (if any) and becomes null.
    void Release() noexcept {
        T* old = std::exchange(p, nullptr);
        if (old != nullptr) old->Release();
    }
    // Takes over the caller's reference on lp.
    void Attach(T* lp) noexcept {
        T* old = std::exchange(p, lp);
        if (old != nullptr) old->Release();
    }
    // Gives the reference to the caller.
    T* Detach() noexcept { return std::exchange(p, nullptr); }
    // Hands out a new reference through *ppT.
    HRESULT CopyTo(T** ppT) const noexcept {
        if (ppT == nullptr) return E_POINTER;
        *ppT = p;
        if (p != nullptr) p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp) const noexcept {
        if (pp == nullptr) return E_POINTER;
        *pp = nullptr;
        if (p == nullptr) return E_POINTER;
        return p->QueryInterface(uuidof<Q>(), reinterpret_cast<void**>(pp));
    }
    HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) noexcept {
        Release();
        return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, uuidof<T>(), reinterpret_cast<void**>(&p));
    }
    // Whether both point at the same COM object (compared by their IUnknown).
    bool IsEqualObject(IUnknown* pOther) const noexcept {
        if (p == nullptr || pOther == nullptr) return p == nullptr && pOther == nullptr;
        IUnknown* a = nullptr;
        IUnknown* b = nullptr;
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
        pOther->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
        const bool same = a != nullptr && a == b;
        if (a != nullptr) a->Release();
        if (b != nullptr) b->Release();
        return same;
    }

    friend bool operator==(const CComPtr& a, const CComPtr& b) noexcept { return a.p == b.p; }
    friend bool operator==(const CComPtr& a, T* b) noexcept { return a.p == b; }
    friend bool operator==(const CComPtr& a, std::nullptr_t) noexcept { return a.p == nullptr; }
    friend bool operator<(const CComPtr& a, const CComPtr& b) noexcept { return a.p < b.p; }
};

// A CComPtr filled by QueryInterface from any interface pointer.
template <class T, const IID* piid = &uuidof<T>()>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() noexcept = default;
    CComQIPtr(std::nullptr_t) noexcept {}
    CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
    CComQIPtr(const CComQIPtr& src) noexcept : CComPtr<T>(src.p) {}
    // Null when lp is null or does not answer *piid.
    CComQIPtr(IUnknown* lp) noexcept {
        if (lp != nullptr) lp->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
    }
    template <class Q>
    requires(!std::is_same_v<Q, T> && !std::is_same_v<Q, IUnknown>) CComQIPtr(const CComPtr<Q>& src)
    noexcept : CComQIPtr(static_cast<IUnknown*>(src.p)) {}

    CComQIPtr& operator=(T* lp) noexcept {
        CComPtr<T>::operator=(lp);
        return *this;
    }
    CComQIPtr& operator=(const CComQIPtr& src) noexcept {
        CComPtr<T>::operator=(src.p);
        return *this;
    }
    CComQIPtr& operator=(IUnknown* lp) noexcept {
        T* q = nullptr;
        if (lp != nullptr) lp->QueryInterface(*piid, reinterpret_cast<void**>(&q));
        this->Attach(q);
        return *this;
    }
};

// IUnknown itself needs no query.
template <>
class CComQIPtr<IUnknown, &IID_IUnknown> : public CComPtr<IUnknown> {
public:
    CComQIPtr() noexcept = default;
    CComQIPtr(IUnknown* lp) noexcept {
        if (lp != nullptr) lp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&p));
    }
    CComQIPtr(const CComQIPtr& src) noexcept : CComPtr<IUnknown>(src.p) {}
    CComQIPtr& operator=(const CComQIPtr& src) noexcept {
        CComPtr<IUnknown>::operator=(src.p);
        return *this;
    }
    CComQIPtr& operator=(IUnknown* lp) noexcept {
        IUnknown* q = nullptr;
        if (lp != nullptr) lp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&q));
        Attach(q);
        return *this;
    }
};
