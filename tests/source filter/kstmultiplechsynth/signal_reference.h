// Scalar references of the board's signals for the board and filter tests: a waveform from its
// definition and a seeded board's noise value k of a channel.
#pragma once

#include "synthnoise.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace signal_reference {

constexpr double kTwoPi = 6.283185307179586;

// Noise value k of a channel of a seeded board.
inline double SeededNoise(std::uint32_t seed, int channel, std::uint64_t k, double factor) {
    const CSynthNoise::CBlock block{
        static_cast<std::uint32_t>(k),
        CSynthNoise::SeededKey(seed, static_cast<std::uint32_t>(channel), static_cast<std::uint32_t>(k >> 32))};
    return (CSynthNoise::Value(block, 0) * 35.56 / 32767.0 - 1.0) * factor;
}

// A waveform at t cycles from its start (t >= 0), from its definition: the sine; the square's
// sign changes every half cycle; the triangle's distance from the nearest peak; the sawtooth's
// ramp from -1 to 1 between its falls at every half cycle; the constant.
inline double Wave(const std::string& waveform, double t) {
    const double x = t - std::floor(t);
    if (waveform == "sine") return std::sin(kTwoPi * x);
    if (waveform == "square") return static_cast<std::int64_t>(std::floor(2.0 * t)) % 2 == 0 ? 1.0 : -1.0;
    if (waveform == "triangle") {
        const double y = t + 0.25 - std::floor(t + 0.25);
        return 1.0 - 4.0 * std::fabs(y - 0.5);
    }
    if (waveform == "sawtooth") {
        const double y = t + 0.5 - std::floor(t + 0.5);
        return 2.0 * y - 1.0;
    }
    return 1.0;
}

} // namespace signal_reference
