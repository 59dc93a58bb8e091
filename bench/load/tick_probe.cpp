// The relay of timeSetEvent: the program's own definition of the runtime's entry point.
#include "tick_probe.h"

#include "load_stats.h"

#include <platform/mmtimer.h>

#include <dlfcn.h>

#include <atomic>

namespace kst_load {

namespace {

// One relay per started timer; never reused, so a late tick of a killed timer still finds
// its own record. The board starts one timer per acquisition.
struct CRelay {
    LPTIMECALLBACK pfnCallback = nullptr;
    DWORD_PTR dwUser = 0;
    bool bPeriodic = false;
};
constexpr int kRelays = 256;
CRelay g_relays[kRelays];
std::atomic<int> g_nRelays{0};
std::atomic<ITickObserver*> g_pObserver{nullptr};

using TimeSetEventFn = MMRESULT (*)(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT);

TimeSetEventFn RuntimeTimeSetEvent() noexcept {
    static const auto pfn = reinterpret_cast<TimeSetEventFn>(::dlsym(RTLD_NEXT, "timeSetEvent"));
    return pfn;
}

void CALLBACK RelayCallback(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2) {
    const CRelay& relay = *reinterpret_cast<const CRelay*>(dwUser);
    const std::int64_t llBegin = NowNs();
    relay.pfnCallback(uTimerID, uMsg, relay.dwUser, dw1, dw2);
    if (!relay.bPeriodic) return;
    if (ITickObserver* pObserver = g_pObserver.load(std::memory_order_acquire)) pObserver->OnTick(llBegin, NowNs());
}

} // namespace

void SetTickObserver(ITickObserver* pObserver) noexcept { g_pObserver.store(pObserver, std::memory_order_release); }

int ProbedTimerCount() noexcept { return g_nRelays.load(std::memory_order_relaxed); }

} // namespace kst_load

using namespace kst_load;

// Takes precedence over the runtime's definition for every module of the process.
PLATFORM_API MMRESULT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK fptc, DWORD_PTR dwUser, UINT fuEvent) {
    const TimeSetEventFn pfnRuntime = RuntimeTimeSetEvent();
    if (pfnRuntime == nullptr) return 0;
    const int i = fptc != nullptr ? g_nRelays.fetch_add(1) : kRelays;
    if (i >= kRelays) return pfnRuntime(uDelay, uResolution, fptc, dwUser, fuEvent); // not observed
    CRelay& relay = g_relays[i];
    relay.pfnCallback = fptc;
    relay.dwUser = dwUser;
    relay.bPeriodic = (fuEvent & TIME_PERIODIC) != 0;
    // Announced first, so no tick can come before its timer; the runtime's grid starts at
    // its own call, a few microseconds later.
    if (relay.bPeriodic) {
        if (ITickObserver* pObserver = g_pObserver.load(std::memory_order_acquire))
            pObserver->OnTimerStarted(uDelay, NowNs());
    }
    return pfnRuntime(uDelay, uResolution, &RelayCallback, reinterpret_cast<DWORD_PTR>(&relay), fuEvent);
}
