// Fuzz target of the settings stream: any bytes through IPersistStream::Load of a real
// synthesizer filter, once into a fresh filter and once into a configured one. Each load is
// compared with the same bytes applied to a twin filter, field by field, through the setters a
// client would call (the reading rules of the stream's layout, written out here): the result,
// the bytes read and the state the two filters save must agree, so a failed load leaves the
// fields before the failure applied and nothing else changed. No load reads beyond the 376
// bytes of the layout, and a successful load saves back 376 bytes that load to the same state.
//
// The filter is linked in; its pins find the maker's components through a settings store of
// the run's own, in which the components module is registered at start.
//
// Speed: building a filter's pins dominates an input (each pin creates its components through
// the settings store). The configured pair is built once and set back to its starting state
// after each input through the same setters that configured it; the state is taken back only
// when the filter then saves exactly the starting bytes with the device open and the board's
// channel count, and otherwise the pair is built anew. Fresh filters are built per input
// (they have no pins until a load opens the device). Class objects are looked up once per
// class and kept for the run (CoCreateInstance below).
#include "fuzz_store.h"

#include <kstmultiplechsynth.h>

#include <baseclasses/comptr.h>
#include <platform/com.h>
#include <platform/kernel.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr HRESULT kShortRead = static_cast<HRESULT>(0x80434343); // "sizeRead == sizeToRead"
constexpr std::size_t kLayoutBytes = 376;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "settings stream invariant broken: %s\n", what);
    __builtin_trap();
}

void Check(bool condition, const char* what) {
    if (!condition) Fail(what);
}

// ---- Set-up -----------------------------------------------------------------------------------

// A settings store of the run's own with the components module registered in it.
void SetUpStore() { kst_fuzz::UseStoreWithComponents(KST_COMPONENTS_MODULE); }

// ---- Filters ----------------------------------------------------------------------------------

CKstMultipleChSynth* NewFilter() {
    HRESULT hr = S_OK;
    auto* pFilter = static_cast<CKstMultipleChSynth*>(CKstMultipleChSynth::CreateInstance(nullptr, &hr));
    Check(pFilter != nullptr && SUCCEEDED(hr), "filter creation");
    static_cast<IBaseFilter*>(pFilter)->AddRef();
    return pFilter;
}

void Release(CKstMultipleChSynth* pFilter) { static_cast<IBaseFilter*>(pFilter)->Release(); }

// Opens the filter and gives it settings of its own, so that "nothing else changed" is seen.
// Also sets a configured filter back after a load (the device is open already then).
bool Configure(CKstMultipleChSynth* pFilter) {
    bool ok = pFilter->OpenDevice(0, 0) == S_OK && pFilter->SetFrequency(51200.0, 0) == S_OK &&
              pFilter->SetSamplesPerBlockLarge(100, 0) == S_OK && pFilter->SetOverrangeThreshold(50.0) == S_OK &&
              pFilter->SetTriggerSource(0) == S_OK && pFilter->SetSequenceIndex(2) == S_OK &&
              pFilter->SetBlockCount(9) == S_OK && pFilter->SetMediaSampleLenTime(0.2) == S_OK &&
              pFilter->SetBufferLenTime(4.0) == S_OK;
    for (int k = 0; k < 16 && ok; ++k) {
        ok = pFilter->SetChannelEnable(k, k % 2) == S_OK &&
             pFilter->SetSampleFormat(k, k % 4 < 2 ? 0xB370 : 3, k % 2 == 0 ? 32 : (k % 4 == 1 ? 16 : 64)) == S_OK &&
             pFilter->SetChannelInputRange(k, k % 3 == 0 ? 1.0 : 5.0) == S_OK;
    }
    return ok;
}

CKstMultipleChSynth* NewConfiguredFilter() {
    CKstMultipleChSynth* pFilter = NewFilter();
    Check(Configure(pFilter), "the configured starting state");
    return pFilter;
}

IStream* StreamOver(const std::uint8_t* data, std::size_t size) {
    IStream* pStream = nullptr;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, &pStream) == S_OK, "memory stream");
    ULONG written = 0;
    Check(pStream->Write(data, static_cast<ULONG>(size), &written) == S_OK && written == size, "stream write");
    LARGE_INTEGER zero{};
    Check(pStream->Seek(zero, STREAM_SEEK_SET, nullptr) == S_OK, "stream rewind");
    return pStream;
}

ULONGLONG PositionOf(IStream* pStream) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    Check(pStream->Seek(zero, STREAM_SEEK_CUR, &position) == S_OK, "stream position");
    return position.QuadPart;
}

HRESULT Load(CKstMultipleChSynth* pFilter, IStream* pStream) {
    CComPtr<IPersistStream> persist;
    Check(static_cast<IBaseFilter*>(pFilter)->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)) ==
              S_OK,
          "IPersistStream");
    return persist->Load(pStream);
}

// What the filter saves now (the result and the bytes): its whole persisted state.
struct Saved {
    HRESULT hr;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Saved&) const = default;
};

Saved Save(CKstMultipleChSynth* pFilter) {
    CComPtr<IPersistStream> persist;
    static_cast<IBaseFilter*>(pFilter)->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
    IStream* pStream = nullptr;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, &pStream) == S_OK, "memory stream");
    Saved saved{persist->Save(pStream, FALSE), {}};
    const ULONGLONG size = PositionOf(pStream);
    saved.bytes.resize(static_cast<std::size_t>(size));
    LARGE_INTEGER zero{};
    pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (size != 0) pStream->Read(saved.bytes.data(), static_cast<ULONG>(size), &read);
    pStream->Release();
    return saved;
}

// ---- The reading rules --------------------------------------------------------------------------

// Reads the layout's values in order from the input; a value that is not all there ends the
// reading as a short read does (everything that is there is consumed).
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    template <class T>
    bool Read(T& value) {
        if (m_size - m_used < sizeof(T)) {
            m_used = m_size;
            return false;
        }
        std::memcpy(&value, m_data + m_used, sizeof(T));
        m_used += sizeof(T);
        return true;
    }
    std::size_t Used() const { return m_used; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_used = 0;
};

// The version header: twelve UTF-16 characters, eleven digits (or a sign and ten) and a space,
// of a version the filter knows (0).
HRESULT ReadHeader(Reader& in) {
    char16_t text[12] = {};
    if (!in.Read(text)) return VFW_E_INVALID_FILE_FORMAT;
    if (text[11] != u' ') return VFW_E_INVALID_FILE_FORMAT;
    const bool bNegative = text[0] == u'-';
    long long value = 0;
    for (int i = bNegative ? 1 : 0; i < 11; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return VFW_E_INVALID_FILE_FORMAT;
        value = value * 10 + (text[i] - u'0');
    }
    if (bNegative) value = -value;
    if (value > 0x7FFFFFFFLL || value < -0x80000000LL) return VFW_E_INVALID_FILE_FORMAT;
    return static_cast<DWORD>(value) > 0 ? STG_E_OLDDLL : S_OK;
}

// The load, applied to `pFilter` through the interface operations of each field.
HRESULT ApplyAsClient(CKstMultipleChSynth* pFilter, Reader& in) {
    HRESULT hr = ReadHeader(in);
    if (FAILED(hr)) return hr;
    std::int32_t iValue = 0;
    std::int64_t llValue = 0;
    double dValue = 0.0;
#define KST_READ(value)                                                                                                \
    if (!in.Read(value)) return kShortRead
#define KST_APPLY(call)                                                                                                \
    if (FAILED(hr = (call))) return hr

    KST_READ(iValue);
    // Any count but the board's own is refused before anything is applied.
    INT iBoardChannels = 0;
    KST_APPLY(pFilter->GetChannelCount(&iBoardChannels));
    if (iValue != iBoardChannels) return E_INVALIDARG;
    pFilter->m_iChannelCount = iValue;
    KST_READ(dValue);
    KST_APPLY(pFilter->SetFrequency(dValue, 0));
    KST_READ(llValue);
    if (llValue > pFilter->m_llSamplesPerBlock.load()) pFilter->m_llSamplesPerBlock = llValue;
    KST_READ(iValue);
    KST_APPLY(pFilter->SetTriggerSource(iValue));
    KST_READ(iValue);
    KST_READ(iValue);
    KST_READ(dValue);
    KST_READ(dValue);
    KST_READ(dValue);
    KST_APPLY(pFilter->SetOverrangeThreshold(dValue));
    KST_READ(iValue);
    KST_APPLY(pFilter->SetSequenceIndex(iValue));
    KST_READ(iValue);
    KST_APPLY(pFilter->SetBlockCount(iValue));
    KST_READ(dValue);
    KST_READ(dValue);
    KST_APPLY(pFilter->SetMediaSampleLenTime(dValue));
    KST_READ(dValue); // no ring buffer on this board
    KST_READ(dValue);
    KST_APPLY(pFilter->SetBufferLenTime(dValue));

    // The channel records, after the device is open; refused values are passed over.
    KST_APPLY(pFilter->OpenDevice(0, 0));
    for (int i = 0; i < pFilter->m_iChannelCount; ++i) {
        std::int32_t iEnable = 0;
        WORD wTag = 0;
        WORD wBits = 0;
        double dRange = 0.0;
        KST_READ(iEnable);
        KST_READ(wTag);
        KST_READ(wBits);
        KST_READ(dRange);
        pFilter->SetChannelEnable(i, iEnable);
        pFilter->SetSampleFormat(i, wTag, wBits);
        pFilter->SetChannelInputRange(i, dRange);
    }
#undef KST_READ
#undef KST_APPLY
    return S_OK;
}

// ---- One input ----------------------------------------------------------------------------------

// The same bytes loaded into pLoaded and applied to pTwin, both in the same starting state;
// what both save afterwards.
Saved RunOn(CKstMultipleChSynth* pLoaded, CKstMultipleChSynth* pTwin, const std::uint8_t* data, std::size_t size) {
    IStream* pStream = StreamOver(data, size);
    const HRESULT hrLoad = Load(pLoaded, pStream);
    const ULONGLONG used = PositionOf(pStream);
    pStream->Release();

    Reader in(data, size);
    const HRESULT hrExpected = ApplyAsClient(pTwin, in);

    Check(used <= kLayoutBytes, "a load read beyond the layout");
    Check(hrLoad == hrExpected, "the load answered another result than its first failing field");
    Check(used == in.Used(), "the load read another number of bytes than its fields");
    Check(pLoaded->m_iChannelCount == pTwin->m_iChannelCount, "the channel counts differ");
    Check(pLoaded->m_cDaqBoard.IsOpen() == pTwin->m_cDaqBoard.IsOpen(), "the device is open in only one");
    const Saved saved = Save(pLoaded);
    Check(saved == Save(pTwin), "the loaded settings differ from those applied through the setters");

    if (hrLoad == S_OK) {
        Check(used == kLayoutBytes, "a successful load read less than the layout");
        Check(saved.hr == S_OK && saved.bytes.size() == kLayoutBytes, "a loaded filter does not save 376 bytes");
        CKstMultipleChSynth* pAgain = NewFilter();
        IStream* pSaved = StreamOver(saved.bytes.data(), saved.bytes.size());
        Check(Load(pAgain, pSaved) == S_OK, "what a loaded filter saves does not load");
        pSaved->Release();
        Check(Save(pAgain) == saved, "what a loaded filter saves loads to another state");
        Release(pAgain);
    }
    return saved;
}

void RunFromFresh(const std::uint8_t* data, std::size_t size) {
    CKstMultipleChSynth* pLoaded = NewFilter();
    CKstMultipleChSynth* pTwin = NewFilter();
    RunOn(pLoaded, pTwin, data, size);
    Release(pTwin);
    Release(pLoaded);
}

// The configured pair, kept from input to input, and what it saves in its starting state.
CKstMultipleChSynth* g_pConfigured[2] = {};
Saved g_configuredState;

// Sets a configured filter back to its starting state; false when it does not save exactly
// that state afterwards (or its device or channel count differ).
bool InStartingState(CKstMultipleChSynth* pFilter, const Saved& saved) {
    return pFilter->m_cDaqBoard.IsOpen() && pFilter->m_iChannelCount == 16 && saved == g_configuredState;
}

bool Restore(CKstMultipleChSynth* pFilter) { return Configure(pFilter) && InStartingState(pFilter, Save(pFilter)); }

void RunFromConfigured(const std::uint8_t* data, std::size_t size) {
    if (g_pConfigured[0] == nullptr) {
        g_pConfigured[0] = NewConfiguredFilter();
        g_pConfigured[1] = NewConfiguredFilter();
        g_configuredState = Save(g_pConfigured[0]);
        Check(g_configuredState.hr == S_OK && Save(g_pConfigured[1]) == g_configuredState,
              "two configured filters save the same state");
    }
    // A load that left the starting state as it was (both filters save the same) needs no
    // setting back.
    const Saved saved = RunOn(g_pConfigured[0], g_pConfigured[1], data, size);
    for (CKstMultipleChSynth*& pFilter : g_pConfigured) {
        if (!InStartingState(pFilter, saved) && !Restore(pFilter)) {
            Release(pFilter);
            pFilter = NewConfiguredFilter();
            Check(Save(pFilter) == g_configuredState, "a new configured filter saves the starting state");
        }
    }
}

void ReleaseConfigured() {
    for (CKstMultipleChSynth*& pFilter : g_pConfigured) {
        if (pFilter != nullptr) Release(std::exchange(pFilter, nullptr));
    }
}

} // namespace

// The run's CoCreateInstance, which the filter's pins call: the class object of each class is
// looked up once through the platform's own CoGetClassObject and kept for the run (the
// settings store is read on every lookup, which made pin construction the bulk of an input).
// Objects are still made by their modules' class factories.
extern "C" HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                    LPVOID* ppv) {
    struct Less {
        bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
    };
    // Kept for the run, never destroyed: the modules stay loaded until the process ends.
    static auto& factories = *new std::map<GUID, IClassFactory*, Less>;
    if (ppv == nullptr) return E_POINTER;
    auto it = factories.find(rclsid);
    if (it == factories.end()) {
        IClassFactory* pFactory = nullptr;
        const HRESULT hr =
            CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&pFactory));
        if (FAILED(hr)) {
            // What the platform answers for a class it cannot provide.
            using Real = HRESULT (*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
            static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "CoCreateInstance"));
            if (real == nullptr) return hr;
            return real(rclsid, pUnkOuter, dwClsContext, riid, ppv);
        }
        it = factories.emplace(rclsid, pFactory).first;
    }
    *ppv = nullptr;
    return it->second->CreateInstance(pUnkOuter, riid, ppv);
}

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    SetUpStore();
    std::atexit(ReleaseConfigured);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return -1; // beyond the layout nothing is read; keep the corpus small
    RunFromFresh(data, size);
    RunFromConfigured(data, size);
    return 0;
}
