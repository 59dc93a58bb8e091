// The notification sink and its subscription.
#include "acquisition_events.h"

#include "com_text.h"
#include "filter_control.h"

#include <kairon/kstdaq.h>
#include <platform/ole.h>

#include <string>
#include <string_view>

namespace kst::cli {

namespace {

// The system's message for the result a description ends with ("... (result 0x800700A4)"), so
// that a user reads why the board failed (a thread limit, say), not only its code; "" if none.
std::string CauseMessage(const std::string& description) {
    constexpr std::string_view kPrefix = "(result 0x";
    const std::size_t at = description.rfind(kPrefix);
    if (at == std::string::npos || description.size() != at + kPrefix.size() + 9 || description.back() != ')')
        return {};
    const std::string digits = description.substr(at + kPrefix.size(), 8);
    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return {};
    return SystemMessage(static_cast<HRESULT>(std::stoul(digits, nullptr, 16)));
}

} // namespace

// The object starts with one reference, which belongs to the caller. The destructor is private, so
// the object must live on the heap and ends through Release.
CAcquisitionEvents* CAcquisitionEvents::Create(std::function<void()> wake) {
    return new CAcquisitionEvents(std::move(wake));
}

STDMETHODIMP CAcquisitionEvents::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // IUnknown is answered through the IKstNotifyClient base each time, because COM compares
    // IUnknown pointers to tell whether two interfaces belong to one object.
    if (riid == IID_IUnknown || riid == IID_IKstNotifyClient) {
        *ppv = static_cast<IKstNotifyClient*>(this);
    } else if (riid == IID_IKstNotifyError) {
        *ppv = static_cast<IKstNotifyError*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CAcquisitionEvents::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CAcquisitionEvents::Release() {
    // The count is kept in a local because the member is gone after delete. The atomic decrement
    // yields zero to just one thread, so the object is deleted once.
    const ULONG n = --m_cRef;
    if (n == 0) delete this;
    return n;
}

STDMETHODIMP CAcquisitionEvents::OnNotify(IUnknown* /*pSender*/, REFIID riid, INT iCode) {
    {
        // The lock ends with this block, before the wake-up, so the callback may call Snapshot,
        // which takes the same non-recursive mutex.
        std::lock_guard lock(m_lock);
        // Source and code must both match: a trigger-state code from another source counts as
        // otherEvents.
        if (riid == KSTNOTIFY_SOURCE_TRIGGER && iCode == KSTNOTIFY_TRIGGER_STATE) {
            ++m_counts.triggerStateChanges;
        } else if (riid == KSTNOTIFY_SOURCE_TRIGGER && iCode == KSTNOTIFY_STOP_STATE) {
            ++m_counts.stopStateChanges;
        } else if (riid == KSTNOTIFY_SOURCE_SIGNALAMPL && iCode == KSTNOTIFY_SIGNAL_AMPLITUDE) {
            ++m_counts.amplitudes;
        } else {
            ++m_counts.otherEvents;
        }
    }
    if (m_wake) m_wake();
    return S_OK;
}

STDMETHODIMP CAcquisitionEvents::OnError(IUnknown* /*pSender*/, REFIID riid, IErrorInfo* pErrorInfo, INT iError) {
    std::string description;
    if (pErrorInfo != nullptr) {
        BSTR text = nullptr;
        if (SUCCEEDED(pErrorInfo->GetDescription(&text)) && text != nullptr) {
            description = Narrow(text);
            SysFreeString(text);
        }
    }
    const bool board = riid == KSTNOTIFY_SOURCE_BOARD && iError == KSTERROR_BOARD_FAILED;
    std::string text =
        board ? "the board failed to start or to deliver" : "error " + std::to_string(iError) + " of " + GuidText(riid);
    if (!description.empty()) text += ": " + description;
    if (const std::string cause = CauseMessage(description); !cause.empty()) text += ": " + cause;
    {
        std::lock_guard lock(m_lock);
        m_counts.errors.push_back(text);
        if (board) ++m_counts.boardErrors;
    }
    if (m_wake) m_wake();
    return S_OK;
}

EventCounts CAcquisitionEvents::Snapshot() const {
    std::lock_guard lock(m_lock);
    return m_counts;
}

// A constructor that throws gets no destructor call, so the failure path below undoes the earlier
// connections itself.
EventSubscription::EventSubscription(IUnknown* filter, IUnknown* sink) {
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = filter->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr) || container == nullptr)
        throw FilterError("the synthesizer has no connection points: " + CallFailure(hr));
    for (const IID* iid : {&IID_IKstNotifyClient, &IID_IKstNotifyError}) {
        Connection c;
        hr = container->FindConnectionPoint(*iid, &c.point);
        if (SUCCEEDED(hr) && c.point != nullptr) {
            hr = c.point->Advise(sink, &c.cookie);
            if (FAILED(hr)) {
                c.point->Release();
                // Null makes a refused Advise look like an absent connection point, so one check
                // handles both, with hr still holding the reason.
                c.point = nullptr;
            }
        }
        if (c.point == nullptr) {
            container->Release();
            Disconnect();
            throw FilterError("cannot subscribe to the synthesizer's notifications " + GuidText(*iid) + ": " +
                              CallFailure(hr));
        }
        m_connections.push_back(c);
    }
    container->Release();
}

EventSubscription::~EventSubscription() { Disconnect(); }

// Clearing the list makes a second call harmless.
void EventSubscription::Disconnect() noexcept {
    for (Connection& c : m_connections) {
        if (c.point == nullptr) continue;
        c.point->Unadvise(c.cookie);
        c.point->Release();
        c.point = nullptr;
    }
    m_connections.clear();
}

} // namespace kst::cli
