// Real-clock checks of the multimedia timer and of the board it paces, with generous bounds:
// a periodic timer keeps its period without drift, an overrun gives one catch-up tick and the
// grid stays, and the board delivers one block per tick through a worker. Run by hand (not by
// ctest); the exit code is 0 when every check passes.
//
//   build/bin/mmtimer_period_check
#include "multiplechsynth.h"

#include <baseclasses/amthread.h>
#include <platform/mmtimer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start, Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - start).count();
}

// Hands the condition back, so a test can fold several results together and still print a line for
// each.
bool Check(bool ok, const char* what) {
    std::printf("  %-60s %s\n", what, ok ? "ok" : "FAILED");
    return ok;
}

// Records the moment of every tick until it has enough; optionally overruns on one tick.
struct CTickLog {
    // Sized by the test before the timer starts, because the callback writes by index and must not
    // make the vector grow.
    std::vector<Clock::time_point> times;
    // Raised after a tick's time is stored, so a reader that sees the count also finds the times
    // below it.
    std::atomic<int> count{0};
    int wanted = 0;
    // Index from 0 of the tick that sleeps; -1 matches no tick.
    int overrunTick = -1;
    int overrunMs = 0;
    std::mutex mutex;
    std::condition_variable done;

    static void Callback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
        auto* self = reinterpret_cast<CTickLog*>(user);
        const int n = self->count.load();
        // Ticks can still arrive between the last wanted one and timeKillEvent; without this
        // return they would write past the end of times.
        if (n >= self->wanted) return;
        self->times[static_cast<size_t>(n)] = Clock::now();
        if (n == self->overrunTick) std::this_thread::sleep_for(std::chrono::milliseconds(self->overrunMs));
        // fetch_add gives the old count, so adding 1 gives the new one. With 100 wanted, the tick
        // at index 99 makes it 100 and wakes the waiter.
        if (self->count.fetch_add(1) + 1 == self->wanted) {
            // The lock keeps the notification from falling between the waiter's test of the count
            // and its going to sleep, where it would be lost.
            std::lock_guard lock(self->mutex);
            self->done.notify_all();
        }
    }
    // Has no timeout: a timer that stops ticking early leaves the program waiting here.
    void Wait() {
        std::unique_lock lock(mutex);
        done.wait(lock, [this] { return count.load() >= wanted; });
    }
};

bool PeriodicTimerKeepsItsPeriod() {
    std::printf("periodic timer, 100 ticks at 10 ms:\n");
    CTickLog log;
    log.wanted = 100;
    log.times.resize(100);
    // Taken before the timer is started, so the time timeSetEvent itself needs counts as lateness.
    const Clock::time_point start = Clock::now();
    const UINT id = timeSetEvent(10, 1, &CTickLog::Callback, reinterpret_cast<DWORD_PTR>(&log), TIME_PERIODIC);
    if (id == 0) return Check(false, "timeSetEvent");
    log.Wait();
    timeKillEvent(id);

    double maxLate = 0.0, minInterval = 1e9, maxInterval = 0.0, sumSq = 0.0;
    for (int n = 0; n < 100; ++n) {
        const double t = MsSince(start, log.times[static_cast<size_t>(n)]);
        // The first tick is due one period after the start, so index n belongs at 10 * (n + 1) ms:
        // index 1 at 20.4 ms is 0.4 ms late. An early tick gives a negative value.
        const double late = t - 10.0 * (n + 1);
        maxLate = std::max(maxLate, std::fabs(late));
        sumSq += late * late;
        if (n > 0) {
            const double interval = t - MsSince(start, log.times[static_cast<size_t>(n - 1)]);
            minInterval = std::min(minInterval, interval);
            maxInterval = std::max(maxInterval, interval);
        }
    }
    const double total = MsSince(start, log.times[99]);
    const double lastDeviation = total - 1000.0;
    std::printf("  100th tick at %.2f ms (grid 1000), deviation of the last tick %.3f ms\n", total, lastDeviation);
    std::printf("  intervals %.3f .. %.3f ms, jitter rms %.3f ms, worst %.3f ms\n", minInterval, maxInterval,
                std::sqrt(sumSq / 100.0), maxLate);
    bool ok = Check(total > 800.0 && total < 1200.0, "100 ticks within 1000 ms +-20%");
    // Small errors in the period add up: 0.2 ms too much per tick is invisible in a single
    // interval but puts the 100th tick 20 ms off.
    ok &= Check(std::fabs(lastDeviation) < 10.0, "no drift: the last tick within one period of its grid point");
    return ok;
}

bool OverrunGivesOneCatchUpTick() {
    std::printf("overrun: the 3rd callback lasts 35 ms (period 10 ms):\n");
    CTickLog log;
    log.wanted = 6;
    log.times.resize(6);
    log.overrunTick = 2; // due at 30 ms, returns at about 65 ms
    log.overrunMs = 35;
    const Clock::time_point start = Clock::now();
    const UINT id = timeSetEvent(10, 1, &CTickLog::Callback, reinterpret_cast<DWORD_PTR>(&log), TIME_PERIODIC);
    if (id == 0) return Check(false, "timeSetEvent");
    log.Wait();
    timeKillEvent(id);
    std::printf("  ticks at");
    for (const auto& t : log.times)
        std::printf(" %.1f", MsSince(start, t));
    std::printf(" ms\n");
    // Index 3 is the first tick after the long callback. The points at 40, 50 and 60 ms passed
    // during the sleep; if each were made up for, index 4 would also come near 65 ms, below its
    // bound of 67.
    const double catchUp = MsSince(start, log.times[3]), next = MsSince(start, log.times[4]);
    bool ok = Check(catchUp > 60.0 && catchUp < 72.0, "one catch-up tick right after the overrun (~65 ms)");
    ok &= Check(next > 67.0 && next < 78.0, "then back on the grid (70 ms), not 10 ms after the catch-up");
    return ok;
}

} // namespace

// A worker like the engine's: answers the new-data request, then fetches from the board.
class CKstMultipleChSynth : public CAMThread {
public:
    explicit CKstMultipleChSynth(CMultipleChSynth& board) : m_rBoard(board) {}
    // The worker uses this object and the board, so it has to end before either goes away. After
    // an explicit request 3 and Close there is no thread left to call.
    ~CKstMultipleChSynth() override {
        if (ThreadExists()) CallWorker(3);
        Close();
    }
    std::atomic<int> m_iBlocks{0};

protected:
    DWORD ThreadProc() override {
        for (;;) {
            const DWORD request = GetRequest();
            if (request == 3) {
                // The board stops before the reply, so it has already stopped when CallWorker(3)
                // returns.
                m_rBoard.Stop();
                Reply(S_OK);
                return 0;
            }
            // Replying before the fetch frees the caller at once. For request 100 the caller gets
            // the result of Start; other requests get S_OK.
            Reply(request == 100 ? static_cast<DWORD>(m_rBoard.Start(this)) : S_OK);
            std::vector<std::vector<double>>* buffers = nullptr;
            int first = 0, ring = 0, fresh = 0, failed = 0;
            if (m_rBoard.GetData(&buffers, &first, &ring, &fresh, &failed) == S_OK && fresh > 0) ++m_iBlocks;
        }
    }

private:
    // Not owned: the board must outlive this object, which the test ensures by declaring the board
    // first.
    CMultipleChSynth& m_rBoard;
};

namespace {

bool BoardDeliversOneBlockPerTick() {
    std::printf("board paced by its timer, 10 ms period, for 1 s:\n");
    CMultipleChSynth board;
    board.Open();
    board.m_iActiveChannels = 16;
    board.SetSamplesPerChannel(128);
    CKstMultipleChSynth filter(board);
    // If either step fails, the destructor of filter ends a thread that was created.
    if (!filter.Create() || filter.CallWorker(100) != S_OK) return Check(false, "board start");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    filter.CallWorker(3);
    filter.Close();
    // Final, because the worker has ended by now.
    const int blocks = filter.m_iBlocks.load();
    std::printf("  %d blocks\n", blocks);
    return Check(blocks >= 80 && blocks <= 120, "100 blocks +-20%");
}

} // namespace

int main() {
    if (std::getenv("KST_REGISTRY_DIR") == nullptr) {
        // A writable array, since mkdtemp replaces the X characters in place.
        char folder[] = "/tmp/kst-timercheck-XXXXXX";
        if (mkdtemp(folder) != nullptr) setenv("KST_REGISTRY_DIR", folder, 1);
    }
    bool ok = PeriodicTimerKeepsItsPeriod();
    // Unlike &&, &= runs the next test even after a failure.
    ok &= OverrunGivesOneCatchUpTick();
    ok &= BoardDeliversOneBlockPerTick();
    std::printf("%s\n", ok ? "all checks passed" : "SOME CHECKS FAILED");
    return ok ? 0 : 1;
}
