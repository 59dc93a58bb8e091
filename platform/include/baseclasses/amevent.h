// Event object over the runtime's events: auto-reset unless asked for manual reset.
#pragma once

#include <platform/kernel.h>

class CAMEvent {
public:
    // A failure to create the event is reported through phr (E_OUTOFMEMORY) when given.
    explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = nullptr)
        : m_hEvent(CreateEventW(nullptr, fManualReset, FALSE, nullptr)) {
        if (m_hEvent == nullptr && phr != nullptr) {
            *phr = E_OUTOFMEMORY;
        }
    }
    ~CAMEvent() {
        if (m_hEvent != nullptr) {
            CloseHandle(m_hEvent);
        }
    }
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;

    operator HANDLE() const noexcept { return m_hEvent; }
    void Set() { SetEvent(m_hEvent); }
    void Reset() { ResetEvent(m_hEvent); }
    // TRUE when the event was signalled within the timeout.
    BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
    // TRUE when the event is signalled now (an auto-reset event is consumed).
    BOOL Check() { return Wait(0); }

protected:
    HANDLE m_hEvent;
};
