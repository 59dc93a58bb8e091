// Fixtures of the graph area's tests: a settings store of the test's own, and tiny filters
// and pins written against the interfaces that record their state changes and connections.
#pragma once

#include <platform/dshow.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace graph_test {

// Points KST_REGISTRY_DIR at a fresh folder for one test and puts the old value back.
class TempStore {
public:
    TempStore();
    ~TempStore();
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;
    const std::string& Folder() const { return m_folder; }
    // Makes the store unwritable: its folder is replaced by a plain file.
    void Break();

private:
    std::string m_folder;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// A GUID of its own for each call.
GUID NewGuid();

// A shared record of what the filters were asked to do, e.g. "Sink:Pause".
class CallLog {
public:
    void Add(std::string entry) {
        std::scoped_lock lock(m_lock);
        m_entries.push_back(std::move(entry));
    }
    std::vector<std::string> Take() {
        std::scoped_lock lock(m_lock);
        std::vector<std::string> out;
        out.swap(m_entries);
        return out;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_entries;
};

class TestFilter;

// A media type with only a major type and a subtype.
AM_MEDIA_TYPE SimpleType(const GUID& subtype);

// A pin of a TestFilter; its references are the filter's. An input pin accepts the
// subtypes it is given (all when none); an output pin proposes its first offered subtype.
class TestPin final : public IPin {
public:
    TestPin(TestFilter* filter, std::u16string name, PIN_DIRECTION dir);
    ~TestPin();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    void Accept(const GUID& subtype) { m_accepted.push_back(subtype); }
    // The subtype of the current connection (GUID_NULL when not connected).
    GUID ConnectedSubtype();
    bool IsConnected();
    const std::u16string& Name() const { return m_name; }

private:
    bool Accepts(const AM_MEDIA_TYPE* pmt) const;

    TestFilter* const m_filter;
    const std::u16string m_name;
    const PIN_DIRECTION m_dir;
    std::vector<GUID> m_accepted;
    std::mutex m_lock;           // guards m_connected and m_type
    IPin* m_connected = nullptr; // one reference
    GUID m_type{};
};

// A filter that logs its state changes ("name:Pause") and graph membership ("name:Join",
// "name:Leave"); it can be told to fail one state change.
class TestFilter final : public IBaseFilter {
public:
    TestFilter(std::string name, CallLog* log);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetClassID(CLSID* pClassID) override;
    STDMETHODIMP Stop() override { return Change(State_Stopped, "Stop"); }
    STDMETHODIMP Pause() override { return Change(State_Paused, "Pause"); }
    STDMETHODIMP Run(REFERENCE_TIME) override { return Change(State_Running, "Run"); }
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    TestPin* AddPin(const std::u16string& name, PIN_DIRECTION dir);
    TestPin* Pin(std::size_t i) { return m_pins[i].get(); }
    void FailOn(std::string change) { m_failOn = std::move(change); }
    // Reports this state from GetState instead of the real one.
    void ReportState(FILTER_STATE state) { m_reported = state; }
    FILTER_STATE State() const { return m_state; }
    IFilterGraph* Graph() const { return m_graph; }
    std::u16string GraphName() const { return m_graphName; }
    ULONG Count() const { return m_cRef; }
    int SyncSourceCalls() const { return m_syncSourceCalls; }

private:
    HRESULT Change(FILTER_STATE to, const char* what);

    const std::string m_name;
    CallLog* const m_log;
    std::atomic<ULONG> m_cRef{1};
    std::vector<std::unique_ptr<TestPin>> m_pins;
    std::atomic<FILTER_STATE> m_state{State_Stopped};
    std::atomic<int> m_reported{-1};
    std::string m_failOn;
    std::atomic<IFilterGraph*> m_graph{nullptr}; // no reference, as filters keep their graph
    std::u16string m_graphName;
    std::atomic<int> m_syncSourceCalls{0};
};

// A class object for TestFilters, for creation through the class table.
class TestFilterFactory final : public IClassFactory {
public:
    explicit TestFilterFactory(CallLog* log) : m_log(log) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
    int Created() const { return m_created; }

private:
    CallLog* const m_log;
    std::atomic<ULONG> m_cRef{1};
    std::atomic<int> m_created{0};
};

} // namespace graph_test
