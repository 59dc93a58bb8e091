// Media type helpers: kind recognition and the format tag and bits read for each kind,
// including short and missing format blocks.
#include <common/diagnostics/kaiexception.h>
#include <kairon/kstmediatypes.h>
#include <kstbaseclasses/kaimediatype.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Kairon::MediaType;

// Stands for an identifier outside the known kinds. It must be accepted as the subtype of standard
// audio and refused as a major type or as the subtype of the non-audio kind.
PLATFORM_DEFINE_GUID(kAnyGuid, 0x12345678, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA);

// A media type over a format block the test owns.
struct TypeWithBlock {
    AM_MEDIA_TYPE mt{};
    std::vector<BYTE> block;

    // The block is moved into the member before the body runs, so its size and address are final
    // when mt takes them. pbFormat points into the vector, so mt is valid only while this object
    // lives; a copy's mt would still point at the first object's bytes. An empty block gives
    // length 0 and a null pointer.
    TypeWithBlock(const GUID& major, const GUID& sub, const GUID& format, std::vector<BYTE> bytes)
        : block(std::move(bytes)) {
        mt.majortype = major;
        mt.subtype = sub;
        mt.formattype = format;
        mt.cbFormat = static_cast<ULONG>(block.size());
        mt.pbFormat = block.empty() ? nullptr : block.data();
    }
};

// A block of n bytes, 0xEE everywhere except the tag at 0 and the bits at bitsOffset.
std::vector<BYTE> Block(size_t n, WORD tag, size_t bitsOffset, WORD bits) {
    // The filler makes a read at a wrong offset visible: two filler bytes read as 0xEEEE, which is
    // no bit count in the table below.
    std::vector<BYTE> b(n, 0xEE);
    if (n >= 2) {
        // Low byte first, as a WORD lies in memory. Bits of 64 are stored the same way further
        // down, as 0x40 and then 0x00.
        b[0] = static_cast<BYTE>(tag & 0xFF);
        b[1] = static_cast<BYTE>(tag >> 8);
    }
    // The bits are written only when both bytes fit. A block of 16 with offset 14 just passes,
    // since 14 + 2 = 16; a block of 15 would keep its filler.
    if (n >= bitsOffset + 2) {
        b[bitsOffset] = static_cast<BYTE>(bits & 0xFF);
        b[bitsOffset + 1] = static_cast<BYTE>(bits >> 8);
    }
    return b;
}

// One row describes a type, the values planted in its block and what the helpers must report.
// bitsOffset depends on the kind: 14 for audio and non-audio, 22 for double rate, 38 for the long
// header, so the smallest block is that offset plus 2.
struct KindCase {
    const char* name;
    GUID major, sub, format;
    size_t blockSize, bitsOffset;
    WORD tag, bits;
    bool audio, doubleRate, nonAudio, longHeader; // expected predicates
};

// Every kind at its exact minimum block and at its record size, with any subtype for
// standard audio, and both sample format tags.
const KindCase kKinds[] = {
    {"audio, any subtype", MEDIATYPE_Audio, kAnyGuid, FORMAT_WaveFormatEx, 18, 14, WAVE_FORMAT_IEEE_FLOAT, 64, true,
     false, false, false},
    {"audio, null subtype", MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx, 16, 14, WAVE_FORMAT_KST_INTEGER, 16, true,
     false, false, false},
    {"double rate", MEDIATYPE_KstDoubleRateWave, MEDIASUBTYPE_KstWave, FORMAT_KstWaveFormatDbl, 26, 22,
     WAVE_FORMAT_KST_INTEGER, 32, false, true, false, false},
    {"double rate, minimum block", MEDIATYPE_KstDoubleRateWave, MEDIASUBTYPE_KstWave, FORMAT_KstWaveFormatDbl, 24, 22,
     WAVE_FORMAT_IEEE_FLOAT, 32, false, true, false, false},
    {"non-audio", MEDIATYPE_KstNonAudio, MEDIASUBTYPE_KstWave, FORMAT_KstNonAudioWave, 18, 14, WAVE_FORMAT_KST_INTEGER,
     32, false, false, true, false},
    {"long header", MEDIATYPE_KstLongHeader, MEDIASUBTYPE_KstWave, FORMAT_KstLongHeader, 40, 38, WAVE_FORMAT_IEEE_FLOAT,
     64, false, false, false, true},
};

TEST(MediaTypeTest, EachKindYieldsItsTagAndBits) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        TypeWithBlock t(c.major, c.sub, c.format, Block(c.blockSize, c.tag, c.bitsOffset, c.bits));
        // All four predicates are checked for each row, so a type that matched two kinds at once
        // would fail here even if its tag and bits came out right.
        EXPECT_EQ(c.audio, IsStandardAudioType(t.mt));
        EXPECT_EQ(c.doubleRate, IsDoubleRateType(t.mt));
        EXPECT_EQ(c.nonAudio, IsNonAudioType(t.mt));
        EXPECT_EQ(c.longHeader, IsLongHeaderType(t.mt));
        EXPECT_EQ(c.tag, GetFormatTag(t.mt));
        EXPECT_EQ(c.bits, GetBitsPerSample(t.mt));
    }
}

// Fills the real structure instead of a synthetic block, so the offsets used by the helpers are
// checked against the declared layout as well.
TEST(MediaTypeTest, DoubleRateBitsComeFromByte22NotFromTheRate) {
    KstWaveFormatDbl wfx{};
    wfx.wFormatTag = WAVE_FORMAT_KST_INTEGER;
    wfx.nChannels = 1;
    wfx.dSamplesPerSec = 12800.5; // bytes 4 to 11; byte 14 is inside dAvgBytesPerSec
    wfx.dAvgBytesPerSec = 4 * 12800.5;
    wfx.nBlockAlign = 4;
    wfx.wBitsPerSample = 32;
    // The structure is copied into a byte vector because the type refers to a block of bytes it
    // owns, and because the check below looks at single bytes.
    std::vector<BYTE> bytes(sizeof(wfx));
    std::memcpy(bytes.data(), &wfx, sizeof(wfx));
    TypeWithBlock t(MEDIATYPE_KstDoubleRateWave, MEDIASUBTYPE_KstWave, FORMAT_KstWaveFormatDbl, bytes);
    // Guards the test itself. A plain wave format keeps its bits at bytes 14 and 15; if these held
    // 32 by chance, a getter reading the wrong place would pass. The average rate is 51202.0,
    // which needs only the top mantissa bits, so both bytes are 0 here.
    ASSERT_NE(32, bytes[14] | (bytes[15] << 8));
    EXPECT_EQ(WAVE_FORMAT_KST_INTEGER, GetFormatTag(t.mt));
    EXPECT_EQ(32, GetBitsPerSample(t.mt));
}

// Raises "Unknown Media Type Format." from both getters, naming the getter.
void ExpectUnknown(const AM_MEDIA_TYPE& mt) {
    // The getters share one signature, so a table of name and function pointer lets the same
    // checks run on both.
    const struct {
        const char16_t* function;
        WORD (*getter)(const AM_MEDIA_TYPE&);
    } getters[] = {{u"Kairon::MediaType::GetFormatTag", &GetFormatTag},
                   {u"Kairon::MediaType::GetBitsPerSample", &GetBitsPerSample}};
    for (const auto& g : getters) {
        try {
            (void)g.getter(mt);
            // Records a failure without leaving the loop, so the second getter is still tried when
            // the first one raises nothing.
            ADD_FAILURE() << "no exception";
        } catch (Kairon::CKaiException& e) {
            EXPECT_EQ(static_cast<HRESULT>(0x80430000u), e.GetCode());
            EXPECT_EQ(u"Unknown Media Type Format.", e.GetMessage());
            // The location must name the getter that was called, not a shared helper, so that the
            // two failures can be told apart.
            EXPECT_NE(std::u16string::npos, e.GetLocation().find(g.function));
            EXPECT_NE(std::u16string::npos, e.GetLocation().find(u"kaimediatype"));
        }
    }
}

TEST(MediaTypeTest, TypesOfNoKnownKindRaise) {
    struct Case {
        const char* name;
        GUID major, sub, format;
        size_t blockSize;
    };
    // Missing block, blocks one byte short of the field read, wrong subtype or format type.
    const Case cases[] = {
        {"audio without block", MEDIATYPE_Audio, kAnyGuid, FORMAT_WaveFormatEx, 0},
        {"audio block short of the bits", MEDIATYPE_Audio, kAnyGuid, FORMAT_WaveFormatEx, 15},
        {"double rate short of byte 23", MEDIATYPE_KstDoubleRateWave, MEDIASUBTYPE_KstWave, FORMAT_KstWaveFormatDbl,
         23},
        {"double rate with the wave format type", MEDIATYPE_KstDoubleRateWave, MEDIASUBTYPE_KstWave,
         FORMAT_WaveFormatEx, 26},
        {"non-audio with another subtype", MEDIATYPE_KstNonAudio, kAnyGuid, FORMAT_KstNonAudioWave, 18},
        {"long header short of byte 39", MEDIATYPE_KstLongHeader, MEDIASUBTYPE_KstWave, FORMAT_KstLongHeader, 39},
        {"long header one byte", MEDIATYPE_KstLongHeader, MEDIASUBTYPE_KstWave, FORMAT_KstLongHeader, 1},
        {"audio format type under another major type", kAnyGuid, GUID_NULL, FORMAT_WaveFormatEx, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler is the same in every row, so a refusal can come only from the three
        // identifiers, the length or the null pointer. Audio with 15 bytes fails because its bits
        // end at byte 15 and need 16.
        TypeWithBlock t(c.major, c.sub, c.format, std::vector<BYTE>(c.blockSize, 0x10));
        EXPECT_FALSE(IsStandardAudioType(t.mt));
        EXPECT_FALSE(IsDoubleRateType(t.mt));
        EXPECT_FALSE(IsNonAudioType(t.mt));
        EXPECT_FALSE(IsLongHeaderType(t.mt));
        ExpectUnknown(t.mt);
    }
}

TEST(MediaTypeTest, ALengthWithoutBlockIsNoKind) {
    TypeWithBlock t(MEDIATYPE_KstLongHeader, MEDIASUBTYPE_KstWave, FORMAT_KstLongHeader, {});
    // 40 bytes is a length the long header kind accepts in the table above, so only the null
    // pointer is left as the ground for refusal. A helper that trusted the length alone would read
    // through null.
    t.mt.cbFormat = 40; // claims a block that is not there
    EXPECT_FALSE(IsLongHeaderType(t.mt));
    ExpectUnknown(t.mt);
}

} // namespace
