// Plots of a recording with cairo: one panel per channel (a grid for many), each with the first
// periods of the waveform in volts and the amplitude spectrum in dB, the measured frequency,
// amplitude and signal-to-noise ratio on the panel and the run's settings in the title.
#pragma once

#include "recording_data.h"

#include <string>

namespace kst::analysis {

struct PlotOptions {
    double periods = 4.0; // of the measured sine shown in each waveform
    std::size_t maxWaveformSamples = 4096;
    std::size_t spectrumSamples = std::size_t{1} << 16; // transform length at most
};

// Writes the plot to `path`, PNG or SVG by its extension (.png, .svg, either case). A channel
// that cannot be measured shows why in its panel. Throws AnalysisError naming the file for an
// unknown extension, a recording without channels, or a file that cannot be written.
void PlotRecording(const RecordingData& recording, const std::string& path, const PlotOptions& options = {});

// Frees the font caches that cairo and fontconfig keep for the life of the process, so that a
// leak checker sees a clean exit. Only while no plot is being drawn on any thread; a later plot
// builds them again.
void ReleasePlotResources();

} // namespace kst::analysis
