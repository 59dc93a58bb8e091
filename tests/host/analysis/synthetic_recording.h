// Recordings made in the test the way the board and the pins make them: the board's sine table
// and noise formula with a fixed seed, the pins' conversion into each format and its read-back
// through the stored scale, and a media-sample table with the engine's times and flags.
#pragma once

#include "recording_data.h"

#include <recording_writer.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kst::analysis::test {

struct BoardRun {
    double sampleRate = 12800.0;
    double frequency = 2500.0; // generated; the stored settings are `stored`
    double amplitude = 0.5;
    double signalToNoiseRatio = -70.0;
    std::string waveform = "sine";          // the board's waveforms, by their stored names
    double phase = 0.0;                     // degrees
    std::optional<std::uint32_t> noiseSeed; // stored with the settings (the noise uses `seed`)
    SampleFormat format = SampleFormat::Int32;
    double fullScaleVoltage = 10.0;
    std::uint32_t mediaSampleLength = 1024; // samples per media sample, one board block
    std::uint32_t mediaSamples = 64;
    std::uint32_t mediaSamplesPerBlock = 0; // 0: one endless block
    int channels = 1;
    std::uint32_t seed = 1;
    std::int64_t startTime = 133'500'000'000'000'000; // 2024, 100-ns units since 1601
    std::int32_t sequenceIndex = 0;
};

// The settings a run stores: those it generated with.
SignalSettings SettingsOf(const BoardRun& run);

// `count` board values per channel (sample-major, channel-minor noise as the board draws it).
std::vector<std::vector<double>> BoardValues(const BoardRun& run, std::size_t count);

// A board value as it reads back in volts after the pin's conversion into `format`.
double ReadBack(double value, SampleFormat format, double fullScaleVoltage);

// A free-running recording of `run` with the settings it generated with.
RecordingData MakeRecording(const BoardRun& run);

// Removes row `row` of a channel's table and its samples, renumbering the rows after it, as a
// writer that lost the media sample would have written the file.
void RemoveMediaSample(ChannelData& channel, std::size_t row);

// `second` as a later run after `first` (the board restarted: times re-based, new sequence).
RecordingData Append(RecordingData first, const RecordingData& second);

// Writes a recording made here through the recording writer of `format` (native codes recovered
// from the volts), so that it can be read back as a user's file would be.
void WriteRecording(const RecordingData& data, kst::recording::OutputFormat format, const std::string& path);

} // namespace kst::analysis::test
