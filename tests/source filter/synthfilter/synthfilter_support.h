// Fixtures of the synthesizer filter tests: the filter made in-process, a graph with a
// capturing sink, ticks of the board's timer on the manual clock followed by a worker barrier,
// and a client sink that counts notifications.
#pragma once

#include "capture_sink.h"

#include <kstmultiplechsynth.h>

#include <baseclasses/comptr.h>
#include <kairon/kstnotify.h>
#include <platform/com.h>
#include <platform/dshow.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace synthfilter_test {

// A new filter with one reference for the caller (release it with kst_test::IsReleased).
CKstMultipleChSynth* NewFilter();
// A new filter, opened.
CKstMultipleChSynth* NewOpenedFilter();

// The COM error information published on the calling thread (empty texts when none): the
// message and the location it names. Taking it clears it.
struct PublishedError {
    std::u16string description;
    std::u16string source;
};
PublishedError TakeError();

// A client sink for IKstNotifyClient that counts the events by (interface, code), and for
// IKstNotifyError that keeps the errors' descriptions.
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

    int Count(REFIID riid, INT iCode);
    // Blocks until Count(riid, iCode) reaches n (no time limit).
    void WaitFor(REFIID riid, INT iCode, int n);

private:
    CNotifyCounter() = default;
    ~CNotifyCounter() = default;
    std::atomic<ULONG> m_cRef{1};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::pair<GUID, INT>, int> m_counts; // guarded by m_mutex
    std::vector<Error> m_errors;                  // guarded by m_mutex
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

// A filter in a graph with a 16-pin capturing sink, on the manual timer clock. Every test
// ends with the graph stopped, everything released and no timer thread left.
class SynthGraphTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Connects the filter's pin of channel index i to sink pin i.
    void Connect(int i);
    // One tick of the board's timer, then the barrier: exactly one board block delivered.
    void Tick();
    // Returns once the worker has finished everything before this call, the delivery of the
    // last tick's block included (new-data requests that find no new tick fetch nothing).
    // Delivered means handed to the pins' output queues: the sink's pins receive the media
    // samples later, on the queues' own threads, so wait for them with WaitForSamples before
    // reading what a pin received.
    void Barrier();
    IMediaControl* Control() { return m_control; }

    CKstMultipleChSynth* m_pFilter = nullptr; // one reference of the fixture
    kst_test::CCaptureSink* m_pSink = nullptr;
    CComPtr<IGraphBuilder> m_graph;
    CComPtr<IMediaControl> m_control;
};

} // namespace synthfilter_test
