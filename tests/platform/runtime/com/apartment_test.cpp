// Per-thread COM initialisation counts and apartment modes.
#include <platform/com.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Runs body on a thread of its own, so each case starts uninitialised.
template <class Body>
void OnFreshThread(Body body) {
    std::thread thread(body);
    thread.join();
}

TEST(Apartment, FirstInitialisationIsOkLaterOnesAreCountedUntilBalanced) {
    OnFreshThread([] {
        EXPECT_EQ(S_OK, CoInitialize(nullptr));
        EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
        EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(S_FALSE, CoInitialize(nullptr)) << "one initialisation still outstanding";
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(S_OK, CoInitialize(nullptr)) << "fully balanced: the next one is the first again";
        CoUninitialize();
    });
}

TEST(Apartment, OtherModeIsRefusedAndNotCounted) {
    OnFreshThread([] {
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitialize(nullptr));
        EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        CoUninitialize();
        CoUninitialize();
        // Balanced: the refused call left nothing behind, and the thread may pick the other mode.
        EXPECT_EQ(S_OK, CoInitialize(nullptr));
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        CoUninitialize();
    });
}

TEST(Apartment, CountsBelongToEachThread) {
    OnFreshThread([] {
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        HRESULT other = E_FAIL;
        OnFreshThread([&other] {
            other = CoInitialize(nullptr); // another mode is fine on another thread
            if (SUCCEEDED(other)) CoUninitialize();
        });
        EXPECT_EQ(S_OK, other);
        EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        CoUninitialize();
        CoUninitialize();
    });
}

// The support library's probe: S_OK means the thread was not initialised (and the probe
// must be balanced); S_FALSE and RPC_E_CHANGED_MODE mean it was.
TEST(Apartment, ProbeTellsWhetherTheThreadIsInitialised) {
    OnFreshThread([] {
        const HRESULT probe = CoInitialize(nullptr);
        EXPECT_EQ(S_OK, probe);
        if (SUCCEEDED(probe)) CoUninitialize();
        EXPECT_EQ(S_OK, CoInitialize(nullptr)) << "the balanced probe left the thread uninitialised";
        CoUninitialize();
    });
}

TEST(Apartment, BadArgumentsAndUnbalancedUninitialise) {
    OnFreshThread([] {
        int reserved = 0;
        EXPECT_EQ(E_INVALIDARG, CoInitialize(&reserved));
        EXPECT_EQ(E_INVALIDARG, CoInitializeEx(nullptr, 0x100));
        CoUninitialize(); // nothing to balance: harmless
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED)) << "failed calls counted nothing";
        CoUninitialize();
    });
}

} // namespace
