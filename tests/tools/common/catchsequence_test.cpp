// The standard catch sequence and the raising macros, seen from a COM client: the result
// code of a method and the error information it leaves on the thread.
#include <common/diagnostics/kaiexception.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include <boost/system/error_code.hpp>

#include <common/io/kaistreamimpl.h>
#include <common/text/kaitext.h>

#include <com_checks.h>
#include <result_codes.h>
#include <test_stream.h>

#include "common_test_support.h"

// Throws each kind of exception through the guarding macros and checks the HRESULT and the error
// information that come out. RunGuarded stands for a COM method with the reporting form,
// Discarding for a function that swallows failures, and the small guard functions exercise the
// raising macros. Most tests are tables: a row raises something, and the loop compares the result
// with the row's expectations. The last tests go through a real COM object and an IStream that is
// too short. The name given here is the one that the expected locations quote as the file.
KAI_SOURCE("tests/tools/common/catchsequence_test");

using kai_test::TakeErrorInfo;
using Kairon::CKaiException;
namespace Exception = Kairon::Exception;

namespace {

using kst_test::kAssertionCode;
using kst_test::kGenericCode;
// The text stops before the line number, and the tests look for it at position 0, so moving code
// does not break them. The function name must match the one RunGuarded gives to KAI_TRY.
constexpr const char16_t* MethodLocation =
    u"Function: 'CThrower::Run()'   \nFile: 'tests/tools/common/catchsequence_test'   \nLine: ";

// Runs a body inside the standard catch sequence.
HRESULT RunGuarded(const std::function<HRESULT()>& body) {
    // A result that the body returns leaves directly from inside the try; only a thrown object
    // reaches the catch sequence below.
    KAI_TRY("CThrower::Run") { return body(); }
    KAI_CATCH_RETURN
}

class CatchSequenceTest : public kai_test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // Fixes the module's language, because texts such as "Invalid settings!" are compared word
        // for word. It is set after the base fixture is up and reset before that goes down.
        m_language = std::make_unique<kai_test::ModuleLanguageScope>(0x0409);
    }
    void TearDown() override {
        m_language.reset();
        ComTest::TearDown();
    }
    std::unique_ptr<kai_test::ModuleLanguageScope> m_language;
};

// Each kind the sequence converts: its result code, its message, and whether the location
// is the method's own (kinds that carry no place get it), none, or the raiser's.
TEST_F(CatchSequenceTest, EveryKindIsConvertedInOrder) {
    // Method means the location built from the KAI_TRY name, None an empty source, and Raiser the
    // text that the exception was given with SetLocation.
    enum class Place { Method, None, Raiser };
    struct Case {
        const char* name;
        std::function<void()> raise;
        HRESULT code;
        std::u16string message;
        Place place;
    };
    // Boost composes what() from "open" and the system's message for value 2, so the expected text
    // is taken from an equal exception and not written out.
    const std::u16string boostText =
        Kairon::Text::FromAnsi(boost::system::system_error(2, boost::system::generic_category(), "open").what());
    // Several rows depend on the order of the handlers: bad_alloc and the Boost error both derive
    // from std::exception, yet each expects a result of its own, so they must be caught before the
    // general handler. The number a row throws can be seen in its code: 1005 is 0x3ED, which gives
    // 0x804303ED on top of kGenericCode, and the Boost value 2 gives 0x80070002.
    const Case cases[] = {
        {"CKaiException", [] { CKaiException(u"own").SetLocation(u"raiser").Throw(); }, kGenericCode, u"own",
         Place::Raiser},
        {"long", [] { throw static_cast<long>(E_POINTER); }, E_POINTER, Exception::MessageFromResult(E_POINTER),
         Place::None},
        {"HRESULT as int", [] { throw E_INVALIDARG; }, E_INVALIDARG, Exception::MessageFromResult(E_INVALIDARG),
         Place::None},
        {"_com_error", [] { throw Kairon::_com_error(E_ABORT); }, E_ABORT, Exception::MessageFromResult(E_ABORT),
         Place::None},
        {"wide text", [] { throw u"plain words"; }, kGenericCode, u"plain words", Place::Method},
        {"resource id", [] { throw 1005; }, static_cast<HRESULT>(0x804303ED), u"Invalid settings!", Place::Method},
        {"Boost system error", [] { throw boost::system::system_error(2, boost::system::generic_category(), "open"); },
         static_cast<HRESULT>(0x80070002), boostText, Place::Method},
        {"std::exception", [] { throw std::out_of_range("index 7"); }, kGenericCode, u"index 7", Place::Method},
        {"bad_alloc", [] { throw std::bad_alloc(); }, kGenericCode, u"Out of memory - bad_alloc", Place::None},
        {"CMemoryException", [] { throw new Kairon::CMemoryException(); }, kGenericCode,
         u"Out of memory - CMemoryException", Place::None},
        {"CAtlException out of memory", [] { throw Kairon::CAtlException(E_OUTOFMEMORY); }, kGenericCode,
         u"Out of memory - AtlException", Place::None},
        {"CAtlException", [] { throw Kairon::CAtlException(E_NOTIMPL); }, E_NOTIMPL,
         Exception::MessageFromResult(E_NOTIMPL), Place::Method},
        {"CException", [] { throw new Kairon::CException(); }, kGenericCode,
         u"Unexpected AFX::CException object caught.", Place::Method},
        {"unknown kind", [] { throw 2.5; }, E_UNEXPECTED, Exception::MessageFromResult(E_UNEXPECTED), Place::Method},
    };
    for (const Case& c : cases) {
        // All rows share the same checks, so the trace is what names the failing row.
        SCOPED_TRACE(c.name);
        // No row expects S_OK, so a raise that failed to throw would show up as a wrong code.
        const HRESULT hr = RunGuarded([&] {
            c.raise();
            return S_OK;
        });
        EXPECT_EQ(c.code, hr);
        const kai_test::ErrorInfoRecord info = TakeErrorInfo();
        // Stops the test here, since the other fields mean nothing without error information.
        ASSERT_TRUE(info.present);
        EXPECT_EQ(c.message, info.description);
        // The help context carries the result code too, as an unsigned number, so a client can
        // read it from the error object alone.
        EXPECT_EQ(static_cast<DWORD>(c.code), info.helpContext);
        switch (c.place) {
        case Place::Method:
            EXPECT_EQ(0u, info.source.find(MethodLocation)) << kai_test::Utf8(info.source);
            break;
        case Place::None:
            EXPECT_TRUE(info.source.empty()) << kai_test::Utf8(info.source);
            break;
        case Place::Raiser:
            EXPECT_EQ(u"raiser", info.source);
            break;
        }
    }
}

// The first bad_alloc uses up the reserve, which is then no longer held. The second throw
// therefore runs without it and must still produce the code and the message.
TEST_F(CatchSequenceTest, BadAllocGivesBackTheMemoryReserve) {
    EXPECT_EQ(kGenericCode, RunGuarded([]() -> HRESULT { throw std::bad_alloc(); }));
    EXPECT_FALSE(Exception::IsMemoryReserveHeld());
    EXPECT_EQ(kGenericCode, RunGuarded([]() -> HRESULT { throw std::bad_alloc(); })) << "a second time still reports";
    EXPECT_EQ(u"Out of memory - bad_alloc", TakeErrorInfo().description);
}

TEST_F(CatchSequenceTest, BodyResultPassesThrough) {
    // Serves as a marker: if the guarded call set or cleared the thread's error information, this
    // text would not come back.
    kai_test::PublishErrorInfo(u"untouched", u"", 0);
    // S_FALSE is a success code other than S_OK, so the check also shows that the value is not
    // flattened to S_OK.
    EXPECT_EQ(S_FALSE, RunGuarded([] { return S_FALSE; }));
    EXPECT_EQ(u"untouched", TakeErrorInfo().description) << "a method that does not fail leaves the information alone";
}

TEST_F(CatchSequenceTest, ThrownSuccessCodeReturnsSuccess) {
    // A bare code keeps its code, even a success one; the information is cleared.
    kai_test::PublishErrorInfo(u"earlier", u"", 0);
    // 0L is a long, so it is treated as a thrown result code, and its value equals S_OK. Compare
    // the test above, where a returned success code leaves the earlier information in place.
    EXPECT_EQ(S_OK, RunGuarded([]() -> HRESULT { throw 0L; }));
    EXPECT_FALSE(TakeErrorInfo().present);
}

// Uses TEST and a new thread so that the fixture's COM setup does not apply. Both a thrown text
// and a thrown code must still give their result when error information cannot be handled.
TEST(CatchSequenceWithoutCom, ReportFailureStillReturnsTheCode) {
    kai_test::RunOnFreshThread([] {
        EXPECT_EQ(kGenericCode, RunGuarded([]() -> HRESULT { throw u"no COM here"; }));
        EXPECT_EQ(E_POINTER, RunGuarded([]() -> HRESULT { throw static_cast<long>(E_POINTER); }))
            << "reading error information needs COM; the code still comes back";
    });
}

// ---- Raising macros -----------------------------------------------------------------------------

HRESULT NullGuard(int* p){KAI_TRY("CGuards::NullGuard"){KAI_THROW_IF_NULL(p);
// Reached only when p is not null. The message quotes the macro's argument as written, so renaming
// the parameter changes the expected 'p'.
return S_OK;
} // namespace
KAI_CATCH_RETURN
}

// The parameter name is part of the expected message, which quotes 'm_pDaqBoard'.
HRESULT ReportingGuard(const void* m_pDaqBoard){KAI_TRY("CGuards::ReportingGuard"){KAI_REPORT_IF_NULL(m_pDaqBoard);
return S_OK;
}
KAI_CATCH_RETURN
}

// Two checks in a row give two failures: 0.0 stops at the first one, with its explanation, while
// 2e6 passes that and fails the second. A rate such as 48000.0 passes both and returns S_OK.
HRESULT ConditionGuard(double dSamplesPerSec){
    KAI_TRY("CGuards::ConditionGuard"){KAI_THROW_IF_FALSE_EXPLAINED(dSamplesPerSec > 0.0, u"the rate must be positive");
KAI_REPORT_IF_FALSE(dSamplesPerSec < 1e6);
return S_OK;
}
KAI_CATCH_RETURN
}

// The macro yields the code it was given when that is not a failure, so S_FALSE goes in and comes
// back unchanged.
HRESULT ResultGuard(HRESULT inner){KAI_TRY("CGuards::ResultGuard"){const HRESULT hr = KAI_THROW_IF_FAILED(inner);
return hr;
}
KAI_CATCH_RETURN
}

// There is no try block and no return statement here: KAI_OPERATION supplies the name for the
// location, and KAI_REPORT_TEXT itself leaves the function with the code.
HRESULT TextGuard() {
    KAI_OPERATION("CGuards::TextGuard");
    KAI_REPORT_TEXT(u"Unknown Media Type Format.");
}

// Each guard's code, message and the function named in its location.
TEST_F(CatchSequenceTest, RaisingMacrosNameTheExpressionAndOperation) {
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT code;
        std::u16string message;
        std::u16string function;
    } const cases[] = {
        {"null pointer", [] { return NullGuard(nullptr); }, kAssertionCode, u"This pointer is NULL:\n\n   'p'",
         u"CGuards::NullGuard"},
        {"reported null", [] { return ReportingGuard(nullptr); }, kAssertionCode,
         u"This pointer is NULL:\n\n   'm_pDaqBoard'", u"CGuards::ReportingGuard"},
        {"explained condition", [] { return ConditionGuard(0.0); }, kAssertionCode,
         u"This condition is false:\n\n   'dSamplesPerSec > 0.0'\n\nExplanation: the rate must be positive",
         u"CGuards::ConditionGuard"},
        {"reported condition", [] { return ConditionGuard(2e6); }, kAssertionCode,
         u"This condition is false:\n\n   'dSamplesPerSec < 1e6'", u"CGuards::ConditionGuard"},
        {"result code", [] { return ResultGuard(STG_E_ACCESSDENIED); }, STG_E_ACCESSDENIED,
         Exception::MessageFromResult(STG_E_ACCESSDENIED), u"CGuards::ResultGuard"},
        {"text", [] { return TextGuard(); }, kGenericCode, u"Unknown Media Type Format.", u"CGuards::TextGuard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, c.call());
        const kai_test::ErrorInfoRecord info = TakeErrorInfo();
        EXPECT_EQ(c.message, info.description);
        // Has the same layout as MethodLocation, but with the row's function name, and again
        // without the line number.
        EXPECT_EQ(0u, info.source.find(u"Function: '" + c.function +
                                       u"()'   \nFile: "
                                       u"'tests/tools/common/catchsequence_test'   \nLine: "))
            << kai_test::Utf8(info.source);
    }
    EXPECT_EQ(S_FALSE, ResultGuard(S_FALSE)) << "success codes pass through";
    // Any non-null pointer will do, because the guard only tests it and does not read through it.
    EXPECT_EQ(S_OK, NullGuard(reinterpret_cast<int*>(this)));
}

// ---- The discarding form (KAI_CATCH_DISCARD) ------------------------------------------------------

std::vector<std::u16string>* g_seen = nullptr;
// The observer is a plain function with no access to a test's locals, so it reaches the current
// vector through g_seen and does nothing while that is null.
void RecordTemplate(CKaiException& e) {
    if (g_seen != nullptr) g_seen->push_back(e.GetTemplate());
}

// Because of noexcept, an exception that got past the discarding catch would end the program
// through std::terminate, so returning at all is part of what is tested.
void Discarding(const std::function<void()>& raise) noexcept {KAI_TRY("CThrower::Discarding"){raise();
}
KAI_CATCH_DISCARD
}

TEST_F(CatchSequenceTest, DiscardingFormDropsEveryKind) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        // An empty text means that the row makes no claim about what the observer sees; it still
        // checks that nothing escapes and nothing is reported.
        std::u16string seen;
    } const cases[] = {
        {"Boost out of memory", [] { throw boost::system::system_error(12, boost::system::generic_category()); },
         u"Out of memory - Boost"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, u"Out of memory - bad_alloc"},
        {"ATL out of memory", [] { throw Kairon::CAtlException(E_OUTOFMEMORY); }, u"Out of memory - AtlException"},
        {"framework memory", [] { throw new Kairon::CMemoryException(); }, u"Out of memory - CMemoryException"},
        {"standard", [] { throw std::logic_error("dropped"); }, u"dropped"},
        {"unknown kind", [] { throw 1.5f; }, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kai_test::PublishErrorInfo(u"untouched", u"", 0);
        std::vector<std::u16string> seen;
        // g_seen points at a local of this pass through the loop. It is set before the observer is
        // installed and cleared after the previous one is back, so that RecordTemplate does not
        // write to a vector that is gone.
        g_seen = &seen;
        const Exception::ExceptionObserver previous = Exception::SetExceptionObserver(&RecordTemplate);
        Discarding(c.raise);
        Exception::SetExceptionObserver(previous);
        g_seen = nullptr;
        if (!c.seen.empty()) {
            // Looks for the text anywhere in the list, so the observer may be called more than
            // once for one raise.
            EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), c.seen));
        }
        EXPECT_EQ(u"untouched", TakeErrorInfo().description) << "nothing is reported";
    }
}

// A Boost system error with value 12 (no memory) is out of memory only in the discarding form;
// the reporting form hands the client that error's own code and text.
TEST_F(CatchSequenceTest, BoostNoMemoryIsOutOfMemoryOnlyWhenDiscarded) {
    // One object is thrown in both forms, so a difference in the outcome comes from the catch
    // sequence and not from the exception.
    const boost::system::system_error noMemory(12, boost::system::generic_category(), "map");
    const std::u16string noMemoryText = Kairon::Text::FromAnsi(noMemory.what());

    // The value 12 is 0xC, which appears in the low digits of 0x8007000C.
    EXPECT_EQ(static_cast<HRESULT>(0x8007000C), RunGuarded([&]() -> HRESULT { throw noMemory; }));
    const kai_test::ErrorInfoRecord info = TakeErrorInfo();
    EXPECT_EQ(noMemoryText, info.description);
    EXPECT_EQ(0u, info.source.find(MethodLocation)) << kai_test::Utf8(info.source);

    std::vector<std::u16string> seen;
    g_seen = &seen;
    const Exception::ExceptionObserver previous = Exception::SetExceptionObserver(&RecordTemplate);
    Discarding([&] { throw noMemory; });
    Exception::SetExceptionObserver(previous);
    g_seen = nullptr;
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), u"Out of memory - Boost"));
    EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), noMemoryText)) << "not converted as a Boost error";
}

// ---- A failure deep inside a COM method, read by its client ------------------------------------------

struct ISettingsReader : IUnknown {
    STDMETHOD(ReadSettings)(IStream* stream) PURE;
};
PLATFORM_DEFINE_GUID(IID_ISettingsReader, 0x3b1d7c52, 0x0f3e, 0x4a61, 0x9d, 0x2e, 0x55, 0x10, 0x7a, 0x43, 0x21, 0x08);

// The count starts at one for the code that calls new, and the object deletes itself at zero, so
// it must live on the heap.
class CSettingsReader final : public ISettingsReader {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISettingsReader) {
            *ppv = static_cast<ISettingsReader*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG refs = --m_refs;
        if (refs == 0) delete this;
        return refs;
    }

    // The guard sits at the interface method, so an exception from the helpers below becomes a
    // result code before it can cross the COM boundary.
    STDMETHODIMP ReadSettings(IStream* stream) override {
        KAI_TRY("CSettingsReader::ReadSettings") {
            ReadVersion(stream);
            return S_OK;
        }
        KAI_CATCH_RETURN
    }

private:
    // Has no guard of its own: an exception from ReadStreamBuffer passes straight through to
    // ReadSettings, and the location therefore names the function that raised it.
    void ReadVersion(IStream* stream) {
        double dVersion = 0.0;
        Kairon::IO::Detail::ReadStreamBuffer(stream, &dVersion, sizeof(dVersion));
    }
    std::atomic<ULONG> m_refs{1};
};

TEST_F(CatchSequenceTest, ClientReadsTheDeepFailureAfterTheCall) {
    // Five bytes are fewer than the eight of a double, so the read comes up short and the check
    // sizeRead == sizeToRead fails.
    kst_test::TestStream* stream = kst_test::TestStream::Create({1, 2, 3, 4, 5});
    ISettingsReader* reader = new CSettingsReader();

    EXPECT_EQ(kAssertionCode, reader->ReadSettings(stream));

    IErrorInfo* info = nullptr;
    // Fetches the information with the system call, as a client would. The call moves the object
    // from the thread to the caller, who must release it.
    ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
    ASSERT_NE(nullptr, info);
    BSTR description = nullptr;
    BSTR source = nullptr;
    DWORD helpContext = 0;
    EXPECT_EQ(S_OK, info->GetDescription(&description));
    EXPECT_EQ(S_OK, info->GetSource(&source));
    EXPECT_EQ(S_OK, info->GetHelpContext(&helpContext));
    EXPECT_EQ(u"This condition is false:\n\n   'sizeRead == sizeToRead'", std::u16string(description));
    // The source names the innermost function and its file, not ReadSettings, whose guard only
    // passed the failure on.
    EXPECT_EQ(0u, std::u16string(source).find(u"Function: 'Kairon::IO::Detail::ReadStreamBuffer()'   \n"
                                              u"File: 'tools/common/io/kaistreamimpl'   \nLine: "))
        << kai_test::Utf8(source);
    EXPECT_EQ(static_cast<DWORD>(kAssertionCode), helpContext);
    // The getters allocate these strings for the caller, who has to free them.
    SysFreeString(description);
    SysFreeString(source);
    // A count of zero shows that this was the last reference and that the thread kept none.
    EXPECT_EQ(0u, info->Release());

    // Gives up the test's own references and checks that they were the last, so the failed call
    // left none behind.
    EXPECT_TRUE(kst_test::IsReleased(reader));
    EXPECT_TRUE(kst_test::IsReleased(stream));
}

// A caller one level up keeps the deep failure's message and place when it raises the code.
TEST_F(CatchSequenceTest, OuterCallerKeepsTheDeepLocation) {
    kst_test::TestStream* stream = kst_test::TestStream::Create({1, 2, 3});
    ISettingsReader* reader = new CSettingsReader();
    // Names the operation for the raising macro in the lambda below, which has no KAI_TRY of its
    // own.
    KAI_OPERATION("CatchSequenceTest::OuterCaller");
    // The failure is raised twice. ReadSettings reports it and returns the code,
    // KAI_THROW_IF_FAILED raises that code again, and RunGuarded reports it once more. The second
    // report must reuse the message already on the thread and not put a general text for the code
    // in its place.
    const HRESULT hr = RunGuarded([&] { return KAI_THROW_IF_FAILED(reader->ReadSettings(stream)); });
    EXPECT_EQ(kAssertionCode, hr);
    const kai_test::ErrorInfoRecord info = TakeErrorInfo();
    EXPECT_EQ(u"This condition is false:\n\n   'sizeRead == sizeToRead'", info.description);
    // Searches the whole source for the function name, so it does not fix where in the text the
    // deep location stands.
    EXPECT_NE(std::u16string::npos, info.source.find(u"Kairon::IO::Detail::ReadStreamBuffer"));
    EXPECT_TRUE(kst_test::IsReleased(reader));
    EXPECT_TRUE(kst_test::IsReleased(stream));
}

} // namespace
