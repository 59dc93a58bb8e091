// The engine's part of the settings stream: its fields in order after the version header,
// written from the getters and applied through the setters, then the concrete filter's part;
// streams cut short, values the setters refuse, failing getters and failing writes.
#include "daq_test_support.h"

#include "com_checks.h"
#include "settings_layout.h"
#include "test_stream.h"
#include <result_codes.h>

#include <baseclasses/comptr.h>
#include <common/diagnostics/kaiexception.h>
#include <common/io/kaistreamimpl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

KAI_SOURCE("tests/source filter/daq shared/persist_test");

namespace {

using daq_test::CScriptedBoard;
using kst_test::IsReleased;
using kst_test::TestStream;

using kst_test::kAssertionCode;

// A channel pin without conversion; the rate changes of loading visit every channel's pin.
class CPersistPin final : public CKstSourcePin {
public:
    CPersistPin(CKstDaq* pFilter, HRESULT* phr, LPCWSTR pName, int iChannel)
        : CKstSourcePin(pFilter, phr, pName, iChannel) {}
    HRESULT SetMediaType(const CMediaType* pmt) override {
        if (pmt == nullptr) return E_POINTER;
        const HRESULT hr = AdoptMediaType(*pmt);
        return FAILED(hr) ? hr : CBasePin::SetMediaType(pmt);
    }
};

// The engine over the scripted board with two channel pins. Its own part of the stream is one
// int16 per channel (0x100 + index); reading it records where the stream stood and which
// channel count it found. A ring buffer can be switched on, and getters made to fail.
class CPersistDaq final : public daq_test::CStubSlotsDaq {
public:
    static constexpr CLSID Clsid = {0x6D1E0A10, 0x4B2C, 0x4A3D, {0x9E, 0x01, 0x11, 0x22, 0x33, 0x44, 0x66, 0x20}};
    static constexpr int kPins = 2;

    // A new filter with one reference.
    static CPersistDaq* Create(bool bRingBuffer) {
        auto* p = new CPersistDaq(bRingBuffer);
        static_cast<IBaseFilter*>(p)->AddRef();
        p->m_iChannelCount = kPins;
        for (int i = 0; i < kPins; ++i)
            EXPECT_EQ(S_OK, p->AddOutputPin());
        return p;
    }

    // The concrete filter's part of the stream.
    HRESULT WriteToStreamKst(IStream* pStream) override {
        KAI_TRY("CPersistDaq::WriteToStreamKst") {
            ++m_iKstWrites;
            for (int i = 0; i < m_iChannelCount; ++i) {
                const auto w = static_cast<std::int16_t>(0x100 + i);
                Kairon::IO::Detail::WriteStreamBuffer(pStream, &w, sizeof w);
            }
            return m_hrKst;
        }
        KAI_CATCH_RETURN;
    }
    HRESULT ReadFromStreamKst(IStream* pStream) override {
        KAI_TRY("CPersistDaq::ReadFromStreamKst") {
            ULARGE_INTEGER pos{};
            KAI_THROW_IF_FAILED(pStream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos));
            m_llKstReadAt = static_cast<LONGLONG>(pos.QuadPart);
            m_iKstReadChannels = m_iChannelCount;
            for (int i = 0; i < m_iChannelCount; ++i) {
                std::int16_t w = 0;
                Kairon::IO::Detail::ReadStreamBuffer(pStream, &w, sizeof w);
                m_vecKstRead.push_back(w);
            }
            return m_hrKst;
        }
        KAI_CATCH_RETURN;
    }
    bool HasRingBufferLength() override { return m_bRingBuffer; }

    STDMETHODIMP GetRingBufferLength(DWORD* pdwSamples) override {
        if (FAILED(m_hrRingBufferGet)) return m_hrRingBufferGet;
        *pdwSamples = m_dwRingBuffer;
        return S_OK;
    }
    STDMETHODIMP SetRingBufferLength(DWORD dwSamples) override {
        m_dwRingBuffer = dwSamples;
        return S_OK;
    }
    STDMETHODIMP GetTriggerSource(INT* piSource) override {
        if (FAILED(m_hrTriggerSourceGet)) return m_hrTriggerSourceGet;
        *piSource = m_iTriggerSource;
        return S_OK;
    }
    STDMETHODIMP SetTriggerSource(INT iSource) override {
        m_iTriggerSource = iSource;
        return S_OK;
    }
    STDMETHODIMP SetFrequency(double dFrequency, INT iMode) override {
        CAutoLock lock(&m_csFilter);
        return SetFrequencyByMode(dFrequency, iMode);
    }
    STDMETHODIMP SetBufferLenTime(double dSeconds) override {
        CAutoLock lock(&m_csFilter);
        return ChangeBufferLenTime(dSeconds);
    }
    STDMETHODIMP SetMediaSampleLenTime(double dSeconds) override {
        CAutoLock lock(&m_csFilter);
        DWORD dwRate = 0;
        const HRESULT hr = StoreMediaSampleLenTime(dSeconds, &dwRate);
        if (hr != S_OK) return hr;
        return SetSamplesPerSec(static_cast<double>(dwRate));
    }

    // Everything else the engine leaves to a concrete filter: fixed answers.
    int GetPinCount() override {
        CAutoLock lock(&m_csFilter);
        return static_cast<int>(m_vecOutputPins.size());
    }
    HRESULT CreateOutputPin(LPCWSTR, LPCWSTR pPinName, int iNumber, CKaiOutputPin** ppPin) override {
        HRESULT hr = S_OK;
        *ppPin = new CPersistPin(this, &hr, pPinName, iNumber - 1);
        return hr;
    }
    HRESULT GetErrorDescription(int, BSTR*) override { return E_NOTIMPL; }
    HRESULT OnThreadCreate() override { return S_OK; }
    HRESULT OnThreadDestroy() override { return S_OK; }
    HRESULT PrepareActivePins() override { return S_OK; }
    HRESULT DeliverBlock(int, bool) override { return S_OK; }
    HRESULT StartBoard() override { return E_NOTIMPL; }
    HRESULT FetchBlock() override { return E_NOTIMPL; }
    HRESULT ArmNextBlock() override { return S_OK; }
    STDMETHODIMP GetChannelCountMax(INT* piCount) override {
        *piCount = 64;
        return S_OK;
    }
    STDMETHODIMP GetChannelCount(INT* piCount) override {
        if (piCount == nullptr) return E_POINTER;
        *piCount = kPins; // the board's channels
        return S_OK;
    }

    CScriptedBoard m_cBoard;
    bool m_bRingBuffer;
    DWORD m_dwRingBuffer = 0;
    INT m_iTriggerSource = 0;
    HRESULT m_hrRingBufferGet = S_OK;
    HRESULT m_hrTriggerSourceGet = S_OK;
    HRESULT m_hrKst = S_OK;                 // the result of the filter's part once it succeeded
    int m_iKstWrites = 0;                   // calls of WriteToStreamKst
    LONGLONG m_llKstReadAt = -1;            // stream position when ReadFromStreamKst was called
    int m_iKstReadChannels = -1;            // channel count it found
    std::vector<std::int16_t> m_vecKstRead; // values it read

private:
    explicit CPersistDaq(bool bRingBuffer) : CStubSlotsDaq(nullptr, Clsid, &m_cBoard), m_bRingBuffer(bRingBuffer) {}
    DWORD ThreadProc() override { return RunWorkerThread(); }
};

// What the engine's fields set, as a client reads it back.
struct Settings {
    int iChannelCount = 0;
    double dRate = 0.0;
    LONGLONG llSamplesPerBlock = 0;
    bool bBlockLimited = false;
    int iTriggerSource = 0;
    double dOverrange = 0.0;
    int iSequenceIndex = 0;
    int iBlockCount = 0;
    double dMediaSampleLen = 0.0;
    DWORD dwRingBuffer = 0;
    double dBufferLen = 0.0;
    bool operator==(const Settings&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Settings& s) {
    return os << "{channels " << s.iChannelCount << ", rate " << s.dRate << ", block " << s.llSamplesPerBlock
              << (s.bBlockLimited ? " limited" : " continuous") << ", trigger source " << s.iTriggerSource
              << ", overrange " << s.dOverrange << ", sequence " << s.iSequenceIndex << ", blocks " << s.iBlockCount
              << ", media sample " << s.dMediaSampleLen << ", ring " << s.dwRingBuffer << ", buffer " << s.dBufferLen
              << "}";
}

Settings Observe(CPersistDaq* p) {
    Settings s;
    s.iChannelCount = p->m_iChannelCount;
    EXPECT_EQ(S_OK, p->GetFrequency(&s.dRate));
    s.llSamplesPerBlock = p->m_llSamplesPerBlock.load();
    s.bBlockLimited = p->m_bBlockLimited.load();
    s.iTriggerSource = p->m_iTriggerSource;
    EXPECT_EQ(S_OK, p->GetOverrangeThreshold(&s.dOverrange));
    EXPECT_EQ(S_OK, p->GetSequenceIndex(&s.iSequenceIndex));
    EXPECT_EQ(S_OK, p->GetBlockCount(&s.iBlockCount));
    EXPECT_EQ(S_OK, p->GetMediaSampleLenTime(&s.dMediaSampleLen));
    s.dwRingBuffer = p->m_dwRingBuffer;
    EXPECT_EQ(S_OK, p->GetBufferLenTime(&s.dBufferLen));
    return s;
}

// The engine's fields after the 24-byte header; `take` copies what loading the field applies
// (null for the reserved fields, which are read and dropped).
struct Field {
    const char* name;
    std::size_t offset;
    std::size_t size;
    void (*take)(Settings& to, const Settings& from);
};
const Field kFields[] = {
    {"channel count", 24, 4, [](Settings& to, const Settings& from) { to.iChannelCount = from.iChannelCount; }},
    {"rate", 28, 8, [](Settings& to, const Settings& from) { to.dRate = from.dRate; }},
    {"samples per block", 36, 8,
     [](Settings& to, const Settings& from) {
         to.llSamplesPerBlock = from.llSamplesPerBlock;
         to.bBlockLimited = from.bBlockLimited;
     }},
    {"trigger source", 44, 4, [](Settings& to, const Settings& from) { to.iTriggerSource = from.iTriggerSource; }},
    {"reserved", 48, 4, nullptr},
    {"reserved", 52, 4, nullptr},
    {"reserved", 56, 8, nullptr},
    {"reserved", 64, 8, nullptr},
    {"overrange threshold", 72, 8, [](Settings& to, const Settings& from) { to.dOverrange = from.dOverrange; }},
    {"sequence index", 80, 4, [](Settings& to, const Settings& from) { to.iSequenceIndex = from.iSequenceIndex; }},
    {"block count", 84, 4, [](Settings& to, const Settings& from) { to.iBlockCount = from.iBlockCount; }},
    {"reserved", 88, 8, nullptr},
    {"media sample length", 96, 8,
     [](Settings& to, const Settings& from) { to.dMediaSampleLen = from.dMediaSampleLen; }},
    {"ring buffer length", 104, 8, [](Settings& to, const Settings& from) { to.dwRingBuffer = from.dwRingBuffer; }},
    {"buffer length", 112, 8, [](Settings& to, const Settings& from) { to.dBufferLen = from.dBufferLen; }},
};
constexpr std::size_t kHeaderEnd = 24;
constexpr std::size_t kEngineEnd = 120;
// Header, engine fields, and the test filter's int16 per channel.
constexpr std::size_t kStreamSize = kEngineEnd + 2 * CPersistDaq::kPins;

// The settings `initial` with the fields before field index `iFields` taken over from `stored`.
Settings Applied(Settings initial, const Settings& stored, std::size_t iFields) {
    for (std::size_t i = 0; i < iFields && i < std::size(kFields); ++i)
        if (kFields[i].take != nullptr) kFields[i].take(initial, stored);
    return initial;
}

using kst_test::Append;

template <class T>
void Patch(std::vector<BYTE>& bytes, std::size_t offset, T value) {
    ASSERT_LE(offset + sizeof value, bytes.size());
    std::memcpy(&bytes[offset], &value, sizeof value);
}

template <class T>
T ValueAt(const std::vector<BYTE>& bytes, std::size_t offset) {
    T value{};
    if (offset + sizeof value <= bytes.size()) std::memcpy(&value, &bytes[offset], sizeof value);
    return value;
}

CComPtr<IPersistStream> Persist(CPersistDaq* p) {
    CComPtr<IPersistStream> persist;
    EXPECT_EQ(S_OK,
              static_cast<IBaseFilter*>(p)->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)));
    return persist;
}

// Every stored value differs from a fresh filter's.
void Configure(CPersistDaq* p) {
    ASSERT_EQ(S_OK, p->SetFrequency(2000.0, 0));
    ASSERT_EQ(S_OK, p->SetSamplesPerBlockLarge(500, 0));
    ASSERT_EQ(S_OK, p->SetTriggerSource(2));
    ASSERT_EQ(S_OK, p->SetOverrangeThreshold(95.5));
    ASSERT_EQ(S_OK, p->SetSequenceIndex(4));
    ASSERT_EQ(S_OK, p->SetBlockCount(3));
    ASSERT_EQ(S_OK, p->SetMediaSampleLenTime(0.05));
    ASSERT_EQ(S_OK, p->SetRingBufferLength(4096));
    ASSERT_EQ(S_OK, p->SetBufferLenTime(2.0));
}

class EnginePersist : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        source = CPersistDaq::Create(true);
        Configure(source);
        stored = Observe(source);
        TestStream* stream = TestStream::Create();
        ASSERT_EQ(S_OK, Persist(source)->Save(stream, TRUE));
        bytes = stream->Bytes();
        ASSERT_EQ(kStreamSize, bytes.size());
        EXPECT_TRUE(IsReleased(stream));
    }
    void TearDown() override {
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(source)));
        CoUninitialize();
    }

    // A fresh filter with a ring buffer, whose channel count (1) differs from the stream's.
    static CPersistDaq* NewTarget() {
        CPersistDaq* p = CPersistDaq::Create(true);
        p->m_iChannelCount = 1;
        return p;
    }

    // Loads `data` into the target through IPersistStream; the stream is released.
    static HRESULT Load(CPersistDaq* pTarget, const std::vector<BYTE>& data, std::size_t cut = SIZE_MAX) {
        TestStream* stream = TestStream::Create(data);
        if (cut != SIZE_MAX) stream->CutReadsAfter(cut);
        const HRESULT hr = Persist(pTarget)->Load(stream);
        EXPECT_TRUE(IsReleased(stream));
        return hr;
    }

    // The description and the source of the thread's error information.
    static std::u16string LastErrorText() {
        IErrorInfo* pInfo = nullptr;
        if (GetErrorInfo(0, &pInfo) != S_OK || pInfo == nullptr) return {};
        std::u16string text;
        BSTR bstr = nullptr;
        if (SUCCEEDED(pInfo->GetDescription(&bstr)) && bstr != nullptr) text += bstr;
        SysFreeString(bstr);
        bstr = nullptr;
        if (SUCCEEDED(pInfo->GetSource(&bstr)) && bstr != nullptr) text += u"\n" + std::u16string(bstr);
        SysFreeString(bstr);
        pInfo->Release();
        return text;
    }
    static bool Mentions(const std::u16string& text, const std::u16string& part) {
        return text.find(part) != std::u16string::npos;
    }

    CPersistDaq* source = nullptr;
    Settings stored;         // the source's settings
    std::vector<BYTE> bytes; // what the source saved
};

TEST_F(EnginePersist, AFreshFilterWritesItsFieldsInOrderThenItsOwnPart) {
    CPersistDaq* pFilter = CPersistDaq::Create(false);
    TestStream* stream = TestStream::Create();
    ASSERT_EQ(S_OK, Persist(pFilter)->Save(stream, TRUE));

    std::vector<BYTE> expected;
    kst_test::AppendFreshEngineFields(expected, 2, 500.0);
    Append(expected, std::int16_t{0x100}); // the filter's own part
    Append(expected, std::int16_t{0x101});
    EXPECT_EQ(expected, stream->Bytes());
    // The header, one write per field, the filter's part.
    EXPECT_EQ(1u + std::size(kFields) + 2u, stream->WriteCalls());
    EXPECT_EQ(1, pFilter->m_iKstWrites);
    EXPECT_TRUE(IsReleased(stream));

    // The engine adds nothing to the header's size.
    ULARGE_INTEGER size{};
    EXPECT_EQ(S_OK, Persist(pFilter)->GetSizeMax(&size));
    EXPECT_EQ(24u, size.QuadPart);
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
}

TEST_F(EnginePersist, SavedSettingsComeBackInANewFilter) {
    EXPECT_EQ(4096.0, ValueAt<double>(bytes, 104)); // the ring buffer's sample count as a double

    CPersistDaq* pTarget = NewTarget();
    TestStream* stream = TestStream::Create(bytes);
    ASSERT_EQ(S_OK, Persist(pTarget)->Load(stream));
    EXPECT_EQ(1u + std::size(kFields) + 2u, stream->ReadCalls()); // one read per value
    EXPECT_TRUE(IsReleased(stream));
    EXPECT_EQ(stored, Observe(pTarget));
    // The filter's part follows the engine's fields and finds the stream's channel count.
    EXPECT_EQ(static_cast<LONGLONG>(kEngineEnd), pTarget->m_llKstReadAt);
    EXPECT_EQ(2, pTarget->m_iKstReadChannels);
    EXPECT_EQ((std::vector<std::int16_t>{0x100, 0x101}), pTarget->m_vecKstRead);
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pTarget)));

    // A filter without a ring buffer drops the stored length.
    CPersistDaq* pPlain = CPersistDaq::Create(false);
    ASSERT_EQ(S_OK, Load(pPlain, bytes));
    Settings expected = stored;
    expected.dwRingBuffer = 0;
    EXPECT_EQ(expected, Observe(pPlain));
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pPlain)));
}

// The stored samples per block replace the filter's only when greater, compared as signed
// numbers: a fresh stream (0) keeps a block length set before, a negative value never wins.
TEST_F(EnginePersist, AStoredBlockLengthOnlyLengthensTheFiltersOwn) {
    const struct {
        LONGLONG llFilter;
        LONGLONG llStored;
        LONGLONG llExpected;
    } cases[] = {
        {5000, 0, 5000}, {5000, 500, 5000}, {5000, 5000, 5000}, {500, 5000, 5000}, {0, 500, 500}, {0, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.llFilter << " in the filter, " << c.llStored << " stored");
        std::vector<BYTE> data = bytes;
        Patch(data, 36, c.llStored);
        CPersistDaq* pTarget = NewTarget();
        ASSERT_EQ(S_OK, pTarget->SetSamplesPerBlockLarge(static_cast<ULONGLONG>(c.llFilter), 0));
        EXPECT_EQ(S_OK, Load(pTarget, data));
        EXPECT_EQ(c.llExpected, pTarget->m_llSamplesPerBlock.load());
        EXPECT_EQ(c.llExpected != 0, pTarget->m_bBlockLimited.load());
        EXPECT_EQ(stored.dBufferLen, Observe(pTarget).dBufferLen); // the loading went on
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pTarget)));
    }
}

TEST_F(EnginePersist, AStreamCutAfterTheMediaSampleLengthKeepsWhatCameBefore) {
    CPersistDaq* pTarget = NewTarget();
    const Settings initial = Observe(pTarget);
    EXPECT_EQ(kAssertionCode, Load(pTarget, bytes, 104));
    EXPECT_TRUE(Mentions(LastErrorText(), u"sizeRead == sizeToRead"));
    const Settings now = Observe(pTarget);
    EXPECT_EQ(stored.dRate, now.dRate);
    EXPECT_EQ(stored.dOverrange, now.dOverrange);
    EXPECT_EQ(stored.iSequenceIndex, now.iSequenceIndex);
    EXPECT_EQ(stored.iBlockCount, now.iBlockCount);
    EXPECT_EQ(stored.dMediaSampleLen, now.dMediaSampleLen);
    EXPECT_EQ(initial.dwRingBuffer, now.dwRingBuffer);
    EXPECT_EQ(initial.dBufferLen, now.dBufferLen);
    EXPECT_EQ(-1, pTarget->m_llKstReadAt); // the filter's part was not reached
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pTarget)));
}

// Every cut: inside the header the base refuses the stream; inside the engine's fields or the
// filter's part the short read fails; every field that was complete is applied, no other.
TEST_F(EnginePersist, AStreamCutAtAnyOffsetAppliesTheCompleteFieldsOnly) {
    for (std::size_t cut = 0; cut <= kStreamSize; ++cut) {
        SCOPED_TRACE(testing::Message() << "cut after " << cut << " bytes");
        CPersistDaq* pTarget = NewTarget();
        const Settings initial = Observe(pTarget);
        const HRESULT hrExpected =
            cut < kHeaderEnd ? VFW_E_INVALID_FILE_FORMAT : (cut < kStreamSize ? kAssertionCode : S_OK);
        EXPECT_EQ(hrExpected, Load(pTarget, bytes, cut));

        std::size_t iComplete = 0;
        while (cut >= kHeaderEnd && iComplete < std::size(kFields) &&
               kFields[iComplete].offset + kFields[iComplete].size <= cut)
            ++iComplete;
        EXPECT_EQ(Applied(initial, stored, iComplete), Observe(pTarget));
        EXPECT_EQ(cut >= kEngineEnd ? static_cast<LONGLONG>(kEngineEnd) : -1, pTarget->m_llKstReadAt);
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pTarget)));
    }
}

// A value its setter refuses ends the loading with the setter's code, reported at the
// engine's reading; the fields before it stay applied, it and those after it do not.
TEST_F(EnginePersist, ARefusedValueEndsTheLoadingWithTheSettersCode) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        std::size_t iField; // index in kFields
        double dValue;
    } cases[] = {
        {"a rate with a fraction", 1, 2000.5},
        {"a rate just beyond the tolerance", 1, 2000.00002},
        {"a rate of 0", 1, 0.0},
        {"a rate above the board's maximum", 1, 10240001.0},
        {"a rate that is no number", 1, kNaN},
        {"an overrange threshold of 0", 8, 0.0},
        {"a negative overrange threshold", 8, -5.0},
        {"a media sample length below 1 ms", 12, 0.0005},
        {"a media sample length above 2 s", 12, 2.5},
        {"a negative ring buffer length", 13, -1.0},
        {"a ring buffer length beyond 32 bits", 13, 4294967296.0},
        {"a buffer length of 0", 14, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> data = bytes;
        Patch(data, kFields[c.iField].offset, c.dValue);
        CPersistDaq* pTarget = NewTarget();
        const Settings initial = Observe(pTarget);
        EXPECT_EQ(E_INVALIDARG, Load(pTarget, data));
        EXPECT_TRUE(Mentions(LastErrorText(), u"CKstDaq::ReadFromStream"));
        EXPECT_EQ(Applied(initial, stored, c.iField), Observe(pTarget));
        EXPECT_EQ(-1, pTarget->m_llKstReadAt);
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pTarget)));
    }
}

// A write that fails ends the saving with the stream's code: what fitted stays in the stream,
// nothing is written after the failing value.
TEST_F(EnginePersist, AFailingWriteEndsTheSavingWithItsCode) {
    for (std::size_t cut = 0; cut < kStreamSize; ++cut) {
        SCOPED_TRACE(testing::Message() << "room for " << cut << " bytes");
        source->m_iKstWrites = 0;
        TestStream* stream = TestStream::Create();
        stream->CutWritesAfter(cut, STG_E_ACCESSDENIED);
        EXPECT_EQ(STG_E_ACCESSDENIED, Persist(source)->Save(stream, TRUE));
        EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)), stream->Bytes());
        EXPECT_EQ(cut >= kEngineEnd ? 1 : 0, source->m_iKstWrites);
        if (cut >= kHeaderEnd && cut < kEngineEnd) {
            std::size_t iFailing = 0;
            while (kFields[iFailing].offset + kFields[iFailing].size <= cut)
                ++iFailing;
            EXPECT_EQ(1u + iFailing + 1u, stream->WriteCalls()); // the header, the fields up to the failing one
        }
        EXPECT_TRUE(IsReleased(stream));
    }
}

// A getter that fails ends the saving with its code before its field; the board's answer to
// the rate query is not looked at (the rate is then written as 0.0).
TEST_F(EnginePersist, AFailingGetterEndsTheSavingBeforeItsField) {
    const struct {
        const char* what;
        std::function<void(CPersistDaq*)> fault;
        HRESULT hrExpected;
        std::size_t size;
    } cases[] = {
        {"trigger source", [](CPersistDaq* p) { p->m_hrTriggerSourceGet = E_UNEXPECTED; }, E_UNEXPECTED, 44},
        {"ring buffer length", [](CPersistDaq* p) { p->m_hrRingBufferGet = E_NOTIMPL; }, E_NOTIMPL, 104},
        {"the board's rate", [](CPersistDaq* p) { p->m_cBoard.m_hrGetRate = E_FAIL; }, S_OK, kStreamSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CPersistDaq* pFilter = CPersistDaq::Create(true);
        c.fault(pFilter);
        TestStream* stream = TestStream::Create();
        EXPECT_EQ(c.hrExpected, Persist(pFilter)->Save(stream, TRUE));
        const std::vector<BYTE> written = stream->Bytes();
        EXPECT_EQ(c.size, written.size());
        if (FAILED(c.hrExpected)) {
            EXPECT_TRUE(Mentions(LastErrorText(), u"CKstDaq::WriteToStream"));
            EXPECT_EQ(0, pFilter->m_iKstWrites);
        } else {
            EXPECT_EQ(0.0, ValueAt<double>(written, 28));
        }
        EXPECT_TRUE(IsReleased(stream));
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
    }
}

// The filter's part has the last word on both directions; the engine's fields are in place by
// then.
TEST_F(EnginePersist, TheFiltersOwnPartGivesTheResult) {
    source->m_hrKst = S_FALSE;
    TestStream* stream = TestStream::Create();
    EXPECT_EQ(S_FALSE, Persist(source)->Save(stream, TRUE));
    EXPECT_EQ(bytes, stream->Bytes());
    EXPECT_TRUE(IsReleased(stream));

    CPersistDaq* pTarget = NewTarget();
    pTarget->m_hrKst = E_ABORT;
    EXPECT_EQ(E_ABORT, Load(pTarget, bytes));
    EXPECT_EQ(stored, Observe(pTarget));
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pTarget)));
}

} // namespace
