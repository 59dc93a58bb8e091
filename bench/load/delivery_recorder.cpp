// The load program's record of ticks and deliveries.
#include "delivery_recorder.h"

#include <cstdlib>

namespace kst_load {

// Both values are held at 1 or more. A block is complete when its count of received samples
// reaches m_nPins, so zero pins would never match the count.
CDeliveryRecorder::CDeliveryRecorder(int nPins, std::int64_t llBlockNs) noexcept
    : m_nPins(nPins > 0 ? nPins : 1), m_llBlockNs(llBlockNs > 0 ? llBlockNs : 1) {}

void CDeliveryRecorder::OpenWindow(std::int64_t llBeginNs) noexcept {
    // Before the first call the begin is kNever, so InWindow rejects real clock times. While the
    // window is open the end stays at kNever and the begin alone decides.
    m_llWindowEnd.store(kNever);
    m_llWindowBegin.store(llBeginNs);
}

// Membership goes by an event's own time stamp: one stamped before llEndNs still counts if it is
// processed after this store.
void CDeliveryRecorder::CloseWindow(std::int64_t llEndNs) noexcept { m_llWindowEnd.store(llEndNs); }

void CDeliveryRecorder::OnTimerStarted(UINT uPeriodMs, std::int64_t llStartNs) noexcept {
    m_llTimerStart.store(llStartNs);
    // Widened before the multiplication: 5000 ms are 5,000,000,000 ns, more than 32 bits hold.
    m_llPeriodNs.store(static_cast<std::int64_t>(uPeriodMs) * 1000000);
    m_ullTimerTicks = 0; // the previous timer's thread has ended
    m_nTimers.fetch_add(1);
}

void CDeliveryRecorder::OnTick(std::int64_t llBeginNs, std::int64_t llEndNs) noexcept {
    // A relaxed load is enough, as this thread is the only writer of m_cTicks.
    const std::uint64_t k = m_cTicks.load(std::memory_order_relaxed);
    const std::int64_t llPrevious =
        k > 0 && m_ullTimerTicks > 0 ? m_tickBegins[(k - 1) % kTickSlots].load(std::memory_order_relaxed) : 0;
    // The time goes into its slot before the count is published with release order, so a thread
    // that reads the count with acquire in TickBefore also sees the slot filled. In the other
    // order it could read a stale time.
    m_tickBegins[k % kTickSlots].store(llBeginNs, std::memory_order_relaxed);
    m_cTicks.store(k + 1, std::memory_order_release);
    ++m_ullTimerTicks;
    m_llLastTick.store(llBeginNs, std::memory_order_relaxed);
    // Ticks outside the window have already entered the ring and the totals; only the window's
    // figures stop here.
    if (!InWindow(llBeginNs)) return;
    m_cWindowTicks.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t llPeriod = m_llPeriodNs.load(std::memory_order_relaxed);
    // Zero means there is no earlier tick of this timer, so the pause between two timers never
    // counts as an interval. The previous tick may lie before the window opened.
    if (llPrevious != 0) {
        const std::int64_t llInterval = llBeginNs - llPrevious;
        m_tickIntervals.Add(llInterval);
        m_tickJitter.Add(std::llabs(llInterval - llPeriod));
    }
    // m_ullTimerTicks already includes this tick, so the first one is due one period after the
    // start. With a 50 ms period the third is due at start + 150 ms. The grid is fixed, so
    // lateness that builds up shows here even when the single intervals look right.
    const std::int64_t llDue =
        m_llTimerStart.load(std::memory_order_relaxed) + static_cast<std::int64_t>(m_ullTimerTicks) * llPeriod;
    m_tickLateness.Add(llBeginNs - llDue);
    m_tickHandshake.Add(llEndNs - llBeginNs);
}

bool CDeliveryRecorder::TickBefore(std::int64_t llNs, std::uint64_t* pullTick, std::int64_t* pllBegin) const noexcept {
    std::uint64_t k = m_cTicks.load(std::memory_order_acquire);
    // Walks back from the newest tick and leaves out the oldest slot, which the timer thread may
    // be overwriting. With k = 5000 it looks at ticks 4999 down to 905; tick 904 shares slot 904
    // with tick 5000, the next to be written.
    for (std::uint64_t steps = 0; k > 0 && steps < kTickSlots - 1; ++steps, --k) {
        const std::int64_t llBegin = m_tickBegins[(k - 1) % kTickSlots].load(std::memory_order_relaxed);
        if (llBegin <= llNs) {
            *pullTick = k - 1;
            *pllBegin = llBegin;
            return true;
        }
    }
    return false;
}

void CDeliveryRecorder::OnReceive(int iPin, std::uint64_t ullBlock, std::uint64_t cValues, std::int64_t llBeginNs,
                                  std::int64_t llEndNs) noexcept {
    // The end of a Receive decides whether it belongs to the window, so one that began before the
    // opening can still count.
    const bool bInWindow = InWindow(llEndNs);
    if (bInWindow) m_receiveDuration.Add(llEndNs - llBeginNs);
    if (iPin == 0) {
        if (bInWindow) {
            m_cWindowValues.fetch_add(cValues, std::memory_order_relaxed);
            // Zero means that pin 1 has delivered nothing yet, so there is no interval to measure.
            if (m_llPin1LastBegin != 0) {
                const std::int64_t llInterval = llBeginNs - m_llPin1LastBegin;
                m_deliveryIntervals.Add(llInterval);
                m_deliveryJitter.Add(std::llabs(llInterval - m_llBlockNs));
            }
        }
        // Updated outside the window too, so the first delivery inside it already has a
        // predecessor.
        m_llPin1LastBegin = llBeginNs;
    }

    CBlockSlot& slot = m_blocks[ullBlock % kBlockSlots];
    std::int64_t llFirst = slot.llFirstBegin.load(std::memory_order_relaxed);
    // Lowers the slot's minimum without a lock. A failed exchange reloads llFirst, and the loop
    // ends as soon as another pin has stored an earlier time. The next loop raises the maximum in
    // the same way.
    while (llBeginNs < llFirst && !slot.llFirstBegin.compare_exchange_weak(llFirst, llBeginNs)) {}
    std::int64_t llLast = slot.llLastEnd.load(std::memory_order_relaxed);
    while (llEndNs > llLast && !slot.llLastEnd.compare_exchange_weak(llLast, llEndNs)) {}
    // fetch_add returns the old count: with 4 pins the last one sees 3 + 1 = 4 and goes on, the
    // others return. The acquire-release order makes the times stored by the earlier pins visible
    // to it.
    if (slot.nReceived.fetch_add(1, std::memory_order_acq_rel) + 1 < m_nPins) return;
    // The last pin of this block: the slot is free again for the block kBlockSlots later.
    const std::int64_t llFirstBegin = slot.llFirstBegin.exchange(kNever);
    const std::int64_t llLastEnd = slot.llLastEnd.exchange(0);
    // Reset after both times, so the slot has its starting values again before its count does.
    slot.nReceived.store(0, std::memory_order_release);
    CompleteBlock(ullBlock, llFirstBegin, llLastEnd);
}

void CDeliveryRecorder::CompleteBlock(std::uint64_t ullBlock, std::int64_t llFirstBegin,
                                      std::int64_t llLastEnd) noexcept {
    if (!InWindow(llLastEnd)) return;
    // The block was fetched on the worker right after the tick that released it, so that
    // tick is the latest one before its first Receive.
    std::uint64_t ullTick = 0;
    std::int64_t llTick = 0;
    const bool bTick = TickBefore(llFirstBegin, &ullTick, &llTick);
    // Measured to the end of the slowest pin's Receive. Without a known tick the block adds no
    // latency but still counts in the span below.
    if (bTick) m_latency.Add(llLastEnd - llTick);

    std::lock_guard lock(m_mutexBlocks);
    if (bTick) {
        // Minimum and maximum rather than first and last call: neighbouring blocks can be finished
        // by different pin threads and reach the lock out of order.
        if (!m_span.bTicksKnown || ullTick < m_span.ullFirstTick) m_span.ullFirstTick = ullTick;
        if (!m_span.bTicksKnown || ullTick > m_span.ullLastTick) m_span.ullLastTick = ullTick;
        m_span.bTicksKnown = true;
    }
    // The first block to get here fixes the grid that later completions are measured against.
    if (!m_bSpanStarted) {
        m_bSpanStarted = true;
        m_span.ullFirst = m_span.ullLast = ullBlock;
        m_span.llFirstNs = m_span.llLastNs = llLastEnd;
    }
    if (ullBlock >= m_span.ullLast) {
        m_span.ullLast = ullBlock;
        m_span.llLastNs = llLastEnd;
    }
    ++m_span.cBlocks;
    // Against the grid of the first block: a dropped block moves every later one a whole
    // block late for good.
    const std::int64_t llLag =
        llLastEnd - m_span.llFirstNs -
        (static_cast<std::int64_t>(ullBlock) - static_cast<std::int64_t>(m_span.ullFirst)) * m_llBlockNs;
    // With 50 ms blocks and block 10 completed at 0 ms, block 13 is due at 150 ms; completed at
    // 172 ms it lags by 22 ms. The first block has lag 0, so the maximum never falls below 0 and
    // the minimum never rises above it.
    if (llLag > m_span.llMaxLagNs) m_span.llMaxLagNs = llLag;
    if (llLag < m_span.llMinLagNs) m_span.llMinLagNs = llLag;
}

CDeliveryRecorder::CBlockSpan CDeliveryRecorder::Blocks() const {
    // Returns a copy made under the lock, so its fields belong together.
    std::lock_guard lock(m_mutexBlocks);
    return m_span;
}

} // namespace kst_load
