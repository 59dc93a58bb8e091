// The exception type, its conversions, COM error information and the standard catch sequence.
#include <common/diagnostics/kaiexception.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include <common/system/library.h>
#include <common/system/module.h>
#include <common/text/kaitext.h>
#include <platform/kernel.h>

KAI_SOURCE("tools/common/diagnostics/kaiexception");

namespace Kairon {

// ---- Framework stand-ins -------------------------------------------------------------------

_com_error::_com_error(HRESULT hr, IErrorInfo* errorInfo, bool addRef) noexcept : m_hr(hr), m_pErrorInfo(errorInfo) {
    if (m_pErrorInfo != nullptr && addRef) m_pErrorInfo->AddRef();
}
_com_error::_com_error(const _com_error& other) noexcept : m_hr(other.m_hr), m_pErrorInfo(other.m_pErrorInfo) {
    if (m_pErrorInfo != nullptr) m_pErrorInfo->AddRef();
}
_com_error& _com_error::operator=(const _com_error& other) noexcept {
    if (this != &other) {
        if (other.m_pErrorInfo != nullptr) other.m_pErrorInfo->AddRef();
        if (m_pErrorInfo != nullptr) m_pErrorInfo->Release();
        m_hr = other.m_hr;
        m_pErrorInfo = other.m_pErrorInfo;
    }
    return *this;
}
_com_error::~_com_error() {
    if (m_pErrorInfo != nullptr) m_pErrorInfo->Release();
}

void CException::Delete() noexcept {
    if (m_bAutoDelete) delete this;
}

namespace {

void NoObserver(CKaiException&) {}
constinit std::atomic<Exception::ExceptionObserver> g_observer{&NoObserver};

constexpr std::size_t ReserveSize = 1000000;

// Module-wide out-of-memory state, built in this order at load and destroyed in reverse.
struct OutOfMemoryState {
    CKaiException objects[5] = {CKaiException(u"Out of memory - CMemoryException"),
                                CKaiException(u"Out of memory - AtlException"),
                                CKaiException(u"Out of memory - bad_alloc"), CKaiException(u"Out of memory - Boost"),
                                CKaiException(u"Out of memory")};
    char* reserve = new (std::nothrow) char[ReserveSize];
    std::mutex mutex; // guards reserve
    ~OutOfMemoryState() { delete[] reserve; }
};

OutOfMemoryState& OomState() {
    static OutOfMemoryState state;
    return state;
}
[[maybe_unused]] const bool g_oomStateBuilt = (OomState(), true);

thread_local DWORD t_lastError = 0;

// The system message of a code from the system (module null) or from a loaded library.
std::u16string SystemMessage(HRESULT code, HMODULE module) {
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    LPWSTR buffer = nullptr;
    const DWORD length = ::FormatMessageW(flags, module, static_cast<DWORD>(code), LANG_USER_DEFAULT,
                                          reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::u16string text;
    if (length != 0 && buffer != nullptr) text.assign(buffer, length);
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n'))
        text.pop_back();
    return text;
}

// The system message of a code from a named library; empty when the library is missing.
std::u16string LibraryMessage(HRESULT code, const WCHAR* libraryName) {
    const HMODULE module = ::LoadLibraryExW(libraryName, nullptr, 0);
    if (module == nullptr) return {};
    std::u16string text;
    try {
        text = SystemMessage(code, module);
    } catch (...) {
        ::FreeLibrary(module);
        throw;
    }
    ::FreeLibrary(module);
    return text;
}

// A string resource of a loaded library in one language.
std::u16string LibraryString(HMODULE module, UINT id, LANGID language) {
    const HRSRC resource = ::FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), language);
    if (resource == nullptr) return {};
    const auto* block = static_cast<const WCHAR*>(::LockResource(::LoadResource(module, resource)));
    const std::size_t size = ::SizeofResource(module, resource) / sizeof(WCHAR);
    if (block == nullptr) return {};
    std::size_t pos = 0;
    for (UINT index = 0; index < 16 && pos < size; ++index) {
        const std::size_t length = block[pos++];
        if (pos + length > size) return {};
        if (index == (id & 15)) return std::u16string(block + pos, length);
        pos += length;
    }
    return {};
}

// The .NET runtime's message of a code of its facility; never throws.
std::u16string RuntimeLibraryMessage(HRESULT code) noexcept {
    if (HRESULT_FACILITY(code) != FACILITY_URT) return {};
    std::u16string text;
    KAI_TRY("GetFormatStringFromResourceDLL") {
        std::u16string path = Module::GetDotNetFrameworkDirectory();
        if (!path.empty()) {
            if (path.back() != u'\\') path += u'\\';
            path += u"mscorrc.dll";
            CLibrary library(path);
            const UINT id = static_cast<UINT>(code) & 0xFFFFu;
            text = LibraryString(library.Get(), id, ::GetThreadUILanguage());
            if (text.empty()) text = LibraryString(library.Get(), id, LANG_NEUTRAL);
        }
    }
    KAI_CATCH_DISCARD
    return text;
}

std::u16string KernelStatusMessage(HRESULT code) {
    if (static_cast<DWORD>(code) == 0xC0000005u) return CKaiException::AccessViolationTemplate;
    return LibraryMessage(code, u"ntdll.dll");
}

// Raises a failed call's code without reading the thread's error information (which the
// failing call itself may be about).
[[noreturn]] void ThrowCallResult(const char* operation, int line, HRESULT hr) {
    CKaiException error(hr, nullptr);
    error.SetLocation(Exception::MakeLocation(operation, kaiSourceName, line));
    error.Throw();
}

} // namespace

struct ExceptionAccess {
    static void SetTemplate(CKaiException& e, std::u16string text) { e.m_strTemplate = std::move(text); }
};

// ---- Construction ---------------------------------------------------------------------------

CKaiException::CKaiException(Empty_t) noexcept {}

CKaiException::CKaiException(CTextArg message) : m_hrCode(GenericCode), m_strTemplate(message.View()) {}

CKaiException::CKaiException(AssertionTemplate_t, CTextArg assertionTemplate) : CKaiException(assertionTemplate) {
    m_hrCode = AssertionCode;
}

CKaiException::CKaiException(HRESULT hr) { InitFromResult(hr, nullptr, true); }

CKaiException::CKaiException(HRESULT hr, IErrorInfo* errorInfo) { InitFromResult(hr, errorInfo, false); }

CKaiException::CKaiException(const _com_error& error) { InitFromResult(error.Error(), error.ErrorInfo(), false); }

CKaiException::CKaiException(ResourceId id) : m_hrCode(ResourceCode(id.id)) {
    m_strTemplate = Text::LoadStringResource(id.id, 0, Text::SearchMode::AllModules);
}

CKaiException::CKaiException(const std::exception& error)
    : m_hrCode(GenericCode), m_strTemplate(Text::FromAnsi(error.what())) {}

CKaiException::CKaiException(const boost::system::system_error& error) {
    InitFromResult(static_cast<HRESULT>(error.code().value()), nullptr, true);
    m_strTemplate = Text::FromAnsi(error.what());
}

CKaiException::CKaiException(const CException*) : m_hrCode(GenericCode), m_strTemplate(FrameworkExceptionTemplate) {
    // The framework-message callback of this module gives no text; the fixed text stays.
}

void CKaiException::InitFromResult(HRESULT hr, IErrorInfo* errorInfo, bool useThreadErrorInfo) {
    if (static_cast<ULONG>(hr) <= 1u) return;
    m_hrCode = hr < 0 ? hr : static_cast<HRESULT>(0x80070000u | (static_cast<ULONG>(hr) & 0xFFFFu));
    if (hr < 0 && hr != CO_E_NOTINITIALIZED) {
        IErrorInfo* info = errorInfo;
        // Without COM on the thread there is no information this system published.
        if (useThreadErrorInfo && COM::IsInitialized()) info = Exception::GetLastErrorInfo();
        try {
            const DWORD helpContext = Exception::HelpContextFromErrorInfo(info);
            if (helpContext == 0 || helpContext == static_cast<DWORD>(m_hrCode)) {
                m_strTemplate = Exception::DescriptionFromErrorInfo(info);
                m_strLocation = Exception::SourceFromErrorInfo(info);
            }
        } catch (...) {
            if (useThreadErrorInfo && info != nullptr) info->Release();
            throw;
        }
        if (useThreadErrorInfo && info != nullptr) info->Release();
    }
    if (m_strTemplate.empty()) m_strTemplate = Exception::MessageFromResult(m_hrCode);
    m_bHasLocation = !m_strLocation.empty();
}

CKaiException::CKaiException(const CKaiException& other) = default;
CKaiException::CKaiException(CKaiException&& other) noexcept = default;
CKaiException& CKaiException::operator=(const CKaiException& other) = default;
CKaiException& CKaiException::operator=(CKaiException&& other) noexcept = default;

CKaiException::~CKaiException() {
    const Exception::ExceptionObserver observer = g_observer.load(std::memory_order_acquire);
    if (observer != nullptr) observer(*this);
}

// ---- Members ----------------------------------------------------------------------------------

CKaiException& CKaiException::SetLocation(CTextArg location) {
    if (m_strLocation.empty()) {
        m_strLocation.assign(location.View());
        m_bHasLocation = true;
    }
    return *this;
}

CKaiException& CKaiException::SetArgument(CTextArg a1) {
    std::u16string message = Text::FormatMessage(m_strTemplate, a1);
    std::u16string arguments = Text::Format(u"\nArg1: '%s'", a1);
    m_strMessage = std::move(message);
    m_strArgumentList = std::move(arguments);
    return *this;
}

CKaiException& CKaiException::SetArguments(CTextArg a1, CTextArg a2, CTextArg a3, CTextArg a4, CTextArg a5) {
    const CTextArg args[9] = {a1, a2, a3, a4, a5, u"%6", u"%7", u"%8", u"%9"};
    std::u16string message = Text::FormatMessage(m_strTemplate, args[0], args[1], args[2], args[3], args[4], args[5],
                                                 args[6], args[7], args[8]);
    std::u16string list;
    for (int n = 1; n <= 9; ++n) {
        const std::u16string placeholder = u"%" + std::u16string(1, static_cast<char16_t>(u'0' + n));
        if (args[n - 1].View() != placeholder) list += Text::Format(ArgumentLineTemplate, n, args[n - 1]);
    }
    m_strMessage = std::move(message);
    m_strArgumentList = std::move(list);
    return *this;
}

const std::u16string& CKaiException::GetMessage() {
    if (m_strMessage.empty()) {
        m_strMessage = m_strTemplate;
        m_strArgumentList.clear();
    }
    return m_strMessage;
}

HRESULT CKaiException::Report() {
    if (m_hrCode >= 0) {
        ::SetErrorInfo(0, nullptr);
        return m_hrCode;
    }
    const std::u16string& message = GetMessage();
    Exception::SetErrorInfoDescription(message, m_bHasLocation ? CTextArg(m_strLocation) : CTextArg(u""), m_hrCode);
    return m_hrCode;
}

void CKaiException::Throw() const {
    if (m_hrCode < 0) throw CKaiException(*this);
    CKaiException error(SuccessThrownTemplate);
    error.SetLocation(Exception::MakeLocation("Kairon::CKaiException::Throw", kaiSourceName, __LINE__));
    throw error;
}

CKaiException CKaiException::FromCurrentException(CTextArg location) {
    try {
        throw;
    } catch (const CKaiException& error) {
        return error;
    } catch (long hr) {
        return CKaiException(static_cast<HRESULT>(hr));
    } catch (const _com_error& error) {
        return CKaiException(error);
    } catch (const WCHAR* text) {
        CKaiException error{CTextArg(text)};
        error.SetLocation(location);
        return error;
    } catch (int value) {
        // HRESULT is an int here, so a negative int is a thrown result code, not an identifier.
        if (value < 0) return CKaiException(static_cast<HRESULT>(value));
        CKaiException error(ResourceId{static_cast<UINT>(value)});
        error.SetLocation(location);
        return error;
    } catch (const boost::system::system_error& systemError) {
        CKaiException error(systemError);
        error.SetLocation(location);
        return error;
    } catch (const std::exception& standardError) {
        CKaiException error(standardError);
        error.SetLocation(location);
        return error;
    } catch (const CAtlException& atlError) {
        CKaiException error(atlError.m_hr);
        error.SetLocation(location);
        return error;
    } catch (CException* frameworkError) {
        CKaiException error(frameworkError);
        if (frameworkError != nullptr) frameworkError->Delete();
        error.SetLocation(location);
        return error;
    }
}

// ---- Free operations ----------------------------------------------------------------------------

namespace Exception {

std::u16string MakeLocation(const char* functionName, const char* sourceFile, int line) {
    const DWORD lastError = ::GetLastError();
    struct Restore {
        DWORD value;
        ~Restore() { ::SetLastError(value); }
    } restore{lastError};
    return Text::Format(CKaiException::LocationTemplate, Text::FromAnsi(functionName != nullptr ? functionName : ""),
                        Text::FromAnsi(sourceFile != nullptr ? sourceFile : ""), line);
}

std::u16string MessageFromResult(HRESULT code) {
    std::u16string text;
    const ULONG low = static_cast<ULONG>(code) & 0xFFFFu;
    if (HRESULT_FACILITY(code) == FACILITY_WIN32 || (code >= 1 && code <= 80)) {
        text = SystemMessage(static_cast<HRESULT>(0x80030000u | low), nullptr);
        if (!text.empty()) return text;
        text = SystemMessage((code == 1 || code <= 0) ? code : static_cast<HRESULT>(0x80070000u | low), nullptr);
        if (!text.empty()) return text;
    }
    text = SystemMessage(code, nullptr);
    if (!text.empty()) return text;
    text = RuntimeLibraryMessage(code);
    if (!text.empty()) return text;
    text = KernelStatusMessage(code);
    if (!text.empty()) return text;
    return Text::Format(CKaiException::NoInformationTemplate, static_cast<DWORD>(code));
}

void SetErrorInfoDescription(CTextArg description, CTextArg source, HRESULT code) {
    static constexpr const char* operation = "Kairon::Exception::SetErrorInfoDescription";
    if (description.View().empty()) {
        ::SetErrorInfo(0, nullptr);
        return;
    }
    if (!COM::IsInitialized()) {
        CKaiException error(AssertionTemplate, CKaiException::ConditionExplainedTemplate);
        error.SetLocation(MakeLocation(operation, kaiSourceName, __LINE__));
        error.SetArguments(u"Kairon::COM::IsInitialized()", description, u"", u"", u"");
        error.Throw();
    }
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

DWORD LastError() noexcept {
    const DWORD value = ::GetLastError();
    if (value != 0) t_lastError = value;
    return t_lastError;
}

const CKaiException& OutOfMemory(int selector) noexcept {
    const int index = (selector >= 0 && selector <= 3) ? selector : 4;
    return OomState().objects[index];
}

void ReleaseMemoryReserve() noexcept {
    OutOfMemoryState& state = OomState();
    std::scoped_lock lock(state.mutex);
    delete[] state.reserve;
    state.reserve = nullptr;
}

bool IsMemoryReserveHeld() noexcept {
    OutOfMemoryState& state = OomState();
    std::scoped_lock lock(state.mutex);
    return state.reserve != nullptr;
}

ExceptionObserver SetExceptionObserver(ExceptionObserver observer) noexcept {
    return g_observer.exchange(observer != nullptr ? observer : &NoObserver, std::memory_order_acq_rel);
}

HRESULT ReportNoThrow(CKaiException& exception) noexcept {
    try {
        return exception.Report();
    } catch (...) {
        // No COM on the thread or no memory for the error information: the code still goes back.
        return exception.GetCode();
    }
}

namespace {

// An exception of a kind the conversion does not know: an unexpected failure at this location.
HRESULT ReportUnknownKind(const COperation& operation, int line) noexcept {
    try {
        CKaiException error(E_UNEXPECTED, nullptr);
        error.SetLocation(MakeLocation(operation.name, operation.source, line));
        return ReportNoThrow(error);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT ReportOutOfMemory(int selector) noexcept {
    try {
        CKaiException error(OutOfMemory(selector));
        return ReportNoThrow(error);
    } catch (...) {
        return OutOfMemory(selector).GetCode();
    }
}

} // namespace

HRESULT ReportCurrentException(const COperation& operation, int line) noexcept {
    try {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            ReleaseMemoryReserve();
            return ReportOutOfMemory(2);
        } catch (CMemoryException* memoryError) {
            if (memoryError != nullptr) memoryError->Delete();
            return ReportOutOfMemory(0);
        } catch (const CAtlException& atlError) {
            if (atlError.m_hr == E_OUTOFMEMORY) return ReportOutOfMemory(1);
            CKaiException error =
                CKaiException::FromCurrentException(MakeLocation(operation.name, operation.source, line));
            return ReportNoThrow(error);
        } catch (...) {
            CKaiException error =
                CKaiException::FromCurrentException(MakeLocation(operation.name, operation.source, line));
            return ReportNoThrow(error);
        }
    } catch (CKaiException& conversionError) {
        // Converting failed with an error of its own (a missing resource string): report that.
        return ReportNoThrow(conversionError);
    } catch (const std::bad_alloc&) {
        ReleaseMemoryReserve();
        return ReportOutOfMemory(2);
    } catch (...) {
        return ReportUnknownKind(operation, line);
    }
}

void DiscardCurrentException(const COperation& operation, int line) noexcept {
    try {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            ReleaseMemoryReserve();
            CKaiException error(OutOfMemory(2));
        } catch (CMemoryException* memoryError) {
            if (memoryError != nullptr) memoryError->Delete();
            CKaiException error(OutOfMemory(0));
        } catch (const CAtlException& atlError) {
            if (atlError.m_hr == E_OUTOFMEMORY) {
                CKaiException error(OutOfMemory(1));
            } else {
                CKaiException error =
                    CKaiException::FromCurrentException(MakeLocation(operation.name, operation.source, line));
            }
        } catch (const boost::system::system_error& systemError) {
            if (systemError.code().value() == 12) {
                CKaiException error(OutOfMemory(3));
            } else {
                CKaiException error =
                    CKaiException::FromCurrentException(MakeLocation(operation.name, operation.source, line));
            }
        } catch (...) {
            CKaiException error =
                CKaiException::FromCurrentException(MakeLocation(operation.name, operation.source, line));
        }
    } catch (const std::bad_alloc&) {
        ReleaseMemoryReserve();
    } catch (...) {
        // Dropped: nothing leaves this form.
    }
}

// ---- Raising conventions ------------------------------------------------------------------------

namespace {
CKaiException MakeAssertion(const COperation& operation, int line, const WCHAR* assertionTemplate) {
    CKaiException error(AssertionTemplate, assertionTemplate);
    error.SetLocation(MakeLocation(operation.name, operation.source, line));
    return error;
}
CKaiException MakeResult(const COperation& operation, int line, HRESULT hr) {
    CKaiException error(hr);
    error.SetLocation(MakeLocation(operation.name, operation.source, line));
    return error;
}
CKaiException MakeText(const COperation& operation, int line, CTextArg text) {
    CKaiException error(text);
    error.SetLocation(MakeLocation(operation.name, operation.source, line));
    return error;
}
// Builds and reports an error; any failure while doing so still gives a failure code.
template <class Build>
HRESULT ReportBuilt(Build build, HRESULT fallback) noexcept {
    try {
        CKaiException error = build();
        return ReportNoThrow(error);
    } catch (CKaiException& error) {
        return ReportNoThrow(error);
    } catch (...) {
        return fallback;
    }
}
} // namespace

void ThrowNullPointer(const COperation& operation, int line, CTextArg expression) {
    MakeAssertion(operation, line, CKaiException::NullPointerTemplate).SetArgument(expression).Throw();
}

void ThrowCondition(const COperation& operation, int line, CTextArg condition) {
    MakeAssertion(operation, line, CKaiException::ConditionTemplate).SetArgument(condition).Throw();
}

void ThrowConditionExplained(const COperation& operation, int line, CTextArg condition, CTextArg explanation) {
    MakeAssertion(operation, line, CKaiException::ConditionExplainedTemplate)
        .SetArguments(condition, explanation, u"", u"", u"")
        .Throw();
}

void ThrowResult(const COperation& operation, int line, HRESULT hr) { MakeResult(operation, line, hr).Throw(); }

void ThrowText(const COperation& operation, int line, CTextArg text) { MakeText(operation, line, text).Throw(); }

void ThrowResource(const COperation& operation, int line, UINT id) {
    CKaiException error{ResourceId{id}};
    error.SetLocation(MakeLocation(operation.name, operation.source, line));
    error.Throw();
}

HRESULT ReportNullPointer(const COperation& operation, int line, CTextArg expression) noexcept {
    return ReportBuilt(
        [&] {
            CKaiException error = MakeAssertion(operation, line, CKaiException::NullPointerTemplate);
            error.SetArgument(expression);
            return error;
        },
        CKaiException::AssertionCode);
}

HRESULT ReportCondition(const COperation& operation, int line, CTextArg condition) noexcept {
    return ReportBuilt(
        [&] {
            CKaiException error = MakeAssertion(operation, line, CKaiException::ConditionTemplate);
            error.SetArgument(condition);
            return error;
        },
        CKaiException::AssertionCode);
}

HRESULT ReportConditionExplained(const COperation& operation, int line, CTextArg condition,
                                 CTextArg explanation) noexcept {
    return ReportBuilt(
        [&] {
            CKaiException error = MakeAssertion(operation, line, CKaiException::ConditionExplainedTemplate);
            error.SetArguments(condition, explanation, u"", u"", u"");
            return error;
        },
        CKaiException::AssertionCode);
}

HRESULT ReportResult(const COperation& operation, int line, HRESULT hr) noexcept {
    return ReportBuilt([&] { return MakeResult(operation, line, hr); }, FAILED(hr) ? hr : CKaiException::GenericCode);
}

HRESULT ReportText(const COperation& operation, int line, CTextArg text) noexcept {
    return ReportBuilt([&] { return MakeText(operation, line, text); }, CKaiException::GenericCode);
}

} // namespace Exception

namespace COM {

bool IsInitialized() {
    const HRESULT hr = ::CoInitialize(nullptr);
    if (SUCCEEDED(hr)) ::CoUninitialize();
    return hr != S_OK;
}

} // namespace COM

} // namespace Kairon
