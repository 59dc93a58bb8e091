// The filter graph manager: the filters of a graph with their names, direct connection and
// reconnection of their pins, and the graph's state changes.
//
// The graph holds one reference on each filter; a filter gets the graph's IFilterGraph in
// JoinFilterGraph and keeps it without a reference. State changes reach the filters
// downstream first: a filter changes state after every filter its output pins feed.
//
// Lock model. m_lock guards m_filters, m_state, m_version and m_clock, and is never held
// while a filter or pin is called (filters call back into the graph, e.g. to reconnect).
// m_stateLock (reentrant) serialises the state changes and filter removal, and is held while
// calling filters; take it before m_lock.
#include <platform/comguard.h>

#include "graph/comobject.h"
#include "graph/graphobjects.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace kst_graph {

namespace {

// Interface pointers with one reference each, released when the list goes.
template <class T>
class RefList {
public:
    RefList() = default;
    RefList(const RefList&) = delete;
    RefList& operator=(const RefList&) = delete;
    ~RefList() {
        for (T* p : m_items)
            p->Release();
    }
    void Adopt(T* p) {
        try {
            m_items.push_back(p);
        } catch (...) {
            p->Release();
            throw;
        }
    }
    void Add(T* p) {
        p->AddRef();
        Adopt(p);
    }
    std::vector<T*>& items() { return m_items; }
    std::size_t size() const { return m_items.size(); }
    T* operator[](std::size_t i) const { return m_items[i]; }

private:
    std::vector<T*> m_items;
};

// The pins of a filter, each with a reference.
void PinsOf(IBaseFilter* filter, RefList<IPin>& pins) {
    IEnumPins* pinEnum = nullptr;
    if (FAILED(filter->EnumPins(&pinEnum)) || pinEnum == nullptr) return;
    for (;;) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        if (pinEnum->Next(1, &pin, &fetched) != S_OK || pin == nullptr) break;
        try {
            pins.Adopt(pin);
        } catch (...) {
            pinEnum->Release();
            throw;
        }
    }
    pinEnum->Release();
}

// The filter that owns a pin (no reference kept), or null.
IUnknown* FilterIdentityOfPin(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)) || info.pFilter == nullptr) return nullptr;
    IUnknown* identity = IdentityOf(info.pFilter);
    info.pFilter->Release();
    return identity;
}

class FilterGraph;

// Filters of a graph, in the graph's order; out of sync once the graph's list changes.
class FilterEnumerator final : public ComObject<FilterEnumerator, IEnumFilters> {
public:
    FilterEnumerator(FilterGraph* graph, ULONG version, std::size_t position) noexcept;
    ~FilterEnumerator() override;

    STDMETHODIMP Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cFilters) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumFilters** ppEnum) override;

private:
    FilterGraph* const m_graph; // one reference
    std::mutex m_lock;          // guards m_version and m_position
    ULONG m_version;
    std::size_t m_position;
};

class FilterGraph final : public ComObject<FilterGraph, Answers<IFilterGraph2, IGraphBuilder, IFilterGraph>,
                                           Answers<IMediaControl, IDispatch>, IMediaEventSink> {
public:
    // Stops the graph and removes every filter.
    void FinalRelease() noexcept {
        try {
            Stop();
        } catch (...) {}
        std::vector<Entry> entries;
        {
            std::scoped_lock lock(m_lock);
            entries.swap(m_filters);
            if (m_clock != nullptr) {
                m_clock->Release();
                m_clock = nullptr;
            }
        }
        for (Entry& entry : entries)
            Detach(entry.filter);
    }

    // ---- IFilterGraph ------------------------------------------------------------------
    STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override {
        if (pFilter == nullptr) return E_POINTER;
        return platform::ComGuard([&]() -> HRESULT {
            IUnknown* identity = IdentityOf(pFilter);
            std::u16string name;
            HRESULT result = S_OK;
            IReferenceClock* clock = nullptr;
            {
                std::scoped_lock lock(m_lock);
                if (FindLocked(identity) != m_filters.end()) return E_INVALIDARG; // already in this graph
                const bool named = pName != nullptr && *pName != 0;
                result = UniqueNameLocked(named ? std::u16string(pName) : std::u16string(u"Filter"), name);
                if (FAILED(result)) return result;
                if (!named) result = S_OK;
                m_filters.push_back(Entry{pFilter, identity, name});
                pFilter->AddRef();
                ++m_version;
                clock = m_clock;
                if (clock != nullptr) clock->AddRef();
            }
            const HRESULT joined = pFilter->JoinFilterGraph(static_cast<IFilterGraph2*>(this), name.c_str());
            if (FAILED(joined)) {
                if (clock != nullptr) clock->Release();
                Take(identity);
                pFilter->Release();
                return joined;
            }
            if (clock != nullptr) {
                pFilter->SetSyncSource(clock);
                clock->Release();
            }
            return result;
        });
    }

    // Stops the filter if it is not stopped, disconnects its pins and removes it.
    STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override {
        if (pFilter == nullptr) return E_POINTER;
        return platform::ComGuard([&]() -> HRESULT {
            std::scoped_lock stateLock(m_stateLock);
            IBaseFilter* filter = Take(IdentityOf(pFilter));
            if (filter == nullptr) return VFW_E_NOT_FOUND;
            Detach(filter);
            return S_OK;
        });
    }

    STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override {
        if (ppEnum == nullptr) return E_POINTER;
        *ppEnum = nullptr;
        return platform::ComGuard([&]() -> HRESULT {
            *ppEnum = new FilterEnumerator(this, Version(), 0);
            return S_OK;
        });
    }

    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override {
        if (ppFilter == nullptr) return E_POINTER;
        *ppFilter = nullptr;
        if (pName == nullptr) return E_POINTER;
        return platform::ComGuard([&]() -> HRESULT {
            const std::u16string name(pName);
            std::scoped_lock lock(m_lock);
            for (const Entry& entry : m_filters) {
                if (entry.name == name) {
                    entry.filter->AddRef();
                    *ppFilter = entry.filter;
                    return S_OK;
                }
            }
            return VFW_E_NOT_FOUND;
        });
    }

    // The output pin's Connect with the input pin and the type (which may be null or partial).
    STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override {
        if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
        return platform::ComGuard([&]() -> HRESULT {
            if (!PinInGraph(ppinOut) || !PinInGraph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
            PIN_DIRECTION outDir = PINDIR_INPUT, inDir = PINDIR_OUTPUT;
            if (FAILED(ppinOut->QueryDirection(&outDir)) || FAILED(ppinIn->QueryDirection(&inDir)) ||
                outDir != PINDIR_OUTPUT || inDir != PINDIR_INPUT) {
                return VFW_E_INVALID_DIRECTION;
            }
            return ppinOut->Connect(ppinIn, pmt);
        });
    }

    STDMETHODIMP Reconnect(IPin* ppin) override { return ReconnectEx(ppin, nullptr); }

    // Disconnects this pin only; the caller disconnects the other end.
    STDMETHODIMP Disconnect(IPin* ppin) override {
        if (ppin == nullptr) return E_POINTER;
        return platform::ComGuard([&] { return ppin->Disconnect(); });
    }

    // Uses the first filter that is a reference clock, or none; only while stopped.
    STDMETHODIMP SetDefaultSyncSource() override {
        return platform::ComGuard([&]() -> HRESULT {
            std::scoped_lock stateLock(m_stateLock);
            if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
            RefList<IBaseFilter> filters;
            Snapshot(filters);
            IReferenceClock* clock = nullptr;
            for (IBaseFilter* filter : filters.items()) {
                if (SUCCEEDED(filter->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock))) &&
                    clock != nullptr) {
                    break;
                }
                clock = nullptr;
            }
            HRESULT result = S_OK;
            for (IBaseFilter* filter : filters.items()) {
                const HRESULT hr = filter->SetSyncSource(clock);
                if (FAILED(hr) && SUCCEEDED(result)) result = hr;
            }
            IReferenceClock* old = nullptr;
            {
                std::scoped_lock lock(m_lock);
                old = m_clock;
                m_clock = clock; // takes the query's reference
            }
            if (old != nullptr) old->Release();
            return result;
        });
    }

    // ---- IGraphBuilder: direct connection only ----------------------------------------------
    STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override { return ConnectDirect(ppinOut, ppinIn, nullptr); }
    STDMETHODIMP Render(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter** ppFilter) override {
        if (ppFilter != nullptr) *ppFilter = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
    STDMETHODIMP Abort() override { return S_OK; }
    STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

    // ---- IFilterGraph2 -----------------------------------------------------------------------
    STDMETHODIMP AddSourceFilterForMoniker(IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName,
                                           IBaseFilter** ppFilter) override {
        if (ppFilter == nullptr) return E_POINTER;
        *ppFilter = nullptr;
        if (pMoniker == nullptr) return E_POINTER;
        return platform::ComGuard([&]() -> HRESULT {
            IBaseFilter* filter = nullptr;
            HRESULT hr = pMoniker->BindToObject(pCtx, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
            if (FAILED(hr)) return hr;
            if (filter == nullptr) return E_NOINTERFACE;
            hr = AddFilter(filter, lpcwstrFilterName);
            if (FAILED(hr)) {
                filter->Release();
                return hr;
            }
            *ppFilter = filter;
            return hr;
        });
    }

    // Disconnects both ends and connects them again: with pmt when given (the old type is put
    // back if that fails), else with the current type, else by negotiation.
    STDMETHODIMP ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) override {
        if (ppin == nullptr) return E_POINTER;
        return platform::ComGuard([&]() -> HRESULT {
            IPin* peer = nullptr;
            if (FAILED(ppin->ConnectedTo(&peer)) || peer == nullptr) return VFW_E_NOT_CONNECTED;
            RefList<IPin> hold;
            hold.Adopt(peer);
            if (!PinInGraph(ppin)) return VFW_E_NOT_IN_GRAPH;
            PIN_DIRECTION dir = PINDIR_INPUT;
            HRESULT hr = ppin->QueryDirection(&dir);
            if (FAILED(hr)) return hr;
            IPin* out = dir == PINDIR_OUTPUT ? ppin : peer;
            IPin* in = dir == PINDIR_OUTPUT ? peer : ppin;

            OwnedMediaType current;
            const bool haveCurrent = SUCCEEDED(out->ConnectionMediaType(current.get()));
            hr = out->Disconnect();
            if (FAILED(hr)) return hr;
            in->Disconnect();
            if (pmt != nullptr) {
                hr = out->Connect(in, pmt);
                if (FAILED(hr) && haveCurrent) out->Connect(in, current.get());
                return hr;
            }
            hr = haveCurrent ? out->Connect(in, current.get()) : E_FAIL;
            if (FAILED(hr)) hr = out->Connect(in, nullptr);
            return hr;
        });
    }
    STDMETHODIMP RenderEx(IPin*, DWORD, DWORD*) override { return E_NOTIMPL; }

    // ---- IDispatch: no type information ---------------------------------------------------------
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
        if (pctinfo == nullptr) return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo != nullptr) *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // ---- IMediaControl ----------------------------------------------------------------------------
    // From stopped the graph pauses first. A filter that fails stops the graph again.
    STDMETHODIMP Run() override {
        return platform::ComGuard([&]() -> HRESULT {
            std::scoped_lock stateLock(m_stateLock);
            if (State() == State_Running) return S_OK;
            RefList<IBaseFilter> ordered;
            SortedFilters(ordered);
            HRESULT result = S_OK;
            if (State() == State_Stopped) {
                result = ChangeAll(ordered, [](IBaseFilter* f) { return f->Pause(); });
                if (FAILED(result)) return StopAfterFailure(ordered, result);
                SetState(State_Paused);
            }
            const REFERENCE_TIME tStart = StartTime();
            const HRESULT ran = ChangeAll(ordered, [tStart](IBaseFilter* f) { return f->Run(tStart); });
            if (FAILED(ran)) return StopAfterFailure(ordered, ran);
            SetState(State_Running);
            return (result == S_FALSE || ran == S_FALSE) ? S_FALSE : S_OK;
        });
    }

    STDMETHODIMP Pause() override {
        return platform::ComGuard([&]() -> HRESULT {
            std::scoped_lock stateLock(m_stateLock);
            if (State() == State_Paused) return S_OK;
            RefList<IBaseFilter> ordered;
            SortedFilters(ordered);
            const HRESULT hr = ChangeAll(ordered, [](IBaseFilter* f) { return f->Pause(); });
            if (FAILED(hr)) return StopAfterFailure(ordered, hr);
            SetState(State_Paused);
            return hr == S_FALSE ? S_FALSE : S_OK;
        });
    }

    // Every filter is asked to stop, also after one fails; the first failure is returned.
    STDMETHODIMP Stop() override {
        return platform::ComGuard([&]() -> HRESULT {
            std::scoped_lock stateLock(m_stateLock);
            RefList<IBaseFilter> ordered;
            SortedFilters(ordered);
            const HRESULT hr = StopAll(ordered);
            SetState(State_Stopped);
            return hr;
        });
    }

    // The graph's state; VFW_S_STATE_INTERMEDIATE while a filter is still on its way there.
    STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override {
        if (pfs == nullptr) return E_POINTER;
        return platform::ComGuard([&]() -> HRESULT {
            const FILTER_STATE state = State();
            *pfs = state;
            RefList<IBaseFilter> filters;
            Snapshot(filters);
            HRESULT result = S_OK;
            for (IBaseFilter* filter : filters.items()) {
                FILTER_STATE fs = State_Stopped;
                const HRESULT hr = filter->GetState(static_cast<DWORD>(msTimeout), &fs);
                if (FAILED(hr)) return hr;
                if (hr == VFW_S_STATE_INTERMEDIATE || fs != state) {
                    result = VFW_S_STATE_INTERMEDIATE;
                } else if (hr == VFW_S_CANT_CUE && result == S_OK) {
                    result = VFW_S_CANT_CUE;
                }
            }
            return result;
        });
    }

    STDMETHODIMP RenderFile(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP AddSourceFilter(BSTR, IDispatch** ppUnk) override {
        if (ppUnk != nullptr) *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP get_FilterCollection(IDispatch** ppUnk) override {
        if (ppUnk != nullptr) *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP get_RegFilterCollection(IDispatch** ppUnk) override {
        if (ppUnk != nullptr) *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    // Pauses (letting the filters cue their data), waits for the pause to complete, stops.
    STDMETHODIMP StopWhenReady() override {
        return platform::ComGuard([&]() -> HRESULT {
            std::scoped_lock stateLock(m_stateLock);
            HRESULT hr = Pause();
            if (FAILED(hr)) return hr;
            OAFilterState fs = State_Paused;
            hr = GetState(static_cast<LONG>(INFINITE), &fs);
            const HRESULT stopped = Stop();
            return FAILED(hr) ? hr : stopped;
        });
    }

    // ---- IMediaEventSink: events of the filters are accepted and dropped --------------------------
    STDMETHODIMP Notify(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

    // ---- For the enumerator ----------------------------------------------------------------------
    ULONG Version() {
        std::scoped_lock lock(m_lock);
        return m_version;
    }
    // Copies up to count filters from position on, each with a reference; false when the list
    // changed since version.
    bool CopyFilters(ULONG version, std::size_t position, ULONG count, IBaseFilter** out, ULONG& copied) {
        std::scoped_lock lock(m_lock);
        copied = 0;
        if (version != m_version) return false;
        while (copied < count && position < m_filters.size()) {
            IBaseFilter* f = m_filters[position++].filter;
            f->AddRef();
            out[copied++] = f;
        }
        return true;
    }
    std::size_t FilterCount() {
        std::scoped_lock lock(m_lock);
        return m_filters.size();
    }

private:
    struct Entry {
        IBaseFilter* filter; // one reference
        IUnknown* identity;  // the filter's IUnknown, for comparisons
        std::u16string name;
    };

    std::vector<Entry>::iterator FindLocked(IUnknown* identity) {
        return std::find_if(m_filters.begin(), m_filters.end(),
                            [identity](const Entry& e) { return e.identity == identity; });
    }

    bool NameUsedLocked(const std::u16string& name) const {
        return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == name; });
    }

    // The name itself when free, else the name with " 0001" to " 9999" appended
    // (VFW_S_DUPLICATE_NAME); names are cut to fit MAX_FILTER_NAME.
    HRESULT UniqueNameLocked(std::u16string base, std::u16string& name) const {
        constexpr std::size_t kMax = MAX_FILTER_NAME - 1;
        if (base.size() > kMax) base.resize(kMax);
        if (!NameUsedLocked(base)) {
            name = base;
            return S_OK;
        }
        if (base.size() > kMax - 5) base.resize(kMax - 5);
        for (int n = 1; n <= 9999; ++n) {
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, " %04d", n);
            std::u16string candidate = base;
            for (const char* c = suffix; *c != 0; ++c)
                candidate.push_back(static_cast<char16_t>(*c));
            if (!NameUsedLocked(candidate)) {
                name = candidate;
                return VFW_S_DUPLICATE_NAME;
            }
        }
        return VFW_E_DUPLICATE_NAME;
    }

    // Removes the filter from the list; the caller gets the list's reference (null if absent).
    IBaseFilter* Take(IUnknown* identity) {
        std::scoped_lock lock(m_lock);
        auto it = FindLocked(identity);
        if (it == m_filters.end()) return nullptr;
        IBaseFilter* filter = it->filter;
        m_filters.erase(it);
        ++m_version;
        return filter;
    }

    // Stops a removed filter, disconnects its pins (both ends), leaves the graph, releases it.
    static void Detach(IBaseFilter* filter) noexcept {
        try {
            FILTER_STATE fs = State_Stopped;
            if (FAILED(filter->GetState(0, &fs)) || fs != State_Stopped) filter->Stop();
            RefList<IPin> pins;
            PinsOf(filter, pins);
            for (IPin* pin : pins.items()) {
                IPin* peer = nullptr;
                if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer != nullptr) {
                    pin->Disconnect();
                    peer->Disconnect();
                    peer->Release();
                }
            }
        } catch (...) {
            // Out of memory for the pin list: the filter leaves with its connections.
        }
        filter->JoinFilterGraph(nullptr, nullptr);
        filter->Release();
    }

    bool PinInGraph(IPin* pin) {
        IUnknown* owner = FilterIdentityOfPin(pin);
        if (owner == nullptr) return false;
        std::scoped_lock lock(m_lock);
        return FindLocked(owner) != m_filters.end();
    }

    void Snapshot(RefList<IBaseFilter>& filters) {
        std::scoped_lock lock(m_lock);
        for (const Entry& e : m_filters)
            filters.Add(e.filter);
    }

    // The filters with every filter after the filters its output pins feed (downstream
    // first); unrelated filters keep the order in which they were added.
    void SortedFilters(RefList<IBaseFilter>& ordered) {
        RefList<IBaseFilter> filters;
        Snapshot(filters);
        const std::size_t n = filters.size();
        std::vector<IUnknown*> identities(n);
        for (std::size_t i = 0; i < n; ++i)
            identities[i] = IdentityOf(filters[i]);
        std::vector<std::vector<std::size_t>> downstream(n);
        for (std::size_t i = 0; i < n; ++i) {
            RefList<IPin> pins;
            PinsOf(filters[i], pins);
            for (IPin* pin : pins.items()) {
                PIN_DIRECTION dir = PINDIR_INPUT;
                IPin* peer = nullptr;
                if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
                if (FAILED(pin->ConnectedTo(&peer)) || peer == nullptr) continue;
                IUnknown* owner = FilterIdentityOfPin(peer);
                peer->Release();
                const auto at = std::find(identities.begin(), identities.end(), owner);
                if (at != identities.end()) downstream[i].push_back(static_cast<std::size_t>(at - identities.begin()));
            }
        }
        std::vector<char> visited(n, 0);
        std::vector<std::size_t> order;
        order.reserve(n);
        // Post-order: a filter comes after everything downstream of it.
        auto visit = [&](auto&& self, std::size_t i) -> void {
            visited[i] = 1;
            for (std::size_t d : downstream[i]) {
                if (!visited[d]) self(self, d);
            }
            order.push_back(i);
        };
        for (std::size_t i = 0; i < n; ++i) {
            if (!visited[i]) visit(visit, i);
        }
        for (std::size_t i : order)
            ordered.Add(filters[i]);
    }

    // Applies a change to every filter in order; stops at the first failure. S_FALSE when a
    // filter completes its change later.
    template <class Change>
    static HRESULT ChangeAll(RefList<IBaseFilter>& ordered, Change change) {
        HRESULT result = S_OK;
        for (IBaseFilter* filter : ordered.items()) {
            const HRESULT hr = change(filter);
            if (FAILED(hr)) return hr;
            if (hr == S_FALSE) result = S_FALSE;
        }
        return result;
    }

    static HRESULT StopAll(RefList<IBaseFilter>& ordered) {
        HRESULT result = S_OK;
        for (IBaseFilter* filter : ordered.items()) {
            const HRESULT hr = filter->Stop();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        return result;
    }

    HRESULT StopAfterFailure(RefList<IBaseFilter>& ordered, HRESULT failure) {
        StopAll(ordered);
        SetState(State_Stopped);
        return failure;
    }

    // The stream time origin: shortly after now on the graph's clock, 0 without one.
    REFERENCE_TIME StartTime() {
        IReferenceClock* clock = nullptr;
        {
            std::scoped_lock lock(m_lock);
            clock = m_clock;
            if (clock != nullptr) clock->AddRef();
        }
        if (clock == nullptr) return 0;
        REFERENCE_TIME now = 0;
        if (FAILED(clock->GetTime(&now))) now = 0;
        clock->Release();
        return now + 10 * 10000; // 10 ms, so every filter starts at the same stream time
    }

    FILTER_STATE State() {
        std::scoped_lock lock(m_lock);
        return m_state;
    }
    void SetState(FILTER_STATE state) {
        std::scoped_lock lock(m_lock);
        m_state = state;
    }

    std::recursive_mutex m_stateLock;
    std::mutex m_lock;
    std::vector<Entry> m_filters;         // guarded by m_lock, in the order they were added
    FILTER_STATE m_state = State_Stopped; // guarded by m_lock
    ULONG m_version = 0;                  // guarded by m_lock; counts changes of m_filters
    IReferenceClock* m_clock = nullptr;   // guarded by m_lock; one reference
};

FilterEnumerator::FilterEnumerator(FilterGraph* graph, ULONG version, std::size_t position) noexcept
    : m_graph(graph), m_version(version), m_position(position) {
    m_graph->AddRef();
}

FilterEnumerator::~FilterEnumerator() { m_graph->Release(); }

STDMETHODIMP FilterEnumerator::Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) {
    if (pcFetched != nullptr) *pcFetched = 0;
    if (ppFilter == nullptr || (cFilters > 1 && pcFetched == nullptr)) return E_POINTER;
    std::scoped_lock lock(m_lock);
    ULONG copied = 0;
    if (!m_graph->CopyFilters(m_version, m_position, cFilters, ppFilter, copied)) return VFW_E_ENUM_OUT_OF_SYNC;
    m_position += copied;
    if (pcFetched != nullptr) *pcFetched = copied;
    return copied == cFilters ? S_OK : S_FALSE;
}

STDMETHODIMP FilterEnumerator::Skip(ULONG cFilters) {
    std::scoped_lock lock(m_lock);
    if (m_graph->Version() != m_version) return VFW_E_ENUM_OUT_OF_SYNC;
    const std::size_t count = m_graph->FilterCount();
    if (m_position + cFilters > count) {
        m_position = count;
        return S_FALSE;
    }
    m_position += cFilters;
    return S_OK;
}

STDMETHODIMP FilterEnumerator::Reset() {
    std::scoped_lock lock(m_lock);
    m_version = m_graph->Version();
    m_position = 0;
    return S_OK;
}

STDMETHODIMP FilterEnumerator::Clone(IEnumFilters** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *ppEnum = new (std::nothrow) FilterEnumerator(m_graph, m_version, m_position);
    return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
}

} // namespace

HRESULT CreateFilterGraph(REFIID riid, void** ppv) noexcept { return CreateAndQuery<FilterGraph>(riid, ppv); }

} // namespace kst_graph
