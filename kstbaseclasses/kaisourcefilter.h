// CKaiSourceFilter: the maker's base filter for filters without input pins.
#pragma once

#include <kstbaseclasses/kaibasefilter.h>

// The input pin factory refuses; everything that walks input pins does nothing.
class CKaiSourceFilter : public CKaiBaseFilter {
public:
    CKaiSourceFilter(LPCWSTR pObjectName, LPUNKNOWN pUnk, REFCLSID clsid);
    // *ppPin = null, E_FAIL.
    HRESULT CreateInputPin(LPCWSTR pObjectName, LPCWSTR pPinName, int iNumber, CBasePin** ppPin) override;
};
