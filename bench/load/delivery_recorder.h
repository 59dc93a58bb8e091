// What the load program learns while the filter streams: the timer's ticks (from the tick
// probe) and every Receive of the counting sink's pins, turned into the figures of the
// measurement window: tick intervals and their jitter, the intervals between deliveries of
// pin 1, the latency from a tick to the last Receive of the block it produced, the blocks
// delivered against the wall clock, and the data delivered.
//
// Threads: OnTick runs on the timer thread, OnReceive on every pin's queue thread, the window
// and the readers on the main thread. Everything on the streaming threads is lock-free and
// allocation-free except the completion of a block (once per block, under m_mutexBlocks).
// Blocks are numbered per pin by their data-carrying media samples; in continuous acquisition
// every pin receives every block, at most a few blocks apart (each pin's allocator has two
// buffers), so a ring of kBlockSlots blocks holds every block in flight.
#pragma once

#include "load_stats.h"
#include "tick_probe.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>

namespace kst_load {

class CDeliveryRecorder final : public ITickObserver {
public:
    // nPins pins receive every block; a block lasts llBlockNs of data.
    CDeliveryRecorder(int nPins, std::int64_t llBlockNs) noexcept;

    // The measurement window on the monotonic clock: events inside [begin, end] count.
    void OpenWindow(std::int64_t llBeginNs) noexcept;
    void CloseWindow(std::int64_t llEndNs) noexcept;

    // ITickObserver
    void OnTimerStarted(UINT uPeriodMs, std::int64_t llStartNs) noexcept override;
    void OnTick(std::int64_t llBeginNs, std::int64_t llEndNs) noexcept override;

    // Pin iPin received its data-carrying media sample number ullBlock (from 0) with cValues
    // values; its Receive ran from llBeginNs to llEndNs.
    void OnReceive(int iPin, std::uint64_t ullBlock, std::uint64_t cValues, std::int64_t llBeginNs,
                   std::int64_t llEndNs) noexcept;

    // ---- Results (after the window closed) ----
    struct CBlockSpan {
        std::uint64_t ullFirst = 0, ullLast = 0;  // first and last block completed in the window
        std::int64_t llFirstNs = 0, llLastNs = 0; // their completion (last Receive) times
        std::uint64_t cBlocks = 0;                // blocks completed in the window
        std::int64_t llMaxLagNs = 0;              // latest completion against the grid of the first one
        std::int64_t llMinLagNs = 0;              // earliest completion against that grid
        // Ticks (numbered from the first of the run) that released the first and the last block
        // of the window; every tick from one to the other should have released one.
        std::uint64_t ullFirstTick = 0, ullLastTick = 0;
        bool bTicksKnown = false;
    };
    CBlockSpan Blocks() const;
    std::uint64_t WindowValuesOfPin1() const noexcept { return m_cWindowValues.load(); }
    std::int64_t WindowBeginNs() const noexcept { return m_llWindowBegin.load(); }
    std::int64_t WindowEndNs() const noexcept { return m_llWindowEnd.load(); }

    const CHistogram& TickIntervals() const noexcept { return m_tickIntervals; }
    const CHistogram& TickJitter() const noexcept { return m_tickJitter; }               // |interval - period|
    const CHistogram& TickLateness() const noexcept { return m_tickLateness; }           // begin - its grid point
    const CHistogram& TickHandshake() const noexcept { return m_tickHandshake; }         // callback duration
    const CHistogram& DeliveryIntervals() const noexcept { return m_deliveryIntervals; } // pin 1
    const CHistogram& DeliveryJitter() const noexcept { return m_deliveryJitter; }
    const CHistogram& TickToLastReceive() const noexcept { return m_latency; }
    const CHistogram& ReceiveDuration() const noexcept { return m_receiveDuration; } // all pins

    std::uint64_t TicksInWindow() const noexcept { return m_cWindowTicks.load(); }
    std::uint64_t TicksTotal() const noexcept { return m_cTicks.load(); }
    std::int64_t TimerStartNs() const noexcept { return m_llTimerStart.load(); }
    std::int64_t TimerPeriodNs() const noexcept { return m_llPeriodNs.load(); }
    std::int64_t LastTickNs() const noexcept { return m_llLastTick.load(); }
    int TimersStarted() const noexcept { return m_nTimers.load(); }

private:
    static constexpr std::size_t kBlockSlots = 1024;
    static constexpr std::size_t kTickSlots = 4096;
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

    struct CBlockSlot {
        std::atomic<int> nReceived{0};
        std::atomic<std::int64_t> llFirstBegin{kNever};
        std::atomic<std::int64_t> llLastEnd{0};
    };

    bool InWindow(std::int64_t llNs) const noexcept {
        return llNs >= m_llWindowBegin.load(std::memory_order_relaxed) &&
               llNs <= m_llWindowEnd.load(std::memory_order_relaxed);
    }
    // The latest tick at or before llNs: false when none is known. *pullTick is its number.
    bool TickBefore(std::int64_t llNs, std::uint64_t* pullTick, std::int64_t* pllBegin) const noexcept;
    void CompleteBlock(std::uint64_t ullBlock, std::int64_t llFirstBegin, std::int64_t llLastEnd) noexcept;

    const int m_nPins;
    const std::int64_t m_llBlockNs;
    std::atomic<std::int64_t> m_llWindowBegin{kNever};
    std::atomic<std::int64_t> m_llWindowEnd{kNever};

    // Ticks: written by the timer thread only.
    std::array<std::atomic<std::int64_t>, kTickSlots> m_tickBegins{};
    std::atomic<std::uint64_t> m_cTicks{0};
    std::atomic<std::uint64_t> m_cWindowTicks{0};
    std::atomic<std::int64_t> m_llTimerStart{0};
    std::atomic<std::int64_t> m_llPeriodNs{0};
    std::atomic<std::int64_t> m_llLastTick{0};
    std::atomic<int> m_nTimers{0};
    std::uint64_t m_ullTimerTicks = 0; // ticks of the current timer (timer thread)

    // Blocks.
    std::array<CBlockSlot, kBlockSlots> m_blocks{};
    std::int64_t m_llPin1LastBegin = 0; // pin 1's queue thread only
    std::atomic<std::uint64_t> m_cWindowValues{0};
    mutable std::mutex m_mutexBlocks;
    CBlockSpan m_span;           // guarded by m_mutexBlocks
    bool m_bSpanStarted = false; // guarded by m_mutexBlocks

    CHistogram m_tickIntervals, m_tickJitter, m_tickLateness, m_tickHandshake;
    CHistogram m_deliveryIntervals, m_deliveryJitter, m_latency, m_receiveDuration;
};

} // namespace kst_load
