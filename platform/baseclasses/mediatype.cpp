// CMediaType and the media type helpers.
#include <baseclasses/mediatype.h>

#include <cstring>

// Manages media type records whose format block is a separate CoTaskMemAlloc allocation and whose
// pUnk is a counted reference. The class is a thin owner over the free functions: constructors and
// Set go through CopyMediaType, the destructor through FreeMediaType. Everything relies on one
// rule, that a non-zero cbFormat goes with an owned block, because the block is freed only then.
// CreateMediaType and DeleteMediaType do the same for records that are themselves allocated, and
// CreateAudioMediaType fills a record from a wave format.
CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* ptype) {
    InitMediaType();
    majortype = *ptype;
}

// The fields are initialised before the copy. If the copy runs out of memory it leaves no block
// and no pUnk behind, so the destructor still works on the half-filled object; the caller learns
// of it through phr alone.
CMediaType::CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr) {
    InitMediaType();
    const HRESULT hr = CopyMediaType(this, &mt);
    if (FAILED(hr) && phr != nullptr) {
        *phr = hr;
    }
}

CMediaType::CMediaType(const CMediaType& mt, HRESULT* phr) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(mt), phr) {}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& mt) {
    Set(mt);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& mt) {
    Set(mt);
    return *this;
}

// Compares the three identifiers and the format bytes. Sample size, the compression flags and pUnk
// play no part, so types that differ only there count as equal.
bool CMediaType::operator==(const CMediaType& mt) const {
    if (majortype != mt.majortype || subtype != mt.subtype || formattype != mt.formattype || cbFormat != mt.cbFormat) {
        return false;
    }
    if (cbFormat == 0) {
        return true;
    }
    return pbFormat != nullptr && mt.pbFormat != nullptr && std::memcmp(pbFormat, mt.pbFormat, cbFormat) == 0;
}

HRESULT CMediaType::Set(const CMediaType& mt) { return Set(static_cast<const AM_MEDIA_TYPE&>(mt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& mt) {
    // Without this test a self-assignment would free the format block and then copy from it.
    if (&mt == this) {
        return S_OK;
    }
    // The old contents have to go first, because CopyMediaType overwrites its target without
    // freeing anything. A failed copy therefore does not bring the previous type back.
    FreeMediaType(*this);
    return FAILED(CopyMediaType(this, &mt)) ? E_OUTOFMEMORY : S_OK;
}

BOOL CMediaType::IsValid() const { return majortype != GUID_NULL ? TRUE : FALSE; }

// Zero stands for variable size, matching SetSampleSize, where 0 selects variable-size samples.
ULONG CMediaType::GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

void CMediaType::SetSampleSize(ULONG sz) {
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

// Copies the bytes, so the caller keeps its buffer. When it returns FALSE the old format is
// untouched; a length of 0 removes the format and succeeds.
BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG length) {
    if (length != 0 && pFormat == nullptr) {
        return FALSE;
    }
    if (length == 0) {
        ResetFormatBuffer();
        return TRUE;
    }
    // Copy from a source that may be our own block before it is replaced.
    BYTE* pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (pNew == nullptr) {
        return FALSE;
    }
    std::memcpy(pNew, pFormat, length);
    ResetFormatBuffer();
    pbFormat = pNew;
    cbFormat = length;
    return TRUE;
}

void CMediaType::ResetFormatBuffer() {
    if (cbFormat != 0) {
        CoTaskMemFree(pbFormat);
    }
    cbFormat = 0;
    pbFormat = nullptr;
}

// The contents of a new block are undefined and the old bytes are lost; ReallocFormatBuffer keeps
// them. A matching length returns the current block as it is.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    if (cbFormat == length) {
        return pbFormat;
    }
    BYTE* pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (pNew == nullptr) {
        // If memory runs out but the old block is big enough, it is returned with cbFormat
        // unchanged. Asking for 18 while holding 40 then yields the 40-byte block, so callers
        // should read cbFormat instead of assuming their length.
        return length <= cbFormat ? pbFormat : nullptr;
    }
    ResetFormatBuffer();
    cbFormat = length;
    pbFormat = pNew;
    return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    if (cbFormat == length) {
        return pbFormat;
    }
    BYTE* pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (pNew == nullptr) {
        return length <= cbFormat ? pbFormat : nullptr;
    }
    if (cbFormat != 0 && pbFormat != nullptr) {
        // Keeps the common prefix: growing from 18 to 40 bytes copies 18 and leaves the last 22
        // uninitialised, while shrinking cuts the tail off.
        std::memcpy(pNew, pbFormat, length < cbFormat ? length : cbFormat);
    }
    ResetFormatBuffer();
    cbFormat = length;
    pbFormat = pNew;
    return pbFormat;
}

// Meant for a record that owns nothing, since it overwrites pbFormat and pUnk without releasing
// them. The default is fixed-size samples of one byte.
void CMediaType::InitMediaType() {
    std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

// A GUID_NULL in the partial type acts as a wildcard for that field. A wildcard format type also
// skips the format block, so its size and bytes are compared only when the format type is given.
BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
    if (ppartial->majortype != GUID_NULL && majortype != ppartial->majortype) {
        return FALSE;
    }
    if (ppartial->subtype != GUID_NULL && subtype != ppartial->subtype) {
        return FALSE;
    }
    if (ppartial->formattype != GUID_NULL) {
        if (formattype != ppartial->formattype || cbFormat != ppartial->cbFormat) {
            return FALSE;
        }
        if (cbFormat != 0 && (pbFormat == nullptr || ppartial->pbFormat == nullptr ||
                              std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0)) {
            return FALSE;
        }
    }
    return TRUE;
}

// The subtype does not count here: a type that lacks only its subtype is treated as fully
// specified.
BOOL CMediaType::IsPartiallySpecified() const {
    return (majortype == GUID_NULL || formattype == GUID_NULL) ? TRUE : FALSE;
}

// Releases what the record owns but not the record, so it suits members and locals. Clearing the
// fields makes a second call harmless.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.cbFormat != 0) {
        CoTaskMemFree(mt.pbFormat);
    }
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
    if (mt.pUnk != nullptr) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

// The record itself must come from CoTaskMemAlloc, as those from CreateMediaType do.
void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) {
        return;
    }
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
    if (pSrc == nullptr) {
        return nullptr;
    }
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (pmt == nullptr) {
        return nullptr;
    }
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        // Freeing the bare record is enough, because a failed CopyMediaType leaves nothing in it
        // to release.
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

// Treats the target as raw memory: whatever it owned before is overwritten, so the caller frees it
// first.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
    if (pmtTarget == nullptr || pmtSource == nullptr) {
        return E_POINTER;
    }
    if (pmtTarget == pmtSource) {
        return S_OK;
    }
    *pmtTarget = *pmtSource;
    // The structure assignment has just duplicated the source's pointer. It is cleared so that two
    // records never own one block.
    pmtTarget->pbFormat = nullptr;
    if (pmtSource->cbFormat != 0) {
        if (pmtSource->pbFormat == nullptr) {
            pmtTarget->cbFormat = 0;
        } else {
            pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
            if (pmtTarget->pbFormat == nullptr) {
                pmtTarget->cbFormat = 0;
                // The reference on pUnk has not been taken yet, so it is dropped here; otherwise a
                // later FreeMediaType would release one that belongs to the source.
                pmtTarget->pUnk = nullptr;
                return E_OUTOFMEMORY;
            }
            std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
        }
    }
    if (pmtTarget->pUnk != nullptr) {
        pmtTarget->pUnk->AddRef();
    }
    return S_OK;
}

HRESULT CreateAudioMediaType(const WAVEFORMATEX* pwfx, AM_MEDIA_TYPE* pmt, BOOL bSetFormat) {
    if (pwfx == nullptr || pmt == nullptr) {
        return E_POINTER;
    }
    pmt->majortype = MEDIATYPE_Audio;
    // The subformat is read only if the extra bytes are declared: the structures take 40 and 18
    // bytes, so cbSize must be at least 22.
    if (pwfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
        pwfx->cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
        pmt->subtype = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(pwfx)->SubFormat;
    } else {
        pmt->subtype = AudioSubtypeFromFormatTag(pwfx->wFormatTag);
    }
    pmt->formattype = FORMAT_WaveFormatEx;
    pmt->bFixedSizeSamples = TRUE;
    pmt->bTemporalCompression = FALSE;
    pmt->lSampleSize = pwfx->nBlockAlign;
    pmt->pUnk = nullptr;
    // Without bSetFormat, cbFormat and pbFormat are left exactly as the caller had them.
    if (bSetFormat) {
        const bool bPcm = pwfx->wFormatTag == WAVE_FORMAT_PCM;
        // cbSize is ignored for PCM, which always gives 18 bytes with cbSize set to 0 in the copy.
        // Other formats keep their extra bytes: a cbSize of 22 gives a block of 40.
        const ULONG cb = static_cast<ULONG>(sizeof(WAVEFORMATEX)) + (bPcm ? 0u : pwfx->cbSize);
        auto* pNew = static_cast<BYTE*>(CoTaskMemAlloc(cb));
        if (pNew == nullptr) {
            pmt->cbFormat = 0;
            pmt->pbFormat = nullptr;
            return E_OUTOFMEMORY;
        }
        if (bPcm) {
            std::memcpy(pNew, pwfx, sizeof(WAVEFORMATEX));
            reinterpret_cast<WAVEFORMATEX*>(pNew)->cbSize = 0;
        } else {
            std::memcpy(pNew, pwfx, cb);
        }
        pmt->cbFormat = cb;
        pmt->pbFormat = pNew;
    }
    return S_OK;
}
