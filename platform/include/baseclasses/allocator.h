// CBaseAllocator and CMemAllocator: a fixed pool of media samples handed out by GetBuffer
// between Commit and Decommit.
//
// Lock model: the allocator is its own lock (CCritSec base), guarding the free list, the
// properties and the commit state. GetBuffer waits outside the lock on a semaphore that
// ReleaseBuffer and Decommit release. While committed, and after Decommit while samples are
// still out, the allocator holds a reference on itself, so it outlives its samples.
#pragma once

#include <baseclasses/critsec.h>
#include <baseclasses/mediasample.h>
#include <baseclasses/unknown.h>
#include <platform/dshow.h>

class CBaseAllocator : public CUnknown, public IMemAllocatorCallbackTemp, public CCritSec {
public:
    // bEvent is kept for the platform's signature (the semaphore always exists);
    // fEnableReleaseCallback makes IMemAllocatorCallbackTemp available.
    CBaseAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent = TRUE,
                   BOOL fEnableReleaseCallback = FALSE);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemAllocator
    // Takes the request as it is (alignment 1 only); VFW_E_ALREADY_COMMITTED while committed,
    // VFW_E_BUFFERS_OUTSTANDING while samples are out.
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    // Allocates the samples (Alloc) and allows GetBuffer; cancels a pending decommit.
    HRESULT Commit() override;
    // Refuses further GetBuffer calls and wakes waiting ones; the samples are freed once all
    // are back.
    HRESULT Decommit() override;
    // A free sample with one reference; waits until one is released unless AM_GBF_NOWAIT is
    // given (then VFW_E_TIMEOUT). VFW_E_NOT_COMMITTED when not committed (or decommitted
    // while waiting).
    HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                      DWORD dwFlags) override;
    // Puts a sample back on the free list (called by the sample's last Release).
    HRESULT ReleaseBuffer(IMediaSample* pBuffer) override;

    // IMemAllocatorCallbackTemp
    HRESULT SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) override;
    HRESULT GetFreeCount(LONG* plBuffersFree) override;

    // Wakes the threads waiting in GetBuffer (lock held).
    void NotifySample();
    void SetWaiting() { ++m_lWaiting; }

protected:
    // An intrusive list of free samples.
    class CSampleList {
    public:
        CMediaSample* Head() const { return m_List; }
        static CMediaSample* Next(const CMediaSample* pSample) { return pSample->m_pNext; }
        int GetCount() const { return m_nOnList; }
        void Add(CMediaSample* pSample);
        CMediaSample* RemoveHead();
        void Remove(CMediaSample* pSample);

    private:
        CMediaSample* m_List = nullptr;
        int m_nOnList = 0;
    };

    // Frees the samples' resources once decommitted with all samples back (lock held).
    virtual void Free() = 0;
    // Checks the properties before allocation: VFW_E_SIZENOTSET without them, S_FALSE when
    // they have not changed since the last allocation, S_OK when samples must be made.
    virtual HRESULT Alloc();

    CSampleList m_lFree;     // guarded by this
    HANDLE m_hSem = nullptr; // released for the threads waiting in GetBuffer
    LONG m_lWaiting = 0;     // guarded by this
    LONG m_lCount = 0;
    LONG m_lAllocated = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    bool m_bChanged = false;
    bool m_bCommitted = false;
    bool m_bDecommitInProgress = false;
    IMemAllocatorNotifyCallbackTemp* m_pNotify = nullptr; // referenced
    const bool m_fEnableReleaseCallback;
};

// The platform's memory allocator: one aligned block holding every sample's prefix and
// buffer; the block is kept across decommits until the properties change.
class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CMemAllocator() override;

    // A new allocator for a class factory.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    // Alignment must be a power of two up to 64 KB (VFW_E_BADALIGN); the buffer size is
    // rounded up so that prefix plus buffer is a multiple of it.
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

protected:
    // Makes one sample over pBuffer (length bytes after the prefix); derived allocators make
    // derived samples here. Null (or a failure in phr) fails the commit.
    virtual CMediaSample* CreateSample(LPBYTE pBuffer, LONG length, HRESULT* phr);

    void Free() override;
    // Deletes the samples and the block (all samples must be back).
    void ReallyFree();
    HRESULT Alloc() override;

    LPBYTE m_pBuffer = nullptr;
};
