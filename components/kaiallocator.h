// CKaiAllocator: the maker's allocator, a memory allocator that answers the marker interface
// IKaiAllocator and whose media samples (CKaiMediaSample) carry the sample properties. A
// sample's properties go back to their defaults when it returns to the allocator.
//
// A sample has one user at a time (whoever holds it between GetBuffer and its last Release;
// handing it on through a queue passes it on), so its properties are not locked, like the
// platform's own sample fields. The allocator's lock model is CBaseAllocator's.
#pragma once

#include <baseclasses/allocator.h>
#include <baseclasses/mediasample.h>
#include <kairon/kstcomponents.h>

class CKaiMediaSample final : public CMediaSample, public IKaiSampleProperties2 {
public:
    CKaiMediaSample(CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length);

    // IKaiSampleProperties2 and IKaiSampleProperties, then the platform's sample interfaces.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IKaiSampleProperties
    STDMETHODIMP GetOverrange(BOOL* pbOverrange) override;
    STDMETHODIMP SetOverrange(BOOL bOverrange) override;
    STDMETHODIMP GetTriggered(BOOL* pbTriggered) override;
    STDMETHODIMP SetTriggered(BOOL bTriggered) override;
    STDMETHODIMP GetTriggerPosition(LONG* plPosition) override;
    STDMETHODIMP SetTriggerPosition(LONG lPosition) override;
    STDMETHODIMP GetPrerollSamples(LONG* plCount) override;
    STDMETHODIMP SetPrerollSamples(LONG lCount) override;
    STDMETHODIMP GetBlockOffset(LONG* plOffset) override;
    STDMETHODIMP SetBlockOffset(LONG lOffset) override;
    STDMETHODIMP GetBlockLength(LONG* plLength) override;
    STDMETHODIMP SetBlockLength(LONG lLength) override;
    STDMETHODIMP GetSequenceIndex(LONG* plIndex) override;
    STDMETHODIMP SetSequenceIndex(LONG lIndex) override;
    STDMETHODIMP GetBlockIndex(LONG* plIndex) override;
    STDMETHODIMP SetBlockIndex(LONG lIndex) override;
    STDMETHODIMP GetSequenceLength(LONG* plBlocks) override;
    STDMETHODIMP SetSequenceLength(LONG lBlocks) override;
    STDMETHODIMP GetMediaTimes(double* pdStart, double* pdStop, BOOL* pbValid) override;
    STDMETHODIMP SetMediaTimes(double dStart, double dStop, BOOL bValid) override;
    STDMETHODIMP IsStartOfBlock(BOOL* pbStart) override;
    STDMETHODIMP SetStartOfBlock(BOOL bStart) override;
    STDMETHODIMP IsEndOfBlock(BOOL* pbEnd) override;
    STDMETHODIMP SetEndOfBlock(BOOL bEnd) override;
    STDMETHODIMP IsStartOfSequence(BOOL* pbStart) override;
    STDMETHODIMP SetStartOfSequence(BOOL bStart) override;
    STDMETHODIMP IsEndOfSequence(BOOL* pbEnd) override;
    STDMETHODIMP SetEndOfSequence(BOOL bEnd) override;
    STDMETHODIMP ResetProperties() override;
    STDMETHODIMP GetPropertyBlock(BYTE** ppBlock, DWORD* pcbBlock) override;
    STDMETHODIMP SetPropertyBlock(const BYTE* pBlock, DWORD cbBlock) override;
    STDMETHODIMP GetScaleNorm(double* pdScale) override;
    STDMETHODIMP SetScaleNorm(double dScale) override;
    STDMETHODIMP GetScaleVolt(double* pdScale) override;
    STDMETHODIMP SetScaleVolt(double dScale) override;
    STDMETHODIMP GetScaleVoltCopy(double* pdScale) override;
    STDMETHODIMP SetScaleVoltCopy(double dScale) override;

    // IKaiSampleProperties2
    STDMETHODIMP GetUserFlags(DWORD* pdwFlags) override;
    STDMETHODIMP SetUserFlags(DWORD dwFlags) override;
    STDMETHODIMP GetTimeCorrection(double* pdStart, double* pdStop) override;
    STDMETHODIMP SetTimeCorrection(double dStart, double dStop) override;

    // The properties a sample starts with and returns to.
    static KAI_SAMPLE_PROPERTIES DefaultProperties() noexcept;
    bool BelongsTo(const CBaseAllocator* pAllocator) const noexcept { return m_pAllocator == pAllocator; }

private:
    KAI_SAMPLE_PROPERTIES m_props;
};

class CKaiAllocator final : public CMemAllocator, public IKaiAllocator {
public:
    // The class factory's creation function.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    // IKaiAllocator, then the platform allocator's interfaces.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Resets the sample's properties, then puts it back on the free list.
    HRESULT ReleaseBuffer(IMediaSample* pBuffer) override;

protected:
    CMediaSample* CreateSample(LPBYTE pBuffer, LONG length, HRESULT* phr) override;

private:
    CKaiAllocator(LPUNKNOWN pUnk, HRESULT* phr);
};
