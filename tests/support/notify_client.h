// A client of the filter's notifications for tests: a sink that counts the events and keeps
// the errors it hears, and an advise for the length of a scope.
#pragma once

#include <baseclasses/comptr.h>
#include <kairon/kstnotify.h>
#include <platform/com.h>
#include <platform/ole.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kst_test {

// A client sink for IKstNotifyClient that counts the events by (interface, code), and for
// IKstNotifyError that keeps the errors' descriptions; it also keeps everything in order.
class CNotifyCounter final : public IKstNotifyClient, public IKstNotifyError {
public:
    static CNotifyCounter* Create(); // one reference
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP OnNotify(IUnknown* pSender, REFIID riid, INT iCode) override;
    STDMETHODIMP OnError(IUnknown* pSender, REFIID riid, IErrorInfo* pErrorInfo, INT iError) override;
    // The errors received: (interface, code, description), in order.
    struct Error {
        GUID riid;
        INT iError;
        std::u16string description;
    };
    std::vector<Error> Errors();
    // Everything received (notifications and errors), in order.
    struct Notification {
        GUID riid;
        INT iCode;
        bool bError;
        std::u16string description; // errors
    };
    std::vector<Notification> Received();

    // How many notifications (with bError: errors) of (riid, iCode) arrived.
    int Count(REFIID riid, INT iCode, bool bError = false);
    // Waits until Count(riid, iCode) reaches n; false once the limit has passed (a bound that
    // only guards against a hang unless a caller names a tighter one).
    bool WaitFor(REFIID riid, INT iCode, int n = 1, std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Called by OnNotify after counting, on the notifying thread (set while nothing notifies).
    std::function<void(REFIID riid, INT iCode)> m_fnOnNotify;

private:
    CNotifyCounter() = default;
    ~CNotifyCounter() = default;
    std::atomic<ULONG> m_cRef{1};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::pair<GUID, INT>, int> m_counts; // guarded by m_mutex
    std::vector<Error> m_errors;                  // guarded by m_mutex
    std::vector<Notification> m_received;         // guarded by m_mutex
};

// Advises a client sink for IKstNotifyClient (and, with bErrors, for IKstNotifyError) on the
// filter; Unadvise on destruction.
class CAdvise {
public:
    CAdvise(IUnknown* pFilter, IUnknown* pSink, bool bErrors = false);
    ~CAdvise();
    CAdvise(const CAdvise&) = delete;
    CAdvise& operator=(const CAdvise&) = delete;

private:
    CComPtr<IConnectionPoint> m_point;
    DWORD m_dwCookie = 0;
    CComPtr<IConnectionPoint> m_errorPoint;
    DWORD m_dwErrorCookie = 0;
};

} // namespace kst_test
