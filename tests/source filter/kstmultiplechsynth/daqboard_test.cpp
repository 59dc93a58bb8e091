// The board interface's double getters: routing to the integer getters, unsigned widening and
// the errors of CallMethod with their texts and locations.
#include "daqboard.h"
#include "stub_slots_board.h"
#include "synth_test_support.h"

#include <result_codes.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A board whose integer rate getters answer configurable values and results.
class CFakeBoard : public daq_test::CStubSlotsBoard {
public:
    // Three separate values let a test see which integer getter a double getter reached.
    DWORD m_dwRate = 0, m_dwRateMin = 0, m_dwRateMax = 0;
    HRESULT m_hrGetters = S_OK;

    BOOL IsOpen() override { return FALSE; }
    HRESULT Open() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT SetSamplesPerChannel(DWORD) override { return S_OK; }
    HRESULT GetSamplesPerChannel(DWORD*) override { return S_OK; }
    HRESULT SetSamplesPerSec(double) override { return S_OK; }
    HRESULT SetSamplesPerSec(DWORD) override { return S_OK; }
    using CDaqBoard::GetSamplesPerSec;
    // Declaring this overload hides the base overloads of the same name; the using declaration
    // above brings back the double version that the tests call.
    HRESULT GetSamplesPerSec(DWORD* p) override { return Answer(p, m_dwRate); }
    HRESULT GetReservedQuery14(DWORD*) override { return E_NOTIMPL; }
    using CDaqBoard::GetSamplesPerSecMin;
    HRESULT GetSamplesPerSecMin(DWORD* p) override { return Answer(p, m_dwRateMin); }
    using CDaqBoard::GetSamplesPerSecMax;
    HRESULT GetSamplesPerSecMax(DWORD* p) override { return Answer(p, m_dwRateMax); }
    HRESULT GetSamplesPerBlockMin(DWORD*) override { return S_OK; }
    HRESULT GetSamplesPerBlockMax(DWORD*) override { return S_OK; }
    HRESULT GetCounterCount(int*) override { return E_NOTIMPL; }
    HRESULT GetTriggerMode(DWORD*) override { return S_OK; }
    BOOL IsStarted() override { return FALSE; }
    BOOL IsWaitingForTrigger() override { return FALSE; }
    DWORD GetSamplesPerBlockStep() override { return 1; }

    // CallMethod with no getter at all.
    HRESULT CallWithoutGetter(double* pd) { return CallMethod(nullptr, pd); }

private:
    // A failing result returns before the write, so the caller's value stays untouched. Any
    // success code is returned as it is, after the value is written.
    HRESULT Answer(DWORD* p, DWORD value) {
        if (FAILED(m_hrGetters)) return m_hrGetters;
        *p = value;
        return m_hrGetters;
    }
};

using kst_test::kAssertionCode;
// The tests search for this as a substring, so the description may hold other text before and
// after it.
constexpr const char* kLocation = "Function: 'CDaqBoard::CallMethod()'   \nFile: 'source filter/daq shared/daqboard'";

// Each getter has a different expected value, so a call routed to the wrong integer getter fails
// the comparison.
TEST(DaqBoardDoubleGetters, RouteToTheirIntegerGetterAndWidenUnsigned) {
    CFakeBoard board;
    board.m_dwRate = 12800;
    board.m_dwRateMin = 1;
    // A conversion through a signed 32-bit integer would give -1.0 here. A double holds 4294967295
    // exactly, so the comparison needs no tolerance.
    board.m_dwRateMax = 0xFFFFFFFFu; // the largest DWORD stays positive
    double d = -1.0;
    ASSERT_EQ(S_OK, board.GetSamplesPerSec(&d));
    EXPECT_EQ(12800.0, d);
    ASSERT_EQ(S_OK, board.GetSamplesPerSecMin(&d));
    EXPECT_EQ(1.0, d);
    ASSERT_EQ(S_OK, board.GetSamplesPerSecMax(&d));
    EXPECT_EQ(4294967295.0, d);
}

// The getter's own code must come back unchanged, while the error text still names CallMethod as
// the location. The starting 7.0 would reveal a write made despite the failure.
TEST(DaqBoardDoubleGetters, FailingGetterGivesItsCodeAndLeavesOutputAlone) {
    synth_test::CComThread com;
    CFakeBoard board;
    board.m_hrGetters = E_ACCESSDENIED;
    double d = 7.0;
    EXPECT_EQ(E_ACCESSDENIED, board.GetSamplesPerSec(&d));
    EXPECT_EQ(7.0, d);
    const std::string error = synth_test::Narrow(synth_test::LastErrorDescription());
    EXPECT_NE(std::string::npos, error.find(kLocation)) << error;
}

// Covers the two pointers CallMethod depends on, one at a time, so that each message can be
// matched to the argument that was null.
TEST(DaqBoardDoubleGetters, NullArgumentsAreNamedAssertions) {
    synth_test::CComThread com;
    CFakeBoard board;
    // The cast selects the double overload; a bare nullptr would be ambiguous between DWORD* and
    // double*.
    EXPECT_EQ(kAssertionCode, board.GetSamplesPerSec(static_cast<double*>(nullptr)));
    std::string error = synth_test::Narrow(synth_test::LastErrorDescription());
    EXPECT_NE(std::string::npos, error.find("This pointer is NULL:\n\n   'pdArgument'")) << error;
    EXPECT_NE(std::string::npos, error.find(kLocation)) << error;

    double d = 3.0;
    // The output pointer is valid here, so the missing method pointer is the only possible cause.
    // The value 3.0 must survive the call, as checked at the end.
    EXPECT_EQ(kAssertionCode, board.CallWithoutGetter(&d));
    // The text is fetched again after the second call; the string still holds the message about
    // 'pdArgument' until then.
    error = synth_test::Narrow(synth_test::LastErrorDescription());
    EXPECT_NE(std::string::npos, error.find("This pointer is NULL:\n\n   'methodPointer'")) << error;
    EXPECT_EQ(3.0, d);
}

} // namespace
