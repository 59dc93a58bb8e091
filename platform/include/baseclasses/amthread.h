// Worker thread with a synchronous request/answer handshake.
//
// Lock model: m_AccessLock serialises senders (CallWorker holds it while a request is out
// and its answer awaited; Create and Close take it too). m_WorkerLock is free for the
// derived class to guard what its worker shares. Order: m_AccessLock before any lock of the
// derived object. The request value and the answer are handed over through the two events:
// the request event (manual reset) stays set until the worker replies; the answer event
// (auto-reset) releases the sender.
#pragma once

#include <atomic>

#include <baseclasses/amevent.h>
#include <baseclasses/critsec.h>

class CAMThread {
public:
    // phr receives E_OUTOFMEMORY when an event cannot be created.
    explicit CAMThread(HRESULT* phr = nullptr);
    // Waits for the thread to end (it must have been told to end) and closes its handle.
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // Starts the thread running ThreadProc; FALSE when it exists already or cannot start (also
    // when the handshake's events could not be created).
    BOOL Create();
    // Sends a request and waits for the worker's Reply; its value is returned. E_FAIL when
    // there is no thread, or when the thread ends without replying.
    DWORD CallWorker(DWORD dwParam);
    // Waits for the thread to end and closes its handle.
    void Close();
    BOOL ThreadExists() const noexcept { return m_hThread.load() != nullptr ? TRUE : FALSE; }

    // Worker side: waits for the next request and returns its value.
    DWORD GetRequest();
    // Worker side: TRUE (and the value through pParam, when given) if a request is waiting.
    BOOL CheckRequest(DWORD* pParam);
    // Worker side: answers the current request with dw.
    void Reply(DWORD dw);

    // Signalled while a request is waiting: lets the worker wait on it with other handles.
    HANDLE GetRequestHandle() const noexcept { return m_EventSend; }
    DWORD GetRequestParam() const noexcept { return m_dwParam; }

    // Initialises COM on the calling thread (the worker does this before ThreadProc).
    static HRESULT CoInitializeHelper();

    CCritSec m_AccessLock; // serialises CallWorker, Create and Close
    CCritSec m_WorkerLock; // for the derived class's worker state

protected:
    // The worker's body; its value is the thread's exit code.
    virtual DWORD ThreadProc() = 0;

    std::atomic<HANDLE> m_hThread{nullptr};

private:
    static DWORD InitialThreadProc(LPVOID pv);

    CAMEvent m_EventSend;     // request waiting (manual reset)
    CAMEvent m_EventComplete; // answer posted (auto-reset)
    DWORD m_dwParam = 0;      // written by the sender before m_EventSend is set
    DWORD m_dwReturnVal = 0;  // written by the worker before m_EventComplete is set
};
