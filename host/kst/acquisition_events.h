// What the synthesizer tells its clients during a run: a sink for IKstNotifyClient (trigger
// state, stop state, signal amplitude) and IKstNotifyError (board and settings errors), and its
// subscription through the filter's connection points.
//
// The filter calls the sink on its worker and request threads, sometimes while a client thread
// holds the filter's locks; the sink therefore only counts under a lock of its own and calls the
// wake-up callback, never back into the filter.
#pragma once

#include <kairon/kstnotify.h>
#include <platform/com.h>
#include <platform/ole.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kst::cli {

struct EventCounts {
    int triggerStateChanges = 0; // the trigger state became armed or triggered
    int stopStateChanges = 0;    // the stop state changed on a stop request
    int amplitudes = 0;          // a new signal amplitude is available
    int otherEvents = 0;
    std::vector<std::string> errors; // "board failure (5): description", in order
    int boardErrors = 0;             // the board failed; the acquisition has ended
};

class CAcquisitionEvents final : public IKstNotifyClient, public IKstNotifyError {
public:
    // With one reference; `wake` is called after each event, on the filter's thread.
    static CAcquisitionEvents* Create(std::function<void()> wake);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP OnNotify(IUnknown* pSender, REFIID riid, INT iCode) override;
    STDMETHODIMP OnError(IUnknown* pSender, REFIID riid, IErrorInfo* pErrorInfo, INT iError) override;

    EventCounts Snapshot() const;

private:
    explicit CAcquisitionEvents(std::function<void()> wake) : m_wake(std::move(wake)) {}
    ~CAcquisitionEvents() = default;

    std::atomic<ULONG> m_cRef{1};
    const std::function<void()> m_wake;
    mutable std::mutex m_lock;
    EventCounts m_counts; // guarded by m_lock
};

// Connects a sink to both connection points of a filter for the lifetime of the object.
class EventSubscription {
public:
    // Throws FilterError when the filter has no such connection points or refuses the sink.
    EventSubscription(IUnknown* filter, IUnknown* sink);
    ~EventSubscription();
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;

private:
    void Disconnect() noexcept;

    struct Connection {
        IConnectionPoint* point = nullptr;
        DWORD cookie = 0;
    };
    std::vector<Connection> m_connections;
};

} // namespace kst::cli
