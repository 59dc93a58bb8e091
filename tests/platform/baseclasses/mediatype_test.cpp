// Media types: record layouts and identifiers, CMediaType ownership, comparison and partial
// matching, and the audio media type built from a wave format.
#include <baseclasses/mediatype.h>

#include <com_checks.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

// The records keep the platform's layout on 64-bit targets.
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4 && offsetof(WAVEFORMATEX, nBlockAlign) == 12 &&
              offsetof(WAVEFORMATEX, wBitsPerSample) == 14 && offsetof(WAVEFORMATEX, cbSize) == 16);
// The value 24 is 18 bytes of WAVEFORMATEX, 2 bytes of samples union and 4 bytes of channel mask,
// so it holds only while WAVEFORMATEX is packed to 18 bytes. Padded to 20, it would push SubFormat
// further back.
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
// Two gaps come from 8-byte pointer alignment: formattype ends at 60 but pUnk starts at 64, and
// cbFormat ends at 76 but pbFormat starts at 80.
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44 && offsetof(AM_MEDIA_TYPE, pUnk) == 64 &&
              offsetof(AM_MEDIA_TYPE, pbFormat) == 80);
// Names count two bytes per character, so a wider character type would break both sizes. The last
// 4 in PIN_INFO is tail padding up to a multiple of the pointer size.
static_assert(sizeof(PIN_INFO) == 8 + 4 + 2 * MAX_PIN_NAME + 4 && sizeof(FILTER_INFO) == 2 * MAX_FILTER_NAME + 8);
static_assert(sizeof(VARIANT) == 24 && offsetof(VARIANT, lVal) == 8);
// The pin count sits in a union that holds pointers, so the union is aligned to 8 and the array
// pointer follows the 4-byte count at 16, not at 12.
static_assert(offsetof(REGFILTER2, cPins) == 8 && offsetof(REGFILTER2, rgPins2) == 16);
static_assert(sizeof(AM_SAMPLE2_PROPERTIES) == 64 && sizeof(CAUUID) == 16);

// Writes a GUID in its registry form, which takes 38 characters and a terminator, so 40 is enough.
// The buffer starts zeroed, so a failed conversion would give an empty string and a plain
// mismatch.
std::u16string Text(REFGUID guid) {
    OLECHAR text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

TEST(MediaTypeTest, IdentifiersHaveThePlatformsValues) {
    struct Case {
        GUID guid;
        const char16_t* text;
    } cases[] = {
        {MEDIATYPE_Audio, u"{73647561-0000-0010-8000-00AA00389B71}"},
        {MEDIASUBTYPE_PCM, u"{00000001-0000-0010-8000-00AA00389B71}"},
        {MEDIASUBTYPE_IEEE_FLOAT, u"{00000003-0000-0010-8000-00AA00389B71}"},
        {AudioSubtypeFromFormatTag(0xB370), u"{0000B370-0000-0010-8000-00AA00389B71}"},
        {FORMAT_WaveFormatEx, u"{05589F81-C356-11CE-BF01-00AA0055595A}"},
        {CLSID_FilterMapper2, u"{CDA42200-BD88-11D0-BD4E-00A0C911CE86}"},
        {IID_IFilterMapper2, u"{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}"},
        {CLSID_FilterMapper, u"{E436EBB2-524F-11CE-9F53-0020AF0BA770}"},
        {IID_IFilterMapper, u"{56A868A3-0AD4-11CE-B03A-0020AF0BA770}"},
        {IID_IPropertyBag, u"{55272A00-42CB-11CE-8135-00AA004BB851}"},
        {IID_IPin, u"{56A86891-0AD4-11CE-B03A-0020AF0BA770}"},
        {uuidof<IMemAllocator>(), u"{56A8689C-0AD4-11CE-B03A-0020AF0BA770}"},
    };
    // Both sides are strings, so a failure prints readable GUIDs and not raw bytes.
    for (const Case& c : cases) {
        EXPECT_EQ(std::u16string(c.text), Text(c.guid));
    }
    WORD tag = 0;
    // The tag makes a round trip: 0xB370 becomes Data1 of the subtype and is read back from it.
    // The next two checks are GUIDs that were not made from a tag.
    EXPECT_TRUE(FormatTagFromAudioSubtype(AudioSubtypeFromFormatTag(0xB370), &tag));
    EXPECT_EQ(0xB370, tag);
    EXPECT_FALSE(FormatTagFromAudioSubtype(FORMAT_WaveFormatEx, &tag));
    EXPECT_FALSE(FormatTagFromAudioSubtype(MEDIATYPE_Audio, &tag)); // Data1 beyond a 16-bit tag
}

// An IUnknown that counts its references, to follow pUnk through copies.
class CCounted final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    // Never deletes, because the object lives on the stack. The count can therefore still be read
    // after the last owner has let go.
    ULONG Release() override { return --m_refs; }
    // Starts at 1 for the test's own reference, so a count of 1 means that no media type holds the
    // object.
    std::atomic<ULONG> m_refs{1};
};

TEST(MediaTypeTest, CopiesOwnTheirFormatBlockAndReferenceTheirUnknown) {
    // Declared before the media types so that it outlives them: when a failed ASSERT leaves the
    // test early, their destructors still release a live object.
    CCounted unk;
    const BYTE format[6] = {1, 2, 3, 4, 5, 6};
    CMediaType a(&MEDIATYPE_Audio);
    a.SetSubtype(&MEDIASUBTYPE_PCM);
    a.SetFormatType(&FORMAT_WaveFormatEx);
    ASSERT_TRUE(a.SetFormat(format, sizeof(format)));
    // A plain member assignment takes no reference, so the test adds the one that a will later
    // release. The count is now 2.
    a.pUnk = &unk;
    unk.AddRef();

    {
        CMediaType b(a);
        // Equality compares the contents of the blocks, not their addresses, so two separate
        // blocks can still be equal.
        EXPECT_NE(a.Format(), b.Format());
        EXPECT_TRUE(a == b);
        EXPECT_EQ(3u, unk.m_refs.load());
        // Changes only the last byte of b's block. The types must then differ, which shows that
        // the comparison reaches the end of the block and that a was not changed along with b.
        b.Format()[5] = 9;
        EXPECT_FALSE(a == b);
        CMediaType c;
        c = b;
        EXPECT_TRUE(c == b);
        // Going through a reference keeps the compiler from warning about an obvious
        // self-assignment.
        const CMediaType& self = c;
        c = self; // self-assignment keeps the block
        EXPECT_EQ(9, c.Format()[5]);
        // One reference each for the test, a, b and c. The self-assignment must leave this number
        // as it was, with nothing released twice or added.
        EXPECT_EQ(4u, unk.m_refs.load());
    }
    // The destructors of b and c gave back their references, leaving the test's and a's.
    EXPECT_EQ(2u, unk.m_refs.load());

    // The heap copy owns its own block and its own reference, so it has to go through
    // DeleteMediaType, which gives back both and the record itself.
    AM_MEDIA_TYPE* pCopy = CreateMediaType(&a);
    ASSERT_NE(nullptr, pCopy);
    EXPECT_EQ(0, std::memcmp(pCopy->pbFormat, format, sizeof(format)));
    EXPECT_EQ(3u, unk.m_refs.load());
    DeleteMediaType(pCopy);
    DeleteMediaType(nullptr);
    EXPECT_EQ(2u, unk.m_refs.load());
    EXPECT_EQ(nullptr, CreateMediaType(nullptr));
    EXPECT_EQ(E_POINTER, CopyMediaType(nullptr, &a));

    // Frees what the type owns and clears the fields, so the destructor of a finds nothing left to
    // release a second time.
    FreeMediaType(a);
    EXPECT_EQ(1u, unk.m_refs.load());
    EXPECT_EQ(nullptr, a.pUnk);
    EXPECT_EQ(0u, a.FormatLength());
    EXPECT_EQ(MEDIATYPE_Audio, *a.Type()); // the GUIDs stay
}

// A record claiming a format block without one is copied as a type without format.
TEST(MediaTypeTest, CopyOfAMalformedRecordHasNoFormatBlock) {
    AM_MEDIA_TYPE bad{};
    bad.majortype = MEDIATYPE_Audio;
    bad.cbFormat = 100;
    bad.pbFormat = nullptr;
    // Copying by the claimed length would read 100 bytes from a null pointer, so the copy must
    // drop the length along with the missing block.
    CMediaType copy(bad);
    EXPECT_EQ(0u, copy.FormatLength());
    EXPECT_EQ(nullptr, copy.Format());
    CMediaType other(bad);
    EXPECT_TRUE(copy == other);
}

// Follows one object through its states, so each check depends on the calls before it. A new type
// has no major type and so is not valid, yet it already counts as fixed size with samples of 1
// byte.
TEST(MediaTypeTest, FormatBufferManagement) {
    CMediaType mt;
    EXPECT_FALSE(mt.IsValid());
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(1u, mt.GetSampleSize());
    BYTE* p = mt.AllocFormatBuffer(4);
    ASSERT_NE(nullptr, p);
    std::memcpy(p, "abcd", 4);
    EXPECT_EQ(p, mt.AllocFormatBuffer(4)); // same size: same block
    p = mt.ReallocFormatBuffer(8);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(8u, mt.FormatLength());
    // Growing from 4 to 8 keeps the old bytes; the 4 new ones have no promised value and are not
    // checked.
    EXPECT_EQ(0, std::memcmp(p, "abcd", 4));
    p = mt.ReallocFormatBuffer(2);
    EXPECT_EQ(0, std::memcmp(p, "ab", 2));
    // The length goes from 2 to 1 while the source lies inside the block being replaced, so the
    // bytes must be taken before the old block is freed.
    EXPECT_TRUE(mt.SetFormat(mt.Format(), 1)); // from its own block
    EXPECT_EQ('a', mt.Format()[0]);
    EXPECT_FALSE(mt.SetFormat(nullptr, 3));
    EXPECT_EQ(1u, mt.FormatLength()); // a refused SetFormat changes nothing
    mt.ResetFormatBuffer();
    EXPECT_EQ(nullptr, mt.Format());
    EXPECT_EQ(0u, mt.FormatLength());

    // Size 0 stands for samples of varying size and turns the fixed-size flag off; a nonzero size
    // turns it on again.
    mt.SetSampleSize(0);
    EXPECT_FALSE(mt.IsFixedSize());
    EXPECT_EQ(0u, mt.GetSampleSize());
    mt.SetSampleSize(4);
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(4u, mt.GetSampleSize());
    mt.SetTemporalCompression(TRUE);
    EXPECT_TRUE(mt.IsTemporalCompressed());
    mt.SetType(&MEDIATYPE_Audio);
    EXPECT_TRUE(mt.IsValid());
    EXPECT_TRUE(mt.IsPartiallySpecified()); // no format type yet
    mt.SetFormatType(&FORMAT_None);
    EXPECT_FALSE(mt.IsPartiallySpecified());
}

// Partial matching: GUID_NULL fields are wildcards; a set format type also fixes the block.
TEST(MediaTypeTest, MatchesPartialTypes) {
    const BYTE format[2] = {7, 8};
    CMediaType full(&MEDIATYPE_Audio);
    full.SetSubtype(&MEDIASUBTYPE_PCM);
    full.SetFormatType(&FORMAT_WaveFormatEx);
    full.SetFormat(format, 2);

    // Builds a pattern from its parts. With cb at 0 SetFormat is skipped, so the pattern has a
    // format type but no block.
    auto partial = [&](const GUID& major, const GUID& sub, const GUID& fmt, const BYTE* pb, ULONG cb) {
        CMediaType mt;
        mt.SetType(&major);
        mt.SetSubtype(&sub);
        mt.SetFormatType(&fmt);
        if (cb != 0) {
            mt.SetFormat(pb, cb);
        }
        return mt;
    };
    const BYTE other[2] = {7, 9};
    struct Case {
        const char* name;
        CMediaType pattern;
        BOOL matches;
    } cases[] = {
        {"empty", partial(GUID_NULL, GUID_NULL, GUID_NULL, nullptr, 0), TRUE},
        {"major", partial(MEDIATYPE_Audio, GUID_NULL, GUID_NULL, nullptr, 0), TRUE},
        {"other major", partial(MEDIATYPE_Video, GUID_NULL, GUID_NULL, nullptr, 0), FALSE},
        {"subtype", partial(GUID_NULL, MEDIASUBTYPE_PCM, GUID_NULL, nullptr, 0), TRUE},
        {"other subtype", partial(GUID_NULL, MEDIASUBTYPE_IEEE_FLOAT, GUID_NULL, nullptr, 0), FALSE},
        {"format type without block", partial(GUID_NULL, GUID_NULL, FORMAT_WaveFormatEx, nullptr, 0), FALSE},
        {"same block", partial(GUID_NULL, GUID_NULL, FORMAT_WaveFormatEx, format, 2), TRUE},
        {"other block", partial(GUID_NULL, GUID_NULL, FORMAT_WaveFormatEx, other, 2), FALSE},
        {"other format type", partial(GUID_NULL, GUID_NULL, FORMAT_None, format, 2), FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The full type is the object and the pattern the argument, as only the pattern's empty
        // fields act as wildcards. A format type without a block fails here because its length 0
        // differs from 2.
        EXPECT_EQ(c.matches, full.MatchesPartial(&c.pattern));
    }
}

// The audio media type of a wave format: subtype from the tag (or the subformat), sample
// size of one block, and a format block of 18 bytes plus the extra bytes (none for PCM).
TEST(MediaTypeTest, CreateAudioMediaTypeFromWaveFormats) {
    // Large enough for the extensible record and aligned for both views of it, since the same
    // bytes are written through two structure types.
    alignas(8) BYTE storage[sizeof(WAVEFORMATEXTENSIBLE)] = {};
    auto* pwfx = reinterpret_cast<WAVEFORMATEX*>(storage);
    struct Case {
        const char* name;
        WORD tag;
        WORD cbSize;
        GUID subtype;
        ULONG cbFormat;
    } cases[] = {
        {"pcm ignores cbSize", WAVE_FORMAT_PCM, 6, MEDIASUBTYPE_PCM, 18},
        {"float", WAVE_FORMAT_IEEE_FLOAT, 0, MEDIASUBTYPE_IEEE_FLOAT, 18},
        {"maker tag with extra bytes", 0xB370, 4, AudioSubtypeFromFormatTag(0xB370), 22},
        {"extensible", WAVE_FORMAT_EXTENSIBLE, 22, MEDIASUBTYPE_IEEE_FLOAT, 40},
        {"extensible cut short", WAVE_FORMAT_EXTENSIBLE, 2, AudioSubtypeFromFormatTag(0xFFFE), 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler makes bytes that a case leaves unset nonzero, so the extra bytes after a
        // short header are recognisable and do not look like cleared memory.
        std::memset(storage, 0xEE, sizeof(storage));
        pwfx->wFormatTag = c.tag;
        pwfx->nChannels = 1;
        pwfx->nSamplesPerSec = 1000;
        pwfx->nBlockAlign = 4;
        pwfx->nAvgBytesPerSec = 4000;
        pwfx->wBitsPerSample = 32;
        pwfx->cbSize = c.cbSize;
        // Set in every case, even where it must be ignored. With cbSize 2 the record ends at byte
        // 20, before SubFormat at 24, so the subtype must come from the tag 0xFFFE.
        reinterpret_cast<WAVEFORMATEXTENSIBLE*>(storage)->SubFormat = MEDIASUBTYPE_IEEE_FLOAT;
        CMediaType mt;
        ASSERT_EQ(S_OK, CreateAudioMediaType(pwfx, &mt, TRUE));
        EXPECT_EQ(MEDIATYPE_Audio, mt.majortype);
        EXPECT_EQ(c.subtype, mt.subtype);
        EXPECT_EQ(FORMAT_WaveFormatEx, mt.formattype);
        EXPECT_TRUE(mt.bFixedSizeSamples);
        EXPECT_FALSE(mt.bTemporalCompression);
        EXPECT_EQ(4u, mt.lSampleSize);
        ASSERT_EQ(c.cbFormat, mt.cbFormat);
        const auto* pStored = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        EXPECT_EQ(c.tag, pStored->wFormatTag);
        EXPECT_EQ(32, pStored->wBitsPerSample);
        // PCM has no extra bytes, so the stored cbSize becomes 0 although the input said 6;
        // otherwise a reader would look for 6 bytes beyond the 18 stored.
        EXPECT_EQ(c.tag == WAVE_FORMAT_PCM ? 0 : c.cbSize, pStored->cbSize);
        // Stops at 16, just before cbSize, the one header field that may differ from the input.
        EXPECT_EQ(0, std::memcmp(mt.pbFormat, storage, 16));
    }
    // A plain record has no destructor, but with FALSE no block is allocated, so nothing has to be
    // freed. The wave format is still the one from the last case.
    AM_MEDIA_TYPE bare{};
    ASSERT_EQ(S_OK, CreateAudioMediaType(pwfx, &bare, FALSE));
    EXPECT_EQ(0u, bare.cbFormat);
    EXPECT_EQ(nullptr, bare.pbFormat);
    EXPECT_EQ(E_POINTER, CreateAudioMediaType(nullptr, &bare, TRUE));
    EXPECT_EQ(E_POINTER, CreateAudioMediaType(pwfx, nullptr, TRUE));
}

} // namespace
