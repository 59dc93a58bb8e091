// The exception object: construction forms, codes, message templates, arguments, locations,
// publication as COM error information and the free helpers.
#include <common/diagnostics/kaiexception.h>

#include <stdexcept>
#include <vector>

#include <boost/system/error_code.hpp>

#include <common/system/language.h>
#include <common/text/kaitext.h>
#include <platform/kernel.h>

#include "common_test_support.h"
#include "result_codes.h"

using kai_test::CaughtKai;
using kai_test::ComTest;
using kai_test::TakeErrorInfo;
using Kairon::CKaiException;
namespace Exception = Kairon::Exception;

namespace {

using kst_test::kAssertionCode;
using kst_test::kGenericCode;

class KaiExceptionTest : public ComTest {};

// The message the result-code construction should pick for a code without error information.
std::u16string ExpectedResultMessage(HRESULT code) { return Exception::MessageFromResult(code); }

// ---- Codes of the result-code construction ----------------------------------------------------
// Classes: success codes (0, 1 become 0), Win32 codes (positive -> 0x8007xxxx, high bits dropped),
// failure codes unchanged.
TEST_F(KaiExceptionTest, ResultCodeConstructionMapsCodes) {
    struct Case {
        HRESULT in;
        HRESULT code;
    } const cases[] = {
        {0, 0},
        {1, 0},
        {5, static_cast<HRESULT>(0x80070005)},
        {2, static_cast<HRESULT>(0x80070002)},
        {0x00120005, static_cast<HRESULT>(0x80070005)},
        {E_POINTER, E_POINTER},
        {STG_E_ACCESSDENIED, STG_E_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hr=0x" << std::hex << c.in);
        CKaiException e(c.in);
        EXPECT_EQ(c.code, e.GetCode());
        EXPECT_FALSE(e.HasLocation());
        if (c.code == 0) {
            EXPECT_TRUE(e.GetTemplate().empty());
        } else {
            // The text is looked up for the mapped code, so input 5 must carry the text of
            // 0x80070005. This holds while the thread has no error information; otherwise a
            // description found there could take its place.
            EXPECT_EQ(ExpectedResultMessage(c.code), e.GetTemplate());
        }
    }
}

TEST_F(KaiExceptionTest, SuccessCodeReportClearsErrorInformation) {
    for (HRESULT hr : {S_OK, S_FALSE}) {
        // Something has to be in the slot first, or its absence after Report would prove nothing.
        kai_test::PublishErrorInfo(u"earlier", u"", 0);
        CKaiException e(hr);
        ASSERT_EQ(0, e.GetCode());
        EXPECT_EQ(0, e.Report());
        EXPECT_FALSE(TakeErrorInfo().present);
    }
}

TEST_F(KaiExceptionTest, IntegerTypesOfCodesAreAccepted) {
    EXPECT_EQ(static_cast<HRESULT>(0x80070005), CKaiException(DWORD{5}).GetCode());
    EXPECT_EQ(static_cast<HRESULT>(0x80070005), CKaiException(5L).GetCode());
    // 0x80004005L is too large for a signed 32-bit value, so the literal has a wider or unsigned
    // type. Its 32 bits must still be read as the failure code E_FAIL and not as a positive Win32
    // code.
    EXPECT_EQ(E_FAIL, CKaiException(0x80004005L).GetCode());
}

TEST_F(KaiExceptionTest, Win32ErrorFiveIsFirstLookedUpAsStorageMessage) {
    CKaiException e(5);
    EXPECT_EQ(static_cast<HRESULT>(0x80070005), e.GetCode());
    // The expectation repeats the lookup order: the storage code 0x80030005 with the same low
    // word, then 0x80070005, then the fallback text. Asking the system for its texts keeps the
    // test independent of the system's language and message tables.
    std::u16string expected = kai_test::SystemText(static_cast<HRESULT>(0x80030005));
    if (expected.empty()) expected = kai_test::SystemText(static_cast<HRESULT>(0x80070005));
    if (expected.empty()) expected = u"Unable to retrieve any information about error code 0x80070005";
    EXPECT_EQ(expected, e.GetMessage());
}

// Codes for which no source has a text end with the fallback template.
TEST_F(KaiExceptionTest, CodesWithoutTextGetTheFallbackMessage) {
    // The texts apply when the system has none of its own. Two codes then end in the fallback with
    // the code in eight hex digits, while 0xC0000005 has a fixed text of its own.
    struct Case {
        HRESULT code;
        const char16_t* text;
    } const cases[] = {
        {static_cast<HRESULT>(0x80431234), u"Unable to retrieve any information about error code 0x80431234"},
        {static_cast<HRESULT>(0x80131234), u"Unable to retrieve any information about error code 0x80131234"},
        {static_cast<HRESULT>(0xC0000005),
         u"Access Violation. An instruction referenced memory at an invalid address."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code=0x" << std::hex << c.code);
        std::u16string expected = kai_test::SystemText(c.code);
        if (expected.empty()) expected = c.text;
        EXPECT_EQ(expected, Exception::MessageFromResult(c.code));
        EXPECT_EQ(expected, CKaiException(c.code).GetMessage());
    }
}

TEST_F(KaiExceptionTest, MessageFromResultIsNeverEmpty) {
    // 0 and 1 are included on purpose: the free function has a text for success codes too,
    // although an exception constructed from them keeps an empty template.
    for (HRESULT code : {E_FAIL, E_OUTOFMEMORY, E_INVALIDARG, static_cast<HRESULT>(0x80070002), 1, 80, 0}) {
        EXPECT_FALSE(Exception::MessageFromResult(code).empty()) << std::hex << code;
    }
}

// ---- Error information read by the result-code construction --------------------------------------

TEST_F(KaiExceptionTest, OwnErrorInformationGivesMessageAndLocation) {
    // Help context equal to the code (published by this system) or 0 is used.
    for (DWORD helpContext : {static_cast<DWORD>(E_POINTER), 0u}) {
        // Published again in each round, because constructing the exception empties the slot. The
        // source text is taken over unchanged as the location.
        kai_test::PublishErrorInfo(u"deep failure", u"Function: 'A::B()'", helpContext);
        CKaiException e(E_POINTER);
        EXPECT_EQ(E_POINTER, e.GetCode());
        EXPECT_EQ(u"deep failure", e.GetTemplate());
        EXPECT_EQ(u"Function: 'A::B()'", e.GetLocation());
        EXPECT_TRUE(e.HasLocation());
        EXPECT_FALSE(TakeErrorInfo().present) << "the information is taken from the thread";
    }
}

TEST_F(KaiExceptionTest, ForeignErrorInformationIsIgnored) {
    // Help context 7 is neither 0 nor the code E_POINTER, so description and source are both
    // passed over and the message comes from the code.
    kai_test::PublishErrorInfo(u"foreign", u"elsewhere", 7);
    CKaiException e(E_POINTER);
    EXPECT_EQ(ExpectedResultMessage(E_POINTER), e.GetTemplate());
    EXPECT_TRUE(e.GetLocation().empty());
    EXPECT_FALSE(e.HasLocation());
}

TEST_F(KaiExceptionTest, NotInitializedCodeNeverReadsErrorInformation) {
    // Help context 0 would be accepted for E_POINTER, so it is the code CO_E_NOTINITIALIZED that
    // keeps the constructor away from the slot. The description must still be there afterwards.
    kai_test::PublishErrorInfo(u"kept", u"", 0);
    CKaiException e(CO_E_NOTINITIALIZED);
    EXPECT_EQ(CO_E_NOTINITIALIZED, e.GetCode());
    EXPECT_NE(u"kept", e.GetTemplate());
    EXPECT_EQ(u"kept", TakeErrorInfo().description);
}

TEST_F(KaiExceptionTest, ComErrorUsesItsOwnErrorInformation) {
    kai_test::PublishErrorInfo(u"thread's", u"", 0);
    IErrorInfo* threadInfo = nullptr;
    // Moves the first information out of the slot into threadInfo, so that a second one with
    // another text can be published. The two texts then tell which source the constructor read.
    ASSERT_EQ(S_OK, GetErrorInfo(0, &threadInfo));
    kai_test::PublishErrorInfo(u"still on the thread", u"", 0);
    {
        // The inner scope ends both the COM error and the exception before the final Release,
        // which expects no reference to be left over.
        const Kairon::_com_error error(E_POINTER, threadInfo);
        CKaiException e(error);
        EXPECT_EQ(E_POINTER, e.GetCode());
        EXPECT_EQ(u"thread's", e.GetTemplate());
    }
    EXPECT_EQ(u"still on the thread", TakeErrorInfo().description);
    EXPECT_EQ(0u, threadInfo->Release());
}

// ---- Other construction forms ------------------------------------------------------------------------

TEST_F(KaiExceptionTest, TextAndAssertionConstruction) {
    CKaiException text(u"Unknown Media Type Format.");
    EXPECT_EQ(kGenericCode, text.GetCode());
    EXPECT_EQ(u"Unknown Media Type Format.", text.GetMessage());
    EXPECT_FALSE(text.HasLocation());

    CKaiException assertion(Kairon::AssertionTemplate, CKaiException::NullPointerTemplate);
    EXPECT_EQ(kAssertionCode, assertion.GetCode());
    EXPECT_EQ(u"This pointer is NULL:\n\n   '%1'", assertion.GetTemplate());
}

// The identifier goes into the low word of 0x80430000: 25000 is 0x61A8 and gives 0x804361A8. 100
// is raised to 0x200 and 0x12345 is lowered to 0xFFFF, but 0 stays 0.
TEST_F(KaiExceptionTest, ResourceCodesAreClamped) {
    EXPECT_EQ(static_cast<HRESULT>(0x804361A8), CKaiException::ResourceCode(25000));
    EXPECT_EQ(static_cast<HRESULT>(0x80430200), CKaiException::ResourceCode(100));
    EXPECT_EQ(static_cast<HRESULT>(0x8043FFFF), CKaiException::ResourceCode(0x12345));
    EXPECT_EQ(static_cast<HRESULT>(0x80430000), CKaiException::ResourceCode(0));
}

TEST_F(KaiExceptionTest, ResourceConstructionLoadsTheString) {
    // Fixes the language the string is loaded in, since the expected text is the English one.
    kai_test::ModuleLanguageScope english(0x0409);
    CKaiException e(Kairon::ResourceId{25000});
    EXPECT_EQ(static_cast<HRESULT>(0x804361A8), e.GetCode());
    EXPECT_EQ(u"The library '%1' could not be loaded.", e.GetTemplate());
}

TEST_F(KaiExceptionTest, MissingResourceStringRaisesNotFound) {
    kai_test::ModuleLanguageScope english(0x0409);
    const CKaiException e = CaughtKai([] { CKaiException error(Kairon::ResourceId{100}); });
    EXPECT_EQ(kAssertionCode, e.GetCode());
    EXPECT_NE(std::u16string::npos, CKaiException(e).GetMessage().find(u"Resource string 100 not found"));
}

TEST_F(KaiExceptionTest, StandardAndBoostExceptions) {
    CKaiException standard{std::runtime_error("disk on fire")};
    EXPECT_EQ(kGenericCode, standard.GetCode());
    EXPECT_EQ(u"disk on fire", standard.GetTemplate());

    const boost::system::system_error boostError(12, boost::system::generic_category(), "mapping");
    CKaiException fromBoost(boostError);
    EXPECT_EQ(static_cast<HRESULT>(0x8007000C), fromBoost.GetCode());
    EXPECT_EQ(Kairon::Text::FromAnsi(boostError.what()), fromBoost.GetTemplate());

    Kairon::CException framework(false);
    CKaiException fromFramework(&framework);
    EXPECT_EQ(kGenericCode, fromFramework.GetCode());
    EXPECT_EQ(u"Unexpected AFX::CException object caught.", fromFramework.GetTemplate());
}

// ---- Arguments, message, location -------------------------------------------------------------------

TEST_F(KaiExceptionTest, SetArgumentFillsTemplateAndOneArgumentLine) {
    CKaiException e(Kairon::AssertionTemplate, CKaiException::NullPointerTemplate);
    e.SetArgument(u"m_pDaqBoard");
    EXPECT_EQ(u"This pointer is NULL:\n\n   'm_pDaqBoard'", e.GetMessage());
    // SetArgument lists a single line, whereas SetArguments lists up to five.
    EXPECT_EQ(u"\nArg1: 'm_pDaqBoard'", e.GetArgumentList());
}

TEST_F(KaiExceptionTest, SetArgumentsListsGivenArgumentsOnly) {
    CKaiException e(Kairon::AssertionTemplate, CKaiException::ConditionTemplate);
    // The template uses %1 alone; surplus arguments are no error and are still listed. The null
    // pointer in fifth place appears as an empty text, just like the empty strings before it.
    e.SetArguments(u"m_vec_iBufIndex[i] < m_iBufSize", u"", u"", u"", nullptr);
    EXPECT_EQ(u"This condition is false:\n\n   'm_vec_iBufIndex[i] < m_iBufSize'", e.GetMessage());
    EXPECT_EQ(u"\nArg1: 'm_vec_iBufIndex[i] < m_iBufSize'\nArg2: ''\nArg3: ''\nArg4: ''\nArg5: ''",
              e.GetArgumentList());
}

TEST_F(KaiExceptionTest, SetArgumentsKeepsHigherPlaceholders) {
    CKaiException explained(Kairon::AssertionTemplate, CKaiException::ConditionExplainedTemplate);
    explained.SetArguments(u"fgreater(dSamplesPerSec, 0.0)", u"rate must be positive", u"", u"", u"");
    EXPECT_EQ(u"This condition is false:\n\n   'fgreater(dSamplesPerSec, 0.0)'\n\nExplanation: rate must be positive",
              explained.GetMessage());

    // Five arguments reach %1 to %5, so %7 has to come out as it stands and must not raise as a
    // missing argument.
    CKaiException high(u"%1 then %7");
    high.SetArguments(u"a", u"%2", u"", u"", u"");
    EXPECT_EQ(u"a then %7", high.GetMessage());
    EXPECT_EQ(u"\nArg1: 'a'\nArg3: ''\nArg4: ''\nArg5: ''", high.GetArgumentList())
        << "an argument equal to its own placeholder is not listed";
}

TEST_F(KaiExceptionTest, TooFewArgumentsForTheTemplateRaise) {
    CKaiException e(Kairon::AssertionTemplate, CKaiException::ConditionExplainedTemplate);
    const CKaiException raised = CaughtKai([&] { e.SetArgument(u"x"); });
    EXPECT_EQ(kAssertionCode, raised.GetCode());
    EXPECT_TRUE(e.GetArgumentList().empty()) << "a failed SetArgument leaves the object as it was";
}

// The first location wins, so code further up the call chain can set one without hiding where the
// error began.
TEST_F(KaiExceptionTest, LocationIsSetOnlyOnce) {
    CKaiException e(u"text");
    e.SetLocation(u"first");
    e.SetLocation(u"second");
    EXPECT_EQ(u"first", e.GetLocation());
    EXPECT_TRUE(e.HasLocation());
}

TEST_F(KaiExceptionTest, MakeLocationFormatsAndKeepsLastError) {
    // An arbitrary value that must survive the call, so that a location can be built before the
    // failing function's last error is read.
    SetLastError(1234);
    const std::u16string location =
        Exception::MakeLocation("CKstDaq::GetAndDeliverData", "source filter/daq shared/kstdaq", 42);
    // Checked first, because other calls could change the last error. In the text, "()" is added
    // to the function name and three spaces stand before each line break.
    EXPECT_EQ(1234u, GetLastError());
    EXPECT_EQ(u"Function: 'CKstDaq::GetAndDeliverData()'   \nFile: 'source filter/daq shared/kstdaq'   \nLine: 42",
              location);
}

// ---- Throw and Report --------------------------------------------------------------------------------

TEST_F(KaiExceptionTest, ThrowOfSuccessCodeBecomesGenericFailure) {
    const CKaiException e = CaughtKai([] { CKaiException(S_OK).Throw(); });
    EXPECT_EQ(kGenericCode, e.GetCode());
    EXPECT_EQ(CKaiException::SuccessThrownTemplate, e.GetTemplate());
    EXPECT_NE(std::u16string::npos, e.GetLocation().find(u"Function: 'Kairon::CKaiException::Throw()'"));
}

TEST_F(KaiExceptionTest, ThrowOfFailureThrowsACopy) {
    CKaiException original(u"copy me");
    original.SetLocation(u"here");
    const CKaiException e = CaughtKai([&] { original.Throw(); });
    EXPECT_EQ(kGenericCode, e.GetCode());
    EXPECT_EQ(u"copy me", e.GetTemplate());
    EXPECT_EQ(u"here", e.GetLocation());
}

TEST_F(KaiExceptionTest, ReportPublishesMessageLocationAndCode) {
    CKaiException e(Kairon::AssertionTemplate, CKaiException::NullPointerTemplate);
    e.SetLocation(u"Function: 'X::Y()'");
    e.SetArgument(u"p");
    EXPECT_EQ(kAssertionCode, e.Report());
    const kai_test::ErrorInfoRecord info = TakeErrorInfo();
    ASSERT_TRUE(info.present);
    EXPECT_EQ(u"This pointer is NULL:\n\n   'p'", info.description);
    EXPECT_EQ(u"Function: 'X::Y()'", info.source);
    EXPECT_EQ(static_cast<DWORD>(kAssertionCode), info.helpContext);
}

TEST_F(KaiExceptionTest, ReportWithoutLocationHasEmptySource) {
    CKaiException e(u"no place");
    EXPECT_EQ(kGenericCode, e.Report());
    const kai_test::ErrorInfoRecord info = TakeErrorInfo();
    EXPECT_EQ(u"no place", info.description);
    EXPECT_TRUE(info.source.empty());
}

TEST_F(KaiExceptionTest, EmptyMessageClearsErrorInformation) {
    kai_test::PublishErrorInfo(u"earlier", u"", 0);
    CKaiException e{std::u16string_view()};
    EXPECT_EQ(kGenericCode, e.Report());
    EXPECT_FALSE(TakeErrorInfo().present);
}

TEST_F(KaiExceptionTest, ErrorInformationReadersAcceptNull) {
    EXPECT_TRUE(Exception::DescriptionFromErrorInfo(nullptr).empty());
    EXPECT_TRUE(Exception::SourceFromErrorInfo(nullptr).empty());
    EXPECT_EQ(0u, Exception::HelpContextFromErrorInfo(nullptr));
}

TEST_F(KaiExceptionTest, LastErrorInfoIsHandedOverWithAReference) {
    // An empty slot gives a null pointer, not an exception; this needs the thread to have no
    // information left from an earlier step.
    EXPECT_EQ(nullptr, Exception::GetLastErrorInfo());
    kai_test::PublishErrorInfo(u"d", u"s", 9);
    IErrorInfo* info = Exception::GetLastErrorInfo();
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(u"d", Exception::DescriptionFromErrorInfo(info));
    EXPECT_EQ(u"s", Exception::SourceFromErrorInfo(info));
    EXPECT_EQ(9u, Exception::HelpContextFromErrorInfo(info));
    // The slot gave up its reference, so the caller holds the last one and has to release it.
    EXPECT_EQ(0u, info->Release());
}

// ---- Threads without COM -----------------------------------------------------------------------------

TEST(KaiExceptionComState, IsInitializedProbesWithoutChangingTheThread) {
    // COM is initialised per thread, so a new thread gives a known starting point whatever the
    // test thread has done before.
    kai_test::RunOnFreshThread([] {
        EXPECT_FALSE(Kairon::COM::IsInitialized());
        EXPECT_FALSE(Kairon::COM::IsInitialized()) << "the probe must not leave COM initialised";
        // S_OK, and not S_FALSE, shows that this is the first initialisation on the thread, so the
        // two probes before it left nothing behind.
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        EXPECT_TRUE(Kairon::COM::IsInitialized());
        CoUninitialize();
        EXPECT_FALSE(Kairon::COM::IsInitialized());
    });
}

TEST(KaiExceptionComState, PublishingWithoutComRaisesTheConditionError) {
    kai_test::RunOnFreshThread([] {
        CKaiException e = CaughtKai([] { Exception::SetErrorInfoDescription(u"text", u"", E_FAIL); });
        EXPECT_EQ(kAssertionCode, e.GetCode());
        EXPECT_EQ(u"This condition is false:\n\n   'Kairon::COM::IsInitialized()'\n\nExplanation: text",
                  e.GetMessage());
        EXPECT_NE(std::u16string::npos,
                  e.GetLocation().find(u"Function: 'Kairon::Exception::SetErrorInfoDescription()'"));

        CKaiException read = CaughtKai([] {
            IErrorInfo* p = Exception::GetLastErrorInfo();
            (void)p;
        });
        EXPECT_EQ(u"This condition is false:\n\n   'Kairon::COM::IsInitialized()'", read.GetMessage());
        EXPECT_NE(std::u16string::npos, read.GetLocation().find(u"Function: 'Kairon::Exception::GetLastErrorInfo()'"));
    });
}

TEST(KaiExceptionComState, LastErrorKeepsThePreviousNonZeroValue) {
    // The first expectation of 0 needs a thread on which no value has been remembered. From there,
    // 5 is kept while the system value is 0, and 87 replaces it.
    kai_test::RunOnFreshThread([] {
        SetLastError(0);
        EXPECT_EQ(0u, Exception::LastError());
        SetLastError(5);
        EXPECT_EQ(5u, Exception::LastError());
        SetLastError(0);
        EXPECT_EQ(5u, Exception::LastError());
        SetLastError(87);
        EXPECT_EQ(87u, Exception::LastError());
    });
}

// ---- Module-wide objects ----------------------------------------------------------------------------

TEST(KaiExceptionModuleState, OutOfMemoryObjects) {
    struct Case {
        int selector;
        const char16_t* text;
    } const cases[] = {
        {0, u"Out of memory - CMemoryException"},
        {1, u"Out of memory - AtlException"},
        {2, u"Out of memory - bad_alloc"},
        {3, u"Out of memory - Boost"},
        {4, u"Out of memory"},
        {-1, u"Out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        const CKaiException& e = Exception::OutOfMemory(c.selector);
        EXPECT_EQ(kGenericCode, e.GetCode());
        EXPECT_EQ(c.text, e.GetTemplate());
        EXPECT_FALSE(e.HasLocation());
    }
}

// The observer is passed as the address of a function that receives nothing but the exception, so
// it finds the test's list through this pointer. While it is null, destructions are not recorded.
std::vector<std::u16string>* g_destroyed = nullptr;
void RecordDestruction(CKaiException& e) {
    if (g_destroyed != nullptr) g_destroyed->push_back(e.GetTemplate());
}

TEST(KaiExceptionModuleState, ObserverSeesEveryDestroyedCopy) {
    std::vector<std::u16string> destroyed;
    g_destroyed = &destroyed;
    // Installed once the list is reachable, and replaced by the previous observer before the
    // pointer is cleared and the list goes out of scope.
    const Exception::ExceptionObserver previous = Exception::SetExceptionObserver(&RecordDestruction);
    {
        CKaiException a(u"watched");
        CKaiException b(a);
        CKaiException c(std::move(b));
    }
    Exception::SetExceptionObserver(previous);
    g_destroyed = nullptr;
    // The moved-from object b is destroyed and counted as well, which makes three. Destruction
    // runs in reverse order, so the first entry comes from c, which received the text by the move.
    EXPECT_EQ(3u, destroyed.size());
    EXPECT_EQ(u"watched", destroyed.front());
}

} // namespace
