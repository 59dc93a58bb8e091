// CMediaSample: sample properties and the return to the allocator.
#include <baseclasses/mediasample.h>

#include <baseclasses/allocator.h>
#include <baseclasses/mediatype.h>

#include <cstddef>
#include <cstring>

namespace {

// True when the first cb bytes of the properties record cover the field.
constexpr bool Covers(size_t offset, size_t size, DWORD cb) { return offset + size <= cb; }
// This is a macro because offsetof and the member's sizeof need a field name, which a function
// can't take. With cb 12, dwSampleFlags is covered (offset 8 plus size 4), while lActual, which
// ends at byte 16, is not.
#define COVERS(field, cb) Covers(offsetof(AM_SAMPLE2_PROPERTIES, field), sizeof(AM_SAMPLE2_PROPERTIES::field), cb)

} // namespace

// The buffer stays the property of whoever passed it in: the destructor frees a held media type
// but never m_pBuffer. The data length starts out equal to the whole buffer, so a producer that
// fills less has to call SetActualDataLength.
CMediaSample::CMediaSample(LPCWSTR /*pName*/, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
    : m_pBuffer(pBuffer), m_lActual(length), m_cbBuffer(length), m_pAllocator(pAllocator) {
    // A negative length is only reported through phr. The object is still built, so the creator
    // has to look at the result before using it.
    if (length < 0 && phr != nullptr) {
        *phr = VFW_E_BUFFER_OVERFLOW;
    }
}

CMediaSample::~CMediaSample() {
    if (m_pMediaType != nullptr) {
        DeleteMediaType(m_pMediaType);
    }
}

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // IMediaSample2 derives from IMediaSample, which derives from IUnknown, so one pointer serves
    // all three identifiers.
    if (riid == IID_IMediaSample || riid == IID_IMediaSample2 || riid == IID_IUnknown) {
        return GetInterface(static_cast<IMediaSample2*>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Relaxed order is enough here, since the caller already holds a reference and nothing else is
// published by the increment.
ULONG CMediaSample::AddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1); }

// Dropping the last reference does not delete the sample here. It clears the per-use state and
// hands the sample back to its allocator, so the next user finds no flags, type or stream id from
// the previous one. The acquire-release order makes writes by other former holders visible before
// that cleanup.
ULONG CMediaSample::Release() {
    const LONG lRef = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (lRef == 0) {
        if ((m_dwFlags & Sample_TypeChanged) != 0) {
            SetMediaType(nullptr);
        }
        m_dwFlags = 0;
        m_dwTypeSpecificFlags = 0;
        m_dwStreamId = AM_STREAM_MEDIA;
        // May delete the allocator and this sample with it.
        m_pAllocator->ReleaseBuffer(this);
    }
    // Only the local count may be used from here on, because the sample may already be gone or in
    // use by someone else.
    return static_cast<ULONG>(lRef < 0 ? 0 : lRef);
}

// Replaces the buffer without freeing the old one, and resets the data length to the full new
// size.
HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
    if (cBytes < 0) {
        return E_INVALIDARG;
    }
    m_pBuffer = ptr;
    m_cbBuffer = cBytes;
    m_lActual = cBytes;
    return S_OK;
}

HRESULT CMediaSample::GetPointer(BYTE** ppBuffer) {
    if (ppBuffer == nullptr) {
        return E_POINTER;
    }
    *ppBuffer = m_pBuffer;
    return S_OK;
}

LONG CMediaSample::GetSize() { return m_cbBuffer; }

HRESULT CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (pTimeStart == nullptr || pTimeEnd == nullptr) {
        return E_POINTER;
    }
    // With only a start time set, the end is reported as one unit later: a start of 1000 gives
    // 1000 and 1001 with VFW_S_NO_STOP_TIME, a success code, so callers that test only for failure
    // still get a usable range.
    if ((m_dwFlags & Sample_StopValid) == 0) {
        if ((m_dwFlags & Sample_TimeValid) == 0) {
            return VFW_E_SAMPLE_TIME_NOT_SET;
        }
        *pTimeStart = m_Start;
        *pTimeEnd = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeStart = m_Start;
    *pTimeEnd = m_End;
    return S_OK;
}

// The pointers select the state: no start clears both time flags, a start alone drops any earlier
// stop time, and both set both. The stored values are left in place when the flags are cleared, so
// they mean nothing without the flags.
HRESULT CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (pTimeStart == nullptr) {
        m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
    } else if (pTimeEnd == nullptr) {
        m_Start = *pTimeStart;
        m_dwFlags |= Sample_TimeValid;
        m_dwFlags &= ~Sample_StopValid;
    } else {
        m_Start = *pTimeStart;
        m_End = *pTimeEnd;
        m_dwFlags |= Sample_TimeValid | Sample_StopValid;
    }
    return S_OK;
}

HRESULT CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) != 0 ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
    if (bIsSyncPoint) {
        m_dwFlags |= Sample_SyncPoint;
    } else {
        m_dwFlags &= ~Sample_SyncPoint;
    }
    return S_OK;
}

HRESULT CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) != 0 ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetPreroll(BOOL bIsPreroll) {
    if (bIsPreroll) {
        m_dwFlags |= Sample_Preroll;
    } else {
        m_dwFlags &= ~Sample_Preroll;
    }
    return S_OK;
}

LONG CMediaSample::GetActualDataLength() { return m_lActual; }

// Keeps the data length between 0 and the buffer size; a value outside that range is refused and
// the old length stays.
HRESULT CMediaSample::SetActualDataLength(LONG lLen) {
    if (lLen > m_cbBuffer || lLen < 0) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    m_lActual = lLen;
    return S_OK;
}

// The caller receives its own deep copy and must free it with DeleteMediaType. S_FALSE with a null
// pointer means that the type has not changed, which is not an error.
HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (ppMediaType == nullptr) {
        return E_POINTER;
    }
    if ((m_dwFlags & Sample_TypeChanged) == 0 || m_pMediaType == nullptr) {
        *ppMediaType = nullptr;
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Stores a copy, so the caller keeps its own type. The previous type goes first, which means that
// a failed copy leaves the sample with no type and the flag cleared.
HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    if (m_pMediaType != nullptr) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
    if (pMediaType == nullptr) {
        m_dwFlags &= ~Sample_TypeChanged;
        return S_OK;
    }
    m_pMediaType = CreateMediaType(pMediaType);
    if (m_pMediaType == nullptr) {
        m_dwFlags &= ~Sample_TypeChanged;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= Sample_TypeChanged;
    return S_OK;
}

HRESULT CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) != 0 ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
    if (bDiscontinuity) {
        m_dwFlags |= Sample_Discontinuity;
    } else {
        m_dwFlags &= ~Sample_Discontinuity;
    }
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (pTimeStart == nullptr || pTimeEnd == nullptr) {
        return E_POINTER;
    }
    if ((m_dwFlags & Sample_MediaTimeValid) == 0) {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaEnd;
    return S_OK;
}

// Unlike SetTime, this needs both ends or neither, and refuses an end before the start. Equal
// values pass.
HRESULT CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (pTimeStart == nullptr) {
        m_dwFlags &= ~Sample_MediaTimeValid;
        return S_OK;
    }
    if (pTimeEnd == nullptr) {
        return E_POINTER;
    }
    if (*pTimeEnd < *pTimeStart) {
        return E_INVALIDARG;
    }
    m_MediaStart = *pTimeStart;
    m_MediaEnd = *pTimeEnd;
    m_dwFlags |= Sample_MediaTimeValid;
    return S_OK;
}

// Builds the full record and copies out only as many bytes as the caller has room for, so a caller
// with a shorter structure gets a valid prefix. cbData tells how much was written: a request for
// 12 bytes yields cbData 12 and stops after dwSampleFlags.
HRESULT CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
    if (cbProperties == 0) {
        return S_OK;
    }
    if (pbProperties == nullptr) {
        return E_POINTER;
    }
    AM_SAMPLE2_PROPERTIES props{};
    props.cbData = cbProperties < sizeof(props) ? cbProperties : static_cast<DWORD>(sizeof(props));
    // The media time flag is private to this class. SetProperties refuses it, so leaving it out
    // lets a record read here be written back.
    props.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
    props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    props.pbBuffer = m_pBuffer;
    props.cbBuffer = m_cbBuffer;
    props.lActual = m_lActual;
    props.tStart = m_Start;
    props.tStop = m_End;
    props.dwStreamId = m_dwStreamId;
    // This pointer is lent, not copied: it still belongs to the sample and must not be freed by
    // the caller.
    props.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) != 0 ? m_pMediaType : nullptr;
    std::memcpy(pbProperties, &props, props.cbData);
    return S_OK;
}

// Works in two passes over a local copy: validate everything and make the one allocation that can
// fail, then assign. Only fields wholly inside the given size take part, so a short record leaves
// the others as they were.
HRESULT CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
    if (!COVERS(cbData, cbProperties)) {
        return S_OK;
    }
    if (pbProperties == nullptr) {
        return E_POINTER;
    }
    // The record may be shorter than the structure: copy what is there.
    AM_SAMPLE2_PROPERTIES props{};
    if (cbProperties > sizeof(props)) {
        return E_INVALIDARG;
    }
    std::memcpy(&props, pbProperties, cbProperties);
    // The smaller of the two sizes decides which fields count. With cbProperties 48 and cbData 16,
    // fields after lActual are ignored although their bytes were copied.
    if (props.cbData < cbProperties) {
        cbProperties = props.cbData;
    }
    if (props.cbData > sizeof(props)) {
        return E_INVALIDARG;
    }
    // Checks first, so that a refused record changes nothing.
    if (COVERS(dwSampleFlags, cbProperties)) {
        if ((props.dwSampleFlags & (~static_cast<DWORD>(Sample_ValidFlags) | Sample_MediaTimeValid)) != 0) {
            return E_INVALIDARG;
        }
        // A time flag needs the times unless the sample has them already.
        if ((props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0 && (m_dwFlags & AM_SAMPLE_TIMEVALID) == 0 &&
            !COVERS(tStop, cbProperties)) {
            return E_INVALIDARG;
        }
    }
    // The buffer can't be exchanged through this call; SetPointer does that. A null pointer or a
    // zero size means no opinion, and otherwise the values must match the current ones.
    if (COVERS(pbBuffer, cbProperties) && props.pbBuffer != nullptr && props.pbBuffer != m_pBuffer) {
        return E_INVALIDARG;
    }
    if (COVERS(cbBuffer, cbProperties)) {
        if (props.cbBuffer != 0 && props.cbBuffer != m_cbBuffer) {
            return E_INVALIDARG;
        }
        if (props.cbBuffer < props.lActual) {
            return E_INVALIDARG;
        }
    }
    if (COVERS(lActual, cbProperties) && (props.lActual < 0 || props.lActual > m_cbBuffer)) {
        return E_INVALIDARG;
    }
    AM_MEDIA_TYPE* pMediaType = nullptr;
    if (COVERS(pMediaType, cbProperties) && COVERS(dwSampleFlags, cbProperties) &&
        (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0) {
        if (props.pMediaType == nullptr) {
            return E_POINTER;
        }
        // Copied before the held type is deleted below, since the caller may pass back the very
        // pointer that GetProperties lent out.
        pMediaType = CreateMediaType(props.pMediaType);
        if (pMediaType == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    // Then the assignments.
    if (COVERS(dwStreamId, cbProperties)) {
        m_dwStreamId = props.dwStreamId;
    }
    if (COVERS(dwSampleFlags, cbProperties)) {
        // The media time flag is carried over because the record can't express it; a plain
        // assignment would silently invalidate the media times.
        m_dwFlags = props.dwSampleFlags | (m_dwFlags & Sample_MediaTimeValid);
        m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
    } else if (COVERS(dwTypeSpecificFlags, cbProperties)) {
        m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
    }
    if (COVERS(lActual, cbProperties)) {
        m_lActual = props.lActual;
    }
    if (COVERS(tStop, cbProperties)) {
        m_End = props.tStop;
    }
    if (COVERS(tStart, cbProperties)) {
        m_Start = props.tStart;
    }
    if (pMediaType != nullptr) {
        if (m_pMediaType != nullptr) {
            DeleteMediaType(m_pMediaType);
        }
        m_pMediaType = pMediaType;
    }
    // The flag follows whether a type is held.
    if (m_pMediaType != nullptr) {
        m_dwFlags |= Sample_TypeChanged;
    } else {
        m_dwFlags &= ~Sample_TypeChanged;
    }
    return S_OK;
}
