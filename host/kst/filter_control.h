// The synthesizer filter as kst drives it, through its public interfaces only: creation by
// class identifier, opening, the settings stream on a file, the settings as the control
// interfaces report them, and the channel pins.
#pragma once

#include "recording.h"

#include <baseclasses/comptr.h>
#include <kairon/kstdaq.h>
#include <platform/dshow.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kst::cli {

// A call into the filter, the graph or the store that failed; the message is the line to show
// after the command's name, Result() the result code of the call (E_FAIL when there was none).
class FilterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    FilterError(const std::string& what, HRESULT hr) : std::runtime_error(what), m_hr(hr) {}
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr = E_FAIL;
};

// The user's input is at fault: a value the filter refuses, a settings file it cannot load.
class FilterInputError : public FilterError {
public:
    using FilterError::FilterError;
};

// "0x80070057: The parameter is incorrect." with the filter's error description when it left one.
std::string CallFailure(HRESULT hr);

// The pin formats: (format tag, bits per sample) and the names the property page shows.
struct PinFormat {
    WORD formatTag = 0;
    WORD bitsPerSample = 0;
};
PinFormat PinFormatOf(kst::recording::SampleFormat format);
std::optional<kst::recording::SampleFormat> SampleFormatOf(PinFormat format);
// "Int 16", "Int 32", "Float 32", "Float 64", or "tag 0x0001, 16 bits".
std::string PinFormatName(PinFormat format);

struct ChannelState {
    int number = 0; // 1 to 16
    bool enabled = false;
    PinFormat format;
    double inputRange = 0.0; // full-scale volts
};

// What the control interfaces report; the fields of the settings stream and the amplitude
// monitoring.
struct FilterSettings {
    double sampleRate = 0.0;
    double mediaSampleLength = 0.0;
    double bufferLength = 0.0;
    double overrangeThreshold = 0.0;
    std::uint64_t samplesPerBlock = 0;
    std::int32_t blockCount = 0;
    std::int32_t sequenceIndex = -1;
    std::int32_t triggerSource = 0;
    bool amplitudeMonitor = false;
    double amplitudeInterval = 0.0;
    std::vector<ChannelState> channels;
};
// The settings as JSON: the filter-wide values ("sample_rate", "block_count", ...) and
// "channels", each channel's switch, format and range.
nlohmann::json SettingsJson(const FilterSettings& settings);
// The filter-wide values of SettingsJson alone.
nlohmann::json FilterValuesJson(const FilterSettings& settings);

class SynthesizerFilter {
public:
    // Creates the filter by its class identifier; throws FilterError when it cannot be created
    // (not registered, its module or the components missing).
    SynthesizerFilter();
    // Drives a filter made elsewhere; throws FilterError when it lacks the control interfaces.
    explicit SynthesizerFilter(IBaseFilter* filter);

    IBaseFilter* Filter() const { return m_filter; }
    IKstDaqCommon2* Common() const { return m_common; }
    IKstDaqSampling7* Sampling() const { return m_sampling; }
    IKstTrigger5* Trigger() const { return m_trigger; }
    IKstSequence2* Sequence() const { return m_sequence; }

    // Opens the device, which makes the channels and their pins.
    void Open();
    // Loads a settings stream saved by SaveSettings (which opens the device too). A file that is
    // not such a stream, or that the filter refuses, throws FilterInputError naming the file.
    void LoadSettings(const std::string& path);
    // Saves the settings stream to a file, replacing it in one step; throws FilterError.
    void SaveSettings(const std::string& path) const;
    FilterSettings Settings() const;
    // The output pin "ChannelN", with a reference; throws FilterError when there is none.
    CComPtr<IPin> ChannelPin(int number) const;

private:
    void QueryInterfaces();
    // Throws FilterError naming the components module when its classes are not registered.
    void CheckComponents();

    CComPtr<IBaseFilter> m_filter;
    CComPtr<IKstDaqCommon2> m_common;
    CComPtr<IKstDaqSampling7> m_sampling;
    CComPtr<IKstTrigger5> m_trigger;
    CComPtr<IKstSequence2> m_sequence;
};

// Throws FilterError("WHAT: " + CallFailure(hr)) for a failed result.
void Check(HRESULT hr, const std::string& what);

} // namespace kst::cli
