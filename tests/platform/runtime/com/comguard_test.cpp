// The catch sequence every layer's COM methods share: a body's result passes, a throw becomes
// a result code.
#include <platform/comguard.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace {

using platform::ComGuard;

TEST(ComGuard, PassesTheBodysResultAndMapsWhatIsThrown) {
    EXPECT_EQ(S_FALSE, ComGuard([] { return S_FALSE; }));
    EXPECT_EQ(E_INVALIDARG, ComGuard([] { return E_INVALIDARG; }));
    EXPECT_EQ(E_OUTOFMEMORY, ComGuard([]() -> HRESULT { throw std::bad_alloc(); }));
    EXPECT_EQ(E_OUTOFMEMORY, ComGuard([]() -> HRESULT { throw std::bad_array_new_length(); }))
        << "every kind of exhausted heap";
    EXPECT_EQ(E_UNEXPECTED, ComGuard([]() -> HRESULT { throw std::runtime_error("broken"); }));
    EXPECT_EQ(E_UNEXPECTED, ComGuard([]() -> HRESULT { throw 42; })) << "not only std::exception";
}

// The form for APIs with codes of their own answers in those codes.
TEST(ComGuard, GuardedCallAnswersInTheCallersCodes) {
    constexpr long kOk = 0, kNoMemory = 8, kFailure = 31;
    EXPECT_EQ(kOk, platform::GuardedCall<long>([] { return kOk; }, kNoMemory, kFailure));
    EXPECT_EQ(kNoMemory, platform::GuardedCall<long>([]() -> long { throw std::bad_alloc(); }, kNoMemory, kFailure));
    EXPECT_EQ(kFailure, platform::GuardedCall<long>([]() -> long { throw "text"; }, kNoMemory, kFailure));
}

TEST(ComGuard, WorkDoneBeforeAThrowStaysDone) {
    std::string log;
    EXPECT_EQ(E_UNEXPECTED, ComGuard([&]() -> HRESULT {
                  log += "started";
                  throw std::logic_error("stop");
              }));
    EXPECT_EQ("started", log);
}

} // namespace
