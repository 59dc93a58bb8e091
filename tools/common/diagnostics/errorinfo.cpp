// COM error information: publishing a description as the thread's, reading the thread's and an
// object's, and whether COM is initialised on the thread.
#include <common/diagnostics/kaiexception.h>

// Moves an error's text, source and code in and out of COM's per-thread error object.
// SetErrorInfoDescription writes the three into a new object and hands it to the thread;
// GetLastErrorInfo takes the thread's object back, and the readers pull single fields from it. The
// code travels as the help context, which lets CKaiException check whether the information belongs
// to the code it is built from. Publishing and fetching need COM on the calling thread and raise
// an assertion error without it; clearing does not check.
KAI_SOURCE("tools/common/diagnostics/kaiexception"); // every part of the exception names this source

namespace Kairon {

namespace {

// Raises a failed call's code without reading the thread's error information (which the
// failing call itself may be about).
[[noreturn]] void ThrowCallResult(const char* operation, int line, HRESULT hr) {
    // The two-argument constructor matters: the one-argument form would call GetLastErrorInfo,
    // which comes back here when GetErrorInfo fails.
    CKaiException error(hr, nullptr);
    error.SetLocation(Exception::MakeLocation(operation, kaiSourceName, line));
    error.Throw();
}

} // namespace

namespace Exception {

void SetErrorInfoDescription(CTextArg description, CTextArg source, HRESULT code) {
    static constexpr const char* operation = "Kairon::Exception::SetErrorInfoDescription";
    if (description.View().empty()) {
        ::SetErrorInfo(0, nullptr);
        return;
    }
    if (!COM::IsInitialized()) {
        CKaiException error(AssertionTemplate, CKaiException::ConditionExplainedTemplate);
        error.SetLocation(MakeLocation(operation, kaiSourceName, __LINE__));
        // The description that could not be published goes in as the explanation, so the original
        // error text survives in the assertion error.
        error.SetArguments(u"Kairon::COM::IsInitialized()", description, u"", u"", u"");
        error.Throw();
    }
    // The COM setters take NUL-terminated text and a view need not end in NUL, so both are copied
    // first.
    std::u16string descriptionText(description.View());
    std::u16string sourceText(source.View());
    ICreateErrorInfo* createInfo = nullptr;
    HRESULT hr = ::CreateErrorInfo(&createInfo);
    if (FAILED(hr)) ThrowCallResult(operation, __LINE__, hr);
    if (createInfo == nullptr) ThrowCallResult(operation, __LINE__, E_POINTER);
    IErrorInfo* errorInfo = nullptr;
    try {
        hr = createInfo->SetDescription(descriptionText.data());
        if (FAILED(hr)) ThrowCallResult(operation, __LINE__, hr);
        hr = createInfo->SetSource(sourceText.data());
        if (FAILED(hr)) ThrowCallResult(operation, __LINE__, hr);
        hr = createInfo->SetHelpContext(static_cast<DWORD>(code));
        if (FAILED(hr)) ThrowCallResult(operation, __LINE__, hr);
        hr = createInfo->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&errorInfo));
        // E_NOINTERFACE is let through because it leaves errorInfo null, and the check below then
        // raises an error that names the pointer.
        if (FAILED(hr) && hr != E_NOINTERFACE) ThrowCallResult(operation, __LINE__, hr);
        if (errorInfo == nullptr) {
            CKaiException error(AssertionTemplate, CKaiException::NullPointerTemplate);
            error.SetLocation(MakeLocation(operation, kaiSourceName, __LINE__));
            error.SetArgument(u"spIErrorInfo");
            error.Throw();
        }
        hr = ::SetErrorInfo(0, errorInfo);
        if (FAILED(hr)) ThrowCallResult(operation, __LINE__, hr);
    } catch (...) {
        if (errorInfo != nullptr) errorInfo->Release();
        createInfo->Release();
        throw;
    }
    errorInfo->Release();
    createInfo->Release();
}

IErrorInfo* GetLastErrorInfo() {
    static constexpr const char* operation = "Kairon::Exception::GetLastErrorInfo";
    if (!COM::IsInitialized()) {
        CKaiException error(AssertionTemplate, CKaiException::ConditionTemplate);
        error.SetLocation(MakeLocation(operation, kaiSourceName, __LINE__));
        error.SetArgument(u"Kairon::COM::IsInitialized()");
        error.Throw();
    }
    IErrorInfo* errorInfo = nullptr;
    // GetErrorInfo passes its reference to the caller and clears the thread's object, so a second
    // call finds nothing. With nothing set it returns S_FALSE, which passes the check, and the
    // result is null.
    const HRESULT hr = ::GetErrorInfo(0, &errorInfo);
    if (FAILED(hr)) ThrowCallResult(operation, __LINE__, hr);
    return errorInfo;
}

namespace {
// Calls a BSTR getter of the error information and takes the text.
template <class Getter>
std::u16string TextFromErrorInfo(IErrorInfo* errorInfo, const char* operation, Getter getter) {
    if (errorInfo == nullptr) return {};
    errorInfo->AddRef();
    BSTR text = nullptr;
    const HRESULT hr = getter(errorInfo, &text);
    errorInfo->Release();
    std::u16string result;
    if (text != nullptr) {
        try {
            result.assign(text, ::SysStringLen(text));
        } catch (...) {
            ::SysFreeString(text); // the copy failed: the text is freed before the error goes on
            throw;
        }
        ::SysFreeString(text);
    }
    // The failure is raised only after the string is freed, so a getter that fails but still
    // allocated text leaks nothing.
    if (FAILED(hr)) ThrowCallResult(operation, __LINE__, hr);
    return result;
}
} // namespace

std::u16string DescriptionFromErrorInfo(IErrorInfo* errorInfo) {
    return TextFromErrorInfo(errorInfo, "Kairon::Exception::DescriptionFromErrorInfo",
                             [](IErrorInfo* p, BSTR* text) { return p->GetDescription(text); });
}

std::u16string SourceFromErrorInfo(IErrorInfo* errorInfo) {
    return TextFromErrorInfo(errorInfo, "Kairon::Exception::SourceFromErrorInfo",
                             [](IErrorInfo* p, BSTR* text) { return p->GetSource(text); });
}

DWORD HelpContextFromErrorInfo(IErrorInfo* errorInfo) {
    if (errorInfo == nullptr) return 0;
    errorInfo->AddRef();
    DWORD helpContext = 0;
    const HRESULT hr = errorInfo->GetHelpContext(&helpContext);
    errorInfo->Release();
    if (FAILED(hr)) ThrowCallResult("Kairon::Exception::HelpContextFromErrorInfo", __LINE__, hr);
    return helpContext;
}

} // namespace Exception

namespace COM {

bool IsInitialized() {
    // S_OK means this probe was the first initialisation, so COM was not there before. S_FALSE
    // (already initialised) and RPC_E_CHANGED_MODE (another threading model) mean it was. A
    // successful probe, S_FALSE included, must be balanced by CoUninitialize; a failed one must
    // not.
    const HRESULT hr = ::CoInitialize(nullptr);
    if (SUCCEEDED(hr)) ::CoUninitialize();
    return hr != S_OK;
}

} // namespace COM

} // namespace Kairon
