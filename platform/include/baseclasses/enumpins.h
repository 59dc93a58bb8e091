// CEnumPins: enumerates a filter's pins by position; out of sync (VFW_E_ENUM_OUT_OF_SYNC)
// once the filter's pin version changes, until Reset.
#pragma once

#include <atomic>

#include <baseclasses/unknown.h>
#include <platform/dshow.h>

class CBaseFilter;

class CEnumPins final : public IEnumPins, public CBaseObject {
public:
    // A new enumerator with one reference, at the start (or a copy of pEnumPins' position).
    // It holds a reference on the filter.
    CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Several pins at a time only with pcFetched; S_FALSE when fewer than asked came back.
    HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    HRESULT Skip(ULONG cPins) override;
    // Back to the start, in sync with the filter's pins again.
    HRESULT Reset() override;
    HRESULT Clone(IEnumPins** ppEnum) override;

private:
    ~CEnumPins();
    bool AreWeOutOfSync() const;

    std::atomic<LONG> m_cRef{1};
    CBaseFilter* const m_pFilter;
    int m_Position = 0;
    int m_PinCount = 0;
    LONG m_Version = 0;
};
