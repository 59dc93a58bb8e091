// CEnumPins: enumerates a filter's pins by position; out of sync (VFW_E_ENUM_OUT_OF_SYNC)
// once the filter's pin version changes, until Reset.
#pragma once

#include <baseclasses/enumerator.h>
#include <platform/dshow.h>

class CBaseFilter;

class CEnumPins final : public CEnumerator<CEnumPins, IEnumPins, CBaseFilter> {
public:
    // A new enumerator with one reference, at the start (or a copy of pEnumPins' position).
    // It holds a reference on the filter.
    CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins);

    // Several pins at a time only with pcFetched; S_FALSE when fewer than asked came back.
    HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    HRESULT Skip(ULONG cPins) override;
    // Back to the start, in sync with the filter's pins again.
    HRESULT Reset() override;

private:
    friend class CEnumerator<CEnumPins, IEnumPins, CBaseFilter>;
    ~CEnumPins() = default;
    static LONG OwnerVersion(CBaseFilter* pFilter);

    int m_PinCount = 0;
};
