// CEnumerator: what the base classes' COM enumerators share (CEnumPins, CEnumMediaTypes): the
// interface lookup, the reference count, the reference on the owner, the owner's version rule
// (out of sync once the owner's version changes, until Reset) and Clone.
//
// Derived is the final enumerator class; it provides `static LONG OwnerVersion(Owner*)` and a
// public constructor `Derived(Owner*, const Derived* pCopy)`, and befriends this base. The
// members are defined privately and instantiated once for each enumerator.
#pragma once

#include <atomic>

#include <baseclasses/unknown.h>
#include <platform/com.h>

template <class Derived, class IEnum, class Owner>
class CEnumerator : public IEnum, public CBaseObject {
public:
    // IEnum and IUnknown only.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    // Deletes the enumerator (and so releases the owner) when the count reaches zero.
    ULONG Release() override;
    // Back to the start, in step with the owner's version again.
    HRESULT Reset() override;
    // A new enumerator at this one's position and version.
    HRESULT Clone(IEnum** ppEnum) override;

protected:
    // At the start in step with the owner, or at pCopy's position and version; holds a
    // reference on the owner.
    CEnumerator(LPCWSTR pName, Owner* pOwner, const Derived* pCopy);
    ~CEnumerator();

    bool AreWeOutOfSync() const;

    // Next's shared rules: a null array is E_POINTER; more than one item only with pcFetched
    // (E_INVALIDARG); out of sync is VFW_E_ENUM_OUT_OF_SYNC; anything thrown becomes a result
    // code. fetch(cFetched) stores up to cItems items, counting them in cFetched, and returns
    // why the list ended early when it did (S_FALSE at its end). The result is S_OK when all
    // came back, that reason when none did, else S_FALSE.
    template <class Item, class Fetch>
    HRESULT NextItems(ULONG cItems, Item* ppItems, ULONG* pcFetched, Fetch&& fetch);

    Owner* const m_pOwner;
    int m_Position = 0;
    LONG m_Version = 0;

private:
    std::atomic<LONG> m_cRef{1};
};
