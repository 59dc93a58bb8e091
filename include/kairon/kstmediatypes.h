// Client declarations of the maker's media types: the identifiers of the double-rate wave,
// non-audio wave and long-header kinds, the double-rate format record, and the format tag of
// the maker's integer sample formats.
#pragma once

#include <platform/types.h>

#include <cstddef>

// Format tag of the integer sample formats "Int 16" and "Int 32"; the float formats use
// WAVE_FORMAT_IEEE_FLOAT (3).
#define WAVE_FORMAT_KST_INTEGER 0xB370

// Subtype shared by the maker's own kinds.
PLATFORM_DEFINE_GUID(MEDIASUBTYPE_KstWave, 0xD8174C61, 0xFE3D, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);

// Double-rate wave kind: a KstWaveFormatDbl format block (fractional sample rates).
PLATFORM_DEFINE_GUID(MEDIATYPE_KstDoubleRateWave, 0xA566B2CE, 0x266B, 0x48EB, 0x90, 0xA4, 0x3E, 0xB1, 0x17, 0xA5, 0x89,
                     0x2E);
PLATFORM_DEFINE_GUID(FORMAT_KstWaveFormatDbl, 0x36395600, 0x8229, 0x4233, 0x95, 0xE6, 0x53, 0x99, 0x23, 0xC3, 0x51,
                     0x4E);

// Non-audio wave kind: a WAVEFORMATEX format block for signals that are not sound.
PLATFORM_DEFINE_GUID(MEDIATYPE_KstNonAudio, 0xD8174C63, 0xFE3D, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);
PLATFORM_DEFINE_GUID(FORMAT_KstNonAudioWave, 0xD8174C64, 0xFE3D, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                     0xB2);

// Long-header kind: format tag at byte 0 and bits per sample at byte 38 of its format block.
PLATFORM_DEFINE_GUID(MEDIATYPE_KstLongHeader, 0xD8174C60, 0xFE3D, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                     0xB2);
PLATFORM_DEFINE_GUID(FORMAT_KstLongHeader, 0xD8174C62, 0xFE3D, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);

// Offsets of the format tag and the bits per sample in the long-header format block.
inline constexpr std::size_t KST_LONGHEADER_FORMATTAG_OFFSET = 0;
inline constexpr std::size_t KST_LONGHEADER_BITSPERSAMPLE_OFFSET = 38;

#pragma pack(push, 1)
// Format block of the double-rate wave kind (26 bytes, little-endian).
struct KstWaveFormatDbl {
    WORD wFormatTag;        // format tag
    WORD nChannels;         // channels (1)
    double dSamplesPerSec;  // sample rate, fractional rates allowed
    double dAvgBytesPerSec; // block align x sample rate
    WORD nBlockAlign;       // bytes per sample frame (bits / 8)
    WORD wBitsPerSample;    // bits per sample
    WORD cbSize;            // 0
};
#pragma pack(pop)
static_assert(sizeof(KstWaveFormatDbl) == 26 && offsetof(KstWaveFormatDbl, dSamplesPerSec) == 4 &&
                  offsetof(KstWaveFormatDbl, wBitsPerSample) == 22,
              "KstWaveFormatDbl layout");
