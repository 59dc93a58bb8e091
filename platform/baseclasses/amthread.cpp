// Worker thread with a synchronous request/answer handshake.
#include <baseclasses/amthread.h>

#include <platform/com.h>

CAMThread::CAMThread(HRESULT* phr) : m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr) {}

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create() {
    CAutoLock lock(&m_AccessLock);
    if (ThreadExists()) {
        return FALSE;
    }
    // Without its two events (out of memory at construction) no request could reach the thread.
    if (static_cast<HANDLE>(m_EventSend) == nullptr || static_cast<HANDLE>(m_EventComplete) == nullptr) {
        return FALSE;
    }
    DWORD threadId = 0;
    HANDLE hThread = CreateThread(nullptr, 0, &CAMThread::InitialThreadProc, this, 0, &threadId);
    if (hThread == nullptr) {
        return FALSE;
    }
    m_hThread.store(hThread);
    return TRUE;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
    CAutoLock lock(&m_AccessLock);
    HANDLE hThread = m_hThread.load();
    if (hThread == nullptr) {
        return static_cast<DWORD>(E_FAIL);
    }
    m_dwParam = dwParam;
    m_EventSend.Set();
    // The answer event comes first, so an answer posted just before the thread ended wins.
    const HANDLE handles[2] = {m_EventComplete, hThread};
    // Waits allocate nothing, so a wait on two live handles ends only with one of them.
    const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (wait == WAIT_OBJECT_0) {
        return m_dwReturnVal;
    }
    // The thread ended (or the wait failed) without answering: withdraw the request.
    m_EventSend.Reset();
    return static_cast<DWORD>(E_FAIL);
}

void CAMThread::Close() {
    CAutoLock lock(&m_AccessLock);
    HANDLE hThread = m_hThread.exchange(nullptr);
    if (hThread != nullptr) {
        WaitForSingleObject(hThread, INFINITE);
        CloseHandle(hThread);
    }
}

DWORD CAMThread::GetRequest() {
    m_EventSend.Wait();
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
    // The request event is manual-reset: looking does not consume the request.
    if (WaitForSingleObject(m_EventSend, 0) != WAIT_OBJECT_0) {
        return FALSE;
    }
    if (pParam != nullptr) {
        *pParam = m_dwParam;
    }
    return TRUE;
}

void CAMThread::Reply(DWORD dw) {
    m_dwReturnVal = dw;
    m_EventSend.Reset();
    m_EventComplete.Set();
}

HRESULT CAMThread::CoInitializeHelper() { return CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

DWORD CAMThread::InitialThreadProc(LPVOID pv) {
    const HRESULT hrCoInit = CoInitializeHelper();
    DWORD dwResult = static_cast<DWORD>(E_UNEXPECTED);
    try {
        dwResult = static_cast<CAMThread*>(pv)->ThreadProc();
    } catch (...) {
        // Nothing may escape the thread; the exit code reports the failure.
    }
    if (SUCCEEDED(hrCoInit)) {
        CoUninitialize();
    }
    return dwResult;
}
