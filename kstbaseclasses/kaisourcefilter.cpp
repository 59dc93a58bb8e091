// CKaiSourceFilter: the base filter without input pins.
#include <kstbaseclasses/kaisourcefilter.h>

CKaiSourceFilter::CKaiSourceFilter(LPCWSTR pObjectName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CKaiBaseFilter(pObjectName, pUnk, clsid) {}

HRESULT CKaiSourceFilter::CreateInputPin(LPCWSTR /*pObjectName*/, LPCWSTR /*pPinName*/, int /*iNumber*/,
                                         CBasePin** ppPin) {
    if (ppPin != nullptr) *ppPin = nullptr;
    return E_FAIL;
}
