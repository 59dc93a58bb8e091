// COutputQueue: batched, optionally threaded delivery to a downstream input pin.
#include <baseclasses/outputqueue.h>

#include <new>

// Passes samples downstream in batches, either directly on the caller's thread or through a ring
// of entries that a worker thread empties. Control packets share the ring with samples, so end of
// stream and new segments keep their place among them. The object's lock guards the ring and the
// batch state, and m_hr holds the first result other than S_OK, after which samples are released
// instead of delivered until a flush or Reset clears it. The queue takes over one reference for
// each sample it accepts or refuses. A flush needs BeginFlush before EndFlush.
COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize, BOOL bBatchExact,
                           LONG lListSize, DWORD dwPriority, bool bFlushingOpt)
    : m_pPin(pInputPin), m_bBatchExact(bBatchExact != FALSE && lBatchSize > 1),
      m_lBatchSize(lBatchSize > 0 ? lBatchSize : 1), m_evFlushComplete(FALSE, phr), m_bFlushingOpt(bFlushingOpt) {
    if (phr == nullptr) {
        return;
    }
    if (FAILED(*phr)) {
        return;
    }
    if (pInputPin == nullptr) {
        *phr = E_POINTER;
        return;
    }
    if (lBatchSize <= 0) {
        *phr = E_INVALIDARG;
        return;
    }
    *phr = pInputPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    if (FAILED(*phr)) {
        m_pInputPin = nullptr;
        return;
    }
    if (bAuto) {
        const HRESULT hr = m_pInputPin->ReceiveCanBlock();
        // S_OK means that Receive may block, so a thread is used, and S_FALSE means that it won't.
        // If the pin can't tell, the caller's bQueue stands.
        if (SUCCEEDED(hr)) {
            bQueue = hr == S_OK;
        }
    }
    try {
        m_ppSamples.assign(static_cast<size_t>(m_lBatchSize), nullptr);
        if (bQueue) {
            m_queue.resize(lListSize > 0 ? static_cast<size_t>(lListSize) : DEFAULTCACHE);
        }
    } catch (const std::bad_alloc&) {
        *phr = E_OUTOFMEMORY;
        return;
    }
    if (!bQueue) {
        return;
    }
    // The count starts at 0, so the thread sleeps until NotifyThread raises it.
    m_hSem = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (m_hSem == nullptr) {
        *phr = HRESULT_FROM_WIN32(GetLastError());
        if (SUCCEEDED(*phr)) {
            *phr = E_OUTOFMEMORY;
        }
        return;
    }
    DWORD dwThreadId = 0;
    m_hThread = CreateThread(nullptr, 0, &COutputQueue::InitialThreadProc, this, 0, &dwThreadId);
    if (m_hThread == nullptr) {
        *phr = HRESULT_FROM_WIN32(GetLastError());
        if (SUCCEEDED(*phr)) {
            *phr = E_FAIL;
        }
        return;
    }
    m_bQueued = true;
    SetThreadPriority(m_hThread, static_cast<int>(dwPriority));
}

COutputQueue::~COutputQueue() {
    if (m_hThread != nullptr) {
        {
            CAutoLock lock(this);
            m_bTerminate = true;
            // From now on samples are refused, so nothing new enters the ring while the thread
            // winds down.
            m_hr = S_FALSE;
            NotifyThread();
        }
        // Waits outside the lock, because the thread needs the lock to see m_bTerminate; holding
        // it here would deadlock.
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    {
        // The thread released its samples when it ended; without one they are released here.
        CAutoLock lock(this);
        FreeSamples();
    }
    if (m_hSem != nullptr) {
        CloseHandle(m_hSem);
    }
    if (m_pInputPin != nullptr) {
        m_pInputPin->Release();
    }
}

DWORD COutputQueue::InitialThreadProc(LPVOID pv) {
    try {
        return static_cast<COutputQueue*>(pv)->ThreadProc();
    } catch (...) {
        return static_cast<DWORD>(E_UNEXPECTED);
    }
}

// Each round gathers a batch under the lock, then delivers it without the lock, so producers can
// go on queueing while the downstream pin blocks. A control packet ends the batch early and is
// handled after the samples that preceded it.
DWORD COutputQueue::ThreadProc() {
    for (;;) {
        bool bWait = false;
        Entry control{Packet::Sample, nullptr, 0, 0, 0.0}; // the packet that ended the batch
        LONG lNumberToSend = 0;
        {
            CAutoLock lock(this);
            for (;;) {
                if (m_bTerminate) {
                    FreeSamples();
                    return 0;
                }
                // The discard happens on this thread, which also owns the batch array in queued
                // mode. EndFlush waits for the event set here.
                if (m_bFlushing) {
                    FreeSamples();
                    m_evFlushComplete.Set();
                }
                Entry entry{};
                const bool bGot = PopEntry(&entry);
                if (bGot && m_hEventPop != nullptr) {
                    SetEvent(m_hEventPop);
                }
                if (bGot && entry.kind == Packet::Sample) {
                    m_ppSamples[static_cast<size_t>(m_nBatched++)] = entry.pSample;
                    if (m_nBatched == m_lBatchSize) {
                        break;
                    }
                    continue;
                }
                // In exact mode a partial batch stays in m_ppSamples across the wait: with a batch
                // size of 4 and three samples gathered, the thread sleeps until a fourth or a
                // control packet arrives. Otherwise an empty ring sends what there is.
                if (!bGot && (m_bBatchExact || m_nBatched == 0)) {
                    // Nothing to send: wait until there is.
                    ++m_lWaiting;
                    bWait = true;
                    break;
                }
                // A request to send with nothing gathered has no effect.
                if (bGot && entry.kind == Packet::Send && m_nBatched == 0) {
                    continue;
                }
                if (bGot) {
                    control = entry;
                }
                break;
            }
            if (!bWait) {
                // Once the count is 0, FreeSamples no longer sees these samples, and this round
                // alone releases them.
                lNumberToSend = m_nBatched;
                m_nBatched = 0;
            }
        }
        if (bWait) {
            WaitForSingleObject(m_hSem, INFINITE);
            continue;
        }
        if (lNumberToSend != 0) {
            if (m_hr.load() == S_OK) {
                LONG nProcessed = 0;
                const HRESULT hr = m_pInputPin->ReceiveMultiple(m_ppSamples.data(), lNumberToSend, &nProcessed);
                CAutoLock lock(this);
                // A flush in the meantime has set its own result.
                if (m_hr.load() == S_OK) {
                    m_hr = hr;
                }
            }
            // The references are dropped whether the batch was delivered, refused or skipped
            // because of an earlier result.
            while (lNumberToSend != 0) {
                m_ppSamples[static_cast<size_t>(--lNumberToSend)]->Release();
            }
        }
        switch (control.kind) {
        case Packet::EndOfStream:
            // After a refusal the refusing pin has reported the end itself.
            if (m_hr.load() == S_OK) {
                m_pPin->EndOfStream();
            }
            break;
        case Packet::Reset:
            m_hr = S_OK;
            m_evFlushComplete.Set();
            break;
        case Packet::NewSegment:
            m_pPin->NewSegment(control.tStart, control.tStop, control.dRate);
            break;
        default:
            break;
        }
    }
}

// Needs the lock. The ring grows instead of blocking the producer, from 10 entries to 24 for
// example. The old entries are copied in queue order starting at m_head, so the new ring begins at
// index 0.
void COutputQueue::QueueEntry(const Entry& entry) {
    try {
        if (m_count == m_queue.size()) {
            std::vector<Entry> grown(m_queue.size() * 2 + 4);
            for (size_t i = 0; i < m_count; ++i) {
                grown[i] = m_queue[(m_head + i) % m_queue.size()];
            }
            m_queue.swap(grown);
            m_head = 0;
        }
    } catch (const std::bad_alloc&) {
        // An entry that finds no room is dropped, and a sample's reference goes with it.
        if (entry.kind == Packet::Sample && entry.pSample != nullptr) {
            entry.pSample->Release();
        }
        return;
    }
    m_queue[(m_head + m_count) % m_queue.size()] = entry;
    ++m_count;
}

// The sample's reference moves to the caller. The slot is cleared so that no stale pointer remains
// in the ring.
bool COutputQueue::PopEntry(Entry* pEntry) {
    if (m_count == 0) {
        return false;
    }
    *pEntry = m_queue[m_head];
    m_queue[m_head] = Entry{};
    m_head = (m_head + 1) % m_queue.size();
    --m_count;
    return true;
}

// Needs the lock. Empties both the ring and the partial batch; control packets in the ring are
// discarded along with the samples.
void COutputQueue::FreeSamples() {
    Entry entry{};
    while (PopEntry(&entry)) {
        if (m_hEventPop != nullptr) {
            SetEvent(m_hEventPop);
        }
        if (entry.kind == Packet::Sample && entry.pSample != nullptr) {
            entry.pSample->Release();
        }
    }
    for (LONG i = 0; i < m_nBatched; ++i) {
        m_ppSamples[static_cast<size_t>(i)]->Release();
    }
    m_nBatched = 0;
}

// Needs the lock. Raises the semaphore only for a thread that has announced its wait, so a busy
// thread collects no surplus wake-ups.
void COutputQueue::NotifyThread() {
    if (m_lWaiting != 0) {
        ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
        m_lWaiting = 0;
    }
}

// Used in direct mode with the lock held across the downstream call. It does not look at m_hr
// before sending, and an earlier result other than S_OK is kept over the new one.
void COutputQueue::SendBatch() {
    if (m_nBatched == 0) {
        return;
    }
    LONG nDone = 0;
    const HRESULT hr = m_pInputPin->ReceiveMultiple(m_ppSamples.data(), m_nBatched, &nDone);
    for (LONG i = 0; i < m_nBatched; ++i) {
        m_ppSamples[static_cast<size_t>(i)]->Release();
    }
    m_nBatched = 0;
    if (m_hr.load() == S_OK) {
        m_hr = hr;
    }
}

void COutputQueue::BeginFlush() {
    if (IsQueued()) {
        {
            CAutoLock lock(this);
            m_bFlushing = true;
            // Makes ReceiveMultiple refuse samples at once, without hiding an earlier error.
            if (m_hr.load() == S_OK) {
                m_hr = S_FALSE;
            }
            // Nothing has been received since the last flush, so the downstream pin is left alone.
            // EndFlush tests the same state and skips its half as well.
            if (m_bFlushed && m_bFlushingOpt) {
                return;
            }
            // Reset before the thread is woken; a signal left from earlier would let EndFlush
            // continue before the discard.
            m_evFlushComplete.Reset();
            NotifyThread();
        }
        m_pPin->BeginFlush();
    } else {
        // Downstream first: it releases a thread blocked in our lock.
        m_pPin->BeginFlush();
        CAutoLock lock(this);
        m_bFlushing = true;
        if (m_hr.load() == S_OK) {
            m_hr = S_FALSE;
        }
    }
}

void COutputQueue::EndFlush() {
    {
        CAutoLock lock(this);
        if (!m_bFlushing) {
            return;
        }
        if (m_bFlushingOpt && m_bFlushed && IsQueued()) {
            m_bFlushing = false;
            m_hr = S_OK;
            return;
        }
    }
    if (IsQueued()) {
        // Waits without the lock, which the thread needs in order to discard its samples.
        m_evFlushComplete.Wait();
    } else {
        CAutoLock lock(this);
        FreeSamples();
    }
    {
        CAutoLock lock(this);
        m_bFlushing = false;
        m_bFlushed = true;
    }
    m_pPin->EndFlush();
    // Comes last, so samples are refused until the downstream pin has left its flushing state.
    m_hr = S_OK;
}

void COutputQueue::EOS() {
    CAutoLock lock(this);
    if (IsQueued()) {
        QueueEntry(Entry{Packet::EndOfStream, nullptr, 0, 0, 0.0});
        NotifyThread();
        return;
    }
    // A partial batch goes out even in exact mode, as no more samples will complete it. The result
    // is tested again afterwards because that send may have been refused, and then no end of
    // stream follows.
    if (m_hr.load() == S_OK) {
        SendBatch();
    } else {
        FreeSamples();
    }
    if (m_hr.load() == S_OK) {
        m_pPin->EndOfStream();
    }
}

// Pushes out a partial batch that exact mode would keep back.
void COutputQueue::SendAnyway() {
    CAutoLock lock(this);
    if (IsQueued()) {
        QueueEntry(Entry{Packet::Send, nullptr, 0, 0, 0.0});
        NotifyThread();
    } else if (m_hr.load() == S_OK) {
        SendBatch();
    }
}

void COutputQueue::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CAutoLock lock(this);
    if (m_hr.load() != S_OK) {
        return;
    }
    if (IsQueued()) {
        QueueEntry(Entry{Packet::NewSegment, nullptr, tStart, tStop, dRate});
        NotifyThread();
        return;
    }
    // Samples held back belong to the old segment and must go first. Outside exact mode nothing is
    // pending here, since ReceiveMultiple sends its remainder before returning.
    if (m_bBatchExact) {
        SendBatch();
    }
    m_pPin->NewSegment(tStart, tStop, dRate);
}

HRESULT COutputQueue::Receive(IMediaSample* pSample) {
    LONG nProcessed = 0;
    return ReceiveMultiple(&pSample, 1, &nProcessed);
}

// One reference per sample passes to the queue even when the samples are refused, so the caller
// must not release them afterwards. Any earlier result other than S_OK is returned unchanged,
// S_FALSE during a flush included.
HRESULT COutputQueue::ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples, LONG* nSamplesProcessed) {
    LONG nLocal = 0;
    LONG& nDone = nSamplesProcessed != nullptr ? *nSamplesProcessed : nLocal;
    nDone = 0;
    if (nSamples <= 0) {
        return S_OK;
    }
    if (ppSamples == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(this);
    const HRESULT hrSticky = m_hr.load();
    if (hrSticky != S_OK) {
        for (LONG i = 0; i < nSamples; ++i) {
            ppSamples[i]->Release();
        }
        return hrSticky;
    }
    m_bFlushed = false;
    if (IsQueued()) {
        for (LONG i = 0; i < nSamples; ++i) {
            QueueEntry(Entry{Packet::Sample, ppSamples[i], 0, 0, 0.0});
        }
        nDone = nSamples;
        // Exact mode wakes the thread only once a batch can be filled: with a size of 4, one
        // sample already gathered and three entries in the ring are enough.
        if (!m_bBatchExact || m_nBatched + static_cast<LONG>(m_count) >= m_lBatchSize) {
            NotifyThread();
        }
        return S_OK;
    }
    LONG i = 0;
    for (; i < nSamples; ++i) {
        m_ppSamples[static_cast<size_t>(m_nBatched++)] = ppSamples[i];
        if (m_nBatched == m_lBatchSize) {
            SendBatch();
            if (m_hr.load() != S_OK) {
                // The sample that completed the refused batch was handed over, so it counts as
                // processed. With a batch size of 2 and five samples, a refusal of the second
                // batch reports 4, and the fifth is released below.
                ++i;
                break;
            }
        }
    }
    nDone = i;
    for (; i < nSamples; ++i) {
        ppSamples[i]->Release();
    }
    if (m_hr.load() == S_OK && m_nBatched != 0 && !m_bBatchExact) {
        SendBatch();
    }
    return m_hr.load();
}

// Clears a sticky result. In queued mode this travels as a packet, so samples queued before it are
// still released under the old result, and the call returns after the thread has handled it.
void COutputQueue::Reset() {
    if (!IsQueued()) {
        m_hr = S_OK;
        return;
    }
    {
        CAutoLock lock(this);
        QueueEntry(Entry{Packet::Reset, nullptr, 0, 0, 0.0});
        NotifyThread();
    }
    m_evFlushComplete.Wait();
}

BOOL COutputQueue::IsIdle() {
    CAutoLock lock(this);
    // NotifyThread sets m_lWaiting back to 0, so a woken thread counts as busy even before it has
    // run.
    if ((IsQueued() && m_lWaiting == 0) || m_nBatched != 0) {
        return FALSE;
    }
    return TRUE;
}

// The event is signalled for each entry taken from the ring, discarded ones included. The handle
// stays the caller's: the destructor does not close it.
void COutputQueue::SetPopEvent(HANDLE hEvent) {
    CAutoLock lock(this);
    m_hEventPop = hEvent;
}
