// COutputQueue: delivers samples to a downstream input pin, in batches, either directly on
// the caller's thread or through a queue served by a thread of its own, with end of
// stream, flushing and new segments kept in order with the data.
//
// Lock model: the queue is its own lock (CCritSec base), guarding the queue, the batch and
// the state flags. The queue thread calls downstream (ReceiveMultiple, EndOfStream,
// NewSegment) without the lock. Without a thread, ReceiveMultiple calls downstream under the
// lock, and BeginFlush passes the flush downstream before taking it. Sample references: the
// queue owns one reference on every sample handed to Receive/ReceiveMultiple and releases it
// after sending, when the sample is refused, on flush and on destruction.
#pragma once

#include <atomic>
#include <vector>

#include <baseclasses/amevent.h>
#include <baseclasses/critsec.h>
#include <platform/dshow.h>

#define DEFAULTCACHE 10

class COutputQueue : public CCritSec {
public:
    // pInputPin must offer IMemInputPin (else *phr is its QueryInterface failure). bAuto asks
    // the pin whether it may block (ReceiveCanBlock) and queues only then; otherwise bQueue
    // decides. Samples go down lBatchSize at a time; with bBatchExact only full batches go
    // (until SendAnyway, EOS or NewSegment). lListSize is the queue's initial capacity;
    // dwPriority the thread's priority. bFlushingOpt skips a flush when nothing was sent
    // since the last one. Nothing is done when *phr is a failure on entry.
    COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE, LONG lBatchSize = 1,
                 BOOL bBatchExact = FALSE, LONG lListSize = DEFAULTCACHE, DWORD dwPriority = THREAD_PRIORITY_NORMAL,
                 bool bFlushingOpt = false);
    // Ends the thread and releases every sample still held.
    ~COutputQueue();
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    // Discards what is queued, refuses new samples (S_FALSE) and passes the flush downstream.
    void BeginFlush();
    // Waits until the thread has discarded everything, then passes the end of the flush
    // downstream and accepts samples again.
    void EndFlush();
    // Sends what is batched, then EndOfStream downstream (unless an error was returned).
    void EOS();
    // Sends a partial batch now.
    void SendAnyway();
    void NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    // Takes over the caller's reference on pSample.
    HRESULT Receive(IMediaSample* pSample);
    // Takes over the caller's references on the samples, also when they are refused. The
    // result is S_OK when queued; otherwise the downstream result, sticky until Reset or a
    // flush.
    HRESULT ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples, LONG* nSamplesProcessed);
    // Clears a sticky downstream result (in order with the queued data).
    void Reset();
    // True when nothing is queued or batched and the thread waits for work.
    BOOL IsIdle();
    // An event set whenever the thread takes something off the queue.
    void SetPopEvent(HANDLE hEvent);

protected:
    // What travels through the queue: a sample, or a control packet.
    enum class Packet { Sample, Send, EndOfStream, Reset, NewSegment };
    struct Entry {
        Packet kind;
        IMediaSample* pSample;
        REFERENCE_TIME tStart;
        REFERENCE_TIME tStop;
        double dRate;
    };

    static DWORD InitialThreadProc(LPVOID pv);
    DWORD ThreadProc();
    BOOL IsQueued() const { return m_bQueued; }
    // Adds to the queue (lock held).
    void QueueEntry(const Entry& entry);
    bool PopEntry(Entry* pEntry);
    // Releases the queued and batched samples and drops queued packets (lock held).
    void FreeSamples();
    // Wakes the thread if it waits for work (lock held).
    void NotifyThread();
    // Sends the batch downstream (direct mode, lock held).
    void SendBatch();

    IPin* const m_pPin;
    IMemInputPin* m_pInputPin = nullptr;
    const bool m_bBatchExact;
    const LONG m_lBatchSize;
    bool m_bQueued = false;     // a thread serves the queue (set once it runs)
    std::vector<Entry> m_queue; // ring buffer; guarded by this
    size_t m_head = 0;
    size_t m_count = 0;
    HANDLE m_hSem = nullptr;
    CAMEvent m_evFlushComplete;
    HANDLE m_hThread = nullptr;
    std::vector<IMediaSample*> m_ppSamples; // the batch
    LONG m_nBatched = 0;                    // guarded by this
    LONG m_lWaiting = 0;                    // guarded by this
    bool m_bFlushing = false;               // guarded by this
    bool m_bFlushed = true;                 // guarded by this
    const bool m_bFlushingOpt;
    bool m_bTerminate = false; // guarded by this
    std::atomic<HRESULT> m_hr{S_OK};
    HANDLE m_hEventPop = nullptr;
};
