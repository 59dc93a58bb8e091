// The support library's one exception type, its conversions from other kinds of failure,
// its publication as COM error information, and the standard catch sequence of COM methods.
//
// Using it in a source file:
//
//     #include <common/diagnostics/kaiexception.h>
//
//     KAI_SOURCE("source filter/daq shared/kstdaq"); // once per file, at global scope
//
//     STDMETHODIMP CKstDaq::GetFrequency(double* pdFrequency) {
//         KAI_TRY("CKstDaq::GetFrequency") {
//             KAI_THROW_IF_NULL(pdFrequency);          // "This pointer is NULL: ... 'pdFrequency'"
//             KAI_THROW_IF_FALSE(m_pDaqBoard != nullptr);
//             *pdFrequency = m_dFrequency;
//             return S_OK;
//         }
//         KAI_CATCH_RETURN // the reporting form: result code and COM error information
//     }
//
//     // A guard that reports instead of throwing (returns the code from the method):
//     STDMETHODIMP CKstDaq::GetChannelCount(long* plCount) {
//         KAI_TRY("CKstDaq::GetChannelCount") {
//             KAI_REPORT_IF_NULL(m_pDaqBoard);
//             ...
//         }
//         KAI_CATCH_RETURN
//     }
//
//     // A helper that raises but does not catch names its operation for the locations:
//     void CKstDaq::Helper() {
//         KAI_OPERATION("CKstDaq::Helper");
//         KAI_THROW_IF_FAILED(m_pStream->Commit(0));
//     }
//
//     // An operation that must not throw and returns no code (the discarding form):
//     void CKstDaq::Cleanup() noexcept {
//         KAI_TRY("CKstDaq::Cleanup") { ... }
//         KAI_CATCH_DISCARD
//     }
//
// Bare codes: KAI_THROW_HR(hr) raises a code with its location. A code thrown as a value
// (`throw static_cast<long>(hr)`, or a negative int, since HRESULT is an int here) keeps its
// code and gets no location; a thrown non-negative int is a resource string identifier.
// KAI_CATCH_RESULT(hr) stores the code instead of returning it (for methods with clean-up).
//
// The raising macros need `kaiOperation` in scope (from KAI_TRY or KAI_OPERATION); the line
// of each location is the line of the macro. Code in headers, which has no file source name,
// uses KAI_OPERATION_IN(name, source) / KAI_TRY_IN(name, source).
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/system/system_error.hpp>

#include <platform/com.h>
#include <platform/errors.h>
#include <platform/kernel.h>
#include <platform/types.h>

namespace Kairon {

// A wide-text argument: accepts UTF-16 literals, pointers (null is the empty text) and strings.
class CTextArg {
public:
    CTextArg(const WCHAR* text) noexcept
        : m_view(text != nullptr ? std::u16string_view(text) : std::u16string_view()) {}
    CTextArg(std::u16string_view text) noexcept : m_view(text) {}
    CTextArg(const std::u16string& text) noexcept : m_view(text) {}
    std::u16string_view View() const noexcept { return m_view; }

private:
    std::u16string_view m_view;
};

// ---- Minimal stand-ins for the exception kinds of the platform's frameworks --------------
// Nothing in this system throws them except through these types; the catch sequence knows
// them so that its handlers keep their order.

// A COM error object: a result code with the error information that belongs to it.
class _com_error {
public:
    explicit _com_error(HRESULT hr, IErrorInfo* errorInfo = nullptr, bool addRef = true) noexcept;
    _com_error(const _com_error& other) noexcept;
    _com_error& operator=(const _com_error& other) noexcept;
    ~_com_error();
    HRESULT Error() const noexcept { return m_hr; }
    // The error information, without a new reference (may be null).
    IErrorInfo* ErrorInfo() const noexcept { return m_pErrorInfo; }

private:
    HRESULT m_hr;
    IErrorInfo* m_pErrorInfo;
};

// The template library's exception: a result code.
class CAtlException {
public:
    explicit CAtlException(HRESULT hr = E_FAIL) noexcept : m_hr(hr) {}
    operator HRESULT() const noexcept { return m_hr; }
    HRESULT m_hr;
};

// The application framework's exception objects, thrown and caught by pointer.
class CException {
public:
    explicit CException(bool autoDelete = true) noexcept : m_bAutoDelete(autoDelete) {}
    virtual ~CException() = default;
    // Frees a heap-allocated exception after it was caught.
    void Delete() noexcept;

protected:
    bool m_bAutoDelete;
};
class CMemoryException : public CException {
public:
    using CException::CException;
};

// Tag of the construction from an assertion template.
struct AssertionTemplate_t {
    explicit AssertionTemplate_t() = default;
};
inline constexpr AssertionTemplate_t AssertionTemplate{};

// A string resource identifier, for the construction from a resource string.
struct ResourceId {
    UINT id;
};

// The one exception type of the system: a result code, a message (template and arguments)
// and the location where the failure was detected. A value type without base or virtuals.
class CKaiException {
public:
    // Text errors, standard-library exceptions, out-of-memory objects, success passed to Throw.
    static constexpr HRESULT GenericCode = static_cast<HRESULT>(0x80430000u);
    // NULL-pointer and condition errors.
    static constexpr HRESULT AssertionCode = static_cast<HRESULT>(0x80434343u);
    // The code of an error given as resource string identifier n (n clamped to 0x200..0xFFFF; 0 stays 0).
    static constexpr HRESULT ResourceCode(UINT n) noexcept {
        const UINT clamped = n == 0 ? 0u : (n < 0x200u ? 0x200u : (n > 0xFFFFu ? 0xFFFFu : n));
        return static_cast<HRESULT>(0x80430000u + clamped);
    }

    static constexpr const WCHAR* NullPointerTemplate = u"This pointer is NULL:\n\n   '%1'";
    static constexpr const WCHAR* ConditionTemplate = u"This condition is false:\n\n   '%1'";
    static constexpr const WCHAR* ConditionExplainedTemplate =
        u"This condition is false:\n\n   '%1'\n\nExplanation: %2";
    static constexpr const WCHAR* SuccessThrownTemplate =
        u"An API call failed but returned success (S_OK, S_FALSE, ERROR_SUCCESS) or did not call SetLastError or "
        u"SetErrorInfo to clarify the problem cause.";
    static constexpr const WCHAR* NoInformationTemplate = u"Unable to retrieve any information about error code 0x%X";
    static constexpr const WCHAR* AccessViolationTemplate =
        u"Access Violation. An instruction referenced memory at an invalid address.";
    static constexpr const WCHAR* FrameworkExceptionTemplate = u"Unexpected AFX::CException object caught.";
    static constexpr const WCHAR* LocationTemplate = u"Function: '%s()'   \nFile: '%s'   \nLine: %d";
    static constexpr const WCHAR* ArgumentLineTemplate = u"\nArg%d: '%s'";

    // From a message text: generic failure code.
    explicit CKaiException(CTextArg message);
    // From an assertion template: assertion code; set the arguments afterwards.
    CKaiException(AssertionTemplate_t, CTextArg assertionTemplate);
    // From a result code; positive values are Win32 error codes (0x8007xxxx). 0 and 1 give code 0.
    // The message comes from the thread's COM error information when this system published it,
    // else from MessageFromResult.
    explicit CKaiException(HRESULT hr);
    // From a result code and the error information that belongs to it (instead of the thread's).
    CKaiException(HRESULT hr, IErrorInfo* errorInfo);
    // Win32 error codes and result codes of other integer types (DWORD, LSTATUS, long).
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, HRESULT> && !std::is_same_v<T, bool> &&
             !std::is_same_v<T, char16_t> && !std::is_same_v<T, char>) explicit CKaiException(T code)
        : CKaiException(static_cast<HRESULT>(code)) {}
    explicit CKaiException(const _com_error& error);
    // From a resource string (searched in every loaded module); a missing string raises the
    // "not found" error instead.
    explicit CKaiException(ResourceId id);
    // From a standard-library exception: generic failure code, its what() text.
    explicit CKaiException(const std::exception& error);
    // From a Boost system error: its error value as a result code, its what() text.
    explicit CKaiException(const boost::system::system_error& error);
    // From a framework exception object: generic failure code.
    explicit CKaiException(const CException* error);

    CKaiException(const CKaiException& other);
    CKaiException(CKaiException&& other) noexcept;
    CKaiException& operator=(const CKaiException& other);
    CKaiException& operator=(CKaiException&& other) noexcept;
    // Calls the exception observer first.
    ~CKaiException();

    HRESULT GetCode() const noexcept { return m_hrCode; }
    bool HasLocation() const noexcept { return m_bHasLocation; }
    const std::u16string& GetTemplate() const noexcept { return m_strTemplate; }
    const std::u16string& GetLocation() const noexcept { return m_strLocation; }
    const std::u16string& GetArgumentList() const noexcept { return m_strArgumentList; }

    // Stores the location unless one is already set.
    CKaiException& SetLocation(CTextArg location);
    // Formats the template with one argument; the argument list gets one line.
    CKaiException& SetArgument(CTextArg a1);
    // Formats the template with five arguments (6 to 9 stay "%6".."%9"); lists each given argument.
    CKaiException& SetArguments(CTextArg a1, CTextArg a2, CTextArg a3, CTextArg a4, CTextArg a5);
    // The message: the formatted template, or the template itself when no arguments were set.
    const std::u16string& GetMessage();
    // Publishes the exception as the thread's COM error information (or clears it for a
    // success code) and returns the code. Raises when COM is not initialised on the thread.
    HRESULT Report();
    // Throws a copy; a success code becomes the generic failure code with its own message.
    [[noreturn]] void Throw() const;
    // Converts the exception being handled (call only inside a catch handler). Kinds it does
    // not know are rethrown unconverted.
    static CKaiException FromCurrentException(CTextArg location);

private:
    struct Empty_t {};
    explicit CKaiException(Empty_t) noexcept;
    void InitFromResult(HRESULT hr, IErrorInfo* errorInfo, bool useThreadErrorInfo);

    HRESULT m_hrCode = 0;
    bool m_bHasLocation = false;
    std::u16string m_strTemplate;
    std::u16string m_strMessage;
    std::u16string m_strLocation;
    std::u16string m_strArgumentList;

    friend struct ExceptionAccess;
};

namespace Exception {

// The operation a block of code belongs to: its qualified name and its source name.
struct COperation {
    const char* name;
    const char* source;
};

// The location text "Function: '...()' ... File: '...' ... Line: n". Keeps the thread's last error.
std::u16string MakeLocation(const char* functionName, const char* sourceFile, int line);
// The readable message of a result or Win32 error code; never empty.
std::u16string MessageFromResult(HRESULT code);
// Publishes description, source and code (as help context) as the thread's COM error
// information; an empty description clears it.
void SetErrorInfoDescription(CTextArg description, CTextArg source, HRESULT code);
// The thread's current error information (a reference for the caller; null when there is none).
// Raises when COM is not initialised on the thread.
[[nodiscard]] IErrorInfo* GetLastErrorInfo();
// Readers of an error-information object; an empty text or 0 for a null pointer.
std::u16string DescriptionFromErrorInfo(IErrorInfo* errorInfo);
std::u16string SourceFromErrorInfo(IErrorInfo* errorInfo);
DWORD HelpContextFromErrorInfo(IErrorInfo* errorInfo);
// Reads GetLastError; a non-zero value becomes the thread's stored last error, which is returned.
DWORD LastError() noexcept;

// The prebuilt out-of-memory objects, one per kind (the values are their selectors).
enum class OutOfMemoryKind {
    FrameworkMemory = 0, // a framework CMemoryException
    TemplateLibrary = 1, // a CAtlException with E_OUTOFMEMORY
    BadAlloc = 2,        // std::bad_alloc
    Boost = 3,           // a Boost system error with value 12, in the discarding catch form
    Plain = 4,           // any other selector
};
const CKaiException& OutOfMemory(OutOfMemoryKind kind) noexcept;
// The object of a selector: 0 to 3 as the kinds above, any other the plain one.
inline const CKaiException& OutOfMemory(int selector) noexcept {
    return OutOfMemory(selector >= 0 && selector <= 3 ? static_cast<OutOfMemoryKind>(selector)
                                                      : OutOfMemoryKind::Plain);
}
// Gives back the 1,000,000-byte memory reserve (once); true while it is still held.
void ReleaseMemoryReserve() noexcept;
bool IsMemoryReserveHeld() noexcept;

// Called at the start of every exception object's destruction. Initially does nothing;
// the system never replaces it (tests and diagnostics may).
using ExceptionObserver = void (*)(CKaiException& exception);
ExceptionObserver SetExceptionObserver(ExceptionObserver observer) noexcept;

// The standard catch sequence, the reporting form (use KAI_CATCH_RETURN): call only inside a
// catch handler. Converts the exception being handled and reports it; never throws.
// std::bad_alloc (after giving back the memory reserve), a framework CMemoryException and a
// CAtlException with E_OUTOFMEMORY report their out-of-memory objects; everything else goes
// through CKaiException::FromCurrentException, a Boost system error with value 12 included.
HRESULT ReportCurrentException(const COperation& operation, int line) noexcept;
// The discarding catch sequence (use KAI_CATCH_DISCARD) for operations that must not throw:
// converts and drops the exception, so only the exception observer sees it. The same kinds give
// their out-of-memory objects, and so does a Boost system error with value 12
// (OutOfMemoryKind::Boost).
void DiscardCurrentException(const COperation& operation, int line) noexcept;

// Raising conventions, behind the KAI_ macros below.
[[noreturn]] void ThrowNullPointer(const COperation& operation, int line, CTextArg expression);
[[noreturn]] void ThrowCondition(const COperation& operation, int line, CTextArg condition);
[[noreturn]] void ThrowConditionExplained(const COperation& operation, int line, CTextArg condition,
                                          CTextArg explanation);
[[noreturn]] void ThrowResult(const COperation& operation, int line, HRESULT hr);
[[noreturn]] void ThrowText(const COperation& operation, int line, CTextArg text);
[[noreturn]] void ThrowResource(const COperation& operation, int line, UINT id);
// The reporting forms publish the error and return its code; they never throw.
HRESULT ReportNullPointer(const COperation& operation, int line, CTextArg expression) noexcept;
HRESULT ReportCondition(const COperation& operation, int line, CTextArg condition) noexcept;
HRESULT ReportConditionExplained(const COperation& operation, int line, CTextArg condition,
                                 CTextArg explanation) noexcept;
HRESULT ReportResult(const COperation& operation, int line, HRESULT hr) noexcept;
HRESULT ReportText(const COperation& operation, int line, CTextArg text) noexcept;
// Reports a built exception: its code, also when publishing fails. Never throws.
HRESULT ReportNoThrow(CKaiException& exception) noexcept;

// Returns hr when it is a success code, else raises the error for it.
inline HRESULT CheckResult(const COperation& operation, int line, HRESULT hr) {
    if (FAILED(hr)) ThrowResult(operation, line, hr);
    return hr;
}
// Returns ERROR_SUCCESS, else raises the error for the Win32 error code (0x8007xxxx).
inline LSTATUS CheckWin32(const COperation& operation, int line, LSTATUS status) {
    if (status != 0) ThrowResult(operation, line, static_cast<HRESULT>(status));
    return status;
}

} // namespace Exception

namespace COM {
// True when COM is initialised on the calling thread (probes with CoInitialize).
bool IsInitialized();
} // namespace COM

} // namespace Kairon

// ---- Operations and the catch sequence -------------------------------------------------------

// Names the source of this file for error locations, e.g. KAI_SOURCE("source filter/daq shared/kstdaq").
#define KAI_SOURCE(sourceName)                                                                                         \
    namespace {                                                                                                        \
    [[maybe_unused]] constexpr const char* kaiSourceName = sourceName;                                                 \
    }                                                                                                                  \
    static_assert(true, "")

// Declares the enclosing operation (its qualified name) for the raising macros.
#define KAI_OPERATION(operationName)                                                                                   \
    [[maybe_unused]] const ::Kairon::Exception::COperation kaiOperation { operationName, kaiSourceName }
#define KAI_OPERATION_IN(operationName, sourceName)                                                                    \
    [[maybe_unused]] const ::Kairon::Exception::COperation kaiOperation { operationName, sourceName }

// KAI_TRY("Class::Method") { body } KAI_CATCH_RETURN
#define KAI_TRY(operationName)                                                                                         \
    KAI_OPERATION(operationName);                                                                                      \
    try
#define KAI_TRY_IN(operationName, sourceName)                                                                          \
    KAI_OPERATION_IN(operationName, sourceName);                                                                       \
    try

// The standard catch sequence: the function returns the exception's code, error information set.
#define KAI_CATCH_RETURN                                                                                               \
    catch (...) {                                                                                                      \
        return ::Kairon::Exception::ReportCurrentException(kaiOperation, __LINE__);                                    \
    }
// The same, storing the code in a variable instead of returning.
#define KAI_CATCH_RESULT(hrResult)                                                                                     \
    catch (...) {                                                                                                      \
        (hrResult) = ::Kairon::Exception::ReportCurrentException(kaiOperation, __LINE__);                              \
    }
// The discarding form (DiscardCurrentException): the exception is converted and dropped.
#define KAI_CATCH_DISCARD                                                                                              \
    catch (...) {                                                                                                      \
        ::Kairon::Exception::DiscardCurrentException(kaiOperation, __LINE__);                                          \
    }

// The location text of this line in the enclosing operation.
#define KAI_LOCATION() ::Kairon::Exception::MakeLocation(kaiOperation.name, kaiOperation.source, __LINE__)

// ---- Raising conventions -----------------------------------------------------------------------
// THROW forms raise; REPORT forms publish the error and return its code from the function.

// NULL-pointer error naming the expression.
#define KAI_THROW_IF_NULL(pointer)                                                                                     \
    do {                                                                                                               \
        if ((pointer) == nullptr) ::Kairon::Exception::ThrowNullPointer(kaiOperation, __LINE__, u"" #pointer);         \
    } while (false)
#define KAI_REPORT_IF_NULL(pointer)                                                                                    \
    do {                                                                                                               \
        if ((pointer) == nullptr) return ::Kairon::Exception::ReportNullPointer(kaiOperation, __LINE__, u"" #pointer); \
    } while (false)

// Condition error naming the condition by its source text.
#define KAI_THROW_IF_FALSE(condition)                                                                                  \
    do {                                                                                                               \
        if (!(condition)) ::Kairon::Exception::ThrowCondition(kaiOperation, __LINE__, u"" #condition);                 \
    } while (false)
#define KAI_REPORT_IF_FALSE(condition)                                                                                 \
    do {                                                                                                               \
        if (!(condition)) return ::Kairon::Exception::ReportCondition(kaiOperation, __LINE__, u"" #condition);         \
    } while (false)
// Condition error with an explanation (a wide text).
#define KAI_THROW_IF_FALSE_EXPLAINED(condition, explanation)                                                           \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::Kairon::Exception::ThrowConditionExplained(kaiOperation, __LINE__, u"" #condition, (explanation));       \
    } while (false)
#define KAI_REPORT_IF_FALSE_EXPLAINED(condition, explanation)                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            return ::Kairon::Exception::ReportConditionExplained(kaiOperation, __LINE__, u"" #condition,               \
                                                                 (explanation));                                       \
    } while (false)
// Condition error whose text differs from the expression tested (a wide text).
#define KAI_THROW_IF_FALSE_NAMED(condition, conditionText)                                                             \
    do {                                                                                                               \
        if (!(condition)) ::Kairon::Exception::ThrowCondition(kaiOperation, __LINE__, (conditionText));                \
    } while (false)

// The error for a result code: KAI_THROW_IF_FAILED(expr) yields the success code, else raises.
#define KAI_THROW_IF_FAILED(hrExpression) ::Kairon::Exception::CheckResult(kaiOperation, __LINE__, (hrExpression))
#define KAI_REPORT_IF_FAILED(hrExpression)                                                                             \
    do {                                                                                                               \
        const HRESULT kaiHr_ = (hrExpression);                                                                         \
        if (FAILED(kaiHr_)) return ::Kairon::Exception::ReportResult(kaiOperation, __LINE__, kaiHr_);                  \
    } while (false)
// Raises the given result code (a failure, or a Win32 error code).
#define KAI_THROW_HR(hr) ::Kairon::Exception::ThrowResult(kaiOperation, __LINE__, static_cast<HRESULT>(hr))
#define KAI_REPORT_HR(hr) return ::Kairon::Exception::ReportResult(kaiOperation, __LINE__, static_cast<HRESULT>(hr))
// A Win32 status (registry functions): KAI_THROW_IF_WIN32_FAILED(expr) raises a non-zero status.
#define KAI_THROW_IF_WIN32_FAILED(statusExpression)                                                                    \
    ::Kairon::Exception::CheckWin32(kaiOperation, __LINE__, static_cast<LSTATUS>(statusExpression))
// Raises the thread's last Win32 error (GetLastError).
#define KAI_THROW_LAST_ERROR()                                                                                         \
    ::Kairon::Exception::ThrowResult(kaiOperation, __LINE__, static_cast<HRESULT>(::GetLastError()))

// Text error (generic failure code) with a wide message.
#define KAI_THROW_TEXT(text) ::Kairon::Exception::ThrowText(kaiOperation, __LINE__, (text))
#define KAI_REPORT_TEXT(text) return ::Kairon::Exception::ReportText(kaiOperation, __LINE__, (text))
// Error of a resource string identifier (searched in all loaded modules).
#define KAI_THROW_RESOURCE(id) ::Kairon::Exception::ThrowResource(kaiOperation, __LINE__, (id))
