// Why a run ended: the causes its watch found, as one set. The watch adds a cause where it
// decides on it (a signal, a failed output or board, the stop condition, the sequence's own
// end, a stop that did not close in time); the summary, the exit code and the front ends'
// answers are read from the set alone.
#pragma once

#include "acquire_options.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kst::cli {

enum class EndCause : std::uint8_t {
    OutputFailed,     // an output failed while the run was not yet stopping
    BoardFailed,      // the board reported its failure, or a further sequence did not start
    ConditionReached, // the stop condition: the duration, the blocks or the sequences
    Interrupted,      // a signal (Ctrl-C, SIGTERM) or the caller's interrupt
    Forced,           // a second interrupt while stopping: ended at once
    Cancelled,        // the consumer no longer wanted data
    SequenceEnded,    // the sequence ended by itself
    NotClosed,        // the synthesizer did not close its sequence within the stop window
};

class EndCauses {
public:
    constexpr EndCauses() = default;
    constexpr EndCauses(std::initializer_list<EndCause> causes) {
        for (EndCause c : causes)
            Add(c);
    }
    constexpr void Add(EndCause cause) { m_bits |= Bit(cause); }
    constexpr bool Has(EndCause cause) const { return (m_bits & Bit(cause)) != 0; }
    constexpr bool operator==(const EndCauses&) const = default;

private:
    static constexpr std::uint16_t Bit(EndCause cause) {
        return static_cast<std::uint16_t>(1u << static_cast<unsigned>(cause));
    }
    std::uint16_t m_bits = 0;
};

// How a run ended: the causes its watch found and the stop condition it was given.
struct RunEnd {
    EndCauses causes;
    StopCondition stop = StopCondition::Interrupt;
    double duration = 0.0;       // seconds, for StopCondition::Duration
    std::uint64_t stopCount = 0; // blocks or sequences
    int signal = 0;              // the last signal received (SIGTERM names itself, else SIGINT)
};

// "duration", "blocks", "sequences", "output failure", "board failure", "interrupt", "closed"
// (by the consumer), "sequence end" or "not closed".
std::string EndedBy(const RunEnd& end);

} // namespace kst::cli
