// CEnumMediaTypes: enumerates the media types a pin proposes (CBasePin::GetMediaType by
// position); out of sync once the pin's media type version changes, until Reset.
#pragma once

#include <baseclasses/enumerator.h>
#include <platform/dshow.h>

class CBasePin;

class CEnumMediaTypes final : public CEnumerator<CEnumMediaTypes, IEnumMediaTypes, CBasePin> {
public:
    // A new enumerator with one reference; it holds a reference on the pin.
    CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);

    // Each type is handed out in task memory (free it with DeleteMediaType).
    HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    HRESULT Skip(ULONG cMediaTypes) override;

private:
    friend class CEnumerator<CEnumMediaTypes, IEnumMediaTypes, CBasePin>;
    ~CEnumMediaTypes() = default;
    static LONG OwnerVersion(CBasePin* pPin);
};
