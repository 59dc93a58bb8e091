// The exception type: the framework stand-ins, construction and conversions, members, the
// location text, the thread's last error, the exception observer and the raising conventions.
#include <common/diagnostics/kaiexception.h>

#include <atomic>

#include <common/text/kaitext.h>
#include <platform/kernel.h>

// Turns failures of many kinds into one value type that carries a code, a message template with
// arguments and a location, and then throws it or publishes it to COM. Result codes pass through
// InitFromResult, which prefers matching COM error information over the standard message. The
// Throw and Report functions share small builders, and FromCurrentException converts whatever a
// catch handler holds. The first non-empty location stored wins, so the place nearest the failure
// is kept. A process-wide observer sees each exception object as it is destroyed.
KAI_SOURCE("tools/common/diagnostics/kaiexception"); // every part of the exception names this source

namespace Kairon {

// ---- Framework stand-ins -------------------------------------------------------------------

_com_error::_com_error(HRESULT hr, IErrorInfo* errorInfo, bool addRef) noexcept : m_hr(hr), m_pErrorInfo(errorInfo) {
    // With addRef false the object takes over the caller's reference; in both cases the destructor
    // releases one.
    if (m_pErrorInfo != nullptr && addRef) m_pErrorInfo->AddRef();
}
_com_error::_com_error(const _com_error& other) noexcept : m_hr(other.m_hr), m_pErrorInfo(other.m_pErrorInfo) {
    if (m_pErrorInfo != nullptr) m_pErrorInfo->AddRef();
}
_com_error& _com_error::operator=(const _com_error& other) noexcept {
    if (this != &other) {
        // The new reference is taken before the old one is dropped: if both sides hold the same
        // object, releasing first could destroy it.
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
// Constant initialisation makes the observer usable by exception objects that are created and
// destroyed while other statics are still being built.
constinit std::atomic<Exception::ExceptionObserver> g_observer{&NoObserver};

// Static TLS: this code lives in modules loaded at run time, where a per-thread block would be
// allocated in each thread on first use and freed later by whichever thread reclaims the dead
// thread's stack, outside any synchronisation the sanitizers can see.
[[gnu::tls_model("initial-exec")]] thread_local DWORD t_lastError = 0;

} // namespace

struct ExceptionAccess {
    static void SetTemplate(CKaiException& e, std::u16string text) { e.m_strTemplate = std::move(text); }
};

// ---- Construction ---------------------------------------------------------------------------

CKaiException::CKaiException(Empty_t) noexcept {}

CKaiException::CKaiException(CTextArg message) : m_hrCode(GenericCode), m_strTemplate(message.View()) {}

// The delegated constructor sets GenericCode, which the body then replaces. The template keeps its
// %1 until SetArgument or SetArguments formats it.
CKaiException::CKaiException(AssertionTemplate_t, CTextArg assertionTemplate) : CKaiException(assertionTemplate) {
    m_hrCode = AssertionCode;
}

CKaiException::CKaiException(HRESULT hr) { InitFromResult(hr, nullptr, true); }

CKaiException::CKaiException(HRESULT hr, IErrorInfo* errorInfo) { InitFromResult(hr, errorInfo, false); }

CKaiException::CKaiException(const _com_error& error) { InitFromResult(error.Error(), error.ErrorInfo(), false); }

// The code is clamped but the string is looked up by the raw identifier: 0x100 gives code
// 0x80430200 and loads string 0x100.
CKaiException::CKaiException(ResourceId id) : m_hrCode(ResourceCode(id.id)) {
    m_strTemplate = Text::LoadStringResource(id.id, 0, Text::SearchMode::AllModules);
}

CKaiException::CKaiException(const std::exception& error)
    : m_hrCode(GenericCode), m_strTemplate(Text::FromAnsi(error.what())) {}

CKaiException::CKaiException(const boost::system::system_error& error) {
    // InitFromResult is used here for the code; the text it finds is replaced by what() on the
    // next line. A location taken from COM error information stays.
    InitFromResult(static_cast<HRESULT>(error.code().value()), nullptr, true);
    m_strTemplate = Text::FromAnsi(error.what());
}

CKaiException::CKaiException(const CException*) : m_hrCode(GenericCode), m_strTemplate(FrameworkExceptionTemplate) {
    // The framework-message callback of this module gives no text; the fixed text stays.
}

// Codes 0 and 1 leave the object empty with code 0. A positive code is treated as a Win32 error
// and keeps its low 16 bits: 5 becomes 0x80070005. Only codes that arrive negative look at error
// information, since a Win32 error does not set any.
void CKaiException::InitFromResult(HRESULT hr, IErrorInfo* errorInfo, bool useThreadErrorInfo) {
    if (static_cast<ULONG>(hr) <= 1u) return;
    m_hrCode = hr < 0 ? hr : static_cast<HRESULT>(0x80070000u | (static_cast<ULONG>(hr) & 0xFFFFu));
    if (hr < 0 && hr != CO_E_NOTINITIALIZED) {
        IErrorInfo* info = errorInfo;
        // Without COM on the thread there is no information this system published.
        if (useThreadErrorInfo && COM::IsInitialized()) info = Exception::GetLastErrorInfo();
        try {
            const DWORD helpContext = Exception::HelpContextFromErrorInfo(info);
            // Report publishes the code as help context, so information left by a different
            // failure is recognised and ignored: text published for 0x80430000 is not used for
            // 0x80004005. A context of 0, from a publisher that sets none, is accepted. A null
            // info also reads as 0 and yields empty texts.
            if (helpContext == 0 || helpContext == static_cast<DWORD>(m_hrCode)) {
                m_strTemplate = Exception::DescriptionFromErrorInfo(info);
                m_strLocation = Exception::SourceFromErrorInfo(info);
            }
        } catch (...) {
            // Only a pointer from GetLastErrorInfo carries a reference to release; one passed in
            // by the caller is borrowed.
            if (useThreadErrorInfo && info != nullptr) info->Release();
            throw;
        }
        if (useThreadErrorInfo && info != nullptr) info->Release();
    }
    if (m_strTemplate.empty()) m_strTemplate = Exception::MessageFromResult(m_hrCode);
    // A source taken from the error information counts as the location, so a later SetLocation
    // does not overwrite it.
    m_bHasLocation = !m_strLocation.empty();
}

CKaiException::CKaiException(const CKaiException& other) = default;
CKaiException::CKaiException(CKaiException&& other) noexcept = default;
CKaiException& CKaiException::operator=(const CKaiException& other) = default;
CKaiException& CKaiException::operator=(CKaiException&& other) noexcept = default;

CKaiException::~CKaiException() {
    // Runs for copies, temporaries and moved-from objects too, while the members are still alive.
    // The destructor is noexcept, so an observer that throws ends the process, and one that
    // creates a CKaiException is called again for it.
    const Exception::ExceptionObserver observer = g_observer.load(std::memory_order_acquire);
    if (observer != nullptr) observer(*this);
}

// ---- Members ----------------------------------------------------------------------------------

CKaiException& CKaiException::SetLocation(CTextArg location) {
    // The text is tested, not the flag: an empty location sets the flag but still lets a later
    // call store a real one.
    if (m_strLocation.empty()) {
        m_strLocation.assign(location.View());
        m_bHasLocation = true;
    }
    return *this;
}

CKaiException& CKaiException::SetArgument(CTextArg a1) {
    // Both texts are built before either member changes, so a failed format leaves the object as
    // it was. Formatting starts from the template, so a second call replaces the first result.
    std::u16string message = Text::FormatMessage(m_strTemplate, a1);
    std::u16string arguments = Text::Format(u"\nArg1: '%s'", a1);
    m_strMessage = std::move(message);
    m_strArgumentList = std::move(arguments);
    return *this;
}

CKaiException& CKaiException::SetArguments(CTextArg a1, CTextArg a2, CTextArg a3, CTextArg a4, CTextArg a5) {
    // Arguments 6 to 9 are their own placeholders, so a %6 in the template comes out as %6 again.
    const CTextArg args[9] = {a1, a2, a3, a4, a5, u"%6", u"%7", u"%8", u"%9"};
    std::u16string message = Text::FormatMessage(m_strTemplate, args[0], args[1], args[2], args[3], args[4], args[5],
                                                 args[6], args[7], args[8]);
    std::u16string list;
    for (int n = 1; n <= 9; ++n) {
        const std::u16string placeholder = u"%" + std::u16string(1, static_cast<char16_t>(u'0' + n));
        // Only an argument equal to its own placeholder is left out. An empty one is listed: two
        // texts and three empty ones give lines Arg1 to Arg5.
        if (args[n - 1].View() != placeholder) list += Text::Format(ArgumentLineTemplate, n, args[n - 1]);
    }
    m_strMessage = std::move(message);
    m_strArgumentList = std::move(list);
    return *this;
}

const std::u16string& CKaiException::GetMessage() {
    // An empty message means no arguments were formatted, so the raw template is used, with any %1
    // still in it.
    if (m_strMessage.empty()) {
        m_strMessage = m_strTemplate;
        m_strArgumentList.clear();
    }
    return m_strMessage;
}

HRESULT CKaiException::Report() {
    // Clearing here stops a caller from pairing a success code with error information from an
    // earlier failure.
    if (m_hrCode >= 0) {
        ::SetErrorInfo(0, nullptr);
        return m_hrCode;
    }
    const std::u16string& message = GetMessage();
    // Raises when COM is not initialised on the thread; ReportNoThrow catches that and still
    // returns the code.
    Exception::SetErrorInfoDescription(message, m_bHasLocation ? CTextArg(m_strLocation) : CTextArg(u""), m_hrCode);
    return m_hrCode;
}

void CKaiException::Throw() const {
    // Throwing a copy lets Throw end a chain on a temporary, as the Throw functions below do.
    if (m_hrCode < 0) throw CKaiException(*this);
    // Code 0 would look like success to a COM caller, so it is replaced by GenericCode; the
    // original text and location are not carried over.
    CKaiException error(SuccessThrownTemplate);
    error.SetLocation(Exception::MakeLocation("Kairon::CKaiException::Throw", kaiSourceName, __LINE__));
    throw error;
}

CKaiException CKaiException::FromCurrentException(CTextArg location) {
    try {
        // Rethrowing lets the handlers below sort the exception by type. There is no catch-all, so
        // an unknown kind leaves this function and ReportCurrentException answers it with
        // E_UNEXPECTED. Without an exception in flight the rethrow ends the process.
        throw;
    } catch (const CKaiException& error) {
        // The copy keeps the location it was thrown with; the one passed in is not used.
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
        // Loading the string can raise an error of its own, which then leaves in place of the
        // converted one.
        CKaiException error(ResourceId{static_cast<UINT>(value)});
        error.SetLocation(location);
        return error;
    } catch (const boost::system::system_error& systemError) {
        // This handler must stay ahead of the std::exception one: system_error derives from it,
        // and its error value would be lost.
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
        // Framework exceptions are thrown by pointer, so the handler has to free them; error keeps
        // no reference to the object.
        if (frameworkError != nullptr) frameworkError->Delete();
        error.SetLocation(location);
        return error;
    }
}

// ---- Free operations ----------------------------------------------------------------------------

namespace Exception {

std::u16string MakeLocation(const char* functionName, const char* sourceFile, int line) {
    const DWORD lastError = ::GetLastError();
    // The guard's destructor runs after the returned text is built, so API calls made while
    // formatting cannot change the last error the caller is about to read.
    struct Restore {
        DWORD value;
        ~Restore() { ::SetLastError(value); }
    } restore{lastError};
    return Text::Format(CKaiException::LocationTemplate, Text::FromAnsi(functionName != nullptr ? functionName : ""),
                        Text::FromAnsi(sourceFile != nullptr ? sourceFile : ""), line);
}

DWORD LastError() noexcept {
    const DWORD value = ::GetLastError();
    // Zero does not overwrite the stored value: after a reading of 5, a later reading of 0 still
    // returns 5.
    if (value != 0) t_lastError = value;
    return t_lastError;
}

ExceptionObserver SetExceptionObserver(ExceptionObserver observer) noexcept {
    // Null is stored as NoObserver. The previous observer is returned so that the caller can put
    // it back; another thread may still be running it after the exchange.
    return g_observer.exchange(observer != nullptr ? observer : &NoObserver, std::memory_order_acq_rel);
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
    // Takes effect only when the error information gave no source for the location.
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
    // Three outcomes: the built error is reported; if building raised a CKaiException, that one is
    // reported instead; for anything else, such as running out of memory, the fallback code is
    // returned and nothing is published.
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
    // The template uses only %1 and %2, so the other three arguments are empty.
    MakeAssertion(operation, line, CKaiException::ConditionExplainedTemplate)
        .SetArguments(condition, explanation, u"", u"", u"")
        .Throw();
}

void ThrowResult(const COperation& operation, int line, HRESULT hr) { MakeResult(operation, line, hr).Throw(); }

void ThrowText(const COperation& operation, int line, CTextArg text) { MakeText(operation, line, text).Throw(); }

void ThrowResource(const COperation& operation, int line, UINT id) {
    // If the string is missing, the constructor raises before the caller's location can be set.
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
    // The fallback must be a failure code. For hr 5 the normal result is 0x80070005, but FAILED(5)
    // is false, so GenericCode stands in if building fails.
    return ReportBuilt([&] { return MakeResult(operation, line, hr); }, FAILED(hr) ? hr : CKaiException::GenericCode);
}

HRESULT ReportText(const COperation& operation, int line, CTextArg text) noexcept {
    return ReportBuilt([&] { return MakeText(operation, line, text); }, CKaiException::GenericCode);
}

} // namespace Exception

} // namespace Kairon
