// CKaiAllocator and CKaiMediaSample: the maker's allocator and its samples' properties.
#include "kaiallocator.h"

#include <cstring>
#include <new>

namespace {

// Shared body of the plain getters. T is deduced from both arguments, so a getter whose pointer
// type differs from its field's type does not compile. A null pointer gives E_POINTER.
template <class T>
HRESULT Read(const T& field, T* pValue) {
    if (pValue == nullptr) return E_POINTER;
    *pValue = field;
    return S_OK;
}

// Shared body of the plain setters: it stores the value as given, without a range check, and
// cannot fail. A BOOL keeps whatever nonzero value the caller passed.
template <class T>
HRESULT Write(T& field, T value) {
    field = value;
    return S_OK;
}

} // namespace

// ---- CKaiMediaSample -----------------------------------------------------------------------

CKaiMediaSample::CKaiMediaSample(CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
    : CMediaSample(u"CKaiMediaSample", pAllocator, phr, pBuffer, length), m_props(DefaultProperties()) {}

// The braces zero the whole structure, so only the fields whose default is not zero are set below:
// the sequence index, the three scales and the structure's own size, which SetPropertyBlock checks
// when a block comes back.
KAI_SAMPLE_PROPERTIES CKaiMediaSample::DefaultProperties() noexcept {
    KAI_SAMPLE_PROPERTIES props{};
    props.cbSize = sizeof(KAI_SAMPLE_PROPERTIES);
    props.lSequenceIndex = -1;
    props.dScaleNorm = 1.0;
    props.dScaleVolt = 1.0;
    props.dScaleVoltCopy = 1.0;
    return props;
}

STDMETHODIMP CKaiMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IKaiSampleProperties2 || riid == IID_IKaiSampleProperties) {
        // Both identifiers get the same pointer, as the class implements the older interface
        // through the newer one. The cast matters: with two base classes, the address of this part
        // differs from that of the CMediaSample part.
        return GetInterface(static_cast<IKaiSampleProperties2*>(this), ppv);
    }
    return CMediaSample::QueryInterface(riid, ppv);
}

// Both base classes declare AddRef and Release. Forwarding them to CMediaSample keeps one
// reference count, whichever interface the caller holds.
STDMETHODIMP_(ULONG) CKaiMediaSample::AddRef() { return CMediaSample::AddRef(); }
STDMETHODIMP_(ULONG) CKaiMediaSample::Release() { return CMediaSample::Release(); }

STDMETHODIMP CKaiMediaSample::GetOverrange(BOOL* pbOverrange) { return Read(m_props.bOverrange, pbOverrange); }
STDMETHODIMP CKaiMediaSample::SetOverrange(BOOL bOverrange) { return Write(m_props.bOverrange, bOverrange); }
STDMETHODIMP CKaiMediaSample::GetTriggered(BOOL* pbTriggered) { return Read(m_props.bTriggered, pbTriggered); }
STDMETHODIMP CKaiMediaSample::SetTriggered(BOOL bTriggered) { return Write(m_props.bTriggered, bTriggered); }
STDMETHODIMP CKaiMediaSample::GetTriggerPosition(LONG* plPosition) {
    return Read(m_props.lTriggerPosition, plPosition);
}
STDMETHODIMP CKaiMediaSample::SetTriggerPosition(LONG lPosition) { return Write(m_props.lTriggerPosition, lPosition); }
STDMETHODIMP CKaiMediaSample::GetPrerollSamples(LONG* plCount) { return Read(m_props.lPrerollSamples, plCount); }
STDMETHODIMP CKaiMediaSample::SetPrerollSamples(LONG lCount) { return Write(m_props.lPrerollSamples, lCount); }
STDMETHODIMP CKaiMediaSample::GetBlockOffset(LONG* plOffset) { return Read(m_props.lBlockOffset, plOffset); }
STDMETHODIMP CKaiMediaSample::SetBlockOffset(LONG lOffset) { return Write(m_props.lBlockOffset, lOffset); }
STDMETHODIMP CKaiMediaSample::GetBlockLength(LONG* plLength) { return Read(m_props.lBlockLength, plLength); }
STDMETHODIMP CKaiMediaSample::SetBlockLength(LONG lLength) { return Write(m_props.lBlockLength, lLength); }
STDMETHODIMP CKaiMediaSample::GetSequenceIndex(LONG* plIndex) { return Read(m_props.lSequenceIndex, plIndex); }
STDMETHODIMP CKaiMediaSample::SetSequenceIndex(LONG lIndex) { return Write(m_props.lSequenceIndex, lIndex); }
STDMETHODIMP CKaiMediaSample::GetBlockIndex(LONG* plIndex) { return Read(m_props.lBlockIndex, plIndex); }
STDMETHODIMP CKaiMediaSample::SetBlockIndex(LONG lIndex) { return Write(m_props.lBlockIndex, lIndex); }
STDMETHODIMP CKaiMediaSample::GetSequenceLength(LONG* plBlocks) { return Read(m_props.lSequenceLength, plBlocks); }
STDMETHODIMP CKaiMediaSample::SetSequenceLength(LONG lBlocks) { return Write(m_props.lSequenceLength, lBlocks); }

// Each pointer is optional here, unlike in the plain getters. The times are written even when they
// are marked invalid; the caller learns that from S_FALSE or from the flag.
STDMETHODIMP CKaiMediaSample::GetMediaTimes(double* pdStart, double* pdStop, BOOL* pbValid) {
    if (pdStart != nullptr) *pdStart = m_props.dMediaStart;
    if (pdStop != nullptr) *pdStop = m_props.dMediaStop;
    if (pbValid != nullptr) *pbValid = m_props.bMediaTimesValid;
    return m_props.bMediaTimesValid ? S_OK : S_FALSE;
}

// The times are stored whatever the flag says, and their order is not checked. The flag is reduced
// to TRUE or FALSE, so 5 is stored as TRUE.
STDMETHODIMP CKaiMediaSample::SetMediaTimes(double dStart, double dStop, BOOL bValid) {
    m_props.dMediaStart = dStart;
    m_props.dMediaStop = dStop;
    m_props.bMediaTimesValid = bValid ? TRUE : FALSE;
    return S_OK;
}

STDMETHODIMP CKaiMediaSample::IsStartOfBlock(BOOL* pbStart) { return Read(m_props.bStartOfBlock, pbStart); }
STDMETHODIMP CKaiMediaSample::SetStartOfBlock(BOOL bStart) { return Write(m_props.bStartOfBlock, bStart); }
STDMETHODIMP CKaiMediaSample::IsEndOfBlock(BOOL* pbEnd) { return Read(m_props.bEndOfBlock, pbEnd); }
STDMETHODIMP CKaiMediaSample::SetEndOfBlock(BOOL bEnd) { return Write(m_props.bEndOfBlock, bEnd); }
STDMETHODIMP CKaiMediaSample::IsStartOfSequence(BOOL* pbStart) { return Read(m_props.bStartOfSequence, pbStart); }
STDMETHODIMP CKaiMediaSample::SetStartOfSequence(BOOL bStart) { return Write(m_props.bStartOfSequence, bStart); }
STDMETHODIMP CKaiMediaSample::IsEndOfSequence(BOOL* pbEnd) { return Read(m_props.bEndOfSequence, pbEnd); }
STDMETHODIMP CKaiMediaSample::SetEndOfSequence(BOOL bEnd) { return Write(m_props.bEndOfSequence, bEnd); }

// Replaces the whole structure, so no field keeps an old value. ReleaseBuffer uses it too, when a
// sample returns to its allocator.
STDMETHODIMP CKaiMediaSample::ResetProperties() {
    m_props = DefaultProperties();
    return S_OK;
}

// Hands out a copy of the properties in a block that the caller owns and frees with CoTaskMemFree.
// Later changes to the sample do not show in it.
STDMETHODIMP CKaiMediaSample::GetPropertyBlock(BYTE** ppBlock, DWORD* pcbBlock) {
    if (ppBlock == nullptr || pcbBlock == nullptr) {
        // With one pointer missing, the other output is still cleared, so the caller is not left
        // with a stale pointer or size.
        if (ppBlock != nullptr) *ppBlock = nullptr;
        if (pcbBlock != nullptr) *pcbBlock = 0;
        return E_POINTER;
    }
    *ppBlock = nullptr;
    *pcbBlock = 0;
    auto* pBlock = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(KAI_SAMPLE_PROPERTIES)));
    if (pBlock == nullptr) return E_OUTOFMEMORY;
    std::memcpy(pBlock, &m_props, sizeof(KAI_SAMPLE_PROPERTIES));
    *ppBlock = pBlock;
    *pcbBlock = sizeof(KAI_SAMPLE_PROPERTIES);
    return S_OK;
}

// Takes over a block like the one GetPropertyBlock returns. The checks work on the arguments and a
// local copy, so a refused block leaves the sample's properties as they were.
STDMETHODIMP CKaiMediaSample::SetPropertyBlock(const BYTE* pBlock, DWORD cbBlock) {
    if (pBlock == nullptr) return E_POINTER;
    // Must come before the copy, which reads a full structure from the block.
    if (cbBlock < sizeof(KAI_SAMPLE_PROPERTIES)) return E_INVALIDARG;
    KAI_SAMPLE_PROPERTIES props;
    // Copied bytewise because a BYTE pointer need not be aligned for the structure.
    std::memcpy(&props, pBlock, sizeof(KAI_SAMPLE_PROPERTIES));
    // The size written in the block must cover this structure and fit in the bytes passed. If the
    // structure has S bytes, a block of S + 8 that states S + 8 is accepted and its last 8 bytes
    // are ignored; one that states S + 16 is refused.
    if (props.cbSize < sizeof(KAI_SAMPLE_PROPERTIES) || cbBlock < props.cbSize) return E_INVALIDARG;
    // A larger stated size is not kept, because only this structure is stored and a later
    // GetPropertyBlock returns just that much. The reserved fields are cleared so a caller's
    // values do not come back out.
    props.cbSize = sizeof(KAI_SAMPLE_PROPERTIES);
    props.dwReserved = 0;
    props.dwReserved2 = 0;
    m_props = props;
    return S_OK;
}

STDMETHODIMP CKaiMediaSample::GetScaleNorm(double* pdScale) { return Read(m_props.dScaleNorm, pdScale); }
STDMETHODIMP CKaiMediaSample::SetScaleNorm(double dScale) { return Write(m_props.dScaleNorm, dScale); }
STDMETHODIMP CKaiMediaSample::GetScaleVolt(double* pdScale) { return Read(m_props.dScaleVolt, pdScale); }
STDMETHODIMP CKaiMediaSample::SetScaleVolt(double dScale) { return Write(m_props.dScaleVolt, dScale); }
STDMETHODIMP CKaiMediaSample::GetScaleVoltCopy(double* pdScale) { return Read(m_props.dScaleVoltCopy, pdScale); }
STDMETHODIMP CKaiMediaSample::SetScaleVoltCopy(double dScale) { return Write(m_props.dScaleVoltCopy, dScale); }

STDMETHODIMP CKaiMediaSample::GetUserFlags(DWORD* pdwFlags) { return Read(m_props.dwUserFlags, pdwFlags); }
STDMETHODIMP CKaiMediaSample::SetUserFlags(DWORD dwFlags) { return Write(m_props.dwUserFlags, dwFlags); }

// Either pointer may be null but not both, whereas GetMediaTimes accepts even that.
STDMETHODIMP CKaiMediaSample::GetTimeCorrection(double* pdStart, double* pdStop) {
    if (pdStart == nullptr && pdStop == nullptr) return E_POINTER;
    if (pdStart != nullptr) *pdStart = m_props.dStartCorrection;
    if (pdStop != nullptr) *pdStop = m_props.dStopCorrection;
    return S_OK;
}

STDMETHODIMP CKaiMediaSample::SetTimeCorrection(double dStart, double dStop) {
    m_props.dStartCorrection = dStart;
    m_props.dStopCorrection = dStop;
    return S_OK;
}

// ---- CKaiAllocator -------------------------------------------------------------------------

CUnknown* CKaiAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    // The nothrow form turns an exhausted heap into a null pointer and E_OUTOFMEMORY. A
    // constructor failure is reported through phr instead, so the caller has to look at phr even
    // when it gets an object.
    auto* pObject = new (std::nothrow) CKaiAllocator(pUnk, phr);
    if (pObject == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
    return pObject;
}

CKaiAllocator::CKaiAllocator(LPUNKNOWN pUnk, HRESULT* phr) : CMemAllocator(u"CKaiAllocator", pUnk, phr) {}

HRESULT CKaiAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // Only the marker interface is answered here; everything else goes on to the base class.
    if (riid == IID_IKaiAllocator) return GetInterface(static_cast<IKaiAllocator*>(this), ppv);
    return CMemAllocator::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CKaiAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (pBuffer == nullptr) return E_POINTER;
    // Only the sample's last Release comes here, so nobody else looks at its properties.
    auto* pSample = dynamic_cast<CKaiMediaSample*>(pBuffer);
    // The cast gives null for a sample of another class, and BelongsTo leaves out samples of
    // another allocator. The reset has to precede the base call: once the sample is on the free
    // list, another thread may take it, and a later reset would wipe that holder's values.
    if (pSample != nullptr && pSample->BelongsTo(this)) pSample->ResetProperties();
    return CMemAllocator::ReleaseBuffer(pBuffer);
}

// Makes the base allocator's samples carry the properties. Without memory it returns null and
// leaves phr untouched, so the caller must test the pointer as well.
CMediaSample* CKaiAllocator::CreateSample(LPBYTE pBuffer, LONG length, HRESULT* phr) {
    return new (std::nothrow) CKaiMediaSample(this, phr, pBuffer, length);
}
