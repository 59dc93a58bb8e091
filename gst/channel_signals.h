// The per-channel signals of kstsrc's channel-signals property: "[CHANNELS:]KEY=VALUE,..."
// entries separated by ';', written for the run under the board's ChannelN subkeys, where the
// board reads a channel's own values at each start.
#pragma once

#include "signal_settings.h"

#include <optional>
#include <string>
#include <vector>

namespace kst::gst {

struct ChannelSignal {
    std::vector<int> channels;           // empty: every recorded channel
    std::optional<double> frequency;     // Hz, above 0
    std::optional<double> amplitude;     // fraction of full scale, -1 to 1
    std::optional<double> noise;         // the noise level in dB of full scale, -400 to 400
    std::optional<double> phase;         // degrees
    std::optional<std::string> waveform; // sine, square, triangle, sawtooth, constant
};

// Keys: frequency, amplitude, noise, phase, waveform ("2-3:waveform=square,frequency=50;
// 4:amplitude=0.1"). Throws std::invalid_argument naming the entry and what it accepts.
std::vector<ChannelSignal> ParseChannelSignals(const std::string& text);

// Sets each entry's values for the run under the ChannelN subkeys of `recorded` channels it
// names (later entries win). Throws std::runtime_error naming the value and the key.
void ApplyChannelSignals(kst::cli::RunStoreValues& run, const std::vector<ChannelSignal>& signals,
                         const std::vector<int>& recorded);

} // namespace kst::gst
