// CEnumMediaTypes: enumerates the media types a pin proposes (CBasePin::GetMediaType by
// position); out of sync once the pin's media type version changes, until Reset.
#pragma once

#include <atomic>

#include <baseclasses/unknown.h>
#include <platform/dshow.h>

class CBasePin;

class CEnumMediaTypes final : public IEnumMediaTypes, public CBaseObject {
public:
    // A new enumerator with one reference; it holds a reference on the pin.
    CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Each type is handed out in task memory (free it with DeleteMediaType).
    HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    HRESULT Skip(ULONG cMediaTypes) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumMediaTypes** ppEnum) override;

private:
    ~CEnumMediaTypes();
    bool AreWeOutOfSync() const;

    std::atomic<LONG> m_cRef{1};
    CBasePin* const m_pPin;
    int m_Position = 0;
    LONG m_Version = 0;
};
