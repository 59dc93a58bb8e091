// A valid settings stream cut at every length from 0 to 376 bytes, loaded into a fresh filter
// and into a configured one: each load answers the code of its short read (the header's own
// code below 24 bytes, success at 376), reads nothing beyond the cut, and leaves exactly the
// fields that were complete before the cut applied, every other setting as it was.
#include <kstmultiplechsynth.h>

#include <baseclasses/comptr.h>
#include <com_checks.h>
#include <error_info.h>
#include <result_codes.h>
#include <synth_filter.h>
#include <test_stream.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using kst_test::IsReleased;
using kst_test::TestStream;

namespace {

// A read of the stream helpers that came up short fails its condition: the assertion code.
using kst_test::kAssertionCode;

constexpr std::size_t kHeaderBytes = 24;
constexpr std::size_t kEngineEnd = 120; // the channel records begin here
constexpr std::size_t kRecordBytes = 16;
constexpr int kChannels = 16;
constexpr std::size_t kStreamBytes = kEngineEnd + kChannels * kRecordBytes;
static_assert(kStreamBytes == 376);

struct Channel {
    BOOL bEnable;
    WORD wFormatTag;
    WORD wBitsPerSample;
    double dRange;
    bool operator==(const Channel&) const = default;
};

// Everything a load can set and a client can read back.
struct Settings {
    int iChannelCount;
    double dRate;
    LONGLONG llSamplesPerBlock;
    double dOverrangeThreshold;
    int iSequenceIndex;
    int iBlockCount;
    double dMediaSampleLen;
    double dBufferLen;
    std::array<Channel, kChannels> channels;
};

// A new channel pin of an opened board: enabled, "Int 32", gain code 0.
constexpr Channel kFreshChannel = {1, 0xB370, 32, 31.62278};
constexpr double kRanges[] = {31.62278, 10.0, 5.0, 3.162278, 1.0, 0.3162278, 0.1, 0.2};
constexpr Channel kFormats[] = {{0, 0xB370, 16, 0}, {0, 0xB370, 32, 0}, {0, 3, 32, 0}, {0, 3, 64, 0}};

// The settings of the stream: every value differs from both starting states below.
Settings StreamSettings() {
    Settings s{16, 25600.0, 5000, 95.5, 7, 3, 0.05, 2.0, {}};
    for (int k = 0; k < kChannels; ++k) {
        Channel c = kFormats[(k + 1) % 4];
        c.bEnable = k % 2;
        c.dRange = kRanges[(k + 3) % 8];
        s.channels[static_cast<std::size_t>(k)] = c;
    }
    return s;
}

// A fresh filter as created: closed board, no channels; once opened, fresh channels.
Settings FreshSettings() {
    Settings s{0, 12800.0, 0, 99.85, -1, 1, 0.1, 1.0, {}};
    s.channels.fill(kFreshChannel);
    return s;
}

// An opened filter set to values of its own.
Settings ConfiguredSettings() {
    Settings s{16, 51200.0, 100, 50.0, 2, 9, 0.2, 4.0, {}};
    for (int k = 0; k < kChannels; ++k) {
        Channel c = kFormats[k % 4];
        c.bEnable = (k + 1) % 2;
        c.dRange = kRanges[(k + 5) % 8];
        s.channels[static_cast<std::size_t>(k)] = c;
    }
    return s;
}

template <class T>
void Append(std::vector<BYTE>& bytes, T value) {
    const auto* p = reinterpret_cast<const BYTE*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
}

// The stream in the layout the filter saves and loads: the version header of CPersistStream,
// CKstDaq's engine fields (kstdaq_persist.cpp), then the synthesizer's channel records
// (CKstMultipleChSynth::ReadFromStreamKst).
std::vector<BYTE> StreamOf(const Settings& s) {
    std::vector<BYTE> bytes;
    for (char16_t c : std::u16string(u"00000000000 "))
        Append(bytes, static_cast<std::uint16_t>(c));
    Append(bytes, std::int32_t{s.iChannelCount});
    Append(bytes, s.dRate);
    Append(bytes, std::int64_t{s.llSamplesPerBlock});
    Append(bytes, std::int32_t{0}); // trigger source
    Append(bytes, std::int32_t{0}); // reserved
    Append(bytes, std::int32_t{0});
    Append(bytes, 0.0);
    Append(bytes, 0.0);
    Append(bytes, s.dOverrangeThreshold);
    Append(bytes, std::int32_t{s.iSequenceIndex});
    Append(bytes, std::int32_t{s.iBlockCount});
    Append(bytes, 0.0);
    Append(bytes, s.dMediaSampleLen);
    Append(bytes, 0.0); // no ring buffer
    Append(bytes, s.dBufferLen);
    for (const Channel& c : s.channels) {
        Append(bytes, std::int32_t{c.bEnable});
        Append(bytes, c.wFormatTag);
        Append(bytes, c.wBitsPerSample);
        Append(bytes, c.dRange);
    }
    return bytes;
}

// End offsets of the fields that a client can read back, in stream order.
constexpr std::size_t kChannelCountEnd = 28;
constexpr std::size_t kRateEnd = 36;
constexpr std::size_t kSamplesPerBlockEnd = 44;
constexpr std::size_t kThresholdEnd = 80;
constexpr std::size_t kSequenceIndexEnd = 84;
constexpr std::size_t kBlockCountEnd = 88;
constexpr std::size_t kMediaSampleLenEnd = 104;
constexpr std::size_t kBufferLenEnd = 120;

// What a load of the first `length` bytes of `stream` leaves on a filter that held `before`.
Settings Expected(const Settings& before, const Settings& stream, std::size_t length) {
    Settings s = before;
    if (length < kHeaderBytes) return s;
    const auto take = [length](std::size_t end, auto& field, const auto& value) {
        if (length >= end) field = value;
    };
    take(kChannelCountEnd, s.iChannelCount, stream.iChannelCount);
    take(kRateEnd, s.dRate, stream.dRate);
    if (stream.llSamplesPerBlock > before.llSamplesPerBlock) {
        take(kSamplesPerBlockEnd, s.llSamplesPerBlock, stream.llSamplesPerBlock);
    }
    take(kThresholdEnd, s.dOverrangeThreshold, stream.dOverrangeThreshold);
    take(kSequenceIndexEnd, s.iSequenceIndex, stream.iSequenceIndex);
    take(kBlockCountEnd, s.iBlockCount, stream.iBlockCount);
    take(kMediaSampleLenEnd, s.dMediaSampleLen, stream.dMediaSampleLen);
    take(kBufferLenEnd, s.dBufferLen, stream.dBufferLen);
    // The records are read after the device is opened, which sets the board's channel count.
    if (length >= kEngineEnd) s.iChannelCount = kChannels;
    for (std::size_t k = 0; k < kChannels; ++k)
        take(kEngineEnd + (k + 1) * kRecordBytes, s.channels[k], stream.channels[k]);
    return s;
}

CKstMultipleChSynth* NewFilterWith(const Settings& s) {
    CKstMultipleChSynth* pFilter = kst_test::NewSynthFilter();
    if (pFilter == nullptr || s.iChannelCount == 0) return pFilter;
    EXPECT_EQ(S_OK, pFilter->OpenDevice(0, 0));
    EXPECT_EQ(S_OK, pFilter->SetFrequency(s.dRate, 0));
    EXPECT_EQ(S_OK, pFilter->SetSamplesPerBlockLarge(static_cast<ULONGLONG>(s.llSamplesPerBlock), 0));
    EXPECT_EQ(S_OK, pFilter->SetOverrangeThreshold(s.dOverrangeThreshold));
    EXPECT_EQ(S_OK, pFilter->SetSequenceIndex(s.iSequenceIndex));
    EXPECT_EQ(S_OK, pFilter->SetBlockCount(s.iBlockCount));
    EXPECT_EQ(S_OK, pFilter->SetMediaSampleLenTime(s.dMediaSampleLen));
    EXPECT_EQ(S_OK, pFilter->SetBufferLenTime(s.dBufferLen));
    for (int k = 0; k < kChannels; ++k) {
        const Channel& c = s.channels[static_cast<std::size_t>(k)];
        EXPECT_EQ(S_OK, pFilter->SetChannelEnable(k, c.bEnable));
        EXPECT_EQ(S_OK, pFilter->SetSampleFormat(k, c.wFormatTag, c.wBitsPerSample));
        EXPECT_EQ(S_OK, pFilter->SetChannelInputRange(k, c.dRange));
    }
    return pFilter;
}

// Compares what the filter reports with `expected`, naming every field that differs. The
// channels are compared only on an open board (a closed one has no channel records).
::testing::AssertionResult Holds(CKstMultipleChSynth* pFilter, const Settings& expected) {
    std::ostringstream diff;
    const auto check = [&diff](const char* name, auto actual, auto wanted) {
        if (!(actual == wanted)) diff << "\n  " << name << ": " << actual << ", expected " << wanted;
    };
    double dValue = 0.0;
    INT iValue = 0;
    ULONGLONG ullValue = 0;
    check("channel count", pFilter->m_iChannelCount, expected.iChannelCount);
    pFilter->GetFrequency(&dValue);
    check("rate", dValue, expected.dRate);
    pFilter->GetSamplesPerBlockLarge(&ullValue);
    check("samples per block", static_cast<LONGLONG>(ullValue), expected.llSamplesPerBlock);
    pFilter->GetOverrangeThreshold(&dValue);
    check("overrange threshold", dValue, expected.dOverrangeThreshold);
    pFilter->GetSequenceIndex(&iValue);
    check("sequence index", iValue, expected.iSequenceIndex);
    pFilter->GetBlockCount(&iValue);
    check("block count", iValue, expected.iBlockCount);
    pFilter->GetMediaSampleLenTime(&dValue);
    check("media sample length", dValue, expected.dMediaSampleLen);
    pFilter->GetBufferLenTime(&dValue);
    check("buffer length", dValue, expected.dBufferLen);
    if (pFilter->m_cDaqBoard.IsOpen()) {
        for (int k = 0; k < kChannels; ++k) {
            const Channel& c = expected.channels[static_cast<std::size_t>(k)];
            Channel actual{-1, 0, 0, 0.0};
            pFilter->GetChannelEnable(k, &actual.bEnable);
            pFilter->GetSampleFormat(k, &actual.wFormatTag, &actual.wBitsPerSample);
            pFilter->GetChannelInputRange(k, &actual.dRange);
            const std::string prefix = "channel " + std::to_string(k) + " ";
            check((prefix + "enable").c_str(), actual.bEnable, c.bEnable);
            check((prefix + "format tag").c_str(), actual.wFormatTag, c.wFormatTag);
            check((prefix + "bits").c_str(), actual.wBitsPerSample, c.wBitsPerSample);
            check((prefix + "range").c_str(), actual.dRange, c.dRange);
        }
    }
    if (diff.str().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "settings differ:" << diff.str();
}

HRESULT Load(CKstMultipleChSynth* pFilter, IStream* pStream) {
    CComPtr<IPersistStream> persist;
    EXPECT_EQ(S_OK, static_cast<IBaseFilter*>(pFilter)->QueryInterface(IID_IPersistStream,
                                                                       reinterpret_cast<void**>(&persist)));
    return persist ? persist->Load(pStream) : E_NOINTERFACE;
}

// The results recorded in the running test so far (its failures).
int RecordedParts() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

struct StartingState {
    const char* name;
    Settings (*settings)();
};

void PrintTo(const StartingState& s, std::ostream* os) { *os << s.name; }

class SettingsTruncation : public ::testing::TestWithParam<StartingState> {};

// The boundary classes: inside the header (0 to 23: the header's own code, nothing applied),
// inside and between the engine's fields (24 to 119), inside and between the channel records
// (120 to 375), and the whole stream (376: success, everything applied).
TEST_P(SettingsTruncation, EveryLengthLoadsWhatWasCompleteBeforeTheCut) {
    const Settings before = GetParam().settings();
    const Settings stream = StreamSettings();
    const std::vector<BYTE> bytes = StreamOf(stream);
    ASSERT_EQ(kStreamBytes, bytes.size());
    int failingLengths = 0;
    for (std::size_t length = 0; length <= kStreamBytes && failingLengths < 5; ++length) {
        SCOPED_TRACE("stream cut after " + std::to_string(length) + " bytes");
        const int failuresBefore = RecordedParts();
        CKstMultipleChSynth* pFilter = NewFilterWith(before);
        ASSERT_NE(nullptr, pFilter);
        TestStream* pStream = TestStream::Create(std::vector<BYTE>(bytes.begin(), bytes.begin() + length));
        kst_test::TakeError();

        const HRESULT hr = Load(pFilter, pStream);
        if (length == kStreamBytes) {
            EXPECT_EQ(S_OK, hr);
        } else if (length < kHeaderBytes) {
            EXPECT_EQ(VFW_E_INVALID_FILE_FORMAT, hr) << kst_test::HresultText(hr);
        } else {
            EXPECT_EQ(kAssertionCode, hr) << kst_test::HresultText(hr);
            EXPECT_NE(std::u16string::npos, kst_test::TakeError().description.find(u"sizeRead == sizeToRead"));
        }
        EXPECT_EQ(length, pStream->Position()) << "the load read beyond the cut or stopped before it";
        EXPECT_TRUE(Holds(pFilter, Expected(before, stream, length)));
        // Only complete records are applied: the board is open once the records were begun.
        EXPECT_EQ(before.iChannelCount != 0 || length >= kEngineEnd, pFilter->m_cDaqBoard.IsOpen());

        EXPECT_TRUE(IsReleased(pStream));
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
        if (RecordedParts() != failuresBefore) ++failingLengths;
    }
    EXPECT_EQ(0, failingLengths) << "stopped after the first failing lengths";
}

INSTANTIATE_TEST_SUITE_P(FromEveryStart, SettingsTruncation,
                         ::testing::Values(StartingState{"Fresh", FreshSettings},
                                           StartingState{"Configured", ConfiguredSettings}),
                         [](const ::testing::TestParamInfo<StartingState>& info) { return info.param.name; });

// A load reads the layout and no more: bytes after the last record stay in the stream.
TEST(SettingsStream, ALoadStopsAtTheEndOfTheLayout) {
    std::vector<BYTE> bytes = StreamOf(StreamSettings());
    bytes.insert(bytes.end(), 64, 0xA5);
    CKstMultipleChSynth* pFilter = kst_test::NewSynthFilter();
    ASSERT_NE(nullptr, pFilter);
    TestStream* pStream = TestStream::Create(bytes);
    EXPECT_EQ(S_OK, Load(pFilter, pStream));
    EXPECT_EQ(kStreamBytes, pStream->Position());
    EXPECT_TRUE(Holds(pFilter, StreamSettings()));
    EXPECT_TRUE(IsReleased(pStream));
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
}

// The samples per block of a stream replace the filter's only when greater, compared signed.
TEST(SettingsStream, SamplesPerBlockOnlyGrow) {
    const struct {
        LONGLONG llBefore;
        LONGLONG llStream;
        LONGLONG llAfter;
    } cases[] = {{0, 5000, 5000},
                 {5000, 100, 5000},
                 {100, 5000, 5000},
                 {0, -1, 0},
                 {7, 0x4000000000000000LL, 0x4000000000000000LL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.llBefore) + " then " + std::to_string(c.llStream));
        Settings before = ConfiguredSettings();
        before.llSamplesPerBlock = c.llBefore;
        Settings stream = StreamSettings();
        stream.llSamplesPerBlock = c.llStream;
        CKstMultipleChSynth* pFilter = NewFilterWith(before);
        ASSERT_NE(nullptr, pFilter);
        TestStream* pStream = TestStream::Create(StreamOf(stream));
        EXPECT_EQ(S_OK, Load(pFilter, pStream));
        ULONGLONG ullSamples = 0;
        EXPECT_EQ(S_OK, pFilter->GetSamplesPerBlockLarge(&ullSamples));
        EXPECT_EQ(c.llAfter, static_cast<LONGLONG>(ullSamples));
        EXPECT_TRUE(IsReleased(pStream));
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
    }
}

} // namespace
