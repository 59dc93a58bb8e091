// Media type helpers: kind recognition and the two fields read from the format block.
#include <kstbaseclasses/kaimediatype.h>

#include <common/diagnostics/kaiexception.h>
#include <kairon/kstmediatypes.h>

KAI_SOURCE("kstbaseclasses/kaimediatype");

namespace Kairon::MediaType {
namespace {

constexpr std::size_t kFormatTagOffset = 0;
constexpr std::size_t kWaveBitsOffset = 14;   // WAVEFORMATEX::wBitsPerSample
constexpr std::size_t kDoubleBitsOffset = 22; // KstWaveFormatDbl::wBitsPerSample

// One kind of format block: its identifiers (a null subtype matches any) and where its bits
// per sample lie.
struct Kind {
    const GUID* majortype;
    const GUID* subtype;
    const GUID* formattype;
    std::size_t bitsOffset;
};

// In the order the getters test them.
constexpr Kind kStandardAudio{&MEDIATYPE_Audio, nullptr, &FORMAT_WaveFormatEx, kWaveBitsOffset};
constexpr Kind kDoubleRate{&MEDIATYPE_KstDoubleRateWave, &MEDIASUBTYPE_KstWave, &FORMAT_KstWaveFormatDbl,
                           kDoubleBitsOffset};
constexpr Kind kNonAudio{&MEDIATYPE_KstNonAudio, &MEDIASUBTYPE_KstWave, &FORMAT_KstNonAudioWave, kWaveBitsOffset};
constexpr Kind kLongHeader{&MEDIATYPE_KstLongHeader, &MEDIASUBTYPE_KstWave, &FORMAT_KstLongHeader,
                           KST_LONGHEADER_BITSPERSAMPLE_OFFSET};
constexpr const Kind* kKinds[] = {&kStandardAudio, &kDoubleRate, &kNonAudio, &kLongHeader};

// The identifiers match and the block holds both 16-bit fields.
bool IsOfKind(const AM_MEDIA_TYPE& mt, const Kind& kind) noexcept {
    if (mt.pbFormat == nullptr || mt.cbFormat < kind.bitsOffset + sizeof(WORD)) return false;
    if (mt.majortype != *kind.majortype || mt.formattype != *kind.formattype) return false;
    return kind.subtype == nullptr || mt.subtype == *kind.subtype;
}

WORD ReadWord(const AM_MEDIA_TYPE& mt, std::size_t offset) noexcept {
    const BYTE* p = mt.pbFormat + offset;
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

const Kind* FindKind(const AM_MEDIA_TYPE& mt) noexcept {
    for (const Kind* kind : kKinds) {
        if (IsOfKind(mt, *kind)) return kind;
    }
    return nullptr;
}

} // namespace

bool IsStandardAudioType(const AM_MEDIA_TYPE& mt) noexcept { return IsOfKind(mt, kStandardAudio); }
bool IsDoubleRateType(const AM_MEDIA_TYPE& mt) noexcept { return IsOfKind(mt, kDoubleRate); }
bool IsNonAudioType(const AM_MEDIA_TYPE& mt) noexcept { return IsOfKind(mt, kNonAudio); }
bool IsLongHeaderType(const AM_MEDIA_TYPE& mt) noexcept { return IsOfKind(mt, kLongHeader); }

WORD GetFormatTag(const AM_MEDIA_TYPE& mt) {
    KAI_OPERATION("Kairon::MediaType::GetFormatTag");
    if (FindKind(mt) == nullptr) KAI_THROW_TEXT(u"Unknown Media Type Format.");
    return ReadWord(mt, kFormatTagOffset);
}

WORD GetBitsPerSample(const AM_MEDIA_TYPE& mt) {
    KAI_OPERATION("Kairon::MediaType::GetBitsPerSample");
    const Kind* kind = FindKind(mt);
    if (kind == nullptr) KAI_THROW_TEXT(u"Unknown Media Type Format.");
    return ReadWord(mt, kind->bitsOffset);
}

} // namespace Kairon::MediaType
