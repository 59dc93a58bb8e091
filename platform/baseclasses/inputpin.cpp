// CBaseInputPin: the receiving side of sample delivery.
#include <baseclasses/inputpin.h>

#include <baseclasses/outputpin.h>

#include <platform/comguard.h>

using platform::ComGuard;

CBaseInputPin::CBaseInputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {
    // The structure carries its own size, which marks how much of it is valid.
    m_SampleProps.cbData = sizeof(m_SampleProps);
}

CBaseInputPin::~CBaseInputPin() {
    FreeSampleMediaType();
    if (m_pAllocator != nullptr) {
        // Drops only the reference; decommitting is BreakConnect's part.
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IMemInputPin) {
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (ppAllocator == nullptr) {
        return E_POINTER;
    }
    *ppAllocator = nullptr;
    return ComGuard([&] {
        CAutoLock lock(m_pLock);
        if (m_pAllocator == nullptr) {
            const HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
            if (FAILED(hr)) {
                return hr;
            }
        }
        *ppAllocator = m_pAllocator;
        m_pAllocator->AddRef();
        return S_OK;
    });
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (pAllocator == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    IMemAllocator* pOld = m_pAllocator;
    // Taken before the old one is released: if both are the same allocator, releasing first could
    // destroy it.
    pAllocator->AddRef();
    m_pAllocator = pAllocator;
    if (pOld != nullptr) {
        pOld->Release();
    }
    m_bReadOnly = bReadOnly != FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*pProps*/) { return E_NOTIMPL; }

// Frees only a type that Receive obtained through IMediaSample::GetMediaType. A type pointer
// delivered by GetProperties belongs to the sample and is never stored in m_pOwnedSampleType.
void CBaseInputPin::FreeSampleMediaType() {
    if (m_pOwnedSampleType != nullptr) {
        DeleteMediaType(m_pOwnedSampleType);
        m_pOwnedSampleType = nullptr;
    }
}

// Says whether a sample may be taken now. S_FALSE during a flush means "not now" without being an
// error, so callers must compare with S_OK instead of using SUCCEEDED.
HRESULT CBaseInputPin::CheckStreaming() {
    if (IsStopped()) {
        return VFW_E_WRONG_STATE;
    }
    if (m_bFlushing.load()) {
        return S_FALSE;
    }
    if (m_bRunTimeError.load()) {
        return VFW_E_RUNTIME_ERROR;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* pSample) {
    if (pSample == nullptr) {
        return E_POINTER;
    }
    return ComGuard([&] {
        HRESULT hr = CheckStreaming();
        if (hr != S_OK) {
            return hr;
        }
        FreeSampleMediaType();
        IMediaSample2* pSample2 = nullptr;
        if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&pSample2))) &&
            pSample2 != nullptr) {
            hr = pSample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
            pSample2->Release();
            if (FAILED(hr)) {
                return hr;
            }
        } else {
            m_SampleProps.cbData = sizeof(m_SampleProps);
            m_SampleProps.dwTypeSpecificFlags = 0;
            m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
            m_SampleProps.dwSampleFlags = 0;
            m_SampleProps.pMediaType = nullptr;
            if (pSample->IsDiscontinuity() == S_OK) {
                m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
            }
            if (pSample->IsPreroll() == S_OK) {
                m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
            }
            if (pSample->IsSyncPoint() == S_OK) {
                m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
            }
            const HRESULT hrTime = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
            if (SUCCEEDED(hrTime)) {
                m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
                if (hrTime == S_OK) {
                    m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
                }
            }
            AM_MEDIA_TYPE* pmt = nullptr;
            if (pSample->GetMediaType(&pmt) == S_OK && pmt != nullptr) {
                m_pOwnedSampleType = pmt;
                m_SampleProps.pMediaType = pmt;
                m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
            }
            pSample->GetPointer(&m_SampleProps.pbBuffer);
            m_SampleProps.lActual = pSample->GetActualDataLength();
            m_SampleProps.cbBuffer = pSample->GetSize();
        }
        if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) == 0) {
            return S_OK;
        }
        // The source asked QueryAccept before changing the type; a refusal now is a
        // run-time error.
        if (m_SampleProps.pMediaType != nullptr) {
            const CMediaType mt(*m_SampleProps.pMediaType);
            if (CheckMediaType(&mt) == S_OK) {
                return S_OK;
            }
        }
        m_bRunTimeError = true;
        EndOfStream();
        m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
        return VFW_E_INVALIDMEDIATYPE;
    });
}

// Stops at the first sample not answered with S_OK. If the third of five gives S_FALSE,
// *nSamplesProcessed is 2 and S_FALSE is returned. With a count of zero or less the answer is
// S_OK.
HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
    if (pSamples == nullptr || nSamplesProcessed == nullptr) {
        return E_POINTER;
    }
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    while (nSamples-- > 0) {
        // The counter of finished samples is also the index of the next one.
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) {
            break;
        }
        ++*nSamplesProcessed;
    }
    return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock() {
    return ComGuard([&] {
        const int cPins = m_pFilter->GetPinCount();
        int cOutputPins = 0;
        for (int c = 0; c < cPins; ++c) {
            CBasePin* pPin = m_pFilter->GetPin(c);
            if (pPin == nullptr) {
                break;
            }
            PIN_DIRECTION pd = PINDIR_INPUT;
            HRESULT hr = pPin->QueryDirection(&pd);
            if (FAILED(hr)) {
                return hr;
            }
            if (pd != PINDIR_OUTPUT) {
                continue;
            }
            IPin* pConnected = nullptr;
            if (FAILED(pPin->ConnectedTo(&pConnected)) || pConnected == nullptr) {
                continue;
            }
            ++cOutputPins;
            IMemInputPin* pInputPin = nullptr;
            hr = pConnected->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInputPin));
            pConnected->Release();
            if (FAILED(hr) || pInputPin == nullptr) {
                return S_OK; // a transport we do not know may block
            }
            hr = pInputPin->ReceiveCanBlock();
            pInputPin->Release();
            if (hr != S_FALSE) {
                return S_OK;
            }
        }
        return cOutputPins == 0 ? S_OK : S_FALSE;
    });
}

HRESULT CBaseInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    // From here on Receive answers S_FALSE.
    m_bFlushing = true;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = false;
    // A flush also ends the error state, so samples are accepted again after it.
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBaseInputPin::Notify(IBaseFilter* /*pSender*/, Quality q) { return PassNotify(q); }

// Hands the message to the sink set with SetSink, naming this filter as the sender. Without a sink
// it goes nowhere and the caller is told so.
HRESULT CBaseInputPin::PassNotify(Quality& q) {
    IQualityControl* pSink = m_pQSink;
    if (pSink == nullptr) {
        return VFW_E_NOT_FOUND;
    }
    return pSink->Notify(static_cast<IBaseFilter*>(m_pFilter), q);
}

HRESULT CBaseInputPin::BreakConnect() {
    CAutoLock lock(m_pLock);
    if (m_pAllocator != nullptr) {
        // Decommitted before it is let go. If that fails the allocator is kept, and
        // DisconnectInternal then leaves the pin connected.
        const HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr)) {
            return hr;
        }
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

// Repeats the base class's reset of the error flag instead of calling it. A pin without an
// allocator reports VFW_E_NO_ALLOCATOR, and its flushing flag stays as it was.
HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = false;
    CAutoLock lock(m_pLock);
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    m_bFlushing = false;
    // Decommitting also releases threads waiting for a buffer; the allocator itself is kept for
    // the next activation.
    return m_pAllocator->Decommit();
}
