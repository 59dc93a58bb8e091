// Fixtures of the graph area's tests.
#include "graph_test_support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace graph_test {

// Points the registry at a fresh folder for as long as this object lives. A flag records whether
// the variable was set at all, because a variable set to an empty text must be restored
// differently from one that was absent.
TempStore::TempStore() {
    if (const char* previous = std::getenv("KST_REGISTRY_DIR")) {
        m_previous = previous;
        m_hadPrevious = true;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kst-graph-store-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    // On failure m_folder stays empty and the variable is left as it was.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temporary store folder";
        return;
    }
    m_folder = pattern;
    ::setenv("KST_REGISTRY_DIR", m_folder.c_str(), 1);
}

// An empty m_folder means that nothing was created and nothing is removed. After Break the path
// names a plain file, which remove_all deletes as well. The error_code overload keeps a failed
// removal from throwing out of the destructor.
TempStore::~TempStore() {
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
    if (m_hadPrevious) {
        ::setenv("KST_REGISTRY_DIR", m_previous.c_str(), 1);
    } else {
        ::unsetenv("KST_REGISTRY_DIR");
    }
}

// The folder has to go first, since a file cannot be opened for writing under the name of a
// directory. The temporary stream closes at the end of its statement, so the file exists before
// the variable changes. m_folder keeps its value for the destructor.
void TempStore::Break() {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
    std::ofstream(m_folder) << "not a folder";
    // Below a plain file nothing can be created, whoever runs the test.
    ::setenv("KST_REGISTRY_DIR", (m_folder + "/store").c_str(), 1);
}

// Fills all 16 bytes from two 64-bit random numbers. The engine is shared by all callers, so the
// lock covers both draws.
GUID NewGuid() {
    static std::mt19937_64 engine{std::random_device{}()};
    static std::mutex lock;
    std::scoped_lock guard(lock);
    GUID g{};
    const std::uint64_t a = engine(), b = engine();
    std::memcpy(&g, &a, 8);
    std::memcpy(reinterpret_cast<unsigned char*>(&g) + 8, &b, 8);
    return g;
}

// The type has no format block, so it can be copied by plain assignment and nobody has to free
// anything for it.
AM_MEDIA_TYPE SimpleType(const GUID& subtype) {
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = subtype;
    mt.bFixedSizeSamples = TRUE;
    mt.formattype = FORMAT_None;
    return mt;
}

// ---- TestPin -------------------------------------------------------------------------------
TestPin::TestPin(TestFilter* filter, std::u16string name, PIN_DIRECTION dir)
    : m_filter(filter), m_name(std::move(name)), m_dir(dir) {}

// A pin destroyed while still connected gives back the reference it took on its peer.
TestPin::~TestPin() {
    if (m_connected != nullptr) m_connected->Release();
}

STDMETHODIMP TestPin::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
// A pin has no count of its own: the filter owns it, and a reference on the pin keeps the whole
// filter alive.
STDMETHODIMP_(ULONG) TestPin::AddRef() { return m_filter->AddRef(); }
STDMETHODIMP_(ULONG) TestPin::Release() { return m_filter->Release(); }

// An empty list accepts every type. Otherwise the subtype alone decides, and the major type and
// format are not looked at.
bool TestPin::Accepts(const AM_MEDIA_TYPE* pmt) const {
    if (pmt == nullptr) return false;
    if (m_accepted.empty()) return true;
    for (const GUID& g : m_accepted) {
        if (g == pmt->subtype) return true;
    }
    return false;
}

// Runs on the output pin and asks the other pin first. This side records the connection only after
// ReceiveConnection has succeeded, so a refusal leaves it unconnected.
STDMETHODIMP TestPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (pReceivePin == nullptr) return E_POINTER;
    if (m_dir != PINDIR_OUTPUT) return E_UNEXPECTED;
    if (m_filter->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    // Without a type from the caller the first accepted subtype is offered, or PCM when the pin
    // accepts everything. A caller's type must pass this pin's own list before it is offered.
    AM_MEDIA_TYPE proposal = SimpleType(m_accepted.empty() ? MEDIASUBTYPE_PCM : m_accepted.front());
    if (pmt != nullptr) {
        if (!Accepts(pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
        proposal = *pmt;
    }
    // m_lock is not held during this call, so the other pin may query this one while it decides.
    const HRESULT hr = pReceivePin->ReceiveConnection(this, &proposal);
    if (FAILED(hr)) return hr;
    std::scoped_lock lock(m_lock);
    m_connected = pReceivePin;
    m_connected->AddRef();
    m_type = proposal.subtype;
    return S_OK;
}

// The input side of Connect. It stores its own reference on the connector, so each pin of a
// connected pair holds the other.
STDMETHODIMP TestPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (pConnector == nullptr || pmt == nullptr) return E_POINTER;
    if (m_dir != PINDIR_INPUT) return E_UNEXPECTED;
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (!Accepts(pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
    std::scoped_lock lock(m_lock);
    m_connected = pConnector;
    m_connected->AddRef();
    m_type = pmt->subtype;
    return S_OK;
}

// Clears this side only, so both pins must be disconnected before neither filter is held by the
// other. The peer is released outside the lock, because that may be its filter's last reference
// and run its destructor.
STDMETHODIMP TestPin::Disconnect() {
    IPin* old = nullptr;
    {
        std::scoped_lock lock(m_lock);
        old = m_connected;
        m_connected = nullptr;
        m_type = GUID_NULL;
    }
    if (old == nullptr) return S_FALSE;
    old->Release();
    return S_OK;
}

STDMETHODIMP TestPin::ConnectedTo(IPin** pPin) {
    if (pPin == nullptr) return E_POINTER;
    // The lock spans both the copy and the AddRef, so a Disconnect on another thread cannot drop
    // the peer between them. An unconnected pin hands back null with the error.
    std::scoped_lock lock(m_lock);
    *pPin = m_connected;
    if (m_connected == nullptr) return VFW_E_NOT_CONNECTED;
    m_connected->AddRef();
    return S_OK;
}

// Only the subtype is remembered, so the type is rebuilt from it, and other fields of a type
// passed to Connect do not come back.
STDMETHODIMP TestPin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    if (m_connected == nullptr) {
        *pmt = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    *pmt = SimpleType(m_type);
    return S_OK;
}

STDMETHODIMP TestPin::QueryPinInfo(PIN_INFO* pInfo) {
    if (pInfo == nullptr) return E_POINTER;
    *pInfo = PIN_INFO{};
    pInfo->pFilter = m_filter;
    m_filter->AddRef();
    pInfo->dir = m_dir;
    // At most MAX_PIN_NAME - 1 characters are copied, two bytes each, into a zeroed structure, so
    // a longer name is cut and still ends with a terminator. The caller releases the filter
    // reference taken above.
    std::memcpy(pInfo->achName, m_name.c_str(), (std::min<std::size_t>(m_name.size(), MAX_PIN_NAME - 1)) * 2);
    return S_OK;
}

STDMETHODIMP TestPin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (pPinDir == nullptr) return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

// The caller frees the text with CoTaskMemFree. The extra character is the terminator: "Output"
// takes 7 characters, or 14 bytes.
STDMETHODIMP TestPin::QueryId(LPWSTR* Id) {
    if (Id == nullptr) return E_POINTER;
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(WCHAR)));
    if (*Id == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*Id, m_name.c_str(), (m_name.size() + 1) * sizeof(WCHAR));
    return S_OK;
}

STDMETHODIMP TestPin::QueryAccept(const AM_MEDIA_TYPE* pmt) { return Accepts(pmt) ? S_OK : S_FALSE; }

STDMETHODIMP TestPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (ppEnum != nullptr) *ppEnum = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP TestPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

GUID TestPin::ConnectedSubtype() {
    std::scoped_lock lock(m_lock);
    return m_type;
}

bool TestPin::IsConnected() {
    std::scoped_lock lock(m_lock);
    return m_connected != nullptr;
}

// ---- Pin enumerator ------------------------------------------------------------------------
namespace {

// Walks a list of pins copied when the enumerator was made, so pins added to the filter later do
// not appear in it.
class PinEnum final : public IEnumPins {
public:
    PinEnum(IBaseFilter* owner, std::vector<IPin*> pins, std::size_t position)
        : m_owner(owner), m_pins(std::move(pins)), m_position(position) {
        m_owner->AddRef();
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumPins) {
            *ppv = static_cast<IEnumPins*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --m_cRef;
        // Releasing the owner may destroy the pins, which is harmless to the deletion that follows
        // because m_pins holds plain pointers.
        if (left == 0) {
            m_owner->Release();
            delete this;
        }
        return left;
    }
    // Returns S_OK only when the full number was delivered. With three pins and requests for two,
    // the first call gives two and S_OK, the second gives one and S_FALSE. Each pin handed out
    // carries a reference for the caller.
    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override {
        ULONG fetched = 0;
        while (fetched < cPins && m_position < m_pins.size()) {
            ppPins[fetched] = m_pins[m_position++];
            ppPins[fetched++]->AddRef();
        }
        if (pcFetched != nullptr) *pcFetched = fetched;
        return fetched == cPins ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG cPins) override {
        // The position stops at the end of the list, and skipping past it still returns S_OK.
        m_position = std::min(m_pins.size(), m_position + cPins);
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_position = 0;
        return S_OK;
    }
    // The copy continues from the current position, not from the start, and takes its own
    // reference on the owner through the constructor.
    STDMETHODIMP Clone(IEnumPins** ppEnum) override {
        *ppEnum = new PinEnum(m_owner, m_pins, m_position);
        return S_OK;
    }

private:
    IBaseFilter* m_owner;
    std::vector<IPin*> m_pins; // the owner's, kept alive by the reference on it
    std::size_t m_position;
    // Starts at 1 for whoever created the enumerator, so EnumPins and Clone pass it on without an
    // AddRef.
    std::atomic<ULONG> m_cRef{1};
};

} // namespace

// ---- TestFilter ------------------------------------------------------------------------------
TestFilter::TestFilter(std::string name, CallLog* log) : m_name(std::move(name)), m_log(log) {}

STDMETHODIMP TestFilter::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
        *ppv = static_cast<IBaseFilter*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) TestFilter::Release() {
    // The new count is kept in a local because the member no longer exists after the deletion.
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP TestFilter::GetClassID(CLSID* pClassID) {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = GUID_NULL;
    return S_OK;
}

// The call is logged before the failure check, so a refused change appears in the log too. A step
// named by m_failOn returns E_FAIL and leaves the state as it was.
HRESULT TestFilter::Change(FILTER_STATE to, const char* what) {
    if (m_log != nullptr) m_log->Add(m_name + ":" + what);
    if (m_failOn == what) return E_FAIL;
    m_state = to;
    return S_OK;
}

STDMETHODIMP TestFilter::GetState(DWORD, FILTER_STATE* State) {
    if (State == nullptr) return E_POINTER;
    // A value of 0 or more is reported in place of the real state, and a negative one means no
    // override. It is read once, so the test and the cast see the same value.
    const int reported = m_reported;
    *State = reported >= 0 ? static_cast<FILTER_STATE>(reported) : m_state.load();
    return S_OK;
}

// The clock is not kept, only the call is counted, which is why GetSyncSource always answers with
// null.
STDMETHODIMP TestFilter::SetSyncSource(IReferenceClock*) {
    ++m_syncSourceCalls;
    return S_OK;
}

STDMETHODIMP TestFilter::GetSyncSource(IReferenceClock** pClock) {
    if (pClock == nullptr) return E_POINTER;
    *pClock = nullptr;
    return S_OK;
}

STDMETHODIMP TestFilter::EnumPins(IEnumPins** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    std::vector<IPin*> pins;
    for (auto& pin : m_pins)
        pins.push_back(pin.get());
    *ppEnum = new PinEnum(this, std::move(pins), 0);
    return S_OK;
}

// The pin's name serves as its identifier, matching what QueryId returns. AddRef on the filter
// counts as the pin's reference, since the two share one count.
STDMETHODIMP TestFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (Id == nullptr || ppPin == nullptr) return E_POINTER;
    for (auto& pin : m_pins) {
        if (pin->Name() == Id) {
            *ppPin = pin.get();
            AddRef();
            return S_OK;
        }
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

// The name is cut to leave room for a terminator, as in QueryPinInfo. The graph pointer may be
// null, and otherwise it carries a reference that the caller releases.
STDMETHODIMP TestFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (pInfo == nullptr) return E_POINTER;
    *pInfo = FILTER_INFO{};
    std::memcpy(pInfo->achName, m_graphName.c_str(),
                std::min<std::size_t>(m_graphName.size(), MAX_FILTER_NAME - 1) * sizeof(WCHAR));
    pInfo->pGraph = m_graph;
    if (pInfo->pGraph != nullptr) pInfo->pGraph->AddRef();
    return S_OK;
}

// A null graph means that the filter leaves. The pointer is stored without an AddRef, so the
// filter does not keep its graph alive and must be told to leave before the graph goes away.
STDMETHODIMP TestFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    if (m_log != nullptr) m_log->Add(m_name + (pGraph != nullptr ? ":Join" : ":Leave"));
    m_graph = pGraph;
    m_graphName = pName != nullptr ? pName : u"";
    return S_OK;
}

STDMETHODIMP TestFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
    if (pVendorInfo != nullptr) *pVendorInfo = nullptr;
    return E_NOTIMPL;
}

// The filter owns the pin through a unique_ptr, so the returned pointer stays valid when the
// vector grows, and it carries no reference for the caller.
TestPin* TestFilter::AddPin(const std::u16string& name, PIN_DIRECTION dir) {
    m_pins.push_back(std::make_unique<TestPin>(this, name, dir));
    return m_pins.back().get();
}

// ---- TestFilterFactory -------------------------------------------------------------------------
STDMETHODIMP TestFilterFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) TestFilterFactory::Release() {
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP TestFilterFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    auto* filter = new TestFilter("Created", m_log);
    // Counted before the interface query, so an object whose requested interface is refused is
    // included.
    ++m_created;
    const HRESULT hr = filter->QueryInterface(riid, ppv);
    // Drops the reference from creation. After a successful query the caller's reference remains;
    // after a failed one this deletes the filter, and the caller is left with null.
    filter->Release();
    return hr;
}

} // namespace graph_test
