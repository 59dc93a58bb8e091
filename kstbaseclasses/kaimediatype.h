// Media type helpers: recognise the four kinds of format block that describe a channel's
// samples, and read their format tag and bits per sample.
#pragma once

#include <platform/dshow.h>
#include <platform/types.h>

namespace Kairon::MediaType {

// Standard audio kind: MEDIATYPE_Audio with FORMAT_WaveFormatEx (any subtype).
[[nodiscard]] bool IsStandardAudioType(const AM_MEDIA_TYPE& mt) noexcept;
// Double-rate wave kind (KstWaveFormatDbl block).
[[nodiscard]] bool IsDoubleRateType(const AM_MEDIA_TYPE& mt) noexcept;
// Non-audio wave kind (WAVEFORMATEX block).
[[nodiscard]] bool IsNonAudioType(const AM_MEDIA_TYPE& mt) noexcept;
// Long-header kind.
[[nodiscard]] bool IsLongHeaderType(const AM_MEDIA_TYPE& mt) noexcept;

// Each predicate needs the kind's three identifiers and a format block long enough for both
// fields read below; a shorter block is of no known kind.

// The format tag (byte 0 of the format block). Raises "Unknown Media Type Format." (0x80430000)
// for a type of no known kind.
[[nodiscard]] WORD GetFormatTag(const AM_MEDIA_TYPE& mt);
// The bits per sample at the kind's offset (14, 22, 14 or 38). Raises as GetFormatTag.
[[nodiscard]] WORD GetBitsPerSample(const AM_MEDIA_TYPE& mt);

} // namespace Kairon::MediaType
