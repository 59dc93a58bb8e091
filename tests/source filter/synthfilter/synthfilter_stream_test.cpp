// The synthesizer's part of the settings stream: one 16-byte record per channel, written from
// the channel getters and applied through the setters; and the whole stream of a filter.
#include "synthfilter_support.h"

#include <com_checks.h>
#include <result_codes.h>
#include <settings_layout.h>
#include <test_stream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using kst_test::IsReleased;
using kst_test::TestStream;
using synthfilter_test::NewOpenedSynthFilter;
using synthfilter_test::NewSynthFilter;

namespace {

struct ChannelRecord {
    std::int32_t iEnable;
    WORD wFormatTag;
    WORD wBitsPerSample;
    double dRange;
};
static_assert(sizeof(ChannelRecord) == 16);

bool operator==(const ChannelRecord& a, const ChannelRecord& b) {
    return a.iEnable == b.iEnable && a.wFormatTag == b.wFormatTag && a.wBitsPerSample == b.wBitsPerSample &&
           a.dRange == b.dRange;
}

using kst_test::Append;

void AppendRecord(std::vector<BYTE>& bytes, const ChannelRecord& r) {
    Append(bytes, r.iEnable);
    Append(bytes, r.wFormatTag);
    Append(bytes, r.wBitsPerSample);
    Append(bytes, r.dRange);
}

ChannelRecord RecordAt(const std::vector<BYTE>& bytes, std::size_t offset) {
    ChannelRecord r{};
    std::memcpy(&r.iEnable, &bytes[offset], 4);
    std::memcpy(&r.wFormatTag, &bytes[offset + 4], 2);
    std::memcpy(&r.wBitsPerSample, &bytes[offset + 6], 2);
    std::memcpy(&r.dRange, &bytes[offset + 8], 8);
    return r;
}

// A fresh channel: enabled pin, "Int 32", gain code 0 of the board (31.62278 V).
const ChannelRecord kFreshChannel = {1, 0xB370, 32, 31.62278};

void ExpectChannel(CKstMultipleChSynth* pFilter, int i, const ChannelRecord& expected) {
    SCOPED_TRACE(i);
    BOOL bEnable = -1;
    WORD wTag = 0;
    WORD wBits = 0;
    double dRange = 0.0;
    EXPECT_EQ(S_OK, pFilter->GetChannelEnable(i, &bEnable));
    EXPECT_EQ(S_OK, pFilter->GetSampleFormat(i, &wTag, &wBits));
    EXPECT_EQ(S_OK, pFilter->GetChannelInputRange(i, &dRange));
    EXPECT_EQ(expected.iEnable, bEnable);
    EXPECT_EQ(expected.wFormatTag, wTag);
    EXPECT_EQ(expected.wBitsPerSample, wBits);
    EXPECT_EQ(expected.dRange, dRange);
}

TEST(SynthFilterStream, AFreshFilterWritesSixteenRecords) {
    CKstMultipleChSynth* pFilter = NewOpenedSynthFilter();
    ASSERT_NE(nullptr, pFilter);
    TestStream* stream = TestStream::Create();
    ASSERT_EQ(S_OK, pFilter->WriteToStreamKst(stream));
    const std::vector<BYTE> bytes = stream->Bytes();
    std::vector<BYTE> expected;
    for (int i = 0; i < 16; ++i)
        AppendRecord(expected, kFreshChannel);
    EXPECT_EQ(expected, bytes);
    // Four values per record, each through the stream helper.
    EXPECT_EQ(64u, stream->WriteCalls());
    EXPECT_TRUE(IsReleased(stream));

    // Before the device is open there are no channels to write.
    CKstMultipleChSynth* pClosed = NewSynthFilter();
    ASSERT_NE(nullptr, pClosed);
    stream = TestStream::Create();
    EXPECT_EQ(S_OK, pClosed->WriteToStreamKst(stream));
    EXPECT_TRUE(stream->Bytes().empty());
    EXPECT_TRUE(IsReleased(stream));
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pClosed)));
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
}

// Channel 5 with "Float 64" and the 1.0 V range and a disabled channel 2 come back in a new
// filter, which the reading opens.
TEST(SynthFilterStream, RecordsComeBackThroughTheSetters) {
    CKstMultipleChSynth* pSource = NewOpenedSynthFilter();
    ASSERT_NE(nullptr, pSource);
    ASSERT_EQ(S_OK, pSource->SetSampleFormat(5, 3, 64));
    ASSERT_EQ(S_OK, pSource->SetChannelInputRange(5, 1.0));
    ASSERT_EQ(S_OK, pSource->SetChannelEnable(2, FALSE));
    ASSERT_EQ(S_OK, pSource->SetSampleFormat(15, 0xB370, 16));
    ASSERT_EQ(S_OK, pSource->SetChannelInputRange(15, 0.2));
    TestStream* stream = TestStream::Create();
    ASSERT_EQ(S_OK, pSource->WriteToStreamKst(stream));
    ASSERT_EQ(256u, stream->Bytes().size());
    EXPECT_EQ((ChannelRecord{1, 3, 64, 1.0}), RecordAt(stream->Bytes(), 5 * 16));
    stream->Rewind();

    CKstMultipleChSynth* pTarget = NewSynthFilter();
    ASSERT_NE(nullptr, pTarget);
    ASSERT_EQ(S_OK, pTarget->ReadFromStreamKst(stream));
    EXPECT_EQ(256u, stream->Position());
    EXPECT_EQ(16, pTarget->GetPinCount());
    for (int i = 0; i < 16; ++i) {
        ChannelRecord expected = kFreshChannel;
        if (i == 5) expected = {1, 3, 64, 1.0};
        if (i == 2) expected.iEnable = 0;
        if (i == 15) expected = {1, 0xB370, 16, 0.2};
        ExpectChannel(pTarget, i, expected);
    }
    EXPECT_TRUE(IsReleased(stream));
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pTarget)));
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pSource)));
}

// Values a setter refuses leave the channel's setting; the loading goes on.
TEST(SynthFilterStream, RefusedValuesKeepTheChannelsSetting) {
    CKstMultipleChSynth* pFilter = NewOpenedSynthFilter();
    ASSERT_NE(nullptr, pFilter);
    ASSERT_EQ(S_OK, pFilter->SetChannelInputRange(3, 5.0));
    std::vector<BYTE> bytes;
    for (int i = 0; i < 16; ++i) {
        ChannelRecord r = kFreshChannel;
        if (i == 3) r = {0, 3, 32, 2.0};       // a voltage that is no input range
        if (i == 4) r = {1, 0xB370, 12, 0.1};  // bits that are no multiple of 8
        if (i == 6) r = {1, 0xFFFE, 32, 10.0}; // the extensible tag
        AppendRecord(bytes, r);
    }
    TestStream* stream = TestStream::Create(bytes);
    ASSERT_EQ(S_OK, pFilter->ReadFromStreamKst(stream));
    ExpectChannel(pFilter, 3, {0, 3, 32, 5.0});
    ExpectChannel(pFilter, 4, {1, 0xB370, 32, 0.1});
    ExpectChannel(pFilter, 6, {1, 0xB370, 32, 10.0});
    ExpectChannel(pFilter, 7, kFreshChannel);
    EXPECT_TRUE(IsReleased(stream));
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
}

// A short read ends the loading at once: the complete records before it are applied, the cut
// one and everything after it are not.
TEST(SynthFilterStream, AStreamCutShortFailsAfterTheCompleteRecords) {
    std::vector<BYTE> bytes;
    for (int i = 0; i < 16; ++i)
        AppendRecord(bytes, {1, 3, 64, 0.1});
    const struct {
        std::size_t cut;
        int applied; // records applied
    } cases[] = {{0, 0}, {16 + 4, 1}, {2 * 16 + 15, 2}, {15 * 16 + 8, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut);
        CKstMultipleChSynth* pFilter = NewSynthFilter();
        ASSERT_NE(nullptr, pFilter);
        TestStream* stream = TestStream::Create(bytes);
        stream->CutReadsAfter(c.cut);
        EXPECT_EQ(kst_test::kAssertionCode, pFilter->ReadFromStreamKst(stream));
        EXPECT_EQ(16, pFilter->GetPinCount()); // opened before the first read
        for (int i = 0; i < 16; ++i)
            ExpectChannel(pFilter, i, i < c.applied ? ChannelRecord{1, 3, 64, 0.1} : kFreshChannel);
        EXPECT_TRUE(IsReleased(stream));
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
    }
}

TEST(SynthFilterStream, AFailingWriteEndsTheRecords) {
    CKstMultipleChSynth* pFilter = NewOpenedSynthFilter();
    ASSERT_NE(nullptr, pFilter);
    TestStream* stream = TestStream::Create();
    stream->CutWritesAfter(3 * 16 + 5, STG_E_MEDIUMFULL); // the fourth record's tag does not fit
    EXPECT_EQ(STG_E_MEDIUMFULL, pFilter->WriteToStreamKst(stream));
    EXPECT_EQ(3u * 4u + 2u, stream->WriteCalls()); // nothing after the failing write
    EXPECT_TRUE(IsReleased(stream));

    stream = TestStream::Create();
    stream->FailWrites(STG_E_ACCESSDENIED);
    EXPECT_EQ(STG_E_ACCESSDENIED, pFilter->WriteToStreamKst(stream));
    EXPECT_EQ(1u, stream->WriteCalls());
    EXPECT_TRUE(IsReleased(stream));
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
}

// The whole stream through IPersistStream: the header, the engine's fields, the records.
TEST(SynthFilterStream, AFreshFilterSavesThreeHundredSeventySixBytes) {
    CKstMultipleChSynth* pFilter = NewOpenedSynthFilter();
    ASSERT_NE(nullptr, pFilter);
    CComPtr<IPersistStream> persist;
    ASSERT_EQ(S_OK, static_cast<IBaseFilter*>(pFilter)->QueryInterface(IID_IPersistStream,
                                                                       reinterpret_cast<void**>(&persist)));
    TestStream* stream = TestStream::Create();
    ASSERT_EQ(S_OK, persist->Save(stream, TRUE));
    const std::vector<BYTE> bytes = stream->Bytes();
    EXPECT_TRUE(IsReleased(stream));
    if (bytes.size() == 24) {
        persist.Release();
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
        GTEST_SKIP() << "the engine writes no fields of its own yet";
    }

    std::vector<BYTE> expected;
    kst_test::AppendFreshEngineFields(expected, 16, 12800.0);
    for (int i = 0; i < 16; ++i)
        AppendRecord(expected, kFreshChannel);
    ASSERT_EQ(376u, expected.size());
    EXPECT_EQ(expected, bytes);
    persist.Release();
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
}

} // namespace

namespace {

// ---- The whole stream: the engine's fields and the channel records ----------------------------

CComPtr<IPersistStream> PersistOf(CKstMultipleChSynth* pFilter) {
    CComPtr<IPersistStream> persist;
    EXPECT_EQ(S_OK, static_cast<IBaseFilter*>(pFilter)->QueryInterface(IID_IPersistStream,
                                                                       reinterpret_cast<void**>(&persist)));
    return persist;
}

// The stream of an opened filter whose every saved setting differs from a fresh one's.
std::vector<BYTE> SavedSettings() {
    CKstMultipleChSynth* pFilter = NewOpenedSynthFilter();
    EXPECT_NE(nullptr, pFilter);
    if (pFilter == nullptr) return {};
    EXPECT_EQ(S_OK, pFilter->SetFrequency(2000.0, 0));
    EXPECT_EQ(S_OK, pFilter->SetSamplesPerBlock(500, 0));
    EXPECT_EQ(S_OK, pFilter->SetOverrangeThreshold(95.0));
    EXPECT_EQ(S_OK, pFilter->SetSequenceIndex(4));
    EXPECT_EQ(S_OK, pFilter->SetBlockCount(3));
    EXPECT_EQ(S_OK, pFilter->SetMediaSampleLenTime(0.05));
    EXPECT_EQ(S_OK, pFilter->SetBufferLenTime(2.0));
    EXPECT_EQ(S_OK, pFilter->SetSampleFormat(5, 3, 64));
    EXPECT_EQ(S_OK, pFilter->SetChannelInputRange(5, 1.0));
    EXPECT_EQ(S_OK, pFilter->SetChannelEnable(2, FALSE));
    TestStream* stream = TestStream::Create();
    EXPECT_EQ(S_OK, PersistOf(pFilter)->Save(stream, TRUE));
    const std::vector<BYTE> bytes = stream->Bytes();
    EXPECT_EQ(376u, bytes.size());
    EXPECT_TRUE(IsReleased(stream));
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
    return bytes;
}

HRESULT LoadInto(CKstMultipleChSynth* pFilter, const std::vector<BYTE>& bytes, std::size_t cut = SIZE_MAX) {
    TestStream* stream = TestStream::Create(bytes);
    if (cut != SIZE_MAX) stream->CutReadsAfter(cut);
    const HRESULT hr = PersistOf(pFilter)->Load(stream);
    EXPECT_TRUE(IsReleased(stream));
    return hr;
}

// The engine's settings a client reads back.
struct EngineSettings {
    double dRate, dOverrange, dMediaSampleLen, dBufferLen;
    DWORD dwSamplesPerBlock;
    INT iSequenceIndex, iBlockCount;
};

EngineSettings ReadEngine(CKstMultipleChSynth* p) {
    EngineSettings s{};
    EXPECT_EQ(S_OK, p->GetFrequency(&s.dRate));
    EXPECT_EQ(S_OK, p->GetOverrangeThreshold(&s.dOverrange));
    EXPECT_EQ(S_OK, p->GetMediaSampleLenTime(&s.dMediaSampleLen));
    EXPECT_EQ(S_OK, p->GetBufferLenTime(&s.dBufferLen));
    EXPECT_EQ(S_OK, p->GetSamplesPerBlock(&s.dwSamplesPerBlock));
    EXPECT_EQ(S_OK, p->GetSequenceIndex(&s.iSequenceIndex));
    EXPECT_EQ(S_OK, p->GetBlockCount(&s.iBlockCount));
    return s;
}

// Loading opens a new filter and restores every setting; a filter whose samples per block is
// already greater keeps its own.
TEST(SynthFilterStream, SavedSettingsComeBackInANewFilter) {
    const std::vector<BYTE> bytes = SavedSettings();
    ASSERT_EQ(376u, bytes.size());
    for (DWORD dwBefore : {0u, 5000u}) {
        SCOPED_TRACE(dwBefore);
        CKstMultipleChSynth* pFilter = NewSynthFilter();
        ASSERT_NE(nullptr, pFilter);
        ASSERT_EQ(S_OK, pFilter->SetSamplesPerBlock(dwBefore, 0));
        ASSERT_EQ(S_OK, LoadInto(pFilter, bytes));
        EXPECT_EQ(16, pFilter->GetPinCount());
        const EngineSettings s = ReadEngine(pFilter);
        EXPECT_EQ(2000.0, s.dRate);
        EXPECT_EQ(dwBefore == 0 ? 500u : 5000u, s.dwSamplesPerBlock);
        EXPECT_EQ(95.0, s.dOverrange);
        EXPECT_EQ(4, s.iSequenceIndex);
        EXPECT_EQ(3, s.iBlockCount);
        EXPECT_EQ(0.05, s.dMediaSampleLen);
        EXPECT_EQ(2.0, s.dBufferLen);
        for (int i = 0; i < 16; ++i) {
            ChannelRecord expected = kFreshChannel;
            if (i == 5) expected = {1, 3, 64, 1.0};
            if (i == 2) expected.iEnable = 0;
            ExpectChannel(pFilter, i, expected);
        }
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
    }
}

// Cut after the media sample length: the short read's code; the rate, the overrange
// threshold, the sequence index, the block count and the media sample length are set, the
// buffer length and the channel records are not.
TEST(SynthFilterStream, AStreamCutAfterTheMediaSampleLengthKeepsWhatCameBefore) {
    const std::vector<BYTE> bytes = SavedSettings();
    ASSERT_EQ(376u, bytes.size());
    CKstMultipleChSynth* pFilter = NewSynthFilter();
    ASSERT_NE(nullptr, pFilter);
    EXPECT_EQ(kst_test::kAssertionCode, LoadInto(pFilter, bytes, 104));
    EXPECT_NE(std::u16string::npos, synthfilter_test::TakeError().description.find(u"sizeRead == sizeToRead"));
    const EngineSettings s = ReadEngine(pFilter);
    EXPECT_EQ(2000.0, s.dRate);
    EXPECT_EQ(95.0, s.dOverrange);
    EXPECT_EQ(4, s.iSequenceIndex);
    EXPECT_EQ(3, s.iBlockCount);
    EXPECT_EQ(0.05, s.dMediaSampleLen);
    EXPECT_EQ(1.0, s.dBufferLen);
    WORD wTag = 0;
    WORD wBits = 0;
    EXPECT_EQ(S_OK, pFilter->GetSampleFormat(5, &wTag, &wBits));
    EXPECT_EQ(0xB370, wTag); // the records were not reached
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
}

// Every cut fails at its first short read (the header's own check before offset 24); none
// leaves the filter unusable for a complete load afterwards.
TEST(SynthFilterStream, AStreamCutAtAnyOffsetFailsWithTheShortRead) {
    const std::vector<BYTE> bytes = SavedSettings();
    ASSERT_EQ(376u, bytes.size());
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        CKstMultipleChSynth* pFilter = NewSynthFilter();
        ASSERT_NE(nullptr, pFilter);
        const HRESULT hrExpected =
            cut < 24 ? VFW_E_INVALID_FILE_FORMAT : (cut < bytes.size() ? kst_test::kAssertionCode : S_OK);
        EXPECT_EQ(hrExpected, LoadInto(pFilter, bytes, cut));
        EXPECT_EQ(S_OK, LoadInto(pFilter, bytes));
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
    }
}

// A stored rate the setter refuses ends the loading with E_INVALIDARG after the channel count
// was taken over; nothing after it is applied.
TEST(SynthFilterStream, ARefusedRateEndsTheLoading) {
    std::vector<BYTE> bytes = SavedSettings();
    ASSERT_EQ(376u, bytes.size());
    for (double dRate : {12800.5, 0.0, 10240001.0}) {
        SCOPED_TRACE(dRate);
        std::memcpy(&bytes[28], &dRate, sizeof dRate);
        CKstMultipleChSynth* pFilter = NewSynthFilter();
        ASSERT_NE(nullptr, pFilter);
        EXPECT_EQ(E_INVALIDARG, LoadInto(pFilter, bytes));
        EXPECT_NE(std::u16string::npos, synthfilter_test::TakeError().source.find(u"CKstDaq::ReadFromStream"));
        EXPECT_EQ(16, pFilter->GetPinCount());
        const EngineSettings s = ReadEngine(pFilter);
        EXPECT_EQ(12800.0, s.dRate);
        EXPECT_EQ(0u, s.dwSamplesPerBlock);
        EXPECT_EQ(-1, s.iSequenceIndex);
        EXPECT_EQ(0.1, s.dMediaSampleLen);
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));
    }
}

// A channel count (the field at byte 24) other than the board's 16 is refused before anything
// is taken over: the filter builds one pin per counted channel, so 4 would leave it with 4 pins
// for good while it reports 16 channels, and a count of millions would never finish.
TEST(SynthFilterStream, AChannelCountOtherThanTheBoardsEndsTheLoading) {
    std::vector<BYTE> bytes = SavedSettings();
    ASSERT_EQ(376u, bytes.size());
    for (std::int32_t iCount : {131088, 65, 17, 15, 4, 1, 0, -1}) {
        SCOPED_TRACE(iCount);
        std::memcpy(&bytes[24], &iCount, sizeof iCount);
        CKstMultipleChSynth* pFilter = NewSynthFilter();
        ASSERT_NE(nullptr, pFilter);
        EXPECT_EQ(E_INVALIDARG, LoadInto(pFilter, bytes));
        EXPECT_EQ(0, pFilter->GetPinCount()) << "the count of the unopened filter stays";
        TestStream* stream = TestStream::Create();
        EXPECT_EQ(S_OK, PersistOf(pFilter)->Save(stream, TRUE));
        EXPECT_EQ(24u + 96u, stream->Bytes().size()) << "no channel records for a filter without channels";
        EXPECT_TRUE(IsReleased(stream));
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pFilter)));

        // An opened filter keeps its pins and its rate: nothing was applied.
        CKstMultipleChSynth* pOpened = NewSynthFilter();
        ASSERT_NE(nullptr, pOpened);
        ASSERT_EQ(S_OK, pOpened->OpenDevice(0, 0));
        ASSERT_EQ(S_OK, pOpened->SetFrequency(1000.0, 0));
        EXPECT_EQ(E_INVALIDARG, LoadInto(pOpened, bytes));
        EXPECT_EQ(16, pOpened->GetPinCount());
        double dRate = 0.0;
        EXPECT_EQ(S_OK, pOpened->GetFrequency(&dRate));
        EXPECT_EQ(1000.0, dRate);
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pOpened)));
    }
}

} // namespace
