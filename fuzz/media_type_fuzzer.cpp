// Fuzz target of media-type negotiation: a media-type record with a format block of 0 to 64 KiB
// (or none) through the Kairon::MediaType helpers and through CheckMediaType, QueryAccept,
// ReceiveConnection and Connect of a real channel pin, with a sink pin of the platform's base
// classes as the peer. The helpers must recognise exactly the four kinds of format block whose
// fields lie inside the block, read their two fields, and refuse every other record with
// "Unknown Media Type Format."; the pin must accept exactly the standard audio and double-rate
// records of its four sample formats at the board's rate, connect with them and keep the type
// it was given.
//
// Input: byte 0, 1, 2 choose the major type, subtype and format type (an index into the
// identifiers below; a larger value takes the next 16 input bytes as the identifier); byte 3
// holds flags (bit 0: the record has a format block; bit 1: without a block, cbFormat still
// claims the rest's size; bit 2: fixed-size samples; bit 3: temporal compression; bits 4-5:
// the pin's own sample format); the rest is the format block.
#include "fuzz_store.h"

#include <kstmultiplechsynth.h>
#include <kstsourcepin.h>

#include <baseclasses/basefilter.h>
#include <baseclasses/inputpin.h>
#include <baseclasses/mediatype.h>
#include <common/diagnostics/kaiexception.h>
#include <kairon/kstmediatypes.h>
#include <kstbaseclasses/kaimediatype.h>
#include <platform/com.h>
#include <platform/kernel.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr std::size_t kMaxFormatBytes = 64 * 1024;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "media type invariant broken: %s\n", what);
    __builtin_trap();
}

void Check(bool condition, const char* what) {
    if (!condition) Fail(what);
}

// The audio subtype of a format tag: the tag in the first four bytes of the audio base.
constexpr GUID AudioSubtype(DWORD tag) {
    return {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

const GUID kIdentifiers[] = {
    MEDIATYPE_Audio,
    FORMAT_WaveFormatEx,
    MEDIATYPE_KstDoubleRateWave,
    MEDIASUBTYPE_KstWave,
    FORMAT_KstWaveFormatDbl,
    MEDIATYPE_KstNonAudio,
    FORMAT_KstNonAudioWave,
    MEDIATYPE_KstLongHeader,
    FORMAT_KstLongHeader,
    MEDIATYPE_Video,
    FORMAT_None,
    GUID_NULL,
    AudioSubtype(0xB370),
    AudioSubtype(3),
    AudioSubtype(1),
};
constexpr std::size_t kIdentifierCount = sizeof(kIdentifiers) / sizeof(kIdentifiers[0]);

// The pin's own sample formats (tag, bits), chosen by the input.
constexpr WORD kPinFormats[4][2] = {{0xB370, 16}, {0xB370, 32}, {3, 32}, {3, 64}};

// ---- The rules of Kairon::MediaType and CKstSourcePin::CheckMediaType, restated -----------------

struct Kind {
    const GUID* majortype;
    const GUID* subtype; // null: any
    const GUID* formattype;
    std::size_t bitsOffset;
    bool acceptedByPins;
};
const Kind kKinds[] = {
    {&MEDIATYPE_Audio, nullptr, &FORMAT_WaveFormatEx, 14, true},
    {&MEDIATYPE_KstDoubleRateWave, &MEDIASUBTYPE_KstWave, &FORMAT_KstWaveFormatDbl, 22, true},
    {&MEDIATYPE_KstNonAudio, &MEDIASUBTYPE_KstWave, &FORMAT_KstNonAudioWave, 14, false},
    {&MEDIATYPE_KstLongHeader, &MEDIASUBTYPE_KstWave, &FORMAT_KstLongHeader, 38, false},
};

// The first kind whose identifiers match and whose block holds both fields.
const Kind* KindOf(const AM_MEDIA_TYPE& mt) {
    for (const Kind& kind : kKinds) {
        if (mt.majortype != *kind.majortype || mt.formattype != *kind.formattype) continue;
        if (kind.subtype != nullptr && mt.subtype != *kind.subtype) continue;
        if (mt.pbFormat == nullptr || mt.cbFormat < kind.bitsOffset + 2) continue;
        return &kind;
    }
    return nullptr;
}

WORD WordAt(const AM_MEDIA_TYPE& mt, std::size_t offset) {
    return static_cast<WORD>(mt.pbFormat[offset] | (mt.pbFormat[offset + 1] << 8));
}

bool IsSampleFormat(WORD tag, WORD bits) {
    for (const auto& format : kPinFormats) {
        if (format[0] == tag && format[1] == bits) return true;
    }
    return false;
}

// The helpers' answer: the field, or the code of the error they raise.
struct Field {
    std::optional<WORD> value;
    HRESULT hrError = S_OK;
};

template <class Getter>
Field Call(Getter getter, const AM_MEDIA_TYPE& mt) {
    try {
        return {getter(mt), S_OK};
    } catch (const Kairon::CKaiException& e) {
        return {std::nullopt, e.GetCode()};
    }
}

void CheckHelpers(const AM_MEDIA_TYPE& mt, const Kind* kind) {
    using namespace Kairon::MediaType;
    Check(IsDoubleRateType(mt) == (kind == &kKinds[1]), "IsDoubleRateType");
    Check(IsNonAudioType(mt) == (kind == &kKinds[2]), "IsNonAudioType");
    Check(IsLongHeaderType(mt) == (kind == &kKinds[3]), "IsLongHeaderType");
    const Field tag = Call([](const AM_MEDIA_TYPE& m) { return GetFormatTag(m); }, mt);
    const Field bits = Call([](const AM_MEDIA_TYPE& m) { return GetBitsPerSample(m); }, mt);
    if (kind == nullptr) {
        Check(!tag.value && tag.hrError == Kairon::CKaiException::GenericCode, "GetFormatTag of no known kind");
        Check(!bits.value && bits.hrError == Kairon::CKaiException::GenericCode, "GetBitsPerSample of no known kind");
        return;
    }
    Check(tag.value == WordAt(mt, 0), "GetFormatTag");
    Check(bits.value == WordAt(mt, kind->bitsOffset), "GetBitsPerSample");
}

// ---- The peer -----------------------------------------------------------------------------------

class CSinkFilter;

// An input pin that takes every type.
class CSinkPin final : public CBaseInputPin {
public:
    CSinkPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr)
        : CBaseInputPin(u"CSinkPin", pFilter, pLock, phr, u"In") {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
};

class CSinkFilter final : public CBaseFilter {
public:
    explicit CSinkFilter(HRESULT* phr)
        : CBaseFilter(u"CSinkFilter", nullptr, &m_csFilter, CLSID_NULL), m_pin(this, &m_csFilter, phr) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    CSinkPin* Pin() { return &m_pin; }

private:
    CCritSec m_csFilter;
    CSinkPin m_pin;
};

// ---- Set-up -------------------------------------------------------------------------------------

CKstMultipleChSynth* g_pFilter = nullptr;
CSinkFilter* g_pSink = nullptr;

void SetUp() {
    kst_fuzz::UseStoreWithComponents(KST_COMPONENTS_MODULE);

    // One filter and one sink for the run: every input leaves the pin unconnected again.
    HRESULT hr = S_OK;
    g_pFilter = static_cast<CKstMultipleChSynth*>(CKstMultipleChSynth::CreateInstance(nullptr, &hr));
    Check(g_pFilter != nullptr && SUCCEEDED(hr), "filter creation");
    static_cast<IBaseFilter*>(g_pFilter)->AddRef();
    Check(g_pFilter->OpenDevice(0, 0) == S_OK, "OpenDevice");
    // The rate of the seeds' records.
    Check(g_pFilter->SetFrequency(1000.0, 0) == S_OK, "SetFrequency");
    g_pSink = new CSinkFilter(&hr);
    Check(SUCCEEDED(hr), "sink creation");
    static_cast<IBaseFilter*>(g_pSink)->AddRef();
}

// ---- One input ----------------------------------------------------------------------------------

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t Byte() { return m_used < m_size ? m_data[m_used++] : 0; }
    GUID Identifier() {
        const std::uint8_t choice = Byte();
        if (choice < kIdentifierCount) return kIdentifiers[choice];
        GUID guid{};
        if (m_size - m_used >= sizeof guid) {
            std::memcpy(&guid, m_data + m_used, sizeof guid);
            m_used += sizeof guid;
        }
        return guid;
    }
    const std::uint8_t* Rest() const { return m_data + m_used; }
    std::size_t RestSize() const { return m_size - m_used; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_used = 0;
};

// Whether a record of an accepted kind says the board's rate (as the kind stores it) or has no
// room for the field: the pins take no other rate.
bool AtTheBoardsRate(const AM_MEDIA_TYPE& mt, const Kind& kind) {
    double dBoard = 0.0;
    Check(g_pFilter->GetFrequency(&dBoard) == S_OK, "GetFrequency");
    if (&kind == &kKinds[0]) {
        DWORD dwRate = 0;
        std::memcpy(&dwRate, mt.pbFormat + offsetof(WAVEFORMATEX, nSamplesPerSec), sizeof dwRate);
        return dwRate == static_cast<DWORD>(dBoard + 0.5);
    }
    const std::size_t offset = offsetof(KstWaveFormatDbl, dSamplesPerSec);
    if (mt.cbFormat < offset + sizeof(double)) return true;
    double dRate = 0.0;
    std::memcpy(&dRate, mt.pbFormat + offset, sizeof dRate);
    return dRate == dBoard;
}

bool SameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    const ULONG cbA = a.pbFormat != nullptr ? a.cbFormat : 0;
    const ULONG cbB = b.pbFormat != nullptr ? b.cbFormat : 0;
    return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype && cbA == cbB &&
           (cbA == 0 || std::memcmp(a.pbFormat, b.pbFormat, cbA) == 0);
}

void CheckPin(const AM_MEDIA_TYPE& mt, bool bAccepted) {
    auto* pPin = dynamic_cast<CKstSourcePin*>(g_pFilter->GetPin(0));
    Check(pPin != nullptr, "the first channel pin");
    IPin* pIPin = pPin;
    IPin* pSinkPin = g_pSink->Pin();

    HRESULT hr = S_OK;
    const CMediaType cmt(mt, &hr);
    Check(SUCCEEDED(hr), "copying the record");
    Check(pPin->CheckMediaType(&cmt) == (bAccepted ? S_OK : S_FALSE), "CheckMediaType");
    Check(pIPin->QueryAccept(&mt) == (bAccepted ? S_OK : S_FALSE), "QueryAccept");

    // The pin's side of a connection that the peer began.
    hr = pIPin->ReceiveConnection(pSinkPin, &mt);
    Check(SUCCEEDED(hr) == bAccepted, "ReceiveConnection accepted another type than QueryAccept");
    if (SUCCEEDED(hr)) {
        AM_MEDIA_TYPE connected{};
        Check(pIPin->ConnectionMediaType(&connected) == S_OK, "ConnectionMediaType");
        Check(SameType(connected, mt), "the connection keeps another type than it was given");
        FreeMediaType(connected);
        Check(pIPin->Disconnect() == S_OK, "Disconnect");
    }
    IPin* pPeer = nullptr;
    Check(pIPin->ConnectedTo(&pPeer) == VFW_E_NOT_CONNECTED && pPeer == nullptr, "left connected");

    // A whole connection the pin begins with this type.
    hr = pIPin->Connect(pSinkPin, &mt);
    const bool bFullySpecified = mt.majortype != GUID_NULL && mt.formattype != GUID_NULL;
    if (bFullySpecified) Check(SUCCEEDED(hr) == bAccepted, "Connect accepted another type than QueryAccept");
    if (SUCCEEDED(hr)) {
        Check(pSinkPin->Disconnect() == S_OK, "Disconnect of the sink");
        Check(pIPin->Disconnect() == S_OK, "Disconnect after Connect");
    }
    Check(pIPin->ConnectedTo(&pPeer) == VFW_E_NOT_CONNECTED && pPeer == nullptr, "left connected after Connect");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    SetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    AM_MEDIA_TYPE mt{};
    mt.majortype = in.Identifier();
    mt.subtype = in.Identifier();
    mt.formattype = in.Identifier();
    const std::uint8_t flags = in.Byte();
    if (in.RestSize() > kMaxFormatBytes) return -1;
    mt.bFixedSizeSamples = (flags & 0x04) != 0;
    mt.bTemporalCompression = (flags & 0x08) != 0;
    mt.lSampleSize = 1;
    // The block in a buffer of exactly its size, so that any read beyond it is caught.
    BYTE* pBlock = nullptr;
    if ((flags & 0x01) != 0) {
        pBlock = static_cast<BYTE*>(std::malloc(in.RestSize() != 0 ? in.RestSize() : 1));
        if (in.RestSize() != 0) std::memcpy(pBlock, in.Rest(), in.RestSize());
        mt.pbFormat = pBlock;
        mt.cbFormat = static_cast<ULONG>(in.RestSize());
    } else {
        mt.cbFormat = (flags & 0x02) != 0 ? static_cast<ULONG>(in.RestSize()) : 0;
    }

    const Kind* kind = KindOf(mt);
    CheckHelpers(mt, kind);
    const bool bAccepted = kind != nullptr && kind->acceptedByPins &&
                           IsSampleFormat(WordAt(mt, 0), WordAt(mt, kind->bitsOffset)) && AtTheBoardsRate(mt, *kind);

    const auto& format = kPinFormats[(flags >> 4) & 0x03];
    Check(g_pFilter->SetSampleFormat(0, format[0], format[1]) == S_OK, "SetSampleFormat");
    CheckPin(mt, bAccepted);

    std::free(pBlock);
    return 0;
}
