// The counting notification sink and the scoped advise.
#include "notify_client.h"

#include <gtest/gtest.h>

namespace kst_test {

// Records what a filter sends to its notification sink, so that a test can ask for it afterwards
// or wait for it. OnNotify and OnError run on the sender's thread and fill the containers under
// m_mutex; the query methods take the same mutex and return by value, and WaitFor sleeps on
// m_changed until a count is reached. CAdvise connects a sink to a filter's connection points and
// disconnects it in its destructor. The object starts with one reference, which belongs to the
// caller of Create, and the Release that reaches zero deletes it.
CNotifyCounter* CNotifyCounter::Create() { return new CNotifyCounter(); }

STDMETHODIMP CNotifyCounter::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // Both base interfaces derive from IUnknown, so IUnknown is answered through IKstNotifyClient
    // each time; COM compares objects by that one pointer.
    if (riid == IID_IUnknown || riid == IID_IKstNotifyClient) {
        *ppv = static_cast<IKstNotifyClient*>(this);
        AddRef();
        return S_OK;
    }
    if (riid == IID_IKstNotifyError) {
        *ppv = static_cast<IKstNotifyError*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CNotifyCounter::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CNotifyCounter::Release() {
    // The new count is kept in a local because m_cRef is gone once the object has deleted itself.
    const ULONG n = --m_cRef;
    if (n == 0) delete this;
    return n;
}

STDMETHODIMP CNotifyCounter::OnNotify(IUnknown* /*pSender*/, REFIID riid, INT iCode) {
    {
        std::lock_guard lock(m_mutex);
        ++m_counts[{riid, iCode}];
        m_received.push_back({riid, iCode, false, {}});
        m_changed.notify_all();
    }
    // Runs after the lock is released, so the callback can call Count or Received without blocking
    // on the non-recursive mutex.
    if (m_fnOnNotify) m_fnOnNotify(riid, iCode);
    return S_OK;
}

STDMETHODIMP CNotifyCounter::OnError(IUnknown* /*pSender*/, REFIID riid, IErrorInfo* pErrorInfo, INT iError) {
    BSTR description = nullptr;
    if (pErrorInfo != nullptr) pErrorInfo->GetDescription(&description);
    std::lock_guard lock(m_mutex);
    const std::u16string text = description != nullptr ? std::u16string(description) : std::u16string();
    SysFreeString(description);
    m_errors.push_back({riid, iError, text});
    m_received.push_back({riid, iError, true, text});
    m_changed.notify_all();
    return S_OK;
}

std::vector<CNotifyCounter::Error> CNotifyCounter::Errors() {
    std::lock_guard lock(m_mutex);
    return m_errors;
}

std::vector<CNotifyCounter::Notification> CNotifyCounter::Received() {
    std::lock_guard lock(m_mutex);
    return m_received;
}

int CNotifyCounter::Count(REFIID riid, INT iCode, bool bError) {
    std::lock_guard lock(m_mutex);
    if (bError) {
        int n = 0;
        // Errors have no entry in m_counts, so they are counted by a scan of the stored list.
        for (const Error& error : m_errors)
            n += error.riid == riid && error.iError == iCode ? 1 : 0;
        return n;
    }
    const auto it = m_counts.find({riid, iCode});
    return it != m_counts.end() ? it->second : 0;
}

bool CNotifyCounter::WaitFor(REFIID riid, INT iCode, int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before the first sleep, so events that arrived before the call count
    // too.
    return m_changed.wait_for(lock, limit, [&] {
        const auto it = m_counts.find({riid, iCode});
        return it != m_counts.end() && it->second >= n;
    });
}

CAdvise::CAdvise(IUnknown* pFilter, IUnknown* pSink, bool bErrors) {
    CComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(S_OK, pFilter->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
    if (!container) return;
    EXPECT_EQ(S_OK, container->FindConnectionPoint(IID_IKstNotifyClient, &m_point));
    if (m_point) {
        EXPECT_EQ(S_OK, m_point->Advise(pSink, &m_dwCookie));
    }
    if (!bErrors) return;
    EXPECT_EQ(S_OK, container->FindConnectionPoint(IID_IKstNotifyError, &m_errorPoint));
    if (m_errorPoint) {
        EXPECT_EQ(S_OK, m_errorPoint->Advise(pSink, &m_dwErrorCookie));
    }
}

CAdvise::~CAdvise() {
    // The cookie stays 0 unless Advise stored one, so a connection that was not made is not
    // undone.
    if (m_point && m_dwCookie != 0) {
        EXPECT_EQ(S_OK, m_point->Unadvise(m_dwCookie));
    }
    if (m_errorPoint && m_dwErrorCookie != 0) {
        EXPECT_EQ(S_OK, m_errorPoint->Unadvise(m_dwErrorCookie));
    }
}

} // namespace kst_test
