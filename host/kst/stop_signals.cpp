// Signal handlers that only count.
#include "stop_signals.h"

#include <atomic>
#include <csignal>

namespace kst::cli {

namespace {

// Both counters are global because a signal handler is given nothing but the signal number; any
// StopSignals object therefore works on the same pair.
std::atomic<int> g_count{0};
std::atomic<int> g_last{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler must not take a lock");

struct sigaction g_previousInt;
struct sigaction g_previousTerm;
struct sigaction g_previousPipe;

extern "C" void OnStopSignal(int signal) {
    // The signal's number is stored before the count rises, so a thread that sees the new count
    // does not read 0 from Last().
    g_last.store(signal);
    g_count.fetch_add(1);
}

} // namespace

StopSignals::StopSignals() {
    g_count.store(0);
    g_last.store(0);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, restartable system calls under way go on after the handler instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_previousPipe);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    sigaction(SIGPIPE, &g_previousPipe, nullptr);
}

int StopSignals::Count() { return g_count.load(); }

int StopSignals::Last() { return g_last.load(); }

} // namespace kst::cli
