// CKaiPinProperties: values and held objects of the pin-properties component.
#include "kaipinproperties.h"

#include <platform/comguard.h>

#include <new>

using platform::ComGuard;

// The allocation does not throw: on failure the caller gets null, with E_OUTOFMEMORY in phr if it
// passed one. On success phr is left untouched, so the caller must set it to S_OK beforehand.
CUnknown* CKaiPinProperties::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* pObject = new (std::nothrow) CKaiPinProperties(pUnk);
    if (pObject == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
    return pObject;
}

CKaiPinProperties::CKaiPinProperties(LPUNKNOWN pUnk) : CUnknown(u"CKaiPinProperties", pUnk) {}

CKaiPinProperties::~CKaiPinProperties() {
    // No lock is taken, as nobody may still be calling an object under destruction. Each non-null
    // slot owns one reference, taken in WriteObject, which is given back here.
    for (IUnknown** slot : {&m_pSourceProperties, &m_pChannelForward, &m_pSignalForward}) {
        if (*slot != nullptr) (*slot)->Release();
        *slot = nullptr;
    }
}

HRESULT CKaiPinProperties::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // Each interface brings its own IUnknown base, so the cast has to name the interface asked
    // for; a bare this would be ambiguous.
    if (riid == IID_IKaiPinProperties) return GetInterface(static_cast<IKaiPinProperties*>(this), ppv);
    if (riid == IID_IKaiChannelInfo) return GetInterface(static_cast<IKaiChannelInfo*>(this), ppv);
    if (riid == IID_IKaiSignalInfo) return GetInterface(static_cast<IKaiSignalInfo*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- Helpers -------------------------------------------------------------------------------

template <class T>
HRESULT CKaiPinProperties::Read(const T& field, T* pValue) {
    // Refused before the lock is taken. The copy under the lock keeps a reader from seeing a
    // half-written double, but two Read calls may straddle a write, which is why values that
    // belong together have getters of their own that lock once.
    if (pValue == nullptr) return E_POINTER;
    CAutoLock lock(&m_lock);
    *pValue = field;
    return S_OK;
}

// Stores the value unchecked; a setter with a limited range, such as SetSampleRate, must test it
// before calling here. T is deduced from both arguments, so the field and the value need exactly
// the same type.
template <class T>
HRESULT CKaiPinProperties::Write(T& field, const T& value) {
    CAutoLock lock(&m_lock);
    field = value;
    return S_OK;
}

// Returns a new BSTR that the caller must free. An empty field gives a BSTR of length 0 with S_OK,
// not null. The output is nulled first, so that a throwing string copy leaves no stale pointer
// with the caller.
HRESULT CKaiPinProperties::ReadText(const std::u16string& field, BSTR* pbstr) {
    if (pbstr == nullptr) return E_POINTER;
    return ComGuard([&]() -> HRESULT {
        *pbstr = nullptr;
        std::u16string copy;
        {
            // Only the string copy is made under the lock; the BSTR is allocated from that copy
            // once the lock is free.
            CAutoLock lock(&m_lock);
            copy = field;
        }
        *pbstr = SysAllocStringLen(copy.data(), static_cast<UINT>(copy.size()));
        return *pbstr != nullptr ? S_OK : E_OUTOFMEMORY;
    });
}

// A null psz stores the empty string. The new text is built before the field is touched, so
// running out of memory leaves the old text in place.
HRESULT CKaiPinProperties::WriteText(std::u16string& field, LPCOLESTR psz) {
    return ComGuard([&]() -> HRESULT {
        std::u16string text = psz != nullptr ? std::u16string(psz) : std::u16string();
        CAutoLock lock(&m_lock);
        // The swap allocates nothing. The lock is declared after text and so destroyed first,
        // which means the old string is freed after unlocking.
        field.swap(text);
        return S_OK;
    });
}

HRESULT CKaiPinProperties::ReadObject(IUnknown* const& slot, IUnknown** ppObject) {
    if (ppObject == nullptr) return E_POINTER;
    IUnknown* p = nullptr;
    {
        CAutoLock lock(&m_lock);
        p = slot;
        // The reference must be taken before unlocking: otherwise a concurrent WriteObject could
        // release the last one and leave p dangling.
        if (p != nullptr) p->AddRef();
    }
    *ppObject = p;
    // S_FALSE passes a SUCCEEDED test, so callers must check the pointer too.
    return p != nullptr ? S_OK : S_FALSE;
}

// A null p empties the slot. The new object is referenced before the old one is released, so
// storing the same object again takes its count up by one and back down, never through zero.
HRESULT CKaiPinProperties::WriteObject(IUnknown*& slot, IUnknown* p) {
    if (p != nullptr && IsThisObject(p)) return E_INVALIDARG;
    if (p != nullptr) p->AddRef();
    IUnknown* pOld = nullptr;
    {
        CAutoLock lock(&m_lock);
        pOld = slot;
        slot = p;
    }
    // Release may run the destructor of the old object, whose code could call back into this
    // component; hence it waits until the lock is free.
    if (pOld != nullptr) pOld->Release();
    return S_OK;
}

// Takes no lock itself: the caller must hold m_lock. The slot's reference passes to the caller,
// with no change to the count.
IUnknown* CKaiPinProperties::TakeObject(IUnknown*& slot) noexcept {
    IUnknown* p = slot;
    slot = nullptr;
    return p;
}

// Interface pointers to one COM object may differ, but a query for IUnknown gives the same pointer
// each time, so those are compared. An object that fails the query counts as a different one.
bool CKaiPinProperties::IsThisObject(IUnknown* p) {
    IUnknown* pOther = nullptr;
    if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pOther))) || pOther == nullptr) return false;
    IUnknown* pSelf = nullptr;
    // Asking the owner rather than this gives the outer object's identity when the component is
    // aggregated, so the outer object is refused as well.
    GetOwner()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pSelf));
    const bool bSame = pSelf == pOther;
    if (pSelf != nullptr) pSelf->Release();
    pOther->Release();
    return bSame;
}

// ---- IKaiPinProperties ---------------------------------------------------------------------

STDMETHODIMP CKaiPinProperties::GetScaleNorm(double* pdScale) { return Read(m_dScaleNorm, pdScale); }
STDMETHODIMP CKaiPinProperties::SetScaleNorm(double dScale) { return Write(m_dScaleNorm, dScale); }
STDMETHODIMP CKaiPinProperties::GetScaleVolt(double* pdScale) { return Read(m_dScaleVolt, pdScale); }
STDMETHODIMP CKaiPinProperties::SetScaleVolt(double dScale) { return Write(m_dScaleVolt, dScale); }
STDMETHODIMP CKaiPinProperties::GetOffset(double* pdOffset) { return Read(m_dOffset, pdOffset); }
STDMETHODIMP CKaiPinProperties::SetOffset(double dOffset) { return Write(m_dOffset, dOffset); }
STDMETHODIMP CKaiPinProperties::GetUnit(BSTR* pbstrUnit) { return ReadText(m_unit, pbstrUnit); }
STDMETHODIMP CKaiPinProperties::SetUnit(LPCOLESTR pszUnit) { return WriteText(m_unit, pszUnit); }
STDMETHODIMP CKaiPinProperties::GetSourceProperties(IUnknown** ppProps) {
    return ReadObject(m_pSourceProperties, ppProps);
}
// Neither ClearChannelInfo nor ClearSignalInfo touches this slot; passing null empties it.
STDMETHODIMP CKaiPinProperties::SetSourceProperties(IUnknown* pProps) {
    return WriteObject(m_pSourceProperties, pProps);
}
STDMETHODIMP CKaiPinProperties::GetLabel(BSTR* pbstrLabel) { return ReadText(m_label, pbstrLabel); }
STDMETHODIMP CKaiPinProperties::SetLabel(LPCOLESTR pszLabel) { return WriteText(m_label, pszLabel); }
STDMETHODIMP CKaiPinProperties::GetSensitivity(double* pdSensitivity) { return Read(m_dSensitivity, pdSensitivity); }
STDMETHODIMP CKaiPinProperties::SetSensitivity(double dSensitivity) { return Write(m_dSensitivity, dSensitivity); }
// A field of its own that SetScaleVolt does not change: after SetScaleVolt(2.0) on a new component
// this still returns 1.0.
STDMETHODIMP CKaiPinProperties::GetScaleVoltCopy(double* pdScale) { return Read(m_dScaleVoltCopy, pdScale); }
STDMETHODIMP CKaiPinProperties::SetScaleVoltCopy(double dScale) { return Write(m_dScaleVoltCopy, dScale); }
STDMETHODIMP CKaiPinProperties::GetResolution(INT* piBits) { return Read(m_iResolution, piBits); }
STDMETHODIMP CKaiPinProperties::SetResolution(INT iBits) { return Write(m_iResolution, iBits); }

// ---- IKaiChannelInfo -----------------------------------------------------------------------

STDMETHODIMP CKaiPinProperties::GetDeviceName(BSTR* pbstrName) { return ReadText(m_channel.deviceName, pbstrName); }
STDMETHODIMP CKaiPinProperties::SetDeviceName(LPCOLESTR pszName) { return WriteText(m_channel.deviceName, pszName); }
STDMETHODIMP CKaiPinProperties::GetChannelName(BSTR* pbstrName) { return ReadText(m_channel.channelName, pbstrName); }
STDMETHODIMP CKaiPinProperties::SetChannelName(LPCOLESTR pszName) { return WriteText(m_channel.channelName, pszName); }
STDMETHODIMP CKaiPinProperties::GetCoupling(INT* piCoupling) { return Read(m_channel.iCoupling, piCoupling); }
STDMETHODIMP CKaiPinProperties::SetCoupling(INT iCoupling) { return Write(m_channel.iCoupling, iCoupling); }

// Either pointer may be null, but not both. One lock covers both reads, so the two values come
// from the same SetConverter call.
STDMETHODIMP CKaiPinProperties::GetConverter(INT* piBits, BOOL* pbBipolar) {
    if (piBits == nullptr && pbBipolar == nullptr) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (piBits != nullptr) *piBits = m_channel.iBits;
    if (pbBipolar != nullptr) *pbBipolar = m_channel.bBipolar;
    return S_OK;
}

STDMETHODIMP CKaiPinProperties::SetConverter(INT iBits, BOOL bBipolar) {
    CAutoLock lock(&m_lock);
    m_channel.iBits = iBits;
    m_channel.bBipolar = bBipolar;
    return S_OK;
}

STDMETHODIMP CKaiPinProperties::GetChannelIndex(INT* piChannel) { return Read(m_channel.iChannel, piChannel); }
STDMETHODIMP CKaiPinProperties::SetChannelIndex(INT iChannel) { return Write(m_channel.iChannel, iChannel); }

STDMETHODIMP CKaiPinProperties::ClearChannelInfo() {
    return ComGuard([&]() -> HRESULT {
        ChannelInfo defaults;
        IUnknown* pOld = nullptr;
        {
            CAutoLock lock(&m_lock);
            // Back to the initial values, such as channel index -1 and empty names. The old
            // strings move into defaults and are freed when the lambda ends, after unlocking.
            std::swap(m_channel, defaults);
            pOld = TakeObject(m_pChannelForward);
        }
        if (pOld != nullptr) pOld->Release();
        return S_OK;
    });
}

STDMETHODIMP CKaiPinProperties::GetChannelsPerPin(INT* piCount) { return Read(m_channel.iChannelsPerPin, piCount); }
STDMETHODIMP CKaiPinProperties::SetChannelsPerPin(INT iCount) { return Write(m_channel.iChannelsPerPin, iCount); }
STDMETHODIMP CKaiPinProperties::GetGroup(INT* piGroup) { return Read(m_channel.iGroup, piGroup); }
STDMETHODIMP CKaiPinProperties::SetGroup(INT iGroup) { return Write(m_channel.iGroup, iGroup); }
STDMETHODIMP CKaiPinProperties::GetForwardedChannelInfo(IUnknown** ppInfo) {
    return ReadObject(m_pChannelForward, ppInfo);
}
STDMETHODIMP CKaiPinProperties::SetForwardedChannelInfo(IUnknown* pInfo) {
    return WriteObject(m_pChannelForward, pInfo);
}

// ---- IKaiSignalInfo ------------------------------------------------------------------------

STDMETHODIMP CKaiPinProperties::GetSignalName(BSTR* pbstrName) { return ReadText(m_signal.name, pbstrName); }
STDMETHODIMP CKaiPinProperties::SetSignalName(LPCOLESTR pszName) { return WriteText(m_signal.name, pszName); }
STDMETHODIMP CKaiPinProperties::GetSignalUnit(BSTR* pbstrUnit) { return ReadText(m_signal.unit, pbstrUnit); }
STDMETHODIMP CKaiPinProperties::SetSignalUnit(LPCOLESTR pszUnit) { return WriteText(m_signal.unit, pszUnit); }

// Works like ClearChannelInfo: the range returns to -1.0 to 1.0, the rate to 0.0 and the channel
// to -1, and the forwarded object is dropped under the same lock.
STDMETHODIMP CKaiPinProperties::ClearSignalInfo() {
    return ComGuard([&]() -> HRESULT {
        SignalInfo defaults;
        IUnknown* pOld = nullptr;
        {
            CAutoLock lock(&m_lock);
            std::swap(m_signal, defaults);
            pOld = TakeObject(m_pSignalForward);
        }
        if (pOld != nullptr) pOld->Release();
        return S_OK;
    });
}

STDMETHODIMP CKaiPinProperties::GetForwardedSignalInfo(IUnknown** ppInfo) {
    return ReadObject(m_pSignalForward, ppInfo);
}
STDMETHODIMP CKaiPinProperties::SetForwardedSignalInfo(IUnknown* pInfo) { return WriteObject(m_pSignalForward, pInfo); }
STDMETHODIMP CKaiPinProperties::GetSampleRate(double* pdRate) { return Read(m_signal.dSampleRate, pdRate); }

STDMETHODIMP CKaiPinProperties::SetSampleRate(double dRate) {
    // Zero passes, being also the initial value; a refused rate leaves the stored one unchanged.
    if (!(dRate >= 0.0)) return E_INVALIDARG; // also refuses NaN
    return Write(m_signal.dSampleRate, dRate);
}

STDMETHODIMP CKaiPinProperties::GetRange(double* pdMin, double* pdMax) {
    if (pdMin == nullptr && pdMax == nullptr) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (pdMin != nullptr) *pdMin = m_signal.dMin;
    if (pdMax != nullptr) *pdMax = m_signal.dMax;
    return S_OK;
}

STDMETHODIMP CKaiPinProperties::SetRange(double dMin, double dMax) {
    // Equal limits pass: (5, 5) is stored, (2, 1) is refused and leaves both old limits in place.
    if (!(dMin <= dMax)) return E_INVALIDARG; // also refuses NaN
    CAutoLock lock(&m_lock);
    m_signal.dMin = dMin;
    m_signal.dMax = dMax;
    return S_OK;
}

STDMETHODIMP CKaiPinProperties::GetSignal(INT* piKind, INT* piChannel) {
    if (piKind == nullptr && piChannel == nullptr) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (piKind != nullptr) *piKind = m_signal.iKind;
    // Separate from the index that SetChannelIndex stores in m_channel; setting one does not
    // change the other.
    if (piChannel != nullptr) *piChannel = m_signal.iChannel;
    return S_OK;
}

// Both fields change under one lock, so GetSignal cannot return a new kind with an old channel.
STDMETHODIMP CKaiPinProperties::SetSignal(INT iKind, INT iChannel) {
    CAutoLock lock(&m_lock);
    m_signal.iKind = iKind;
    m_signal.iChannel = iChannel;
    return S_OK;
}
