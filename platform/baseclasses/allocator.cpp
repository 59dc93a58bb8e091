// CBaseAllocator and CMemAllocator: the sample pool and its commit protocol.
#include <baseclasses/allocator.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <platform/comguard.h>

using platform::ComGuard;

// Keeps a fixed pool of media samples on a free list, hands them out, and makes callers wait when
// none is left. SetProperties records the sizes while decommitted, Commit builds the pool through
// Alloc, GetBuffer pops a sample, and ReleaseBuffer pushes it back and wakes the waiters. A
// Decommit with samples still out is finished by the ReleaseBuffer that brings the last one home.
// List, counters and state flags are guarded by the allocator's own lock, while the semaphore is
// waited on outside it. CMemAllocator adds one aligned block, cut into equal slices, that is kept
// across commits.
void CBaseAllocator::CSampleList::Add(CMediaSample* pSample) {
    pSample->m_pNext = m_List;
    m_List = pSample;
    ++m_nOnList;
}

// The sample added last comes out first. An empty list gives null and leaves the count alone.
CMediaSample* CBaseAllocator::CSampleList::RemoveHead() {
    CMediaSample* pSample = m_List;
    if (pSample != nullptr) {
        m_List = pSample->m_pNext;
        pSample->m_pNext = nullptr;
        --m_nOnList;
    }
    return pSample;
}

void CBaseAllocator::CSampleList::Remove(CMediaSample* pSample) {
    // pp addresses the link that leads to the current sample, so unlinking the head and unlinking
    // a later sample are the same assignment. A sample that is not on the list changes nothing.
    for (CMediaSample** pp = &m_List; *pp != nullptr; pp = &(*pp)->m_pNext) {
        if (*pp == pSample) {
            *pp = pSample->m_pNext;
            pSample->m_pNext = nullptr;
            --m_nOnList;
            return;
        }
    }
}

CBaseAllocator::CBaseAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL /*bEvent*/,
                               BOOL fEnableReleaseCallback)
    : CUnknown(pName, pUnk), m_fEnableReleaseCallback(fEnableReleaseCallback != FALSE) {
    // The count starts at zero, so a wait blocks until NotifySample releases the semaphore.
    m_hSem = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (m_hSem == nullptr && phr != nullptr) {
        *phr = E_OUTOFMEMORY;
    }
}

CBaseAllocator::~CBaseAllocator() {
    // The derived class has decommitted and freed its samples in its destructor.
    if (m_hSem != nullptr) {
        CloseHandle(m_hSem);
    }
    if (m_pNotify != nullptr) {
        m_pNotify->Release();
    }
}

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IMemAllocator || (m_fEnableReleaseCallback && riid == IID_IMemAllocatorCallbackTemp)) {
        return GetInterface(static_cast<IMemAllocatorCallbackTemp*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (pRequest == nullptr || pActual == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(this);
    // Cleared before the checks, so a refused request leaves zeros in pActual.
    std::memset(pActual, 0, sizeof(*pActual));
    // This base version accepts byte alignment only; CMemAllocator replaces it with one that takes
    // powers of two.
    if (pRequest->cbAlign != 1) {
        return VFW_E_BADALIGN;
    }
    if (m_bCommitted) {
        return VFW_E_ALREADY_COMMITTED;
    }
    // The counts differ while a sample is out: with 4 allocated and 3 on the list, one is still in
    // use and the sizes must not move under it.
    if (m_lAllocated != m_lFree.GetCount()) {
        return VFW_E_BUFFERS_OUTSTANDING;
    }
    pActual->cbBuffer = m_lSize = pRequest->cbBuffer;
    pActual->cBuffers = m_lCount = pRequest->cBuffers;
    pActual->cbAlign = m_lAlignment = pRequest->cbAlign;
    pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
    // Makes the next Alloc report S_OK instead of S_FALSE, which is what tells CMemAllocator to
    // rebuild its pool.
    m_bChanged = true;
    return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (pProps == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(this);
    pProps->cbBuffer = m_lSize;
    pProps->cBuffers = m_lCount;
    pProps->cbAlign = m_lAlignment;
    pProps->cbPrefix = m_lPrefix;
    return S_OK;
}

HRESULT CBaseAllocator::Commit() {
    return ComGuard([&] {
        CAutoLock lock(this);
        if (m_bCommitted) {
            return S_OK;
        }
        m_bCommitted = true;
        if (m_bDecommitInProgress) {
            // Samples are still out, so nothing can have changed: keep the pool.
            m_bDecommitInProgress = false;
            // No AddRef on this path: the pending decommit never gave back the reference taken by
            // the earlier Commit.
            return S_OK;
        }
        const HRESULT hr = Alloc();
        if (FAILED(hr)) {
            m_bCommitted = false;
            return hr;
        }
        // Held until decommitted with every sample back.
        AddRef();
        return S_OK;
    });
}

HRESULT CBaseAllocator::Decommit() {
    // The Release is put off until the lock is left, because it may destroy the allocator and the
    // lock with it.
    bool bRelease = false;
    {
        CAutoLock lock(this);
        if (!m_bCommitted && !m_bDecommitInProgress) {
            return S_OK;
        }
        m_bCommitted = false;
        if (m_lFree.GetCount() < m_lAllocated) {
            // Completed by the ReleaseBuffer of the last sample out.
            m_bDecommitInProgress = true;
        } else {
            m_bDecommitInProgress = false;
            Free();
            bRelease = true;
        }
        // Waiting GetBuffer calls wake up and find the allocator decommitted.
        NotifySample();
    }
    if (bRelease) {
        Release();
    }
    return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/, REFERENCE_TIME* /*pEndTime*/,
                                  DWORD dwFlags) {
    if (ppBuffer == nullptr) {
        return E_POINTER;
    }
    *ppBuffer = nullptr;
    CMediaSample* pSample = nullptr;
    // Waking up does not promise a sample, since another thread may have taken it first, so each
    // pass checks the state and the list again.
    for (;;) {
        {
            CAutoLock lock(this);
            if (!m_bCommitted) {
                return VFW_E_NOT_COMMITTED;
            }
            pSample = m_lFree.RemoveHead();
            if (pSample == nullptr) {
                if ((dwFlags & AM_GBF_NOWAIT) != 0) {
                    return VFW_E_TIMEOUT;
                }
                // Registered under the same lock that found the list empty. A sample returned
                // before the wait below begins has then already raised the semaphore, and the
                // wake-up is not lost.
                SetWaiting();
            }
        }
        if (pSample != nullptr) {
            break;
        }
        WaitForSingleObject(m_hSem, INFINITE);
    }
    // Back to the free list when this reference goes (CMediaSample::Release).
    pSample->m_cRef.store(1, std::memory_order_relaxed);
    *ppBuffer = pSample;
    return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (pBuffer == nullptr) {
        return E_POINTER;
    }
    // Only a CMediaSample made for this allocator may enter the list; a foreign sample would upset
    // the count that ends a decommit.
    auto* pSample = dynamic_cast<CMediaSample*>(pBuffer);
    if (pSample == nullptr || pSample->m_pAllocator != this) {
        return E_INVALIDARG;
    }
    bool bRelease = false;
    IMemAllocatorNotifyCallbackTemp* pNotify = nullptr;
    {
        CAutoLock lock(this);
        m_lFree.Add(pSample);
        NotifySample();
        // Equal counts mean that this was the last sample out, so the postponed decommit is
        // completed here.
        if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
            Free();
            m_bDecommitInProgress = false;
            bRelease = true;
        }
        // Copied and referenced under the lock so that a SetNotify on another thread cannot drop
        // the object during the call, which itself is made without the lock.
        pNotify = m_pNotify;
        if (pNotify != nullptr) {
            pNotify->AddRef();
        }
    }
    if (pNotify != nullptr) {
        pNotify->NotifyRelease();
        pNotify->Release();
    }
    // The reference Commit took; this may delete the allocator and its samples.
    if (bRelease) {
        Release();
    }
    return S_OK;
}

HRESULT CBaseAllocator::SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) {
    CAutoLock lock(this);
    // The new object is referenced before the old one is released, so passing the current one
    // again cannot destroy it.
    if (pNotify != nullptr) {
        pNotify->AddRef();
    }
    if (m_pNotify != nullptr) {
        m_pNotify->Release();
    }
    m_pNotify = pNotify;
    return S_OK;
}

// Samples in use are m_lAllocated less the free count, and the remainder of m_lCount is reported.
// With 5 configured, 5 allocated and 3 on the list the result is 3; before the first commit it is
// 5, although no sample exists yet.
HRESULT CBaseAllocator::GetFreeCount(LONG* plBuffersFree) {
    if (plBuffersFree == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(this);
    *plBuffersFree = m_lCount - (m_lAllocated - m_lFree.GetCount());
    return S_OK;
}

// Called with the lock held. All registered waiters are woken together, even for a single returned
// sample; those that find the list empty register again in GetBuffer.
void CBaseAllocator::NotifySample() {
    if (m_lWaiting != 0) {
        ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
        m_lWaiting = 0;
    }
}

// Checks the settings and allocates nothing. S_FALSE is a success code meaning that the properties
// are unchanged since the last build.
HRESULT CBaseAllocator::Alloc() {
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) {
        return VFW_E_SIZENOTSET;
    }
    return m_bChanged ? S_OK : S_FALSE;
}

CMemAllocator::CMemAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr, TRUE, TRUE) {}

CMemAllocator::~CMemAllocator() {
    Decommit();
    // Needed because Free, as used by Decommit, leaves the block and the samples in place.
    ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    try {
        return new CMemAllocator(u"CMemAllocator", pUnk, phr);
    } catch (const std::bad_alloc&) {
        if (phr != nullptr) {
            *phr = E_OUTOFMEMORY;
        }
        return nullptr;
    }
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (pRequest == nullptr || pActual == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(this);
    std::memset(pActual, 0, sizeof(*pActual));
    const LONG align = pRequest->cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 24 & 23 is
    // 16 and is refused.
    if (align <= 0 || (align & (align - 1)) != 0 || align > 0x10000) {
        return VFW_E_BADALIGN;
    }
    if (pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0 || pRequest->cBuffers < 0) {
        return E_INVALIDARG;
    }
    if (m_bCommitted) {
        return VFW_E_ALREADY_COMMITTED;
    }
    if (m_lFree.GetCount() < m_lAllocated) {
        return VFW_E_BUFFERS_OUTSTANDING;
    }
    // Prefix plus buffer is rounded up to the alignment.
    LONGLONG llSize = static_cast<LONGLONG>(pRequest->cbBuffer) + pRequest->cbPrefix;
    // With cbBuffer 1000, cbPrefix 10 and alignment 16 the sum is 1010, the remainder 2, and 14 is
    // added to make 1024.
    const LONGLONG llRemainder = llSize % align;
    if (llRemainder != 0) {
        llSize += align - llRemainder;
    }
    if (llSize > 0x7FFFFFFF) {
        return E_INVALIDARG;
    }
    // The padding is given to the buffer, so the example above reports 1014 usable bytes rather
    // than 1000.
    pActual->cbBuffer = m_lSize = static_cast<LONG>(llSize - pRequest->cbPrefix);
    pActual->cBuffers = m_lCount = pRequest->cBuffers;
    pActual->cbAlign = m_lAlignment = align;
    pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
    m_bChanged = true;
    return S_OK;
}

CMediaSample* CMemAllocator::CreateSample(LPBYTE pBuffer, LONG length, HRESULT* phr) {
    return new CMediaSample(u"CMediaSample", this, phr, pBuffer, length);
}

void CMemAllocator::Free() {
    // The block is kept for the next commit; ReallyFree releases it.
}

void CMemAllocator::ReallyFree() {
    // Reaches only samples on the free list, so it must run when none is out.
    while (CMediaSample* pSample = m_lFree.RemoveHead()) {
        delete pSample;
    }
    m_lAllocated = 0;
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
}

HRESULT CMemAllocator::Alloc() {
    CAutoLock lock(this);
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr)) {
        return hr;
    }
    if (hr == S_FALSE && m_pBuffer != nullptr) {
        return S_OK; // same properties: keep the pool
    }
    // Drops the old pool and sets m_lAllocated back to zero, where the loop below has to start.
    ReallyFree();
    if (m_lSize < 0 || m_lPrefix < 0 || m_lCount < 0) {
        return E_OUTOFMEMORY;
    }
    LONGLONG llAligned = static_cast<LONGLONG>(m_lSize) + m_lPrefix;
    if (m_lAlignment > 1) {
        const LONGLONG llRemainder = llAligned % m_lAlignment;
        if (llRemainder != 0) {
            llAligned += m_lAlignment - llRemainder;
        }
    }
    // Worked out in 64 bits so that the range check sees the true total and not a wrapped one.
    const LONGLONG llTotal = llAligned * m_lCount;
    if (llAligned > 0x7FFFFFFF || llTotal > 0x7FFFFFFF) {
        return E_OUTOFMEMORY;
    }
    // posix_memalign wants a power of two that is a multiple of the pointer size, so small
    // alignments such as 1 are raised. The distance between slices still follows m_lAlignment.
    const size_t alignment = m_lAlignment > static_cast<LONG>(alignof(std::max_align_t))
                                 ? static_cast<size_t>(m_lAlignment)
                                 : alignof(std::max_align_t);
    void* pBlock = nullptr;
    if (posix_memalign(&pBlock, alignment, static_cast<size_t>(llTotal)) != 0 || pBlock == nullptr) {
        return E_OUTOFMEMORY;
    }
    m_pBuffer = static_cast<LPBYTE>(pBlock);
    LPBYTE pNext = m_pBuffer;
    // m_lAllocated is itself the loop counter, so it matches the samples built so far.
    for (; m_lAllocated < m_lCount; ++m_lAllocated, pNext += llAligned) {
        hr = S_OK;
        CMediaSample* pSample = nullptr;
        try {
            // Each slice starts with its prefix, and the sample is given the address just behind
            // it.
            pSample = CreateSample(pNext + m_lPrefix, m_lSize, &hr);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        if (pSample == nullptr || FAILED(hr)) {
            // A sample can exist and still report failure through hr. It is not on the list yet,
            // so ReallyFree would miss it.
            delete pSample;
            ReallyFree();
            return pSample == nullptr && SUCCEEDED(hr) ? E_OUTOFMEMORY : hr;
        }
        m_lFree.Add(pSample);
    }
    // Cleared only once the whole pool stands; after a failure the next commit builds it again.
    m_bChanged = false;
    return S_OK;
}
