// Fixtures of the engine tests: stand-in components, scripted board, test filter, capturing
// sink, notification sink and the rig that connects them.
#include "daq_test_support.h"

#include "class_factory.h"
#include "com_checks.h"
#include "error_info.h"
#include "temp_registry.h"

#include <baseclasses/comptr.h>
#include <kairon/kstmediatypes.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

namespace daq_test {

namespace {

// Identity query of the stand-in pin-properties component (test only).
PLATFORM_DEFINE_GUID(IID_StandInSelf, 0x6D1E0A10, 0x4B2C, 0x4A3D, 0x9E, 0x01, 0x11, 0x22, 0x33, 0x44, 0x66, 0x10);

// Every test program of the engine gets the stand-in components and a private settings store
// (the sink's allocator is looked up there).
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
// Initialized for its side effect while the program's statics are set up, which is before main and
// so before RUN_ALL_TESTS, as googletest requires for global environments. It stands after
// kTemporaryStore because initializers in one source file run in order: the private settings store
// is in place first.
const bool kStandIns = UseStandInComponents();

// Waits of the fixtures are bounded only to turn a hang into a failure.
constexpr auto kHangGuard = std::chrono::seconds(30);

// Uses the default stream format with six significant digits, so logged arguments are rounded
// text: 2.0 becomes "2" and 0.1234567 becomes "0.123457". Expected strings in tests must be
// written in this form.
std::string Text(double d) {
    std::ostringstream os;
    os << d;
    return os.str();
}

} // namespace

// Lets googletest print a readable call when a comparison fails: interface 'M', slot 4 and
// arguments "0.5" appear as M4(0.5).
std::ostream& operator<<(std::ostream& os, const SlotCall& call) {
    return os << call.itf << call.slot << "(" << call.args << ")";
}

// ---- Pin-properties stand-in ------------------------------------------------------------------------

class CStandInPinProperties {
public:
    // The main interface: slots 3 to 20.
    struct Main final : IUnknown {
        // A plain pointer without a reference: the part is a member of its owner and lives exactly
        // as long. Counting here would keep the component alive forever.
        CStandInPinProperties* owner;
        explicit Main(CStandInPinProperties* p) : owner(p) {}
        // The three IUnknown methods forward to the owner, so the embedded parts share one
        // reference count and one identity. A pointer to one part can therefore query for the
        // others.
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return owner->QueryInterface(riid, ppv); }
        STDMETHODIMP_(ULONG) AddRef() override { return owner->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return owner->Release(); }
        // The declaration order is the interface: IUnknown fills slots 0 to 2, so this first new
        // virtual lands in slot 3. Inserting, removing or reordering a method shifts those after
        // it. Pointer arguments are neither read nor written, so a caller gets S_OK and finds its
        // output variable as it was.
        virtual HRESULT S3(void*) { return owner->Log('M', 3, ""); }
        // Slots that receive a number are declared with its real type, since floating-point,
        // integer and pointer arguments can travel in different registers. The value goes into the
        // log as text.
        virtual HRESULT S4(double d) { return owner->Log('M', 4, Text(d)); }
        virtual HRESULT S5(void*) { return owner->Log('M', 5, ""); }
        virtual HRESULT S6(double d) { return owner->Log('M', 6, Text(d)); }
        virtual HRESULT S7(void*) { return owner->Log('M', 7, ""); }
        virtual HRESULT S8(void*) { return owner->Log('M', 8, ""); }
        virtual HRESULT S9(void*) { return owner->Log('M', 9, ""); }
        virtual HRESULT S10(void*) { return owner->Log('M', 10, ""); }
        virtual HRESULT S11(void*) { return owner->Log('M', 11, ""); }
        virtual HRESULT S12(IUnknown*) { return owner->Log('M', 12, ""); }
        virtual HRESULT S13(void*) { return owner->Log('M', 13, ""); }
        virtual HRESULT S14(void*) { return owner->Log('M', 14, ""); }
        virtual HRESULT S15(void*) { return owner->Log('M', 15, ""); }
        virtual HRESULT S16(void*) { return owner->Log('M', 16, ""); }
        virtual HRESULT S17(void*) { return owner->Log('M', 17, ""); }
        virtual HRESULT S18(double d) { return owner->Log('M', 18, Text(d)); }
        virtual HRESULT S19(void*) { return owner->Log('M', 19, ""); }
        // The integer is logged in decimal, so S20(3) leaves the entry M20(3).
        virtual HRESULT S20(INT i) { return owner->Log('M', 20, std::to_string(i)); }
    };
    // The channel information interface: slots 3 to 19.
    struct Channel final : IUnknown {
        // As in Main, an uncounted back pointer; the slot order below is just as binding, with 'C'
        // marking the calls in the common log.
        CStandInPinProperties* owner;
        explicit Channel(CStandInPinProperties* p) : owner(p) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return owner->QueryInterface(riid, ppv); }
        STDMETHODIMP_(ULONG) AddRef() override { return owner->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return owner->Release(); }
        virtual HRESULT S3(void*) { return owner->Log('C', 3, ""); }
        virtual HRESULT S4(void*) { return owner->Log('C', 4, ""); }
        virtual HRESULT S5(void*) { return owner->Log('C', 5, ""); }
        virtual HRESULT S6(void*) { return owner->Log('C', 6, ""); }
        virtual HRESULT S7(void*) { return owner->Log('C', 7, ""); }
        virtual HRESULT S8(void*) { return owner->Log('C', 8, ""); }
        virtual HRESULT S9(void*) { return owner->Log('C', 9, ""); }
        // Two arguments are joined by a comma without a space: S10(2, 5) is logged as C10(2,5).
        virtual HRESULT S10(INT a, INT b) { return owner->Log('C', 10, std::to_string(a) + "," + std::to_string(b)); }
        virtual HRESULT S11(void*) { return owner->Log('C', 11, ""); }
        virtual HRESULT S12(INT a) { return owner->Log('C', 12, std::to_string(a)); }
        virtual HRESULT S13(void*) { return owner->Log('C', 13, ""); }
        virtual HRESULT S14(void*) { return owner->Log('C', 14, ""); }
        virtual HRESULT S15(INT a) { return owner->Log('C', 15, std::to_string(a)); }
        virtual HRESULT S16(void*) { return owner->Log('C', 16, ""); }
        virtual HRESULT S17(void*) { return owner->Log('C', 17, ""); }
        virtual HRESULT S18(void*) { return owner->Log('C', 18, ""); }
        virtual HRESULT S19(IUnknown*) { return owner->Log('C', 19, ""); }
    };
    // The signal information interface: slots 3 to 15.
    struct Signal final : IUnknown {
        // Uncounted for the same reason as in the other two parts. Its calls carry the letter 'S'
        // and go into the same list, so the order of calls across the three interfaces is kept.
        CStandInPinProperties* owner;
        explicit Signal(CStandInPinProperties* p) : owner(p) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return owner->QueryInterface(riid, ppv); }
        STDMETHODIMP_(ULONG) AddRef() override { return owner->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return owner->Release(); }
        virtual HRESULT S3(void*) { return owner->Log('S', 3, ""); }
        virtual HRESULT S4(void*) { return owner->Log('S', 4, ""); }
        virtual HRESULT S5(void*) { return owner->Log('S', 5, ""); }
        virtual HRESULT S6(void*) { return owner->Log('S', 6, ""); }
        virtual HRESULT S7(void*) { return owner->Log('S', 7, ""); }
        virtual HRESULT S8(void*) { return owner->Log('S', 8, ""); }
        virtual HRESULT S9(IUnknown*) { return owner->Log('S', 9, ""); }
        virtual HRESULT S10(void*) { return owner->Log('S', 10, ""); }
        virtual HRESULT S11(void*) { return owner->Log('S', 11, ""); }
        virtual HRESULT S12(void*) { return owner->Log('S', 12, ""); }
        virtual HRESULT S13(void*) { return owner->Log('S', 13, ""); }
        virtual HRESULT S14(void*) { return owner->Log('S', 14, ""); }
        virtual HRESULT S15(INT a, INT b) { return owner->Log('S', 15, std::to_string(a) + "," + std::to_string(b)); }
    };

    // Hands out one of the three embedded parts. IUnknown is answered with the same part as the
    // main interface whichever part is asked, which keeps the COM identity rule. An unknown
    // interface clears the output pointer and leaves the count alone.
    HRESULT QueryInterface(REFIID riid, void** ppv) {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_PinPropertiesMain) {
            *ppv = static_cast<IUnknown*>(&m_main);
        } else if (riid == IID_ChannelInfo) {
            *ppv = static_cast<IUnknown*>(&m_channel);
        } else if (riid == IID_SignalInfo) {
            *ppv = static_cast<IUnknown*>(&m_signal);
        } else if (riid == IID_StandInSelf) {
            *ppv = this;
            return S_OK; // no reference: an identity probe
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // One reference on the whole component, whichever part was handed out; the part's Release
        // gives it back through the owner.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() { return static_cast<ULONG>(++m_cRef); }
    // The new count is kept in a local because the object, with its counter, may be gone once the
    // delete has run.
    ULONG Release() {
        const LONG c = --m_cRef;
        if (c == 0) delete this;
        return static_cast<ULONG>(c);
    }
    HRESULT Log(char itf, int slot, std::string args) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(SlotCall{itf, slot, std::move(args)});
        return S_OK;
    }
    // Returns a copy made under the lock, so the caller can walk it while further calls are being
    // logged.
    std::vector<SlotCall> Calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    Main m_main{this};
    Channel m_channel{this};
    Signal m_signal{this};
    // Starts at zero: the creator has to take the first reference, as CreatePinProperties does
    // before it queries.
    std::atomic<LONG> m_cRef{0};
    std::mutex m_mutex;
    std::vector<SlotCall> m_calls; // guarded by m_mutex
};

std::vector<SlotCall> PinPropertiesCalls(IUnknown* pComponent) {
    void* pSelf = nullptr;
    if (pComponent == nullptr || FAILED(pComponent->QueryInterface(IID_StandInSelf, &pSelf))) return {};
    return static_cast<CStandInPinProperties*>(pSelf)->Calls();
}

// ---- Allocator stand-in ------------------------------------------------------------------------------

namespace {

// The sample-properties interface: slots 3 to 43 as the source pin calls them, then slot 44,
// which hands the record to the capturing sink.
struct SamplePropsPart final : IUnknown {
    // Uncounted: the part is a member of the sample it points to, and its AddRef and Release act
    // on that sample.
    IMediaSample* sample;
    // Filled by the slot methods and reset by slot 31. It belongs to the sample object, so it
    // survives the sample's return to the allocator until the next reset.
    SampleProps record;

    explicit SamplePropsPart(IMediaSample* p) : sample(p) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return sample->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return sample->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return sample->Release(); }

    // Logs the slot first and then decides the result, so the slot chosen to fail still shows up
    // in slotOrder. With iFailingSlot at 16, S16 stores its index, appends 16 and returns
    // E_UNEXPECTED.
    HRESULT Note(int slot) {
        record.slotOrder.push_back(slot);
        return Allocators().iFailingSlot.load() == slot ? E_UNEXPECTED : S_OK;
    }
// For slots whose argument no test record keeps: they leave their number in the order and nothing
// else. The uses must stay in numeric order between the written-out methods, because each expands
// to the next virtual slot.
#define KST_GENERIC_SLOT(n)                                                                                            \
    virtual HRESULT S##n(void*) { return Note(n); }
    virtual HRESULT S3(void*) { return Note(3); }
    // The slots with a typed argument store it before calling Note, so the record holds the value
    // even when the slot is told to fail.
    virtual HRESULT S4(BOOL b) {
        record.bOverrange = b;
        return Note(4);
    }
    KST_GENERIC_SLOT(5)
    KST_GENERIC_SLOT(6)
    KST_GENERIC_SLOT(7)
    KST_GENERIC_SLOT(8)
    KST_GENERIC_SLOT(9)
    KST_GENERIC_SLOT(10)
    KST_GENERIC_SLOT(11)
    KST_GENERIC_SLOT(12)
    KST_GENERIC_SLOT(13)
    KST_GENERIC_SLOT(14)
    KST_GENERIC_SLOT(15)
    virtual HRESULT S16(INT i) {
        record.iSequenceIndex = i;
        return Note(16);
    }
    KST_GENERIC_SLOT(17)
    virtual HRESULT S18(INT i) {
        record.iBlockIndex = i;
        return Note(18);
    }
    KST_GENERIC_SLOT(19)
    KST_GENERIC_SLOT(20)
    KST_GENERIC_SLOT(21)
    virtual HRESULT S22(double d1, double d2, INT flag) {
        // The three arguments of this one call are kept together, so a test can check the start
        // and stop along with the flag that came with them.
        record.dMediaStart = d1;
        record.dMediaStop = d2;
        record.iMediaTimeFlag = flag;
        return Note(22);
    }
    KST_GENERIC_SLOT(23)
    virtual HRESULT S24(INT i) {
        record.iStartOfBlock = i;
        return Note(24);
    }
    KST_GENERIC_SLOT(25)
    virtual HRESULT S26(INT i) {
        record.iEndOfBlock = i;
        return Note(26);
    }
    KST_GENERIC_SLOT(27)
    virtual HRESULT S28(INT i) {
        record.iStartOfSeq = i;
        return Note(28);
    }
    KST_GENERIC_SLOT(29)
    virtual HRESULT S30(INT i) {
        record.iEndOfSeq = i;
        return Note(30);
    }
    virtual HRESULT S31() {
        // Samples are reused by their allocator, so without this the record would still carry
        // values and slot numbers from the previous use. The reset comes before Note, which makes
        // 31 the first entry of the new slotOrder; slots called earlier on the same sample are
        // forgotten.
        record = SampleProps{}; // a fresh set of properties
        return Note(31);
    }
    KST_GENERIC_SLOT(32)
    KST_GENERIC_SLOT(33)
    KST_GENERIC_SLOT(34)
    virtual HRESULT S35(double d) {
        record.dScaleNorm = d;
        return Note(35);
    }
    KST_GENERIC_SLOT(36)
    virtual HRESULT S37(double d) {
        record.dScaleVolt = d;
        return Note(37);
    }
    KST_GENERIC_SLOT(38)
    virtual HRESULT S39(double d) {
        // Kept apart from the value of slot 37, so a test can see whether both calls were made and
        // carried the same number.
        record.dScaleVoltCopy = d;
        return Note(39);
    }
    KST_GENERIC_SLOT(40)
    KST_GENERIC_SLOT(41)
    KST_GENERIC_SLOT(42)
    virtual HRESULT S43(double d1, double d2) {
        record.dExtra1 = d1;
        record.dExtra2 = d2;
        return Note(43);
    }
#undef KST_GENERIC_SLOT
    // The slot after S43, used by ReadSampleProps and not part of what the source pin calls. It
    // copies the record, so the result stays valid after the sample is reused.
    virtual HRESULT GetRecord(SampleProps* pRecord) {
        *pRecord = record;
        return S_OK;
    }
};

// A base-class media sample that additionally answers the sample-properties interfaces with its
// embedded recording part. Memory, timing and the return to the allocator remain the work of
// CMediaSample.
class CStandInSample final : public CMediaSample {
public:
    // Passing this to the part during construction is fine because the part's constructor does no
    // more than store the pointer.
    CStandInSample(CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
        : CMediaSample(u"stand-in sample", pAllocator, phr, pBuffer, length), m_props(this) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_SampleProperties || riid == IID_SamplePropertiesBase) {
            *ppv = static_cast<IUnknown*>(&m_props);
            // Counts the sample itself; the part forwards Release to it, so the references
            // balance.
            AddRef();
            return S_OK;
        }
        return CMediaSample::QueryInterface(riid, ppv);
    }

private:
    SamplePropsPart m_props;
};

// A memory allocator that makes recording samples. The base class provides buffers and the free
// list; the overrides supply the marker interface and the sample type.
class CStandInAllocator final : public CMemAllocator {
public:
    CStandInAllocator(HRESULT* phr) : CMemAllocator(u"stand-in allocator", nullptr, phr) {}
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        // The marker has no methods of its own here: the caller gets the plain IMemAllocator
        // pointer, referenced by GetInterface, and learns from the success alone that this
        // allocator is the expected kind.
        if (riid == IID_AllocatorMarker) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
        return CMemAllocator::NonDelegatingQueryInterface(riid, ppv);
    }

protected:
    CMediaSample* CreateSample(LPBYTE pBuffer, LONG length, HRESULT* phr) override {
        // Read when a sample is created, so a test must set the switch before the allocator builds
        // its samples; those already made keep their type. Plain samples then lack the properties
        // interface, and ReadSampleProps returns false for them.
        if (Allocators().bNoSampleProperties.load()) return CMemAllocator::CreateSample(pBuffer, length, phr);
        return new CStandInSample(this, phr, pBuffer, length);
    }
};

std::atomic<bool> g_bPinPropertiesAvailable{true};

HRESULT CreatePinProperties(REFIID riid, void** ppv) {
    if (!g_bPinPropertiesAvailable.load()) return REGDB_E_CLASSNOTREG;
    auto* p = new CStandInPinProperties();
    // Holds the object across the query. On success the count goes 1, 2, 1 and the caller keeps
    // the last reference; on failure the Release below brings it to zero and deletes the object.
    p->AddRef();
    const HRESULT hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
}

HRESULT CreateAllocator(REFIID riid, void** ppv) {
    HRESULT hr = S_OK;
    auto* p = new CStandInAllocator(&hr);
    // The base constructor reports through hr, and nobody holds a reference yet, so the half-made
    // object is deleted directly.
    if (FAILED(hr)) {
        delete p;
        return hr;
    }
    // A successful query takes the first reference and passes it to the caller. A failed one
    // leaves the count at zero, where Release would have nothing to give back, hence the plain
    // delete.
    hr = p->NonDelegatingQueryInterface(riid, ppv);
    if (FAILED(hr)) delete p;
    return hr;
}

class CStandInEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        m_pPinPropertiesFactory = new kst_test::CFunctionFactory(&CreatePinProperties);
        m_pAllocatorFactory = new kst_test::CFunctionFactory(&CreateAllocator);
        // The cookie received here is needed to withdraw the registration again. ASSERT leaves
        // SetUp at the first failure, so the allocator is not registered if this one fails.
        ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_StandInPinProperties, m_pPinPropertiesFactory, CLSCTX_INPROC_SERVER,
                                              REGCLS_MULTIPLEUSE, &m_dwPinProperties));
        ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_StandInAllocator, m_pAllocatorFactory, CLSCTX_INPROC_SERVER,
                                              REGCLS_MULTIPLEUSE, &m_dwAllocator));
    }
    void TearDown() override {
        // Registrations are withdrawn before the factories are released, so COM cannot hand out a
        // factory that this object has already given up.
        CoRevokeClassObject(m_dwPinProperties);
        CoRevokeClassObject(m_dwAllocator);
        if (m_pPinPropertiesFactory != nullptr) m_pPinPropertiesFactory->Release();
        if (m_pAllocatorFactory != nullptr) m_pAllocatorFactory->Release();
        m_pPinPropertiesFactory = nullptr;
        m_pAllocatorFactory = nullptr;
    }

private:
    DWORD m_dwPinProperties = 0;
    DWORD m_dwAllocator = 0;
    IClassFactory* m_pPinPropertiesFactory = nullptr;
    IClassFactory* m_pAllocatorFactory = nullptr;
};

} // namespace

bool ReadSampleProps(IMediaSample* pSample, SampleProps* pProps) {
    IUnknown* pItf = nullptr;
    if (FAILED(pSample->QueryInterface(IID_SampleProperties, reinterpret_cast<void**>(&pItf))) || pItf == nullptr)
        return false;
    static_cast<SamplePropsPart*>(pItf)->GetRecord(pProps);
    pItf->Release();
    return true;
}

// A function-local static is built on first use, so the switches also work from other files'
// static initializers. There is one set for the whole process: a test that changes a switch has to
// put it back, or later tests inherit it.
AllocatorSwitches& Allocators() {
    static AllocatorSwitches switches;
    return switches;
}

bool UseStandInComponents() {
    ::testing::AddGlobalTestEnvironment(new CStandInEnvironment());
    // Googletest now owns the environment and deletes it. The return value exists so that the call
    // can initialize a namespace-scope constant.
    return true;
}

// Affects later creations; components that already exist go on working.
void SetPinPropertiesAvailable(bool bAvailable) { g_bPinPropertiesAvailable = bAvailable; }

// ---- Scripted board ------------------------------------------------------------------------------------

CScriptedBoard::CScriptedBoard() = default;

// Counts the call even if the board was not running. Queued blocks stay in the queue and would be
// read after the next Start.
HRESULT CScriptedBoard::Stop() {
    ++m_iStops;
    m_bStarted = FALSE;
    return S_OK;
}

HRESULT CScriptedBoard::SetSamplesPerChannel(DWORD dwSamples) {
    // A scripted failure is returned without storing the value, so the getter goes on reporting
    // the old block size.
    const HRESULT hr = m_hrSetBlock.load();
    if (SUCCEEDED(hr)) m_dwSamplesPerChannel = dwSamples;
    return hr;
}

HRESULT CScriptedBoard::GetSamplesPerChannel(DWORD* pdwSamples) {
    if (pdwSamples == nullptr) return E_POINTER;
    *pdwSamples = m_dwSamplesPerChannel.load();
    return S_OK;
}

HRESULT CScriptedBoard::SetSamplesPerSec(double dSamplesPerSec) {
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // rates.
    if (!(dSamplesPerSec > 0.0)) return E_INVALIDARG;
    if (FAILED(m_hrSetRate.load())) return m_hrSetRate.load();
    // Rounds to the nearest whole rate: 44100.4 gives 44100 and 44100.6 gives 44101. The scripted
    // failure is checked in this overload; the DWORD overload stores without one.
    return SetSamplesPerSec(static_cast<DWORD>(dSamplesPerSec + 0.5));
}

HRESULT CScriptedBoard::SetSamplesPerSec(DWORD dwSamplesPerSec) {
    m_dwSamplesPerSec = dwSamplesPerSec;
    return S_OK;
}

HRESULT CScriptedBoard::GetSamplesPerSec(DWORD* pdwSamplesPerSec) {
    if (pdwSamplesPerSec == nullptr) return E_POINTER;
    // Lets a test make reading the rate fail independently of setting it.
    if (FAILED(m_hrGetRate.load())) return m_hrGetRate.load();
    *pdwSamplesPerSec = m_dwSamplesPerSec.load();
    return S_OK;
}

HRESULT CScriptedBoard::GetReservedQuery14(DWORD* pdwValue) {
    if (pdwValue != nullptr) *pdwValue = 1;
    return S_OK;
}

HRESULT CScriptedBoard::GetSamplesPerSecMin(DWORD* pdw) {
    *pdw = 1;
    return S_OK;
}

HRESULT CScriptedBoard::GetSamplesPerSecMax(DWORD* pdw) {
    *pdw = 10240000;
    return S_OK;
}

HRESULT CScriptedBoard::GetSamplesPerBlockMin(DWORD* pdw) {
    *pdw = 1;
    return S_OK;
}

HRESULT CScriptedBoard::GetSamplesPerBlockMax(DWORD* pdw) {
    *pdw = 1000000;
    return S_OK;
}

// Reports both a count of zero and E_NOTIMPL, so a caller that looks at either one finds no
// counters.
HRESULT CScriptedBoard::GetCounterCount(int* piCount) {
    if (piCount != nullptr) *piCount = 0;
    return E_NOTIMPL;
}

HRESULT CScriptedBoard::GetTriggerMode(DWORD* pdwMode) {
    if (pdwMode == nullptr) return E_POINTER;
    if (FAILED(m_hrTriggerMode.load())) return m_hrTriggerMode.load();
    *pdwMode = m_dwTriggerMode.load();
    return S_OK;
}

HRESULT CScriptedBoard::Start() {
    // Counted before the scripted result is applied, so m_iStarts counts attempts, failed ones
    // included. A failed attempt leaves the buffers, the sample position and the started state as
    // they were.
    ++m_iStarts;
    const HRESULT hr = m_hrStart.load();
    if (FAILED(hr)) return hr;
    // One still empty ring for each active channel. PrepareActivePins sets that number, so it has
    // to run before the start.
    m_vecBuffers.assign(static_cast<std::size_t>(m_iActiveChannels.load()), {});
    // The generated signal begins again at sample 0 with each successful start.
    m_llGenerated = 0;
    m_bStarted = TRUE;
    return hr;
}

// Plays one scripted block per call into the channel rings. A stopped board or an empty queue is a
// success with zero new samples. The rings stay the board's property and are overwritten by the
// next block, so the caller must use them before it asks again.
HRESULT CScriptedBoard::GetData(std::vector<std::vector<double>>** ppvecBuffers, int* piFirstSample,
                                int* piBufferSamples, int* piNewSamples, int* pbFailed) {
    *ppvecBuffers = &m_vecBuffers;
    *piFirstSample = 0;
    *piBufferSamples = 0;
    *piNewSamples = 0;
    if (!m_bStarted.load()) return S_OK;
    ScriptedBlock block;
    {
        // The lock covers just the queue, which the test thread fills while the worker reads. The
        // rings are filled after it is released.
        std::lock_guard lock(m_mutex);
        if (m_blocks.empty()) return S_OK;
        block = m_blocks.front();
        m_blocks.pop_front();
    }
    // Set before the error return, so a block can report both a failure flag and an error. The
    // flag is raised here but not cleared; resetting it is up to the caller.
    if (block.bFailedFlag) *pbFailed = 1;
    // Compared with S_OK rather than tested for failure: S_FALSE also ends the call, with the zero
    // counts from above. Such a block is used up without advancing the signal position.
    if (block.hr != S_OK) return block.hr;
    // Without a scripted ring length the ring is exactly as long as the block.
    const int iRing = block.iRingLength > 0 ? block.iRingLength : block.iSamples;
    for (std::size_t c = 0; c < m_vecBuffers.size(); ++c) {
        std::vector<double>& buffer = m_vecBuffers[c];
        buffer.assign(static_cast<std::size_t>(iRing), 0.0);
        // Writes wrap at the ring's end: with a ring of 10, a first index of 8 and 5 samples, the
        // positions are 8, 9, 0, 1, 2. An empty block may give a ring of length 0, but then the
        // loop, and with it the modulo, does not run.
        for (int j = 0; j < block.iSamples; ++j)
            buffer[static_cast<std::size_t>((block.iFirst + j) % iRing)] =
                m_fnValue(m_llGenerated + j, static_cast<int>(c));
    }
    // Keeps the signal continuous across blocks: after a block of 50 samples the next one starts
    // with value number 50, wherever it lies in the ring.
    m_llGenerated += block.iSamples;
    *piFirstSample = block.iFirst;
    *piBufferSamples = iRing;
    *piNewSamples = block.iSamples;
    return S_OK;
}

void CScriptedBoard::QueueBlock(const ScriptedBlock& block) {
    std::lock_guard lock(m_mutex);
    m_blocks.push_back(block);
}

std::size_t CScriptedBoard::QueuedBlocks() {
    std::lock_guard lock(m_mutex);
    return m_blocks.size();
}

// ---- Test channel pin ---------------------------------------------------------------------------------

CTestChannelPin::CTestChannelPin(CTestDaq* pFilter, HRESULT* phr, LPCWSTR pName, int iChannel)
    : CKstSourcePin(pFilter, phr, pName, iChannel) {
    m_iSignalChannel = m_iChannel;
}

HRESULT CTestChannelPin::Inactive() {
    // Runs before the base deactivates the pin, so a test learns that Stop has begun while the
    // rest is still to come. The hook runs on the stopping thread and should do no more than
    // signal.
    if (m_fnOnInactive) m_fnOnInactive();
    return CKstSourcePin::Inactive();
}

HRESULT CTestChannelPin::SetMediaType(const CMediaType* pmt) {
    ++m_iSetMediaTypeCalls;
    if (pmt == nullptr) return E_POINTER;
    // Has to come first: the format tag and bit depth read below are those of the new type.
    const HRESULT hr = AdoptMediaType(*pmt);
    if (FAILED(hr)) return hr;
    // Floating-point samples already hold normalized values, so one unit is 1.0 of the range or
    // the full-scale voltage.
    m_dScaleNorm = 1.0;
    m_dScaleVolt = m_dFullScaleVoltage;
    if (m_wFormatTag.load() == WAVE_FORMAT_KST_INTEGER) {
        // Integer samples count in steps of the range: 1/32768 for 16 bits, 1/2147483648
        // otherwise. With a full scale of 10 V, one 16-bit step is 10/32768, about 0.000305 V.
        const double dStep = m_wBitsPerSample.load() == 16 ? 1.0 / 32768.0 : 1.0 / 2147483648.0;
        m_dScaleNorm = dStep;
        m_dScaleVolt = m_dFullScaleVoltage * dStep;
    }
    m_dScaleVoltCopy = m_dScaleVolt;
    return CBasePin::SetMediaType(pmt);
}

HRESULT CTestChannelPin::CopyDaqBuffer(const double* pdBuffer, int iFirst, int iRingLength, int iSamples,
                                       BOOL bDiscontinuity, BOOL bPreroll, int s1, int s2, int s3, int s4, int s5,
                                       int s6, double d1, double d2, REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                       double* pdPeak) {
    // A sample still held here was filled but not taken by DeliverBlock. It is released so its
    // buffer returns to the allocator, and this call fails; the next one finds the pin empty and
    // can proceed.
    if (m_pMediaSample != nullptr) {
        m_pMediaSample->Release();
        m_pMediaSample = nullptr;
        return E_UNEXPECTED;
    }
    // From here the pin owns the sample, until DeliverBlock takes it over or the failure path
    // below releases it.
    HRESULT hr = GetDeliveryBuffer(&m_pMediaSample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    if (m_pMediaSample == nullptr) return E_POINTER;
    hr = FillSample(pdBuffer, iFirst, iRingLength, iSamples, bDiscontinuity, bPreroll, s1, s2, s3, s4, s5, s6, d1, d2,
                    tStart, tStop, pdPeak);
    if (FAILED(hr) && m_pMediaSample != nullptr) {
        // A failed copy gives its sample back.
        m_pMediaSample->Release();
        m_pMediaSample = nullptr;
    }
    return hr;
}

HRESULT CTestChannelPin::FillSample(const double* pdBuffer, int iFirst, int iRingLength, int iSamples,
                                    BOOL bDiscontinuity, BOOL bPreroll, int s1, int s2, int s3, int s4, int s5, int s6,
                                    double d1, double d2, REFERENCE_TIME tStart, REFERENCE_TIME tStop, double* pdPeak) {
    HRESULT hr = S_OK;
    const WORD wBits = m_wBitsPerSample.load();
    const WORD wTag = m_wFormatTag.load();
    // An empty block skips the data and leaves *pdPeak alone, but still reaches SetMediaSample, so
    // its markers and times are stamped.
    if (iSamples > 0) {
        if (pdBuffer == nullptr || iRingLength <= 0) return E_POINTER;
        BYTE* pData = nullptr;
        hr = m_pMediaSample->GetPointer(&pData);
        if (FAILED(hr)) return hr;
        // The buffer size is in bytes, so it is converted first: 800 bytes hold 400 samples of 16
        // bits. A block that does not fit is refused before anything is written.
        if (m_pMediaSample->GetSize() / (wBits / 8) < iSamples) return E_OUTOFMEMORY;
        double dPeak = 0.0;
        for (int j = 0; j < iSamples; ++j) {
            // Reads with the same wrap-around as CScriptedBoard::GetData writes, which yields the
            // samples in time order.
            const double v = pdBuffer[(iFirst + j) % iRingLength];
            // Taken from the source value before conversion, so the peak does not depend on the
            // sample format. It leaves as a percentage: a largest magnitude of 0.5 gives 50.
            dPeak = std::max(dPeak, std::abs(v));
            if (wTag == WAVE_FORMAT_IEEE_FLOAT && wBits == 64) {
                std::memcpy(pData + j * 8, &v, 8);
            } else if (wTag == WAVE_FORMAT_IEEE_FLOAT && wBits == 32) {
                const float f = static_cast<float>(v);
                std::memcpy(pData + j * 4, &f, 4);
            } else if (wBits == 32) {
                const auto i = static_cast<std::int32_t>(v * 2147483647.0 + 0.5);
                std::memcpy(pData + j * 4, &i, 4);
            } else if (wBits == 16) {
                // Scales 1.0 to 32767.5, which the cast cuts to 32767, the largest 16-bit value;
                // 0.5 becomes 16384. The input is expected within -1 to 1.
                const auto i = static_cast<std::int16_t>(static_cast<std::int32_t>(v * 32767.0 + 0.5));
                std::memcpy(pData + j * 2, &i, 2);
            }
        }
        *pdPeak = dPeak * 100.0;
    }
    return SetMediaSample(iSamples, bDiscontinuity, bPreroll, s1, s2, s3, s4, s5, s6, FALSE, d1, d2, tStart, tStop, 0.0,
                          0.0);
}

// ---- Test filter --------------------------------------------------------------------------------------

CTestDaq::CTestDaq(bool bNullBoard) : CStubSlotsDaq(nullptr, Clsid, bNullBoard ? nullptr : &m_cBoard) {
    // Gives the board access to the filter's delivery counter; Sync later takes its starting point
    // from the board. The pointer stays valid because the board is part of the filter.
    m_cBoard.m_pDeliveries = &m_iDeliveries;
}

HRESULT CTestDaq::GetAndDeliverData() {
    const HRESULT hr = CKstDaq::GetAndDeliverData();
    {
        std::lock_guard lock(m_mutexDeliveries);
        // Counted after the base's pass has ended, failed passes included. Changing the counter
        // under the mutex keeps Sync from missing the wake-up between its check and its wait.
        ++m_iDeliveries;
    }
    m_cvDeliveries.notify_all();
    return hr;
}

// Waits until the worker has finished a pass that began with this request. The request is answered
// before its work is done, so the count seen by the board plus one is the goal: with 4 finished
// passes noted, it waits for the fifth. The request is a real one and plays a queued block if
// there is one.
void CTestDaq::Sync() {
    if (FAILED(Call(CMD_NEWDATA))) return; // no worker: nothing to wait for
    const int iDelivery = m_cBoard.m_iDeliveriesAtNewData.load() + 1;
    std::unique_lock lock(m_mutexDeliveries);
    // A timeout is recorded as a failure and the test goes on, unlike a latch that aborts the
    // program.
    EXPECT_TRUE(m_cvDeliveries.wait_for(lock, kHangGuard, [&] { return m_iDeliveries.load() >= iDelivery; }))
        << "the worker did not finish its delivery";
}

CTestDaq* CTestDaq::Create(int iPins, bool bNullBoard) {
    auto* p = new CTestDaq(bNullBoard);
    // The caller's reference, taken before the pins are added so that a temporary reference during
    // that work cannot delete the filter when it is dropped.
    static_cast<IBaseFilter*>(p)->AddRef();
    p->m_iChannelCount = iPins;
    for (int i = 0; i < iPins; ++i)
        EXPECT_EQ(S_OK, p->AddOutputPin());
    return p;
}

int CTestDaq::GetPinCount() {
    CAutoLock lock(&m_csFilter);
    return static_cast<int>(m_vecOutputPins.size());
}

// Pin numbers count from 1 and channels from 0, so number 1 becomes channel 0. The pin's
// constructor reports through hr, which is passed on.
HRESULT CTestDaq::CreateOutputPin(LPCWSTR /*pObjectName*/, LPCWSTR pPinName, int iNumber, CKaiOutputPin** ppPin) {
    HRESULT hr = S_OK;
    *ppPin = new CTestChannelPin(this, &hr, pPinName, iNumber - 1);
    return hr;
}

// Knows the codes 1 and 5; others get a failure code and leave the output untouched. On success
// the caller owns the string and frees it with SysFreeString.
HRESULT CTestDaq::GetErrorDescription(int iError, BSTR* pbstrErrorDesc) {
    if (pbstrErrorDesc == nullptr) return E_POINTER;
    const WCHAR* pszText = iError == 1 ? u"Invalid settings!" : iError == 5 ? u"Board failure" : nullptr;
    if (pszText == nullptr) return static_cast<HRESULT>(0x80430000u);
    *pbstrErrorDesc = SysAllocString(pszText);
    return *pbstrErrorDesc != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Clears what an earlier worker may have left, then returns the scripted result, with which a test
// can make the thread's start fail.
HRESULT CTestDaq::OnThreadCreate() {
    m_iActivePinCount = 0;
    m_vecDeliveryPins.clear();
    m_pvecBuffers = nullptr;
    return m_hrThreadCreate.load();
}

HRESULT CTestDaq::OnThreadDestroy() {
    // If the filter is not stopped, the list of pins and the buffer pointer are kept;
    // OnThreadCreate clears them when a new worker starts.
    if (IsStopped()) {
        m_iActivePinCount = 0;
        m_vecDeliveryPins.clear();
        m_pvecBuffers = nullptr;
    }
    return S_OK;
}

HRESULT CTestDaq::PrepareActivePins() {
    // On the worker: the pin list is read without the filter lock.
    m_iActivePinCount = 0;
    m_vecDeliveryPins.clear();
    for (CKaiOutputPin* pOutput : m_vecOutputPins) {
        auto* pPin = dynamic_cast<CTestChannelPin*>(pOutput);
        // Skipped pins leave no gap in the list: with pins 0 and 2 connected, they get positions 0
        // and 1. These positions, not the pin numbers, index the board's rings and the value
        // function's channel.
        if (pPin == nullptr || !pPin->IsConnected() || !pPin->IsEnabled()) continue;
        pPin->ResetSequence();
        m_vecDeliveryPins.push_back(pPin);
        ++m_iActivePinCount;
    }
    // Must be set before StartBoard, because the board sizes its rings by it.
    m_cBoard.m_iActiveChannels = m_iActivePinCount;
    return S_OK;
}

// Runs one fetched block through the pins in turn: PrerollManagment decides what to send and how
// to mark it, CopyDaqBuffer fills a sample, the amplitude is recorded, then the sample goes
// downstream. A failing pin does not stop the others, so S_OK does not mean that each pin
// delivered; m_iDeliverFailures tells.
HRESULT CTestDaq::DeliverBlock(int iSamples, bool bNotifyAmplitude) {
    for (std::size_t k = 0; k < m_vecDeliveryPins.size(); ++k) {
        auto* pPin = static_cast<CTestChannelPin*>(m_vecDeliveryPins[k]);
        // Count and first index are set afresh for each pin, because PrerollManagment receives
        // pointers to them and may change them. A negative count becomes 0 before the cast, which
        // would otherwise make it huge.
        DWORD dwSamples = static_cast<DWORD>(std::max(iSamples, 0));
        int iFirst = m_vec_iBufIndex[0];
        BOOL bPreroll = FALSE, bSkip = FALSE, bStartOfBlock = FALSE, bEndOfBlock = FALSE, bStartOfSeq = FALSE,
             bEndOfSeq = FALSE, bDiscontinuity = FALSE;
        double dMediaStart = 0.0, dMediaStop = 0.0;
        REFERENCE_TIME tStart = 0, tStop = 0;
        const HRESULT hr =
            PrerollManagment(static_cast<int>(k), &dwSamples, &iFirst, &bPreroll, &bSkip, &bStartOfBlock, &bEndOfBlock,
                             &bStartOfSeq, &bEndOfSeq, &bDiscontinuity, &dMediaStart, &dMediaStop, &tStart, &tStop);
        if (FAILED(hr)) return hr; // the pass cannot complete
        // As the synthesizer: a pin's failed copy or delivery is its own loss, flagged on its next sample.
        double dPeak = 0.0;
        if (!bSkip) {
            // Stays null if there is no ring with data for this position. CopyDaqBuffer then fails
            // for a non-empty block and the pin counts as failed.
            const double* pdBuffer = nullptr;
            if (m_pvecBuffers != nullptr && k < m_pvecBuffers->size() && !(*m_pvecBuffers)[k].empty())
                pdBuffer = (*m_pvecBuffers)[k].data();
            const HRESULT hrCopy = pPin->CopyDaqBuffer(
                pdBuffer, iFirst, m_iBufSize, static_cast<int>(dwSamples), bDiscontinuity, bPreroll,
                static_cast<int>(m_dwActBlockIndex.load()), bStartOfSeq, bEndOfSeq, m_iSequenceIndex.load(),
                bStartOfBlock, bEndOfBlock, dMediaStart, dMediaStop, tStart, tStop, &dPeak);
            if (FAILED(hrCopy)) {
                ++m_iDeliverFailures;
                pPin->m_bDiscontinuityPending = true;
                continue;
            }
        }
        // Comes before Deliver, so a client's amplitude notification does not wait for the
        // downstream filter. A skipped pin is recorded with a peak of 0; a pin whose copy failed
        // does not get here.
        RecordSignalAmplitude(static_cast<int>(k), dPeak, bNotifyAmplitude);
        if (pPin->m_pMediaSample != nullptr) {
            IMediaSample* pSample = pPin->m_pMediaSample;
            // Detached before delivery, so the pin is empty again whatever Deliver returns;
            // CopyDaqBuffer would treat a leftover as an error.
            pPin->m_pMediaSample = nullptr;
            if (FAILED(pPin->Deliver(pSample))) {
                ++m_iDeliverFailures;
                pPin->m_bDiscontinuityPending = true;
            }
            // Deliver does not take over the caller's reference; without this release the buffer
            // would not return to the allocator.
            pSample->Release();
        }
    }
    return S_OK;
}

HRESULT CTestDaq::StartBoard() {
    const HRESULT hr = m_cBoard.Start();
    // Told of the result in both cases, so the base also learns of a failed start.
    OnBoardStarted(hr);
    return hr;
}

HRESULT CTestDaq::FetchBlock() {
    const HRESULT hr =
        m_cBoard.GetData(&m_pvecBuffers, &m_vec_iBufIndex[0], &m_iBufSize, &m_iNewSamples, &m_bDiscontinuity);
    return NotifyGetNewData(hr);
}

HRESULT CTestDaq::ArmNextBlock() {
    ++m_iArmCalls;
    return S_OK;
}

STDMETHODIMP CTestDaq::GetFrequencyNearest(double* pdFrequency, INT iMode) {
    CAutoLock lock(&m_csFilter);
    // The helper runs under the filter lock taken here, so the settings cannot change halfway
    // through.
    return GetFrequencyNearestByMode(pdFrequency, iMode);
}

STDMETHODIMP CTestDaq::SetFrequency(double dFrequency, INT iMode) {
    CAutoLock lock(&m_csFilter);
    return SetFrequencyByMode(dFrequency, iMode);
}

STDMETHODIMP CTestDaq::GetChannelCount(INT* piCount) {
    if (piCount == nullptr) return E_POINTER;
    *piCount = m_iChannelCount;
    return S_OK;
}

STDMETHODIMP CTestDaq::SetBufferLenTime(double dSeconds) {
    CAutoLock lock(&m_csFilter);
    return ChangeBufferLenTime(dSeconds);
}

STDMETHODIMP CTestDaq::SetMediaSampleLenTime(double dSeconds) {
    CAutoLock lock(&m_csFilter);
    DWORD dwRate = 0;
    const HRESULT hr = StoreMediaSampleLenTime(dSeconds, &dwRate);
    // Anything but S_OK ends the call, S_FALSE included, and the rate stays as it is. The rate set
    // below is the one the helper handed back.
    if (hr != S_OK) return hr;
    SetSamplesPerSec(static_cast<double>(dwRate));
    return S_OK;
}

STDMETHODIMP CTestDaq::SetSampleFormat(INT iChannel, WORD wFormatTag, WORD wBitsPerSample) {
    CAutoLock lock(&m_csFilter);
    CTestChannelPin* pPin = Pin(iChannel);
    if (pPin == nullptr) return E_INVALIDARG;
    // Changes the format at the pin's present sample rate.
    return pPin->SetNewFormat(wFormatTag, wBitsPerSample, pPin->m_dSamplesPerSec.load());
}

STDMETHODIMP CTestDaq::GetTriggerSource(INT* piSource) {
    if (piSource == nullptr) return E_POINTER;
    *piSource = m_iTriggerSource.load();
    return S_OK;
}

STDMETHODIMP CTestDaq::SetTriggerSource(INT iSource) {
    m_iTriggerSource = iSource;
    return S_OK;
}

STDMETHODIMP CTestDaq::GetTriggerChannel(INT* piChannel) {
    if (piChannel == nullptr) return E_POINTER;
    *piChannel = m_iTriggerChannel.load();
    return S_OK;
}

// The pointer is borrowed, without a reference. It is null if there is no such pin or the pin is
// of another class.
CTestChannelPin* CTestDaq::Pin(int i) { return dynamic_cast<CTestChannelPin*>(GetOutputPin(i)); }

void CTestDaq::Tick(int iSamples) {
    ScriptedBlock block;
    block.iSamples = iSamples;
    Tick(block);
}

// Plays one block to its end: the first request lets the worker fetch it, and Sync sends a second
// to wait behind it. If more blocks were queued before, that second pass takes one as well. A
// running worker is required, otherwise the EXPECT fails.
void CTestDaq::Tick(const ScriptedBlock& block) {
    m_cBoard.QueueBlock(block);
    EXPECT_EQ(S_OK, Call(CMD_NEWDATA));
    Sync();
}

// ---- Capturing sink -----------------------------------------------------------------------------------

namespace {

Captured ToCaptured(const kst_test::CapturedSample& sample) {
    Captured c;
    c.tStart = sample.tStart;
    c.tStop = sample.tStop;
    // Both ends must be known: a sample with a start time but no stop time counts as untimed here.
    c.bTimeValid = sample.bTimeValid && (sample.dwFlags & AM_SAMPLE_STOPVALID) != 0;
    c.bDiscontinuity = sample.bDiscontinuity;
    c.bPreroll = sample.bPreroll;
    c.lActual = sample.lActual;
    c.values = sample.Doubles();
    // The pointer form of any_cast gives null instead of throwing when the sample carried no
    // properties; bHasProps then keeps its default.
    if (const auto* pProps = std::any_cast<SampleProps>(&sample.extra)) {
        c.bHasProps = true;
        c.props = *pProps;
    }
    return c;
}

} // namespace

kst_test::CCaptureSink* CreateCaptureSink(int iPins) {
    kst_test::CCaptureSink* pSink = kst_test::CCaptureSink::Create(iPins);
    for (int i = 0; i < iPins; ++i) {
        kst_test::CCapturePin* pPin = pSink->Pin(i);
        pPin->m_fnAccepts = [](const CMediaType& mt) { return mt.majortype == MEDIATYPE_Audio; };
        // S_FALSE tells the upstream pin that Receive does not block.
        pPin->m_hrCanBlock = S_FALSE;
        // The stand-in's samples answer the maker's interface with a recording stand-in: the
        // sink reads them through the stand-in's own record instead.
        pPin->m_bReadProperties = false;
        // Runs on a received sample and stores a copy of its record, since the sample itself is
        // reused later. An empty result marks a sample without properties.
        pPin->m_fnDescribe = [](IMediaSample* pSample) -> std::any {
            SampleProps props;
            if (!ReadSampleProps(pSample, &props)) return {};
            return props;
        };
    }
    return pSink;
}

std::vector<Captured> Samples(kst_test::CCapturePin* pPin) {
    std::vector<Captured> samples;
    for (const kst_test::CapturedSample& sample : pPin->Samples())
        samples.push_back(ToCaptured(sample));
    return samples;
}

// Waits for a sample whose last value equals v exactly, so v must be a number the pin's format
// reproduces without rounding. Empty samples do not match.
bool WaitForValue(kst_test::CCapturePin* pPin, double v) {
    return pPin->WaitForSample([&](const kst_test::CapturedSample& sample) {
        const std::vector<double> values = sample.Doubles();
        return !values.empty() && values.back() == v;
    });
}

// ---- Rig ------------------------------------------------------------------------------------------------------

CRig::CRig(const RigOptions& o) {
    // The rig is built with EXPECT because ASSERT returns from its function and cannot be used in
    // a constructor; after a failure the construction goes on.
    filter = CTestDaq::Create(o.iPins);
    sink = CreateCaptureSink(o.iPins);
    filter->m_cBoard.m_dwTriggerMode = o.dwTriggerMode;
    filter->m_dMediaSampleLenTime = o.dMediaSampleLen;
    EXPECT_EQ(S_OK, filter->SetSamplesPerSec(o.dwRate));
    // Formats are set before the pins connect, so the connection is made with the media type the
    // test asked for.
    for (int i = 0; i < o.iPins; ++i)
        EXPECT_EQ(S_OK, filter->Pin(i)->SetNewFormat(o.wFormatTag, o.wBitsPerSample, o.dwRate));
    // An empty list stands for all pins; naming some leaves the rest unconnected.
    std::vector<int> connected = o.connected;
    if (connected.empty())
        for (int i = 0; i < o.iPins; ++i)
            connected.push_back(i);
    for (int i : connected)
        EXPECT_EQ(S_OK, static_cast<IPin*>(filter->Pin(i))->Connect(sink->Pin(i), nullptr)) << "pin " << i;
    // Entry i belongs to pin i. A shorter list leaves the remaining pins at their default; it must
    // not be longer than the number of pins.
    for (std::size_t i = 0; i < o.prerolls.size(); ++i)
        EXPECT_EQ(S_OK, static_cast<IKstPin*>(filter->Pin(static_cast<int>(i)))->SetPrerollSampleCount(o.prerolls[i]));
    EXPECT_EQ(S_OK, filter->SetSamplesPerBlockLarge(static_cast<ULONGLONG>(o.llSamplesPerBlock), 0));
    EXPECT_EQ(S_OK, filter->SetBlockCount(o.iBlockCount));
    EXPECT_EQ(S_OK, filter->SetSequenceIndex(o.iSequenceIndex));
    EXPECT_EQ(S_OK, filter->SetSignalAmplOn(o.bAmplitude));
    EXPECT_EQ(S_OK, filter->SetSignalAmplInterval(o.dAmplInterval));
    // Created and advised last, so the settings made above do not reach the test's notification
    // counter.
    notify = kst_test::CNotifyCounter::Create();
    m_advise = std::make_unique<kst_test::CAdvise>(static_cast<IBaseFilter*>(filter),
                                                   static_cast<IKstNotifyClient*>(notify), true);
}

CRig::~CRig() {
    // Also runs after a test has stopped the rig itself, so stopping twice must succeed. The
    // checks below then show that no worker outlived it.
    EXPECT_EQ(S_OK, Stop());
    EXPECT_FALSE(filter->WorkerExists());
    EXPECT_EQ(nullptr, filter->RequestThread());
    // The connection holds the sink, so it has to go before the check that nothing else still
    // refers to it.
    m_advise.reset();
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IKstNotifyClient*>(notify)));
    for (int i = 0; i < filter->GetPinCount(); ++i) {
        // Each end is disconnected by itself, because connected pins hold references to each other
        // that would keep both filters alive past the checks below.
        static_cast<IPin*>(filter->Pin(i))->Disconnect();
        static_cast<IPin*>(sink->Pin(i))->Disconnect();
    }
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(sink)));
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(filter)));
}

HRESULT CRig::Pause() {
    // The sink is paused first so that it can accept samples by the time the source starts
    // sending. Stop goes the other way round, source first.
    EXPECT_EQ(S_OK, static_cast<IBaseFilter*>(sink)->Pause());
    return static_cast<IBaseFilter*>(filter)->Pause();
}

HRESULT CRig::Stop() {
    const HRESULT hr = static_cast<IBaseFilter*>(filter)->Stop();
    EXPECT_EQ(S_OK, static_cast<IBaseFilter*>(sink)->Stop());
    return hr;
}

HRESULT CRig::Activate(double dTime) { return filter->Activate(dTime); }

void CRig::StopRequest(double dStopTime) {
    // Stored before the request, so the worker finds the new time when it handles the command.
    // Sync then waits until the work is done.
    filter->m_dStopTime = dStopTime;
    EXPECT_EQ(S_OK, filter->Call(CKstDaq::CMD_STOPREQUEST));
    filter->Sync();
}

// Returns what the pin has received so far, which can be more than n. After a timeout it is fewer,
// so tests check the size before they index.
std::vector<Captured> CRig::Received(int iPin, std::size_t n) {
    EXPECT_TRUE(sink->Pin(iPin)->WaitForSamples(n)) << "pin " << iPin << " received fewer than " << n << " samples";
    return Samples(sink->Pin(iPin));
}

REFERENCE_TIME Now() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    // Both types count in units of 100 ns, so the value needs no scaling. The high half is widened
    // before the shift, as shifting a 32-bit value by 32 is undefined.
    return static_cast<REFERENCE_TIME>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

std::string CComThreadTest::LastError(bool bWithSource) {
    const kst_test::PublishedError error = kst_test::TakeError();
    std::u16string wide = error.description;
    // Appended without a separator, so expected texts run description and source together.
    if (bWithSource) wide += error.source;
    std::string text;
    // Works on single UTF-16 units: a character outside ASCII becomes one question mark, one made
    // of a surrogate pair becomes two.
    for (const char16_t c : wide)
        text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return text;
}

} // namespace daq_test
