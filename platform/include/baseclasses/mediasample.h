// CMediaSample: a media sample over a buffer of its allocator: times, media times, flags,
// actual data length, a changed media type and the IMediaSample2 properties. Its last
// Release hands it back to the allocator instead of deleting it.
//
// A sample has one user at a time (whoever got it from GetBuffer); it is not locked. Derived
// allocators create derived samples (CMemAllocator::CreateSample) to answer more interfaces.
#pragma once

#include <atomic>

#include <baseclasses/unknown.h>
#include <platform/dshow.h>

class CBaseAllocator;

class CMediaSample : public IMediaSample2 {
    friend class CBaseAllocator;

public:
    CMediaSample(LPCWSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer = nullptr, LONG length = 0);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    // IMediaSample2, IMediaSample and IUnknown; derived samples add theirs first.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    // At zero the sample's properties are cleared and it goes back to its allocator.
    ULONG Release() override;

    // Points the sample at another buffer of cBytes (E_INVALIDARG for a negative size).
    HRESULT SetPointer(BYTE* ptr, LONG cBytes);

    HRESULT GetPointer(BYTE** ppBuffer) override;
    LONG GetSize() override;
    // S_OK with both times; VFW_S_NO_STOP_TIME (stop = start + 1) with only a start;
    // VFW_E_SAMPLE_TIME_NOT_SET without times.
    HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    // Null start clears the times; null stop sets a start only.
    HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL bIsSyncPoint) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL bIsPreroll) override;
    LONG GetActualDataLength() override;
    // VFW_E_BUFFER_OVERFLOW beyond the buffer size or below 0.
    HRESULT SetActualDataLength(LONG lLen) override;
    // A copy of a changed media type in task memory (S_FALSE and null when unchanged).
    HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    // Marks the type as changed with a copy; null clears it.
    HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL bDiscontinuity) override;
    // VFW_E_MEDIA_TIME_NOT_SET without media times.
    HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    // Null start clears them; a start needs a stop not before it (E_POINTER, E_INVALIDARG).
    HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

    // The first cbProperties bytes of the sample's AM_SAMPLE2_PROPERTIES.
    HRESULT GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
    // Sets the fields that cbProperties covers (the buffer and its size cannot change).
    HRESULT SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

    LONG RefCount() const noexcept { return m_cRef.load(); }

protected:
    // Sample flags; the low ones are the AM_SAMPLE_* values.
    enum : DWORD {
        Sample_SyncPoint = 0x01,
        Sample_Preroll = 0x02,
        Sample_Discontinuity = 0x04,
        Sample_TypeChanged = 0x08,
        Sample_TimeValid = 0x10,
        Sample_MediaTimeValid = 0x20,
        Sample_TimeDiscontinuity = 0x40,
        Sample_StopValid = 0x100,
        Sample_ValidFlags = 0x1FF
    };

    DWORD m_dwFlags = 0;
    DWORD m_dwTypeSpecificFlags = 0;
    LPBYTE m_pBuffer;
    LONG m_lActual;
    LONG m_cbBuffer;
    CBaseAllocator* const m_pAllocator;
    CMediaSample* m_pNext = nullptr; // free list link, guarded by the allocator's lock
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONGLONG m_MediaEnd = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    std::atomic<LONG> m_cRef{0};
};
