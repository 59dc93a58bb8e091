// The live level meter of `kst acquire --meter`: per recorded channel the peak and RMS of the
// data delivered since the last frame, in volts and dBFS, overrange, and the frequency measured
// from the sine's rising crossings, drawn as a few lines a frame.
//
// Locks: one mutex per channel (Channel::lock) guards that channel's accumulator. Add() runs on
// the channel's pin delivery thread and holds only that channel's lock for one pass over the
// media sample's values; TakeFrame() runs on the controlling thread and holds each channel's
// lock only to swap its accumulator out. No lock is held while anything else is called.
#pragma once

#include "recording.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kst::cli {

struct MeterChannel {
    int number = 0;            // 1 to 16
    double inputRange = 0.0;   // full-scale volts
    double setFrequency = 0.0; // Hz, the sine the board is set to (0 when unknown)
};

// One channel's levels over one frame.
struct MeterReading {
    int number = 0;
    std::uint64_t samples = 0; // values measured in the frame (0: nothing arrived)
    double peakVolts = 0.0;    // largest magnitude
    double rmsVolts = 0.0;
    double peakDbfs = 0.0; // 20 log10(peak / full scale); -inf for silence
    double rmsDbfs = 0.0;
    bool overrange = false; // a media sample of the frame was flagged overrange
    double setFrequency = 0.0;
    std::optional<double> measuredFrequency; // none without two rising crossings in the frame
};

class LevelMeter {
public:
    LevelMeter(std::vector<MeterChannel> channels, double sampleRate);

    // One media sample of the channel at `index` (position among the recorded channels): its
    // values in the pin's format and its stamps (scale factors, overrange). Called on the pin's
    // delivery thread; preroll values are not counted.
    void Add(std::size_t index, const kst::recording::MediaSampleInfo& info, kst::recording::SampleSpan samples);

    // The readings since the last frame, one per channel in order, and a fresh frame begun.
    std::vector<MeterReading> TakeFrame();

private:
    struct Accumulator {
        std::uint64_t samples = 0;
        double peak = 0.0;       // of the normalized value (fraction of full scale)
        double sumSquares = 0.0; // of the normalized values
        bool overrange = false;
        std::uint64_t crossings = 0;
        double firstCrossing = 0.0; // in samples of the frame, interpolated
        double lastCrossing = 0.0;
    };
    struct Channel {
        MeterChannel info;
        std::mutex lock;
        Accumulator frame;       // guarded by lock
        bool below = false;      // guarded by lock: the signal was last under the lower threshold
        double hysteresis = 0.0; // guarded by lock: from the last frame's peak
        double last = 0.0;       // guarded by lock: the previous value, for interpolation
    };
    std::vector<std::unique_ptr<Channel>> m_channels;
    double m_sampleRate;
};

// The frame as text: a header and one line per channel ("  1  15.812 V pk  11.181 V rms
// -6.0 dBFS pk  -9.0 dBFS rms  2500 Hz set  2500.0 Hz measured  [#####.....]  OVER").
std::vector<std::string> MeterLines(const std::vector<MeterReading>& readings);

} // namespace kst::cli
