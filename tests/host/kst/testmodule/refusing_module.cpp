// A server module whose registration is refused: DllRegisterServer sets error information and
// returns E_ACCESSDENIED; DllUnregisterServer succeeds with S_FALSE (nothing to remove).
#include <platform/com.h>

namespace {

void SetDescription(const char16_t* text) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) return;
    create->SetDescription(const_cast<LPOLESTR>(text));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
}

} // namespace

extern "C" PLATFORM_EXPORT HRESULT DllRegisterServer() {
    SetDescription(u"the test module refuses to register");
    return E_ACCESSDENIED;
}

extern "C" PLATFORM_EXPORT HRESULT DllUnregisterServer() { return S_FALSE; }
