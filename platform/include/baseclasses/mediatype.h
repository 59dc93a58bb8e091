// CMediaType: an AM_MEDIA_TYPE that owns its format block, with copying, comparison and
// partial matching; the free helpers for media types in task memory.
#pragma once

#include <platform/dshow.h>

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    // A copy; phr receives E_OUTOFMEMORY when the format block cannot be copied.
    CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& mt, HRESULT* phr = nullptr);
    ~CMediaType();

    CMediaType& operator=(const CMediaType& mt);
    CMediaType& operator=(const AM_MEDIA_TYPE& mt);
    // Equal major type, subtype, format type and format block.
    bool operator==(const CMediaType& mt) const;
    bool operator!=(const CMediaType& mt) const { return !(*this == mt); }

    // Replaces this type with a copy of mt (E_OUTOFMEMORY leaves this type empty).
    HRESULT Set(const CMediaType& mt);
    HRESULT Set(const AM_MEDIA_TYPE& mt);

    // A type is valid once its major type is set.
    BOOL IsValid() const;
    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* ptype) { majortype = *ptype; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* ptype) { subtype = *ptype; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const;
    // A size of 0 means variable-size samples.
    void SetSampleSize(ULONG sz);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Copies length bytes into a format block of exactly that size; FALSE when out of memory.
    BOOL SetFormat(const BYTE* pFormat, ULONG length);
    // Frees the format block.
    void ResetFormatBuffer();
    // A format block of length bytes (contents undefined); the old one when it is as large
    // and no new one can be had; null when out of memory.
    BYTE* AllocFormatBuffer(ULONG length);
    // As AllocFormatBuffer, keeping the leading bytes of the old block.
    BYTE* ReallocFormatBuffer(ULONG length);
    // Zeroes the type (fixed-size samples of size 1) without freeing anything.
    void InitMediaType();

    // True when every field the partial type sets (non-null GUIDs, and the format block
    // with its format type) equals ours.
    BOOL MatchesPartial(const CMediaType* ppartial) const;
    // True when the major type or the format type is left open.
    BOOL IsPartiallySpecified() const;
};

// Frees the format block and releases pUnk, leaving the record's GUIDs alone.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees a media type allocated in task memory, with its format block (null is ignored).
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A copy in task memory (CoTaskMemAlloc); null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Copies the record with a fresh format block and a reference on pUnk; E_OUTOFMEMORY leaves
// the target without format block.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
// An audio media type from a wave format: major type audio, the subtype of the format tag
// (the subformat for the extensible tag), wave format type, fixed-size samples of one block.
// With bSetFormat the format block is a copy of the wave format (18 bytes plus cbSize; PCM
// formats are stored with cbSize 0); a format block pmt held before is not freed.
HRESULT CreateAudioMediaType(const WAVEFORMATEX* pwfx, AM_MEDIA_TYPE* pmt, BOOL bSetFormat);
