// CKaiBaseFilter: pin lists and factories, pin lookup, property pages, the property page's
// window messages, and the walks along the connections of the maker's pins.
#include <kstbaseclasses/kaibasefilter.h>

#include <baseclasses/combstr.h>
#include <baseclasses/comptr.h>
#include <common/diagnostics/kaiexception.h>
#include <kairon/kstcomponents.h>
#include <kstbaseclasses/kaioutputpin.h>
#include <platform/window.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

// Implements the base filter that owns a list of input pins and one of output pins and speaks to a
// property page through window messages. Pins enter through the Add or Insert methods, are
// addressed by one combined position, inputs first, and leave through the Remove methods or the
// destructor. Enable switches go from inputs to outputs and preroll counts from outputs to inputs.
// Methods that do so collect counted pin pointers under m_csPinLists and call the pins after
// leaving it. Where both locks are taken, m_csFilter comes first.
KAI_SOURCE("kstbaseclasses/kaibasefilter");

namespace {

// Depth bound of the search along connections: a graph is acyclic, but a peer that reports
// a loop must not exhaust the stack.
constexpr int kMaxCollectDepth = 64;

// The leading decimal number of text, as the C runtime's _wtoi reads it (leading white space,
// an optional sign, digits); 0 when there is none, clamped to the int range.
int LeadingNumber(LPCWSTR text) noexcept {
    // Null text reads as 0, so FindPin treats a null Id like one without digits.
    if (text == nullptr) return 0;
    const WCHAR* p = text;
    while (*p == u' ' || (*p >= u'\t' && *p <= u'\r'))
        ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    long long value = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        value = value * 10 + (*p - u'0');
        // The limit is one above INT_MAX so that "-2147483648" is still read exactly; "2147483648"
        // passes too and is clamped to INT_MAX below. Stopping here also keeps a long digit string
        // from overflowing value.
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// "<prefix><number>" as a BSTR for the caller.
HRESULT NumberedName(const char16_t* prefix, int iNumber, BSTR* pbstrName) {
    if (pbstrName == nullptr) return E_POINTER;
    std::u16string name(prefix);
    // The digits are plain ASCII, so widening each char gives the right UTF-16 unit: prefix
    // "Input" and number 2 give "Input2".
    for (const char c : std::to_string(iNumber))
        name.push_back(static_cast<char16_t>(c));
    *pbstrName = SysAllocString(name.c_str());
    return *pbstrName != nullptr ? S_OK : E_OUTOFMEMORY;
}

// A pin's IKstPin (null when it has none).
CComPtr<IKstPin> KstPinOf(CBasePin* pPin) {
    CComPtr<IKstPin> kstPin;
    // QueryInterface adds the reference that the returned CComPtr later releases. Its result needs
    // no check, as a pin without the interface leaves kstPin null.
    if (pPin != nullptr) static_cast<IPin*>(pPin)->QueryInterface(IID_IKstPin, reinterpret_cast<void**>(&kstPin));
    return kstPin;
}

// Appends riid of pObject (with its reference) to found; false when pObject does not answer it.
bool TakeInterface(IUnknown* pObject, REFIID riid, std::vector<IUnknown*>& found) {
    IUnknown* pItf = nullptr;
    if (FAILED(pObject->QueryInterface(riid, reinterpret_cast<void**>(&pItf))) || pItf == nullptr) return false;
    // The reference is already held when the vector may have to grow; if that throws, it is given
    // back before the exception goes on, or the object would leak.
    try {
        found.push_back(pItf);
    } catch (...) {
        pItf->Release();
        throw;
    }
    return true;
}

// The search of CollectConnectedInterfaces from pFrom, depth first in enumeration order; the
// results of the nested searches are not looked at.
HRESULT CollectFrom(int iDirection, IPin* pFrom, REFIID riid, std::vector<IUnknown*>& found, int depth) {
    if (pFrom == nullptr) return E_POINTER;
    PIN_DIRECTION dir = PINDIR_INPUT;
    const HRESULT hr = pFrom->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    // The start pin must itself have the direction searched for: output pins lead downstream,
    // input pins upstream.
    if (static_cast<int>(dir) != iDirection) return E_INVALIDARG;
    CComPtr<IPin> peer;
    // An unconnected pin is a normal end of the branch, not an error. S_OK therefore says nothing
    // about whether something was found; the caller looks at found.
    if (FAILED(pFrom->ConnectedTo(&peer)) || !peer) return S_OK;
    // The nearest object wins: once the peer pin answers riid, neither its filter nor anything
    // beyond it on this branch is asked.
    if (TakeInterface(peer, riid, found)) return S_OK;

    PIN_INFO info{};
    const HRESULT hrInfo = peer->QueryPinInfo(&info);
    peer.Release();
    if (FAILED(hrInfo)) return S_OK;
    CComPtr<IBaseFilter> filter;
    // QueryPinInfo returns the filter with a reference for the caller; Attach takes that one over
    // without adding another.
    filter.Attach(info.pFilter);
    if (!filter || TakeInterface(filter, riid, found)) return S_OK;

    FILTER_INFO filterInfo{};
    if (FAILED(filter->QueryFilterInfo(&filterInfo))) return S_OK;
    CComPtr<IFilterGraph> graph;
    // The graph pointer is not used for the search. QueryFilterInfo hands it out with a reference,
    // and attaching it makes sure that reference is released.
    graph.Attach(filterInfo.pGraph);
    // Checked after the peer and its filter were asked, so a call at depth 64 can still add a
    // result but goes no further.
    if (depth >= kMaxCollectDepth) return S_OK;
    CComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return S_OK;
    for (;;) {
        IPin* pNext = nullptr;
        ULONG cFetched = 0;
        pins->Next(1, &pNext, &cFetched);
        CComPtr<IPin> next;
        // What counts is the number fetched, not the result of Next; with none fetched, next stays
        // null and the loop ends.
        next.Attach(cFetched >= 1 ? pNext : nullptr);
        if (!next) break;
        PIN_DIRECTION nextDir = PINDIR_INPUT;
        // Each matching pin starts its own branch. If the filter has two output pins and both lead
        // to objects with riid, found gets two entries; an object reached by two paths is entered
        // once per path, as nothing removes duplicates.
        if (SUCCEEDED(next->QueryDirection(&nextDir)) && static_cast<int>(nextDir) == iDirection)
            CollectFrom(iDirection, next, riid, found, depth + 1);
    }
    return S_OK;
}

} // namespace

// The base class receives only the address of m_csFilter here, because members are constructed
// after the bases. The lock becomes usable once this constructor's member initialization is done.
CKaiBaseFilter::CKaiBaseFilter(LPCWSTR pObjectName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(pObjectName, pUnk, &m_csFilter, clsid), CPersistStream(pUnk, nullptr) {}

// Both lists are emptied under the locks and the pins released afterwards, inputs before outputs.
// A pin whose release leads back into the filter thus finds empty lists instead of a half-released
// one.
CKaiBaseFilter::~CKaiBaseFilter() {
    std::vector<CBasePin*> inputPins;
    std::vector<CKaiOutputPin*> outputPins;
    {
        CAutoLock lock(&m_csFilter);
        CAutoLock listLock(&m_csPinLists);
        inputPins.swap(m_vecInputPins);
        outputPins.swap(m_vecOutputPins);
    }
    for (CBasePin* pPin : inputPins)
        static_cast<IPin*>(pPin)->Release();
    for (CKaiOutputPin* pPin : outputPins)
        static_cast<IPin*>(pPin)->Release();
}

// The casts pick the base whose method table belongs to the requested interface, which matters
// with several interface bases. Anything else, IPersist included, is left to the platform filter.
HRESULT CKaiBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IKstNotifyPropertyPage) return GetInterface(static_cast<IKstNotifyPropertyPage*>(this), ppv);
    if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// With two input pins, positions 0 and 1 are inputs and 2 is the first output pin. The pin comes
// back without a reference, so a caller that must keep it holds m_csFilter until it has added one,
// as FindPin does.
CBasePin* CKaiBaseFilter::GetPin(int n) {
    if (n < 0) return nullptr;
    int cInputs = 0;
    {
        CAutoLock listLock(&m_csPinLists);
        cInputs = static_cast<int>(m_vecInputPins.size());
    }
    return n < cInputs ? GetInputPin(n) : GetOutputPin(n - cInputs);
}

// The class inherits IPersist from both the filter and the stream persistence; this one override
// serves both and answers with the filter's class identifier.
STDMETHODIMP CKaiBaseFilter::GetClassID(CLSID* pClsID) { return CBaseFilter::GetClassID(pClsID); }

STDMETHODIMP CKaiBaseFilter::Pause() {
    KAI_TRY("CKaiBaseFilter::Pause") {
        CAutoLock lock(&m_csFilter);
        // Read before the base class changes the state: afterwards a pause from stopped could not
        // be told from a pause out of running, which sends no message and checks no settings.
        const bool bWasStopped = IsStopped() != FALSE;
        if (bWasStopped) {
            int iError = 0;
            // A failed check does not fail Pause. It switches the input pins off, and the change
            // to paused goes ahead; the reason code in iError is not passed on.
            if (!CheckSettings(&iError)) {
                std::vector<CComPtr<IKstPin>> inputs;
                {
                    CAutoLock listLock(&m_csPinLists);
                    for (CBasePin* pPin : m_vecInputPins)
                        inputs.push_back(KstPinOf(pPin));
                }
                // SetEnabled can run on into connected filters downstream, so it is called from
                // the counted copies with the list lock already free. The filter lock is still
                // held.
                for (const CComPtr<IKstPin>& input : inputs) {
                    if (input) input->SetEnabled(0);
                }
            }
        }
        const HRESULT hr = CBaseFilter::Pause();
        if (SUCCEEDED(hr) && bWasStopped) SendPageMessage(m_uStateMsg.load(), 0);
        return hr;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKaiBaseFilter::Stop() {
    KAI_TRY("CKaiBaseFilter::Stop") {
        CAutoLock lock(&m_csFilter);
        const HRESULT hr = CBaseFilter::Stop();
        // Sent after each successful stop, even when the filter was stopped before, so a page may
        // receive the same state twice.
        if (SUCCEEDED(hr)) SendStateMessage();
        return hr;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKaiBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (ppPin == nullptr) return E_POINTER;
    // The filter lock keeps the pin listed until it has its reference.
    CAutoLock lock(&m_csFilter);
    // Identifiers count from 1 and positions from 0: with two input pins, "3" gives position 2,
    // the first output pin. Text without a number gives 0 and so position -1, which GetPin
    // refuses. The number is the current position, not the one in the pin's name.
    CBasePin* pPin = GetPin(LeadingNumber(Id) - 1);
    if (pPin == nullptr) {
        *ppPin = nullptr;
        return VFW_E_NOT_FOUND;
    }
    *ppPin = static_cast<IPin*>(pPin);
    (*ppPin)->AddRef();
    return S_OK;
}

STDMETHODIMP CKaiBaseFilter::QueryVendorInfo(LPWSTR* /*pVendorInfo*/) { return E_NOTIMPL; }

STDMETHODIMP CKaiBaseFilter::GetPages(CAUUID* pPages) {
    KAI_TRY("CKaiBaseFilter::GetPages") {
        if (pPages == nullptr) return E_POINTER;
        CAutoLock lock(&m_csFilter);
        // A negative count from an override is taken as no own pages, so that the array always has
        // room for the common page.
        const int cOwn = std::max(GetPropertyPageCount(), 0);
        const ULONG n = static_cast<ULONG>(cOwn) + 1;
        // The caller of GetPages frees the array with CoTaskMemFree, so it has to come from the
        // COM task allocator.
        auto* pElems = static_cast<GUID*>(CoTaskMemAlloc(n * sizeof(GUID)));
        if (pElems == nullptr) {
            pPages->cElems = 0;
            pPages->pElems = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memset(static_cast<void*>(pElems), 0, n * sizeof(GUID));
        // With two own pages n is 3: the override fills entries 0 and 1, and the common page sits
        // in entry 2. An override must write no more than the cOwn entries it is told of; those it
        // leaves out stay zero.
        pElems[n - 1] = CLSID_KaiCommonPropertyPage; // the maker's page common to all its filters
        if (n > 1) GetPropertyPages(cOwn, pElems);
        pPages->cElems = n;
        pPages->pElems = pElems;
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// The window is stored before the message goes out, so the new window receives it. Window and
// state message id may be set in either order: the first call finds the other value missing and
// sends nothing, the second delivers the current state. A null window turns all messages off.
STDMETHODIMP CKaiBaseFilter::SetNotifyWindow(HWND hWnd) {
    m_hNotifyWnd.store(hWnd);
    if (hWnd != nullptr) SendStateMessage();
    return S_OK;
}

STDMETHODIMP CKaiBaseFilter::SetStateMessage(UINT uMsg) {
    m_uStateMsg.store(uMsg);
    SendStateMessage();
    return S_OK;
}

STDMETHODIMP CKaiBaseFilter::SetConnectionMessage(UINT uMsg) {
    m_uConnectMsg.store(uMsg);
    // Position 0 is the first input pin, or the first output pin of a filter without inputs. The
    // message carries only the connected flag, not which pin it concerns.
    if (CBasePin* pPin = GetPin(0)) SendConnectionMessage(pPin->IsConnected());
    return S_OK;
}

STDMETHODIMP CKaiBaseFilter::SetChangeMessage(UINT uMsg) {
    m_uChangeMsg.store(uMsg);
    if (GetPin(0) != nullptr) SendChangeMessage();
    return S_OK;
}

HRESULT CKaiBaseFilter::CollectConnectedInterfaces(int iDirection, IPin* pPin, REFIID riid,
                                                   std::vector<IUnknown*>& found) {
    KAI_TRY("CKaiBaseFilter::CollectConnectedInterfaces") { return CollectFrom(iDirection, pPin, riid, found, 0); }
    KAI_CATCH_RETURN;
}

HRESULT CKaiBaseFilter::AddInputPin() {
    KAI_TRY("CKaiBaseFilter::AddInputPin") {
        CAutoLock lock(&m_csFilter);
        // Numbers start at 1, so the first pin is "Input1". Removing a pin does not lower the
        // counter: after two additions and one removal the next pin is "Input3".
        ++m_iInputPinNumber;
        CBasePin* pPin = nullptr;
        CComBSTR name;
        HRESULT hr = GetInputPinName(m_iInputPinNumber, &name);
        if (SUCCEEDED(hr)) {
            hr = CreateInputPin(u"Input", name, m_iInputPinNumber, &pPin);
            // The string is freed before the pin is listed, so a CreateInputPin implementation has
            // to copy the name instead of keeping the pointer.
            name.Empty();
            if (SUCCEEDED(hr) && pPin != nullptr) {
                hr = InsertInputPin(pPin);
                if (SUCCEEDED(hr)) return S_OK;
            }
        }
        --m_iInputPinNumber;
        // Deleted directly rather than released, because a pin that was not listed has no
        // reference yet. Deleting null covers a factory that made no pin.
        delete pPin;
        return hr;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKaiBaseFilter::AddOutputPin() {
    KAI_TRY("CKaiBaseFilter::AddOutputPin") {
        CAutoLock lock(&m_csFilter);
        ++m_iOutputPinNumber;
        CKaiOutputPin* pPin = nullptr;
        CComBSTR name;
        HRESULT hr = GetOutputPinName(m_iOutputPinNumber, &name);
        if (SUCCEEDED(hr)) {
            hr = CreateOutputPin(u"Output", name, m_iOutputPinNumber, &pPin);
            name.Empty();
            if (SUCCEEDED(hr) && pPin != nullptr) {
                hr = InsertOutputPin(pPin);
                if (SUCCEEDED(hr)) return S_OK;
            }
        }
        --m_iOutputPinNumber;
        // As for input pins: the list took no reference, so the new pin is destroyed by delete.
        delete pPin;
        return hr;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKaiBaseFilter::InsertInputPin(CBasePin* pPin) {
    KAI_TRY("CKaiBaseFilter::InsertInputPin") {
        if (pPin == nullptr) return E_POINTER;
        CAutoLock lock(&m_csFilter);
        CAutoLock listLock(&m_csPinLists);
        // Listed before AddRef: if the vector cannot grow, the exception leaves the pin without a
        // reference that nobody would release.
        m_vecInputPins.push_back(pPin);
        static_cast<IPin*>(pPin)->AddRef();
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKaiBaseFilter::InsertOutputPin(CKaiOutputPin* pPin) {
    KAI_TRY("CKaiBaseFilter::InsertOutputPin") {
        if (pPin == nullptr) return E_POINTER;
        CAutoLock lock(&m_csFilter);
        CAutoLock listLock(&m_csPinLists);
        m_vecOutputPins.push_back(pPin);
        static_cast<IPin*>(pPin)->AddRef();
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKaiBaseFilter::RemoveInputPin(CBasePin* pPin) {
    {
        CAutoLock lock(&m_csFilter);
        CAutoLock listLock(&m_csPinLists);
        const auto it = std::find(m_vecInputPins.begin(), m_vecInputPins.end(), pPin);
        if (pPin == nullptr || it == m_vecInputPins.end()) return E_INVALIDARG;
        m_vecInputPins.erase(it);
        // Changing the version tells pin enumerators already handed out that their view of the
        // pins is out of date.
        IncrementPinVersion();
    }
    static_cast<IPin*>(pPin)->Release(); // outside the locks: the pin may go
    return S_OK;
}

HRESULT CKaiBaseFilter::RemoveOutputPin(CKaiOutputPin* pPin) {
    {
        CAutoLock lock(&m_csFilter);
        CAutoLock listLock(&m_csPinLists);
        const auto it = std::find(m_vecOutputPins.begin(), m_vecOutputPins.end(), pPin);
        if (pPin == nullptr || it == m_vecOutputPins.end()) return E_INVALIDARG;
        m_vecOutputPins.erase(it);
        IncrementPinVersion();
    }
    // The list's reference may be the last one; a caller that still needs pPin afterwards must
    // hold its own.
    static_cast<IPin*>(pPin)->Release(); // outside the locks: the pin may go
    return S_OK;
}

HRESULT CKaiBaseFilter::GetInputPinName(int iNumber, BSTR* pbstrName) {
    KAI_TRY("CKaiBaseFilter::GetInputPinName") { return NumberedName(u"Input", iNumber, pbstrName); }
    KAI_CATCH_RETURN;
}

HRESULT CKaiBaseFilter::GetOutputPinName(int iNumber, BSTR* pbstrName) {
    KAI_TRY("CKaiBaseFilter::GetOutputPinName") { return NumberedName(u"Output", iNumber, pbstrName); }
    KAI_CATCH_RETURN;
}

CBasePin* CKaiBaseFilter::GetInputPin(int i) {
    CAutoLock listLock(&m_csPinLists);
    if (i < 0 || static_cast<std::size_t>(i) >= m_vecInputPins.size()) return nullptr;
    return m_vecInputPins[static_cast<std::size_t>(i)];
}

CKaiOutputPin* CKaiBaseFilter::GetOutputPin(int i) {
    CAutoLock listLock(&m_csPinLists);
    if (i < 0 || static_cast<std::size_t>(i) >= m_vecOutputPins.size()) return nullptr;
    return m_vecOutputPins[static_cast<std::size_t>(i)];
}

// The reverse of GetPin: with two input pins, the second output pin gives 2 + 1 = 3. Output pins
// are compared as CBasePin pointers, since the conversion from the derived class may change the
// address.
int CKaiBaseFilter::GetPinIndex(CBasePin* pPin) {
    if (pPin == nullptr) return -1;
    CAutoLock listLock(&m_csPinLists);
    const auto in = std::find(m_vecInputPins.begin(), m_vecInputPins.end(), pPin);
    if (in != m_vecInputPins.end()) return static_cast<int>(in - m_vecInputPins.begin());
    for (std::size_t i = 0; i < m_vecOutputPins.size(); ++i) {
        if (static_cast<CBasePin*>(m_vecOutputPins[i]) == pPin) return static_cast<int>(m_vecInputPins.size() + i);
    }
    return -1;
}

BOOL CKaiBaseFilter::QueryInputPins() {
    KAI_TRY("CKaiBaseFilter::QueryInputPins") {
        std::vector<CComPtr<IKstPin>> inputs;
        {
            CAutoLock listLock(&m_csPinLists);
            for (CBasePin* pPin : m_vecInputPins)
                inputs.push_back(KstPinOf(pPin));
        }
        // An input pin is ready while its switch is on; one without IKstPin always is.
        for (const CComPtr<IKstPin>& input : inputs) {
            INT bReady = TRUE;
            // The first pin that is switched off decides. A pin whose GetEnabled fails counts as
            // ready.
            if (input && SUCCEEDED(input->GetEnabled(&bReady)) && !bReady) return FALSE;
        }
        return TRUE;
    }
    catch (...) {
        // A BOOL has no room for an error code, so an exception is dropped here and reported as
        // not ready.
        Kairon::Exception::DiscardCurrentException(kaiOperation, __LINE__);
        return FALSE;
    }
}

BOOL CKaiBaseFilter::CheckSettings(int* /*piError*/) { return TRUE; }

int CKaiBaseFilter::GetPropertyPageCount() { return 0; }

void CKaiBaseFilter::GetPropertyPages(int /*iCount*/, GUID* /*pPages*/) {}

HRESULT CKaiBaseFilter::NotifyChange() {
    SendChangeMessage();
    return S_OK;
}

HRESULT CKaiBaseFilter::PropagateInputEnable() {
    KAI_TRY("CKaiBaseFilter::PropagateInputEnable") {
        int iEnable = 0;
        // Goes through the virtual GetInputEnable, so a derived filter can replace the rule for
        // readiness without touching the propagation. With no output pins, its result is what this
        // method returns.
        HRESULT hr = GetInputEnable(&iEnable);
        std::vector<CComPtr<IKstPin>> outputs;
        {
            CAutoLock listLock(&m_csPinLists);
            for (CKaiOutputPin* pPin : m_vecOutputPins)
                outputs.emplace_back(static_cast<IKstPin*>(pPin));
        }
        for (const CComPtr<IKstPin>& output : outputs) {
            hr = output->SetEnabled(iEnable);
            // The first output pin that refuses the switch ends the loop; the pins after it keep
            // their old setting.
            if (FAILED(hr)) break;
        }
        return hr;
    }
    KAI_CATCH_RETURN;
}

// The arguments are ignored and the maximum is taken anew over all output pins, because a count
// may also fall. With counts 3 and 8 the inputs get 8; when the 8 drops to 2, they get 3.
HRESULT CKaiBaseFilter::OutputPrerollSampleCountChanged(CKaiOutputPin* /*pPin*/, unsigned /*dwCount*/) {
    KAI_TRY("CKaiBaseFilter::OutputPrerollSampleCountChanged") {
        std::vector<CComPtr<IKstPin>> outputs;
        std::vector<CComPtr<IKstPin>> inputs;
        {
            CAutoLock listLock(&m_csPinLists);
            for (CKaiOutputPin* pPin : m_vecOutputPins)
                outputs.emplace_back(static_cast<IKstPin*>(pPin));
            for (CBasePin* pPin : m_vecInputPins)
                inputs.push_back(KstPinOf(pPin));
        }
        HRESULT hr = S_OK;
        UINT dwMax = 0;
        for (const CComPtr<IKstPin>& output : outputs) {
            UINT dwCount = 0;
            hr = output->GetPrerollSampleCount(&dwCount);
            if (FAILED(hr)) break;
            dwMax = std::max(dwMax, dwCount);
        }
        if (SUCCEEDED(hr)) {
            for (const CComPtr<IKstPin>& input : inputs) {
                if (!input) continue;
                hr = input->SetPrerollSampleCount(dwMax);
                if (FAILED(hr)) break;
            }
        }
        // The page is told even if a pin failed above, since the count that caused this call has
        // changed in any case.
        SendChangeMessage();
        return hr;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKaiBaseFilter::CopySampleProperties(const AM_SAMPLE2_PROPERTIES* pInputProps, IMediaSample* pInSample,
                                             IMediaSample* pOutSample) {
    KAI_TRY("CKaiBaseFilter::CopySampleProperties") {
        if (pInputProps == nullptr || pInSample == nullptr || pOutSample == nullptr) return E_POINTER;
        HRESULT hr = S_OK;
        CComQIPtr<IMediaSample2> out2(static_cast<IUnknown*>(pOutSample));
        if (out2) {
            // The output keeps its own data fields and its type-changed flag.
            AM_SAMPLE2_PROPERTIES props{};
            // The first read covers the fields before tStart, among them the output's actual data
            // length, which the write below thus puts back unchanged. The write ends before
            // dwStreamId, so stream id, media type and buffer fields are not touched.
            constexpr DWORD cbHead = offsetof(AM_SAMPLE2_PROPERTIES, tStart);
            constexpr DWORD cbWrite = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
            hr = out2->GetProperties(cbHead, reinterpret_cast<BYTE*>(&props));
            if (SUCCEEDED(hr)) {
                props.cbData = cbWrite;
                props.dwTypeSpecificFlags = pInputProps->dwTypeSpecificFlags;
                // The type-changed flag belongs to the output's own media type, which is not
                // copied. An input flagged as splice point and type-changed makes an output
                // without flags a splice point only.
                props.dwSampleFlags = (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) |
                                      (pInputProps->dwSampleFlags & ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED));
                props.tStart = pInputProps->tStart;
                props.tStop = pInputProps->tStop;
                hr = out2->SetProperties(cbWrite, reinterpret_cast<const BYTE*>(&props));
            }
        } else {
            const DWORD flags = pInputProps->dwSampleFlags;
            // Without IMediaSample2 the flags are set one by one through IMediaSample; the times
            // are copied only if the input marks them valid.
            if ((flags & AM_SAMPLE_TIMEVALID) != 0) {
                REFERENCE_TIME tStart = pInputProps->tStart;
                REFERENCE_TIME tStop = pInputProps->tStop;
                hr = pOutSample->SetTime(&tStart, &tStop);
            }
            hr = pOutSample->SetPreroll((flags & AM_SAMPLE_PREROLL) != 0 ? TRUE : FALSE);
            hr = pOutSample->SetSyncPoint((flags & AM_SAMPLE_SPLICEPOINT) != 0 ? TRUE : FALSE);
            hr = pOutSample->SetDiscontinuity((flags & AM_SAMPLE_DATADISCONTINUITY) != 0 ? TRUE : FALSE);
        }
        LONGLONG llStart = 0;
        LONGLONG llStop = 0;
        // Media times are not part of AM_SAMPLE2_PROPERTIES, so both branches need this step. If
        // the input has none, the null pointers clear those the output sample may still carry from
        // earlier use.
        if (pInSample->GetMediaTime(&llStart, &llStop) == S_OK)
            hr = pOutSample->SetMediaTime(&llStart, &llStop);
        else
            hr = pOutSample->SetMediaTime(nullptr, nullptr);

        // The maker's per-sample properties, when both samples carry them.
        CComQIPtr<IKaiSampleProperties> inProps(static_cast<IUnknown*>(pInSample));
        CComQIPtr<IKaiSampleProperties> outProps(static_cast<IUnknown*>(pOutSample));
        if (inProps && outProps) {
            BYTE* pBlock = nullptr;
            DWORD cbBlock = 0;
            hr = inProps->GetPropertyBlock(&pBlock, &cbBlock);
            if (SUCCEEDED(hr)) hr = outProps->SetPropertyBlock(pBlock, cbBlock);
            // The block belongs to this method after GetPropertyBlock, so SetPropertyBlock must
            // copy what it needs. Freeing null after a failed read does nothing.
            CoTaskMemFree(pBlock);
        }
        return hr;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKaiBaseFilter::GetInputEnable(int* pValue) {
    if (pValue == nullptr) return E_POINTER;
    *pValue = QueryInputPins();
    return S_OK;
}

int CKaiBaseFilter::ReservedHook1() { return 0; }

BOOL CKaiBaseFilter::ReservedHook2() { return TRUE; }

void CKaiBaseFilter::SendStateMessage() { SendPageMessage(m_uStateMsg.load(), IsStopped() ? 1 : 0); }

void CKaiBaseFilter::SendConnectionMessage(BOOL bConnected) {
    SendPageMessage(m_uConnectMsg.load(), bConnected ? 1 : 0);
}

void CKaiBaseFilter::SendChangeMessage() { SendPageMessage(m_uChangeMsg.load(), 0); }

// SendMessageW returns only after the window procedure has handled the message. Pause and Stop
// send while holding m_csFilter, so a page's handler must not wait for anything that needs that
// lock, such as FindPin or GetPages called on its own thread.
void CKaiBaseFilter::SendPageMessage(UINT uMsg, LPARAM lParam) {
    // Loaded once, so the handle that is tested is also the one used, even if SetNotifyWindow runs
    // at the same time.
    const HWND hWnd = m_hNotifyWnd.load();
    if (hWnd == nullptr || uMsg == 0) return;
    SendMessageW(hWnd, uMsg, 0, lParam);
}
