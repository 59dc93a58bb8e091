// Per-channel signals: parsing and the run's values.
#include "channel_signals.h"

#include "acquire_options.h"
#include "com_text.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kst::gst {

namespace {

// A waveform must match one of these exactly, case included, so "Sine" is refused. The error text
// in ParseChannelSignals repeats the list by hand and has to change with it.
constexpr const char* kWaveforms[] = {"sine", "square", "triangle", "sawtooth", "constant"};

// Strips spaces and tabs only; a line break stays part of the text. Text made only of blanks comes
// back empty, which the callers rely on to spot an empty entry.
std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Parses and range-checks one value, and throws a message that quotes the whole entry so the user
// can find it. Both bounds are inclusive unless lowOpen is set: a frequency of 0 is refused, while
// an amplitude of -1 is accepted.
double Number(const std::string& entry, const std::string& key, const std::string& text, double low, double high,
              bool lowOpen) {
    const std::optional<double> value = kst::cli::ParseSiNumber(text);
    // The finite check is needed because a NaN would pass each of the range comparisons.
    if (!value || !std::isfinite(*value) || *value > high || *value < low || (lowOpen && *value <= low)) {
        throw std::invalid_argument("'" + entry + "': " + key + " '" + text + "' is not a number " +
                                    (lowOpen ? "above " : "from ") + kst::cli::NumberText(low) + " to " +
                                    kst::cli::NumberText(high));
    }
    return *value;
}

} // namespace

std::vector<ChannelSignal> ParseChannelSignals(const std::string& text) {
    std::vector<ChannelSignal> signals;
    std::size_t begin = 0;
    while (begin < text.size()) {
        // With no further ';' find returns npos, which min clamps to the text's length; begin then
        // lands one past the end and stops the loop.
        const std::size_t end = std::min(text.find(';', begin), text.size());
        const std::string entry = Trim(text.substr(begin, end - begin));
        begin = end + 1;
        // Empty entries are skipped, so a trailing ';' or a doubled one is harmless.
        if (entry.empty()) continue;
        const kst::cli::ChannelAssignment a = kst::cli::SplitChannelAssignment(entry);
        ChannelSignal s;
        // An entry without a channel prefix gets an empty list, which ApplyChannelSignals reads as
        // every recorded channel.
        s.channels = a.channels.value_or(std::vector<int>{});
        std::size_t from = 0;
        // The <= gives an empty value or a trailing comma one more round with an empty pair, which
        // then throws. For "phase=1," the length is 8 and from becomes 8, so the empty pair after
        // the comma is still seen.
        while (from <= a.value.size()) {
            const std::size_t to = std::min(a.value.find(',', from), a.value.size());
            const std::string pair = Trim(a.value.substr(from, to - from));
            from = to + 1;
            // Only the first '=' splits the pair; any later one stays in the value. If a key
            // occurs twice in one entry, the later value overwrites the earlier.
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos) {
                throw std::invalid_argument("'" + entry + "': '" + pair +
                                            "' is no KEY=VALUE (keys frequency, amplitude, noise, phase, waveform)");
            }
            const std::string key = Trim(pair.substr(0, equals));
            const std::string value = Trim(pair.substr(equals + 1));
            if (key == "frequency") {
                s.frequency = Number(entry, key, value, 0.0, 1e12, true);
            } else if (key == "amplitude") {
                s.amplitude = Number(entry, key, value, -1.0, 1.0, false);
            } else if (key == "noise") {
                s.noise = Number(entry, key, value, -400.0, 400.0, false);
            } else if (key == "phase") {
                s.phase = Number(entry, key, value, -1e9, 1e9, false);
            } else if (key == "waveform") {
                if (std::find(std::begin(kWaveforms), std::end(kWaveforms), value) == std::end(kWaveforms)) {
                    throw std::invalid_argument("'" + entry + "': waveform '" + value +
                                                "' is none of sine, square, triangle, sawtooth, constant");
                }
                s.waveform = value;
            } else {
                throw std::invalid_argument("'" + entry + "': unknown key '" + key +
                                            "' (keys frequency, amplitude, noise, phase, waveform)");
            }
        }
        signals.push_back(std::move(s));
    }
    return signals;
}

void ApplyChannelSignals(kst::cli::RunStoreValues& run, const std::vector<ChannelSignal>& signals,
                         const std::vector<int>& recorded) {
    for (const ChannelSignal& s : signals) {
        for (int n : recorded) {
            // An entry that names a channel outside the recorded ones writes nothing for it and
            // raises no error.
            if (!s.channels.empty() && std::find(s.channels.begin(), s.channels.end(), n) == s.channels.end()) continue;
            const std::u16string key = u"Channel" + kst::cli::Widen(std::to_string(n));
            // Only fields the entry set are written, so entries add up per channel. With channels
            // 1 and 2 recorded, "frequency=100;2:amplitude=0.5" writes the frequency under
            // Channel1 and Channel2 and the amplitude under Channel2 alone.
            if (s.frequency) run.SetText(key, u"SignalFrequency", kst::cli::NumberText(*s.frequency));
            if (s.amplitude) run.SetText(key, u"SignalNormalizedAmplitude", kst::cli::NumberText(*s.amplitude));
            if (s.noise) run.SetText(key, u"SignalToNoiseRatio", kst::cli::NumberText(*s.noise));
            if (s.phase) run.SetText(key, u"SignalPhase", kst::cli::NumberText(*s.phase));
            if (s.waveform) run.SetText(key, u"SignalWaveform", *s.waveform);
        }
    }
}

} // namespace kst::gst
