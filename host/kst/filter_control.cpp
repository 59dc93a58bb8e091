// Creating, opening, loading, saving and reading the synthesizer through its interfaces.
#include "filter_control.h"

#include "com_text.h"
#include "output_file.h"
#include "recording.h"

#include <kairon/kstcomponents.h>
#include <kairon/kstpin.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace kst::cli {

namespace {

using kst::recording::SampleFormat;

constexpr std::size_t kHeaderBytes = 24; // the stream's version: 12 UTF-16 characters "%011d "

template <class T>
CComPtr<T> Query(IUnknown* object, REFIID riid, const char* name) {
    CComPtr<T> result;
    // The IID must be that of T, since the cast hides a mismatch from the compiler. Success with a
    // null pointer counts as a failure too, so a caller gets a usable interface or an exception.
    const HRESULT hr = object->QueryInterface(riid, reinterpret_cast<void**>(&result));
    if (FAILED(hr) || !result)
        throw FilterError(std::string("the filter does not answer ") + name + ": " + CallFailure(hr));
    return result;
}

// A text of the header as it is in the file, for the message about a foreign file.
std::string HeaderProblem(const std::vector<char>& bytes) {
    if (bytes.size() < kHeaderBytes) {
        return "it has " + std::to_string(bytes.size()) + " bytes, fewer than the stream's header of " +
               std::to_string(kHeaderBytes);
    }
    // Each character is two bytes, the low one first, and the high byte is zero for digits and the
    // space. Characters 0 to 10 must be digits; character 11, in bytes 22 and 23, must be the
    // space.
    for (std::size_t i = 0; i < kHeaderBytes / 2; ++i) {
        const char low = bytes[2 * i];
        const char high = bytes[2 * i + 1];
        const bool digit = low >= '0' && low <= '9';
        const bool expected = i == 11 ? low == ' ' : digit;
        if (high != 0 || !expected) return "it does not begin with the stream's version header (11 digits and a space)";
    }
    // An empty text means that the header is acceptable.
    return {};
}

} // namespace

std::string CallFailure(HRESULT hr) {
    // One line: descriptions of failed conditions span several.
    std::string description;
    // Reading the description also clears it, so this must run right after the failed call, before
    // another call replaces the error information. Runs of white space shrink to one space and
    // leading ones vanish: "a\r\n\tb" becomes "a b".
    for (char c : TakeErrorDescription()) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        if (c == ' ' && (description.empty() || description.back() == ' ')) continue;
        description += c;
    }
    while (!description.empty() && description.back() == ' ')
        description.pop_back();
    std::string text = DescribeResult(hr);
    // The description is added only where the system's message does not already contain it, so
    // that the same sentence is not shown twice.
    if (!description.empty() && text.find(description) == std::string::npos) text += " (" + description + ")";
    return text;
}

void Check(HRESULT hr, const std::string& what) {
    // Only failure codes throw; other success codes such as S_FALSE pass. The code travels in the
    // exception beside the text, so a handler can still tell the causes apart.
    if (FAILED(hr)) throw FilterError(what + ": " + CallFailure(hr), hr);
}

PinFormat PinFormatOf(SampleFormat format) {
    // The two integer formats share one tag, as do the two float formats, so the tag alone does
    // not identify a format; the bit count is needed as well. SampleFormatOf searches this same
    // mapping backwards, so a format added here must also be in kSampleFormats to be recognized.
    switch (format) {
    case SampleFormat::Int16:
        return {0xB370, 16};
    case SampleFormat::Int32:
        return {0xB370, 32};
    case SampleFormat::Float32:
        return {3, 32};
    case SampleFormat::Float64:
        return {3, 64};
    }
    return {};
}

// Both fields must match: tag 3 with 32 bits is Float32, while tag 3 with 16 bits gives no format.
// Callers have to handle the empty result, as the filter may report a pair outside the table.
std::optional<SampleFormat> SampleFormatOf(PinFormat format) {
    for (SampleFormat f : kst::recording::kSampleFormats) {
        const PinFormat p = PinFormatOf(f);
        if (p.formatTag == format.formatTag && p.bitsPerSample == format.bitsPerSample) return f;
    }
    return std::nullopt;
}

std::string PinFormatName(PinFormat format) {
    if (const auto f = SampleFormatOf(format)) {
        // The names are indexed by the enumerator's value, so their order must follow that of
        // SampleFormat.
        static const char* const kNames[] = {"Int 16", "Int 32", "Float 32", "Float 64"};
        return kNames[static_cast<int>(*f)];
    }
    char text[48];
    std::snprintf(text, sizeof text, "tag 0x%04X, %u bits", format.formatTag, format.bitsPerSample);
    return text;
}

// Holds the values that apply to the whole filter; SettingsJson starts from this object and adds
// the channels.
nlohmann::json FilterValuesJson(const FilterSettings& s) {
    return {{"sample_rate", s.sampleRate},
            {"media_sample_length", s.mediaSampleLength},
            {"buffer_length", s.bufferLength},
            {"overrange_threshold", s.overrangeThreshold},
            {"samples_per_block", s.samplesPerBlock},
            {"block_count", s.blockCount},
            {"sequence_index", s.sequenceIndex},
            {"trigger_source", s.triggerSource},
            {"amplitude_monitor", s.amplitudeMonitor},
            {"amplitude_interval", s.amplitudeInterval}};
}

nlohmann::json SettingsJson(const FilterSettings& s) {
    nlohmann::json channels = nlohmann::json::array();
    for (const ChannelState& c : s.channels) {
        const auto format = SampleFormatOf(c.format);
        channels.push_back({{"channel", c.number},
                            {"enabled", c.enabled},
                            {"format", format ? nlohmann::json(kst::recording::FormatName(*format)) : nullptr},
                            {"format_tag", c.format.formatTag},
                            {"bits_per_sample", c.format.bitsPerSample},
                            {"input_range", c.inputRange}});
    }
    nlohmann::json j = FilterValuesJson(s);
    j["channels"] = channels;
    return j;
}

SynthesizerFilter::SynthesizerFilter() {
    // Clears what an earlier call left on this thread, so that CallFailure does not attach an old
    // description to this failure.
    TakeErrorDescription();
    const HRESULT hr = CoCreateInstance(CLSID_KstMultipleChSynth, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        reinterpret_cast<void**>(&m_filter));
    if (FAILED(hr) || !m_filter) {
        std::string hint;
        if (hr == REGDB_E_CLASSNOTREG) hint = " (register it first: kst register kstmultiplechsynth.so)";
        throw FilterError("cannot create the Kairon Multiple Channel Synthesizer " +
                              GuidText(CLSID_KstMultipleChSynth) + ": " + CallFailure(hr) + hint,
                          FAILED(hr) ? hr : E_NOINTERFACE);
    }
    QueryInterfaces();
    CheckComponents();
}

// Takes a filter that already exists and puts it through the same checks as a created one, so the
// other methods need not know where it came from.
SynthesizerFilter::SynthesizerFilter(IBaseFilter* filter) : m_filter(filter) {
    QueryInterfaces();
    CheckComponents();
}

void SynthesizerFilter::CheckComponents() {
    // The pins create the components module's objects; without it every pin call fails with a
    // null pointer deep inside, which tells the user nothing.
    const struct {
        REFCLSID clsid;
        const char* name;
    } kComponents[] = {{CLSID_KaiPinProperties, "pin-properties component"}, {CLSID_KaiAllocator, "allocator"}};
    for (const auto& c : kComponents) {
        IUnknown* factory = nullptr;
        // Asking for the class object shows whether the class is registered without creating one
        // of its objects. The factory is not needed afterwards and is released at once.
        const HRESULT hr =
            CoGetClassObject(c.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, reinterpret_cast<void**>(&factory));
        if (factory != nullptr) factory->Release();
        // Only a missing registration is reported here, because the advice to register the module
        // fits no other result.
        if (hr == REGDB_E_CLASSNOTREG) {
            throw FilterError(std::string("the components module (kstcomponents.so) is not registered: the "
                                          "synthesizer's pins need its ") +
                                  c.name + " " + GuidText(c.clsid) + "; register it with: kst register",
                              hr);
        }
    }
}

// All four interfaces are required: Query throws on the first one missing, so the later methods
// use these members without testing them for null.
void SynthesizerFilter::QueryInterfaces() {
    m_common = Query<IKstDaqCommon2>(m_filter, IID_IKstDaqCommon2, "IKstDaqCommon2");
    m_sampling = Query<IKstDaqSampling7>(m_filter, IID_IKstDaqSampling7, "IKstDaqSampling7");
    m_trigger = Query<IKstTrigger5>(m_filter, IID_IKstTrigger5, "IKstTrigger5");
    m_sequence = Query<IKstSequence2>(m_filter, IID_IKstSequence2, "IKstSequence2");
}

void SynthesizerFilter::Open() { Check(m_common->OpenDevice(0, 0), "cannot open the synthesizer (OpenDevice)"); }

void SynthesizerFilter::LoadSettings(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FilterInputError(path + ": cannot read the settings file");
    // The whole file is read first, for two reasons: the header can be checked before the filter
    // sees any of it, and the size is needed later to find bytes left over.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const std::string problem = HeaderProblem(bytes); !problem.empty())
        throw FilterInputError(path + ": not a settings file of the synthesizer: " + problem);

    CComPtr<IStream> stream;
    // The file is opened a second time, as the stream that IPersistStream reads from, starting at
    // its first byte.
    HRESULT hr = SHCreateStreamOnFileEx(Widen(path).c_str(), STGM_READ, 0, FALSE, nullptr, &stream);
    if (FAILED(hr)) throw FilterInputError(path + ": cannot open the settings file: " + CallFailure(hr), hr);
    CComPtr<IPersistStream> persist = Query<IPersistStream>(m_filter, IID_IPersistStream, "IPersistStream");
    TakeErrorDescription();
    hr = persist->Load(stream);
    if (FAILED(hr)) {
        throw FilterInputError(path + ": the synthesizer cannot load these settings (" + std::to_string(bytes.size()) +
                                   " bytes; a truncated or damaged file?): " + CallFailure(hr),
                               hr);
    }
    // A seek by zero from the current position only reports how far Load has read. If the file has
    // 1000 bytes and the position is 900, the message names 100 bytes that follow. A position at
    // the end of the file is the accepted case.
    ULARGE_INTEGER position{};
    if (SUCCEEDED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position)) && position.QuadPart < bytes.size()) {
        throw FilterInputError(
            path + ": not a settings file of the synthesizer: " + std::to_string(bytes.size() - position.QuadPart) +
            " bytes follow the settings it holds (" + std::to_string(position.QuadPart) + " bytes)");
    }
}

void SynthesizerFilter::SaveSettings(const std::string& path) const {
    // Saved in memory first, then replaced in one step through a new file of an unguessable name,
    // so that a link planted beside the settings file is never written through.
    CComPtr<IStream> stream;
    // With a null handle the stream allocates its own memory, and TRUE makes it free that memory
    // when the last reference is released.
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(hr)) throw FilterError(path + ": cannot save the settings: " + CallFailure(hr));
    CComPtr<IPersistStream> persist = Query<IPersistStream>(m_filter, IID_IPersistStream, "IPersistStream");
    TakeErrorDescription();
    // TRUE asks the filter to clear its mark of unsaved changes.
    hr = persist->Save(stream, TRUE);
    std::string bytes;
    ULARGE_INTEGER size{};
    // After Save the position equals the number of bytes written, which is taken as the size. The
    // stream must then be rewound, or Read would start at the end and return nothing. Each step
    // runs only if those before it succeeded, so hr keeps the first failure.
    if (SUCCEEDED(hr)) hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &size);
    if (SUCCEEDED(hr)) hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr)) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        ULONG read = 0;
        hr = stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
        // A short read counts as a failure, so an incomplete copy does not replace the existing
        // settings file.
        if (SUCCEEDED(hr) && read != bytes.size()) hr = E_FAIL;
    }
    if (FAILED(hr)) throw FilterError(path + ": cannot save the settings: " + CallFailure(hr));
    try {
        // The file's error is turned into a FilterError with the same opening words as the
        // failures above, so callers see one kind of exception for a failed save.
        kst::recording::ReplaceFile(path, bytes);
    } catch (const kst::recording::RecordingError& e) {
        throw FilterError(path + ": cannot save the settings: " + e.Reason());
    }
}

// Every read goes through Check, so the caller gets a complete snapshot or an exception that names
// the value which could not be read. Nothing is cached; each call asks the filter again.
FilterSettings SynthesizerFilter::Settings() const {
    FilterSettings s;
    Check(m_sampling->GetFrequency(&s.sampleRate), "cannot read the sample rate");
    Check(m_sampling->GetMediaSampleLenTime(&s.mediaSampleLength), "cannot read the media sample length");
    Check(m_sampling->GetBufferLenTime(&s.bufferLength), "cannot read the buffer length");
    Check(m_sampling->GetOverrangeThreshold(&s.overrangeThreshold), "cannot read the overrange threshold");
    ULONGLONG samples = 0;
    Check(m_trigger->GetSamplesPerBlockLarge(&samples), "cannot read the samples per block");
    s.samplesPerBlock = samples;
    INT value = 0;
    Check(m_trigger->GetBlockCount(&value), "cannot read the block count");
    s.blockCount = value;
    Check(m_trigger->GetSequenceIndex(&value), "cannot read the sequence index");
    s.sequenceIndex = value;
    Check(m_trigger->GetTriggerSource(&value), "cannot read the trigger source");
    s.triggerSource = value;
    BOOL on = FALSE;
    Check(m_sampling->GetSignalAmplOn(&on), "cannot read the amplitude monitoring");
    s.amplitudeMonitor = on != FALSE;
    Check(m_sampling->GetSignalAmplInterval(&s.amplitudeInterval), "cannot read the amplitude interval");
    INT count = 0;
    Check(m_sampling->GetChannelCount(&count), "cannot read the channel count");
    for (int i = 0; i < count; ++i) {
        ChannelState c;
        // The interface counts channels from 0, while users, messages and pin names count from 1:
        // index 0 is channel 1. The calls below must therefore pass i, not c.number.
        c.number = i + 1;
        BOOL enabled = FALSE;
        const std::string channel = "channel " + std::to_string(c.number);
        Check(m_sampling->GetChannelEnable(i, &enabled), "cannot read the enable switch of " + channel);
        c.enabled = enabled != FALSE;
        Check(m_sampling->GetSampleFormat(i, &c.format.formatTag, &c.format.bitsPerSample),
              "cannot read the sample format of " + channel);
        Check(m_sampling->GetChannelInputRange(i, &c.inputRange), "cannot read the input range of " + channel);
        s.channels.push_back(c);
    }
    return s;
}

CComPtr<IPin> SynthesizerFilter::ChannelPin(int number) const {
    // The number is the one counted from 1, as in ChannelState: 3 looks for the pin named
    // "Channel3". The whole name has to match, so 1 does not find "Channel10".
    const std::u16string wanted = u"Channel" + Widen(std::to_string(number));
    CComPtr<IEnumPins> pins;
    Check(m_filter->EnumPins(&pins), "cannot list the synthesizer's pins");
    for (;;) {
        CComPtr<IPin> pin;
        // Next returns S_FALSE once the pins are used up. A failure ends the search in the same
        // way and leads to the exception below.
        if (pins->Next(1, &pin, nullptr) != S_OK || !pin) break;
        PIN_INFO info{};
        if (SUCCEEDED(pin->QueryPinInfo(&info))) {
            // QueryPinInfo adds a reference to the filter it reports. It must be released for
            // every pin looked at, before the return as well, or the filter would never be
            // destroyed.
            if (info.pFilter != nullptr) info.pFilter->Release();
            if (wanted == info.achName) return pin;
        }
    }
    throw FilterError("the synthesizer has no pin " + Narrow(wanted));
}

} // namespace kst::cli
