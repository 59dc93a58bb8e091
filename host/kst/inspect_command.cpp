// What kst inspect finds out about a filter, and its two forms.
#include "inspect_command.h"

#include "acquire_options.h"
#include "com_text.h"
#include "exit_codes.h"
#include "filter_control.h"
#include "list_command.h"
#include "signal_settings.h"

#include <baseclasses/mediatype.h>
#include <kairon/kstcomponents.h>
#include <kairon/kstmediatypes.h>
#include <kairon/kstnotify.h>
#include <kairon/kstpin.h>
#include <platform/casefold.h>
#include <platform/ole.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>
#include <sstream>

// The mapper's parser of filter data, under its platform name.
struct IAMFilterData : IUnknown {
    // The order of the two methods fixes their slots in the COM vtable, right after the three of
    // IUnknown. FilterDataJson calls ParseFilterData through the first slot, so reordering or
    // inserting a method here would make that call land on another function.
    STDMETHOD(ParseFilterData)(BYTE* rgbFilterData, ULONG cb, BYTE** prgbRegFilter2) PURE;
    // Not called in this command; the declaration keeps the interface at its full two methods.
    STDMETHOD(CreateFilterData)(REGFILTER2* prf2, BYTE** prgbFilterData, ULONG* pcb) PURE;
};
// CoCreateInstance in FilterDataJson asks the filter mapper for this identifier. If one digit
// differed the mapper would not answer, and registrations would be shown without merit and pins
// instead of raising an error.
PLATFORM_DEFINE_GUID(IID_IAMFilterData, 0x97F7C4D4, 0x547B, 0x4A5F, 0x83, 0x32, 0x53, 0x64, 0x30, 0xAD, 0x2E, 0x4D);

namespace kst::cli {

namespace {

using nlohmann::json;

// Prefix of the messages. The UsageErrors thrown here already carry it, while RunInspect puts it
// before the text of the other exceptions.
constexpr const char* kCommand = "kst inspect";

// A display name beside the address of a GUID constant. The table keeps the address, not a copy,
// so an entry must point to a constant that lives as long as the program.
struct NamedId {
    const char* name;
    const GUID* id;
};

// The interfaces an application may ask a filter for, in the order shown.
const NamedId kInterfaces[] = {
    {"IBaseFilter", &IID_IBaseFilter},
    {"IMediaFilter", &IID_IMediaFilter},
    {"IPersist", &IID_IPersist},
    {"IPersistStream", &IID_IPersistStream},
    {"IAMovieSetup", &IID_IAMovieSetup},
    {"ISpecifyPropertyPages", &IID_ISpecifyPropertyPages},
    {"IKstNotifyPropertyPage", &IID_IKstNotifyPropertyPage},
    {"IConnectionPointContainer", &IID_IConnectionPointContainer},
    {"IKstDaqCommon", &IID_IKstDaqCommon},
    {"IKstDaqCommon2", &IID_IKstDaqCommon2},
    {"IKstDaqSampling", &IID_IKstDaqSampling},
    {"IKstDaqSampling2", &IID_IKstDaqSampling2},
    {"IKstDaqSampling3", &IID_IKstDaqSampling3},
    {"IKstDaqSampling4", &IID_IKstDaqSampling4},
    {"IKstDaqSampling5", &IID_IKstDaqSampling5},
    {"IKstDaqSampling6", &IID_IKstDaqSampling6},
    {"IKstDaqSampling7", &IID_IKstDaqSampling7},
    {"IKstSequence", &IID_IKstSequence},
    {"IKstSequence2", &IID_IKstSequence2},
    {"IKstTrigger", &IID_IKstTrigger},
    {"IKstTrigger2", &IID_IKstTrigger2},
    {"IKstTrigger3", &IID_IKstTrigger3},
    {"IKstTrigger4", &IID_IKstTrigger4},
    {"IKstTrigger5", &IID_IKstTrigger5},
    {"IKstDaqCounter", &IID_IKstDaqCounter},
    {"IKstDaqCounter2", &IID_IKstDaqCounter2},
    {"IKstSignalDelay2", &IID_IKstSignalDelay2},
};

// Identifiers that are only named in the report. An entry added here changes how an identifier is
// printed; an entry added to kInterfaces is also queried on the filter and listed as answered or
// not answered.
const NamedId kOtherIds[] = {
    {"IKstNotifyClient", &IID_IKstNotifyClient},
    {"IKstNotifyError", &IID_IKstNotifyError},
    {"audio", &MEDIATYPE_Audio},
    {"Kairon double-rate wave", &MEDIATYPE_KstDoubleRateWave},
    {"Kairon non-audio wave", &MEDIATYPE_KstNonAudio},
    {"Kairon long header", &MEDIATYPE_KstLongHeader},
    {"Kairon wave", &MEDIASUBTYPE_KstWave},
    {"WAVEFORMATEX", &FORMAT_WaveFormatEx},
    {"Kairon double-rate wave format", &FORMAT_KstWaveFormatDbl},
    {"none", &FORMAT_None},
    {"Kairon Source Filter", &kKaironSourceFilterCategory},
    {"DirectShow Filters", &CLSID_LegacyAmFilterCategory},
};

// A known name for an identifier: "IKstPin", "audio", "audio subtype of format tag 0xB370".
std::string IdName(REFGUID id) {
    // Both tables are searched from the front and the first equal GUID gives the name. They come
    // before the general rules below, so an identifier with a name of its own is not described by
    // its format tag.
    for (const NamedId& n : kInterfaces) {
        if (*n.id == id) return n.name;
    }
    for (const NamedId& n : kOtherIds) {
        if (*n.id == id) return n.name;
    }
    // The null GUID stands for a wildcard in media types. FilterDataJson also passes it for a
    // registered type without a major or minor identifier, so both read "any".
    if (id == GUID_NULL) return "any";
    // Audio subtypes made from a wave format tag share the last 12 bytes of the GUID and hold the
    // tag in Data1. Putting the identifier's own Data1 into a known subtype of that family and
    // comparing the two therefore tests just the shared tail.
    GUID base = MEDIASUBTYPE_IEEE_FLOAT;
    base.Data1 = id.Data1;
    // A format tag is a 16-bit WORD, so a larger Data1 is something else even with the same tail.
    // Data1 = 0x00000001 gives "format tag 0x0001"; the video subtype YUY2, whose Data1 is
    // 0x32595559, has the same tail but falls through to the empty name.
    if (base == id && id.Data1 <= 0xFFFF) {
        char text[48];
        std::snprintf(text, sizeof text, "audio subtype of format tag 0x%04X", static_cast<unsigned>(id.Data1));
        return text;
    }
    // An empty name means unknown; IdJson turns it into null, and IdText then prints the
    // identifier alone.
    return "";
}

// The pair of identifier and name used for GUIDs throughout the report. Both keys are present even
// for an unknown identifier, which lets IdText read them without testing for them.
json IdJson(REFGUID id) {
    const std::string name = IdName(id);
    return {{"id", GuidText(id)}, {"name", name.empty() ? json(nullptr) : json(name)}};
}

std::string Lower(std::string text) { return platform::AsciiToLower(std::move(text)); }

// Eight digits with leading zeros, so a merit of 2097152 becomes "0x00200000". The text takes 10
// characters and the terminator, which fits the buffer of 16.
std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

template <class T>
CComPtr<T> TryQuery(IUnknown* object, REFIID riid) {
    // The result owns the reference that QueryInterface adds and releases it when it goes out of
    // scope. A null object or a refused query gives an empty pointer, so callers test the pointer
    // alone. The riid has to be the identifier of T, since the cast hides a mismatch from the
    // compiler.
    CComPtr<T> result;
    if (object == nullptr || FAILED(object->QueryInterface(riid, reinterpret_cast<void**>(&result)))) result = nullptr;
    return result;
}

// The pins of a category entry's filter data, parsed by the mapper.
json FilterDataJson(const std::vector<BYTE>& data) {
    // An array from the start, not null, so a registration without pins still gives the text form
    // a list it can loop over.
    json pins = json::array();
    // InspectFilter reads "merit" and "pins" whatever happens here. Both are set before the first
    // early return, so empty data, an unavailable mapper or data it cannot parse yields a null
    // merit and no pins.
    json out = {{"merit", nullptr}, {"pins", pins}};
    if (data.empty()) return out;
    CComPtr<IAMFilterData> parser;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IAMFilterData,
                                reinterpret_cast<void**>(&parser))) ||
        !parser) {
        return out;
    }
    // ParseFilterData takes a pointer to writable bytes, while the entry's data is const here; the
    // parser therefore works on a copy.
    std::vector<BYTE> copy = data;
    BYTE* block = nullptr;
    if (FAILED(parser->ParseFilterData(copy.data(), static_cast<ULONG>(copy.size()), &block)) || block == nullptr)
        return out;
    // The returned block starts with a pointer to the REGFILTER2 structure, not with the structure
    // itself, hence the extra dereference.
    const REGFILTER2* rf2 = *reinterpret_cast<REGFILTER2**>(block);
    out["version"] = rf2->dwVersion;
    out["merit"] = Hex(rf2->dwMerit);
    // Version 1 is the layout whose union member is rgPins; version 2 describes its pins through
    // rgPins2, a different structure. Reading rgPins for another version would misinterpret
    // memory, so such an entry keeps its merit and version and reports no pins.
    for (ULONG i = 0; rf2->dwVersion == 1 && i < rf2->cPins; ++i) {
        const REGFILTERPINS& pin = rf2->rgPins[i];
        json types = json::array();
        for (UINT t = 0; t < pin.nMediaTypes; ++t) {
            const REGPINTYPES& type = pin.lpMediaType[t];
            // The registration may leave either pointer null. It is replaced by GUID_NULL, which
            // IdName shows as "any".
            types.push_back({{"major", IdJson(type.clsMajorType != nullptr ? *type.clsMajorType : GUID_NULL)},
                             {"minor", IdJson(type.clsMinorType != nullptr ? *type.clsMinorType : GUID_NULL)}});
        }
        pins.push_back({{"name", Narrow(pin.strName)},
                        {"output", pin.bOutput != FALSE},
                        {"rendered", pin.bRendered != FALSE},
                        {"zero", pin.bZero != FALSE},
                        {"many", pin.bMany != FALSE},
                        {"connects_to_pin", Narrow(pin.strConnectsToPin)},
                        {"media_types", types}});
    }
    out["pins"] = pins;
    // rf2 and the structures reached through it belong to the parsed result, so the block is
    // released only after the pins have been turned into JSON values.
    CoTaskMemFree(block);
    return out;
}

// A media type as JSON: its identifiers and, for wave formats, the format's fields.
json MediaTypeJson(const AM_MEDIA_TYPE& mt) {
    json j = {{"major", IdJson(mt.majortype)},
              {"subtype", IdJson(mt.subtype)},
              {"format_type", IdJson(mt.formattype)},
              {"fixed_size", mt.bFixedSizeSamples != FALSE},
              {"sample_size", mt.lSampleSize}};
    // 16 bytes is the size of the wave format without its last field, cbSize; a shorter block
    // could not fill the fields read below. Types with another format identifier, the double-rate
    // wave format among them, get no "wave_format" key, and callers test for it.
    if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat != nullptr && mt.cbFormat >= 16) {
        WAVEFORMATEX w{};
        // Copies no more than the block holds and no more than the structure takes: 16 bytes from
        // a 16-byte block, with cbSize left at zero, and 18 from a 40-byte extensible one. The
        // copy also avoids reading through a cast pointer into a byte block.
        std::memcpy(&w, mt.pbFormat, std::min<std::size_t>(mt.cbFormat, sizeof w));
        j["wave_format"] = {{"format_tag", w.wFormatTag},
                            {"format", PinFormatName({w.wFormatTag, w.wBitsPerSample})},
                            {"channels", w.nChannels},
                            {"samples_per_sec", w.nSamplesPerSec},
                            {"avg_bytes_per_sec", w.nAvgBytesPerSec},
                            {"block_align", w.nBlockAlign},
                            {"bits_per_sample", w.wBitsPerSample}};
    }
    return j;
}

// Whether a pin takes each of the four sample formats (its format mask), asked as a
// downstream filter would with QueryAccept.
json AcceptedFormats(IPin* pin, DWORD rate) {
    // Asks with one single-channel type per sample format at the given rate, and keeps the names
    // of those accepted in the order of kSampleFormats. An empty array means that none was
    // accepted.
    json accepted = json::array();
    for (kst::recording::SampleFormat f : kst::recording::kSampleFormats) {
        const PinFormat p = PinFormatOf(f);
        WAVEFORMATEX w{};
        w.wFormatTag = p.formatTag;
        w.nChannels = 1;
        w.nSamplesPerSec = rate;
        w.wBitsPerSample = p.bitsPerSample;
        // The size of one sample frame follows from the one channel: 16 bits give 2 bytes, and at
        // 1000 samples/s that makes 2000 bytes per second on the next line.
        w.nBlockAlign = static_cast<WORD>(p.bitsPerSample / 8);
        w.nAvgBytesPerSec = w.nBlockAlign * rate;
        CMediaType mt;
        // A format for which no media type can be built is left out, as a refused one is.
        if (FAILED(CreateAudioMediaType(&w, &mt, TRUE))) continue;
        // QueryAccept answers S_FALSE for a type it does not take, and S_FALSE passes SUCCEEDED.
        // The comparison has to be with S_OK, or refused formats would be listed as accepted.
        if (pin->QueryAccept(&mt) == S_OK) accepted.push_back(PinFormatName(p));
    }
    return accepted;
}

// Collects what one pin says about itself. A call that fails leaves its key out instead of ending
// the report, so readers test for a key or go through Value, which prints "-". "media_types" and
// "accepts" are set in all cases.
json PinJson(IPin* pin) {
    json j;
    PIN_INFO info{};
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
        // QueryPinInfo adds a reference to the owning filter. Without this Release the filter
        // would stay alive after the report is done.
        if (info.pFilter != nullptr) info.pFilter->Release();
        j["name"] = Narrow(info.achName);
        j["direction"] = info.dir == PINDIR_OUTPUT ? "output" : "input";
    }
    LPWSTR id = nullptr;
    if (SUCCEEDED(pin->QueryId(&id)) && id != nullptr) {
        j["id"] = Narrow(id);
        // The pin allocates the identifier text and the caller frees it, here after it has been
        // converted.
        CoTaskMemFree(id);
    }
    json types = json::array();
    // The rate used for the acceptance test when the pin offers no wave format. Otherwise the last
    // wave format in the enumeration replaces it, so the pin is asked at a rate it offers itself.
    DWORD rate = 1000;
    CComPtr<IEnumMediaTypes> enumTypes;
    if (SUCCEEDED(pin->EnumMediaTypes(&enumTypes)) && enumTypes) {
        for (;;) {
            AM_MEDIA_TYPE* mt = nullptr;
            // Types are fetched one at a time; any result but S_OK ends the loop, including the
            // S_FALSE that marks the end of the list.
            if (enumTypes->Next(1, &mt, nullptr) != S_OK || mt == nullptr) break;
            json type = MediaTypeJson(*mt);
            if (type.contains("wave_format")) rate = type["wave_format"]["samples_per_sec"].get<DWORD>();
            types.push_back(type);
            // Frees the format block and the structure, both allocated by the enumerator.
            // MediaTypeJson has copied its values by then.
            DeleteMediaType(mt);
        }
    }
    j["media_types"] = types;
    j["accepts"] = AcceptedFormats(pin, rate);
    // The rest applies to pins with the maker's own interface; other pins end up without
    // "enabled", "preroll" and "pin_properties".
    if (CComPtr<IKstPin> kst = TryQuery<IKstPin>(pin, IID_IKstPin)) {
        INT enabled = 0;
        UINT preroll = 0;
        if (SUCCEEDED(kst->GetEnabled(&enabled))) j["enabled"] = enabled != 0;
        if (SUCCEEDED(kst->GetPrerollSampleCount(&preroll))) j["preroll"] = preroll;
        CComPtr<IUnknown> component;
        if (SUCCEEDED(kst->GetPinProperties(&component)) && component) {
            // Stays null when the component answers none of the three interfaces below. Value and
            // contains treat a null object like one without the key, so the text form prints "-".
            json props;
            if (CComPtr<IKaiPinProperties> p = TryQuery<IKaiPinProperties>(component, IID_IKaiPinProperties)) {
                double d = 0.0;
                INT bits = 0;
                // The one variable serves several calls. It is copied into the report right after
                // a successful call, so a failed call cannot pass on the value of the one before
                // it.
                if (SUCCEEDED(p->GetScaleNorm(&d))) props["scale_norm"] = d;
                if (SUCCEEDED(p->GetScaleVolt(&d))) props["scale_volt"] = d;
                if (SUCCEEDED(p->GetResolution(&bits))) props["resolution"] = bits;
            }
            if (CComPtr<IKaiChannelInfo> c = TryQuery<IKaiChannelInfo>(component, IID_IKaiChannelInfo)) {
                INT index = 0, bits = 0, perPin = 0;
                BOOL bipolar = FALSE;
                if (SUCCEEDED(c->GetChannelIndex(&index))) props["channel_index"] = index;
                // The converter's bit count comes with the call but is not used; "resolution" is
                // taken from the pin properties above.
                if (SUCCEEDED(c->GetConverter(&bits, &bipolar))) props["bipolar"] = bipolar != FALSE;
                if (SUCCEEDED(c->GetChannelsPerPin(&perPin))) props["channels_per_pin"] = perPin;
            }
            if (CComPtr<IKaiSignalInfo> s = TryQuery<IKaiSignalInfo>(component, IID_IKaiSignalInfo)) {
                INT kind = 0, channel = 0;
                if (SUCCEEDED(s->GetSignal(&kind, &channel))) {
                    props["signal_kind"] = kind;
                    props["signal_channel"] = channel;
                }
            }
            j["pin_properties"] = props;
        }
    }
    return j;
}

// The capabilities and settings of the maker's acquisition filters.
void AddAcquisitionFilter(SynthesizerFilter& synth, json& report) {
    // These references rest on the interface pointers held by synth, so they are valid as long as
    // synth is. InspectFilter calls this after the device has been opened or the settings loaded.
    IKstDaqSampling7& sampling = *synth.Sampling();
    IKstTrigger5& trigger = *synth.Trigger();
    json caps;
    double d = 0.0;
    // Each capability is written only when its call succeeds. A missing key is shown as "-" by the
    // text form and is absent from the JSON.
    if (SUCCEEDED(sampling.GetFrequencyMin(&d))) caps["rate_min"] = d;
    if (SUCCEEDED(sampling.GetFrequencyMax(&d))) caps["rate_max"] = d;
    INT count = 0;
    if (SUCCEEDED(sampling.GetChannelCount(&count))) caps["channels"] = count;
    if (SUCCEEDED(sampling.GetChannelCountMax(&count))) caps["channels_max"] = count;
    json ranges = json::array();
    // count held the channel numbers until here and now becomes the number of ranges. When the
    // call fails the loop is skipped and "input_ranges" is an empty array.
    if (SUCCEEDED(sampling.GetInputRangeCount(&count))) {
        for (INT i = 0; i < count; ++i) {
            if (SUCCEEDED(sampling.GetInputRangeValue(i, &d))) ranges.push_back(d);
        }
    }
    caps["input_ranges"] = ranges;
    json formats = json::array();
    // This list comes from the program's own table of formats, not from the filter. What a pin
    // really takes is found by AcceptedFormats.
    for (kst::recording::SampleFormat f : kst::recording::kSampleFormats) {
        const PinFormat p = PinFormatOf(f);
        formats.push_back({{"name", PinFormatName(p)},
                           {"option", kst::recording::FormatName(f)},
                           {"format_tag", p.formatTag},
                           {"bits_per_sample", p.bitsPerSample}});
    }
    caps["sample_formats"] = formats;
    INT mode = 0;
    if (SUCCEEDED(sampling.GetInputModeCount(&count))) caps["input_modes"] = count;
    if (SUCCEEDED(sampling.GetInputModeDefault(FALSE, &mode))) caps["input_mode_default"] = mode;
    DWORD dw = 0;
    if (SUCCEEDED(trigger.GetSamplesPerBlockMin(&dw))) caps["samples_per_block_min"] = dw;
    if (SUCCEEDED(trigger.GetSamplesPerBlockMax(&dw))) caps["samples_per_block_max"] = dw;
    ULONGLONG large = 0;
    if (SUCCEEDED(trigger.GetSamplesPerBlockMaxLarge(&large))) caps["samples_per_block_max_large"] = large;
    if (SUCCEEDED(trigger.GetActivateTimeMax(&d))) caps["activate_time_max"] = d;
    // These two limits are constants written here, in seconds; unlike the values around them they
    // are not asked from the filter.
    caps["media_sample_length_min"] = 0.001;
    caps["media_sample_length_max"] = 2.0;
    report["capabilities"] = caps;

    // Read once and used twice: as the reported settings, and for the sample rate that is passed
    // to both readers of the signal values.
    const FilterSettings settings = synth.Settings();
    json current = SettingsJson(settings);
    INT state = 0;
    if (SUCCEEDED(trigger.GetTriggerState(&state))) current["trigger_state"] = state;
    if (SUCCEEDED(trigger.GetStopState(&state))) current["stop_state"] = state;
    if (SUCCEEDED(trigger.GetTriggerStatus(&dw))) current["trigger_status"] = dw;
    if (SUCCEEDED(synth.Common()->GetMaxPrerollTime(&d))) current["max_preroll_time"] = d;
    for (json& channel : current["channels"]) {
        const int n = channel["channel"].get<int>();
        INT inputMode = 0;
        // Channels are numbered from 1 in the report, while GetInputMode counts from 0: channel 1
        // is asked as index 0 and channel 16 as index 15.
        if (SUCCEEDED(sampling.GetInputMode(n - 1, &inputMode))) channel["input_mode"] = inputMode;
    }
    report["settings"] = current;

    const SignalSettings signal = ReadSignalSettings(settings.sampleRate);
    // Each value goes with a "stored" flag, which the text form uses to mark a value that is not
    // stored as "(default)".
    report["signal"] = {
        {"key", kSignalKeyText},
        {"frequency", {{"value", signal.frequency}, {"stored", signal.frequencyStored}}},
        {"amplitude", {{"value", signal.amplitude}, {"stored", signal.amplitudeStored}}},
        {"signal_to_noise_ratio", {{"value", signal.signalToNoiseRatio}, {"stored", signal.signalToNoiseRatioStored}}}};
    // Beside them: the waveform and phase, the seed and every channel's signal as the board
    // generates it (its own values over the board-wide ones).
    const BoardSignal board = ReadBoardSignal(settings.sampleRate);
    report["signal"]["waveform"] = board.board.waveform;
    report["signal"]["phase"] = board.board.phase;
    // Null stands for no fixed seed, which keeps it apart from a seed of 0; the text form prints
    // the two differently.
    report["signal"]["noise_seed"] = board.seed ? json(*board.seed) : json(nullptr);
    json channels = json::array();
    for (std::size_t i = 0; i < board.channels.size(); ++i) {
        const ChannelSignal& c = board.channels[i];
        // The position in the vector gives the channel number, so the first element is channel 1.
        channels.push_back({{"channel", static_cast<int>(i) + 1},
                            {"own", c.own},
                            {"waveform", c.waveform},
                            {"frequency", c.frequency},
                            {"amplitude", c.amplitude},
                            {"phase", c.phase},
                            {"signal_to_noise_ratio", c.signalToNoiseRatio}});
    }
    report["signal"]["channels"] = channels;
    report["signal"]["refused"] = board.refused;
}

// Compares without regard to letter case against the friendly name, the short name if the entry
// has one, and the CLSID.
bool Matches(const FilterEntry& e, const std::string& wanted) {
    const std::string w = Lower(wanted);
    std::string braced = w;
    // A CLSID without braces has 32 digits and 4 hyphens, 36 characters, and gets its braces here;
    // with 38 characters it has them already. w itself stays as typed, so a friendly name that
    // happens to have 36 characters still matches.
    if (braced.size() == 36) braced = "{" + braced + "}";
    return Lower(e.friendlyName) == w || (e.shortName && Lower(*e.shortName) == w) || Lower(e.clsid) == braced;
}

std::string Value(const json& j, const char* key, const std::string& missing = "-") {
    // The test for the key has to come first: operator[] on a const json must not be used with a
    // key that is absent. A null object has no keys and also gives the replacement text.
    if (!j.contains(key) || j[key].is_null()) return missing;
    // Strings are taken out as they are, because dump, which serves the integers at the end, would
    // put them in quotes.
    if (j[key].is_string()) return j[key].get<std::string>();
    if (j[key].is_boolean()) return j[key].get<bool>() ? "yes" : "no";
    if (j[key].is_number_float()) return NumberText(j[key].get<double>());
    return j[key].dump();
}

std::string IdText(const json& id) {
    const std::string text = id["id"].get<std::string>();
    return id["name"].is_null() ? text : id["name"].get<std::string>() + " " + text;
}

} // namespace

// Settles which class is meant, reports its registration, then creates the filter and questions
// it. The registry part comes first because the error for a failed creation uses the name found
// there. Throws UsageError for an unknown name or a --settings that does not apply,
// FilterInputError for a bad settings file and FilterError when the filter cannot be created or
// opened.
json InspectFilter(const InspectOptions& options) {
    // Find the class in the categories an application looks in.
    std::vector<std::pair<GUID, FilterEntry>> entries;
    // The maker's category is read first, so its entry is the one found when both categories hold
    // a matching name.
    for (const GUID& category : {kKaironSourceFilterCategory, CLSID_LegacyAmFilterCategory}) {
        std::string error;
        // A category that cannot be read adds no entries, and its error text is not reported; a
        // filter can still be chosen by CLSID then.
        if (const auto found = EnumerateCategory(category, error)) {
            for (const FilterEntry& e : *found)
                entries.emplace_back(category, e);
        }
    }
    // The class inspected when no name is given.
    std::string clsid = GuidText(CLSID_KstMultipleChSynth);
    if (!options.name.empty()) {
        // Registered entries are tried before the text is read as a CLSID. A class that is in
        // neither category can therefore still be inspected by its identifier.
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [&](const auto& e) { return Matches(e.second, options.name); });
        if (it != entries.end()) {
            clsid = it->second.clsid;
        } else if (const auto guid = ParseGuid(options.name)) {
            clsid = GuidText(*guid);
        } else {
            std::string known;
            for (const auto& e : entries) {
                const std::string name =
                    e.second.friendlyName + (e.second.shortName ? " (" + *e.second.shortName + ")" : "");
                // A filter registered under the same names in both categories is offered once.
                if (known.find(name) == std::string::npos) known += (known.empty() ? "" : ", ") + name;
            }
            throw UsageError(std::string(kCommand) + ": no filter named \"" + options.name +
                             "\" is registered (give a friendly name, a short name or a CLSID" +
                             (known.empty() ? std::string(")") : "; registered: " + known + ")"));
        }
    }
    // The text may come from a category entry and need not be a valid identifier. In that case
    // this is empty and the creation below reports E_INVALIDARG.
    const std::optional<GUID> classId = ParseGuid(clsid);

    json report;
    report["clsid"] = clsid;
    report["class_name"] = ClassKeyValue(clsid, nullptr, nullptr).value_or("");
    report["module"] = {{"file", ClassKeyValue(clsid, u"InprocServer32", nullptr).value_or("")},
                        {"threading_model", ClassKeyValue(clsid, u"InprocServer32", u"ThreadingModel").value_or("")}};
    json registration = json::array();
    std::string friendly = report["class_name"].get<std::string>();
    std::string shortName;
    for (const auto& [category, e] : entries) {
        // Gathers the entries of this class from both categories, so one filter can have two
        // registrations. The identifiers are compared as text, hence the common letter case.
        if (Lower(e.clsid) != Lower(clsid)) continue;
        // The name of the class key is the fallback; a category entry with a name replaces it, and
        // with several entries the last one counts.
        if (!e.friendlyName.empty()) friendly = e.friendlyName;
        if (e.shortName) shortName = *e.shortName;
        json data = FilterDataJson(e.filterData);
        registration.push_back({{"category", IdJson(category)},
                                {"friendly_name", e.friendlyName},
                                {"short_name", e.shortName ? json(*e.shortName) : json(nullptr)},
                                {"merit", data["merit"]},
                                {"pins", data["pins"]}});
    }
    report["name"] = friendly;
    report["short_name"] = shortName.empty() ? json(nullptr) : json(shortName);
    report["registration"] = registration;

    CComPtr<IBaseFilter> filter;
    TakeErrorDescription();
    const HRESULT hr = classId ? CoCreateInstance(*classId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                                  reinterpret_cast<void**>(&filter))
                               : E_INVALIDARG;
    if (FAILED(hr) || !filter) {
        // Names the class by its friendly name and CLSID, or by the CLSID alone when no name is
        // known. The hint about registering is added only for the result that says the class is
        // not registered.
        throw FilterError("cannot create " + (friendly.empty() ? clsid : friendly + " " + clsid) + ": " +
                          CallFailure(hr) +
                          (hr == REGDB_E_CLASSNOTREG ? " (register its module first: kst register MODULE)" : ""));
    }

    std::optional<SynthesizerFilter> synth;
    // One interface decides whether the filter counts as one of the maker's acquisition filters.
    // Its wrapper then asks for the other control interfaces and throws FilterError if one is
    // lacking, so a filter with just this one ends the command.
    if (TryQuery<IKstDaqCommon2>(filter, IID_IKstDaqCommon2)) synth.emplace(filter.p);
    if (!options.settingsFile.empty()) {
        if (!synth) {
            throw UsageError(std::string(kCommand) + ": --settings: " + friendly +
                             " is not one of the maker's acquisition filters");
        }
        try {
            // Loading a settings stream also opens the device, which is why Open is called only in
            // the other branch.
            synth->LoadSettings(options.settingsFile);
        } catch (const FilterInputError& e) {
            // Thrown again as the same type with the option's name in front, so RunInspect still
            // treats it as a mistake in the input. A plain FilterError is not caught here and
            // passes on unchanged.
            throw FilterInputError(std::string("--settings ") + e.what());
        }
    } else if (synth) {
        synth->Open(); // makes the channels and their pins
    }

    json answered = json::array();
    json refused = json::array();
    // Asks for each interface of the table and drops the reference at once, since only the answer
    // matters. This runs after the device is open, as do the remaining questions, so the report
    // describes the filter in that state.
    for (const NamedId& i : kInterfaces) {
        IUnknown* p = nullptr;
        if (SUCCEEDED(filter->QueryInterface(*i.id, reinterpret_cast<void**>(&p))) && p != nullptr) {
            p->Release();
            answered.push_back({{"name", i.name}, {"id", GuidText(*i.id)}});
        } else {
            refused.push_back({{"name", i.name}, {"id", GuidText(*i.id)}});
        }
    }
    report["interfaces"] = {{"answered", answered}, {"not_answered", refused}};

    json pages = json::array();
    if (CComPtr<ISpecifyPropertyPages> specify = TryQuery<ISpecifyPropertyPages>(filter, IID_ISpecifyPropertyPages)) {
        CAUUID list{};
        if (SUCCEEDED(specify->GetPages(&list))) {
            for (ULONG i = 0; i < list.cElems; ++i) {
                const std::string id = GuidText(list.pElems[i]);
                pages.push_back({{"clsid", id}, {"name", ClassKeyValue(id, nullptr, nullptr).value_or("")}});
            }
            // GetPages allocates the array and leaves it to the caller to free.
            CoTaskMemFree(list.pElems);
        }
    }
    report["property_pages"] = pages;

    json points = json::array();
    if (CComPtr<IConnectionPointContainer> container =
            TryQuery<IConnectionPointContainer>(filter, IID_IConnectionPointContainer)) {
        CComPtr<IEnumConnectionPoints> all;
        if (SUCCEEDED(container->EnumConnectionPoints(&all)) && all) {
            for (;;) {
                // Declared inside the loop so that each turn starts with an empty pointer and
                // releases its connection point at the end. The pin loop further down does the
                // same.
                CComPtr<IConnectionPoint> point;
                if (all->Next(1, &point, nullptr) != S_OK || !point) break;
                IID iid{};
                if (SUCCEEDED(point->GetConnectionInterface(&iid))) points.push_back(IdJson(iid));
            }
        }
    }
    report["connection_points"] = points;

    // Measures the settings stream by saving it to memory. This is done for any filter with
    // IPersistStream, not just the maker's own.
    if (CComPtr<IPersistStream> persist = TryQuery<IPersistStream>(filter, IID_IPersistStream)) {
        json stream;
        ULARGE_INTEGER size{};
        if (SUCCEEDED(persist->GetSizeMax(&size))) stream["size_max"] = size.QuadPart;
        CComPtr<IStream> memory;
        // TRUE lets the stream free its memory on its last release. FALSE tells Save not to clear
        // the filter's dirty flag, so measuring leaves the filter's saved state as it was.
        if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &memory)) && SUCCEEDED(persist->Save(memory, FALSE))) {
            ULARGE_INTEGER end{};
            // After Save the stream stands just behind the last byte written, so moving by 0 from
            // the current position returns the size. It can be smaller than "size_max", which is
            // an upper limit.
            if (SUCCEEDED(memory->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end))) stream["size"] = end.QuadPart;
        }
        report["settings_stream"] = stream;
    }

    json pins = json::array();
    CComPtr<IEnumPins> enumPins;
    // The pins are listed only now because the maker's filters make their channel pins when the
    // device is opened.
    if (SUCCEEDED(filter->EnumPins(&enumPins)) && enumPins) {
        for (;;) {
            CComPtr<IPin> pin;
            if (enumPins->Next(1, &pin, nullptr) != S_OK || !pin) break;
            pins.push_back(PinJson(pin));
        }
    }
    report["pins"] = pins;

    // Comes last and adds the keys "capabilities", "settings" and "signal", whose presence tells
    // InspectText to print those sections.
    if (synth) AddAcquisitionFilter(*synth, report);
    synth.reset();
    return report;
}

// Formats a report built by InspectFilter and asks the filter nothing. Keys that InspectFilter
// sets in all cases are read directly; those that depend on the filter are tested with contains or
// read through Value. A key that becomes optional there needs such a test here.
std::string InspectText(const json& r) {
    std::ostringstream out;
    out << "Filter\n";
    out << "  Name                " << Value(r, "name") << "\n";
    out << "  CLSID               " << Value(r, "clsid") << "\n";
    out << "  Short name          " << Value(r, "short_name") << "\n";
    out << "  Class key name      " << Value(r, "class_name") << "\n";
    out << "  Module              " << Value(r["module"], "file", "(not registered)") << "\n";
    out << "  Threading model     " << Value(r["module"], "threading_model") << "\n";

    out << "\nRegistration\n";
    if (r["registration"].empty()) out << "  (in no filter category)\n";
    for (const json& e : r["registration"]) {
        out << "  " << IdText(e["category"]) << "\n";
        out << "    Friendly name     " << Value(e, "friendly_name") << "\n";
        if (!e["short_name"].is_null()) out << "    Short name        " << Value(e, "short_name") << "\n";
        out << "    Merit             " << Value(e, "merit") << "\n";
        for (const json& p : e["pins"]) {
            out << "    Pin               \"" << p["name"].get<std::string>() << "\" "
                << (p["output"].get<bool>() ? "output" : "input") << (p["rendered"].get<bool>() ? ", rendered" : "")
                << (p["zero"].get<bool>() ? ", zero allowed" : "") << (p["many"].get<bool>() ? ", many allowed" : "")
                << ", connects to pin \"" << p["connects_to_pin"].get<std::string>() << "\"\n";
            for (const json& t : p["media_types"])
                out << "      Media type      " << IdText(t["major"]) << ", subtype " << IdText(t["minor"]) << "\n";
        }
    }

    out << "\nInterfaces\n";
    // Pads names to a column of 28: "IBaseFilter" has 11 characters and gets 17 spaces. The limit
    // of 27 leaves at least one space and keeps the unsigned subtraction from wrapping for longer
    // names.
    for (const json& i : r["interfaces"]["answered"])
        out << "  " << i["name"].get<std::string>()
            << std::string(28 - std::min<std::size_t>(27, i["name"].get<std::string>().size()), ' ')
            << i["id"].get<std::string>() << "\n";
    if (!r["interfaces"]["not_answered"].empty()) {
        out << "  Not answered:";
        for (const json& i : r["interfaces"]["not_answered"])
            out << " " << i["name"].get<std::string>();
        out << "\n";
    }
    if (!r["property_pages"].empty()) {
        out << "\nProperty pages\n";
        for (const json& p : r["property_pages"])
            out << "  " << p["clsid"].get<std::string>() << "  " << p["name"].get<std::string>() << "\n";
    }
    if (!r["connection_points"].empty()) {
        out << "\nConnection points\n";
        for (const json& p : r["connection_points"])
            out << "  " << IdText(p) << "\n";
    }
    if (r.contains("settings_stream")) {
        out << "\nSettings stream (IPersistStream)\n";
        out << "  Size                " << Value(r["settings_stream"], "size") << " bytes (GetSizeMax "
            << Value(r["settings_stream"], "size_max") << ")\n";
    }

    out << "\nPins (" << r["pins"].size() << ")\n";
    // What a pin offers and accepts is shown where it differs from the pin before.
    std::string previous;
    for (const json& p : r["pins"]) {
        std::string name = Value(p, "name");
        // Pads short names to 10 characters so the columns line up; a longer name keeps its full
        // length.
        name.resize(std::max<std::size_t>(name.size(), 10), ' ');
        out << "  " << name << " " << Value(p, "direction") << ", id " << Value(p, "id");
        if (p.contains("enabled")) out << ", " << (p["enabled"].get<bool>() ? "enabled" : "disabled");
        if (p.contains("preroll")) out << ", preroll " << Value(p, "preroll");
        // The channel index is known only when the pin's component answered IKaiChannelInfo, so
        // both levels are tested.
        if (p.contains("pin_properties") && p["pin_properties"].contains("channel_index"))
            out << ", channel index " << Value(p["pin_properties"], "channel_index");
        out << "\n";
        // The lines are collected apart from the output so they can be compared with those of the
        // pin before. Sixteen alike channels then show their formats once, under the first.
        std::ostringstream detail;
        for (const json& t : p["media_types"]) {
            detail << "    offers   " << IdText(t["major"]) << "\n             " << IdText(t["subtype"])
                   << "\n             " << IdText(t["format_type"]);
            if (t.contains("wave_format")) {
                const json& w = t["wave_format"];
                detail << ": " << w["format"].get<std::string>() << ", " << w["channels"].get<int>() << " channel, "
                       << w["samples_per_sec"].get<unsigned>() << " samples/s, block align "
                       << w["block_align"].get<int>();
            }
            detail << "\n";
        }
        if (!p["accepts"].empty()) {
            detail << "    accepts ";
            for (const json& f : p["accepts"])
                detail << " " << f.get<std::string>();
            detail << "\n";
        }
        if (p.contains("pin_properties")) {
            const json& q = p["pin_properties"];
            detail << "    scale    " << Value(q, "scale_norm") << " of full scale and " << Value(q, "scale_volt")
                   << " V per code (set at connection); resolution " << Value(q, "resolution") << " bits, signal kind "
                   << Value(q, "signal_kind") << "\n";
        }
        // Compares with the directly preceding pin only: details A, A, B, A are printed for the
        // first, third and fourth pin.
        if (detail.str() != previous) out << detail.str();
        previous = detail.str();
    }

    // Present only for the maker's acquisition filters; for other filters the text ends with the
    // pins.
    if (r.contains("capabilities")) {
        const json& c = r["capabilities"];
        out << "\nCapabilities\n";
        out << "  Sample rate         " << Value(c, "rate_min") << " to " << Value(c, "rate_max")
            << " samples/s per channel (whole rates)\n";
        out << "  Channels            " << Value(c, "channels") << " (at most " << Value(c, "channels_max") << ")\n";
        out << "  Input ranges        ";
        for (std::size_t i = 0; i < c["input_ranges"].size(); ++i)
            out << (i == 0 ? "" : ", ") << NumberText(c["input_ranges"][i].get<double>());
        out << " V (full scale)\n";
        out << "  Sample formats      ";
        for (std::size_t i = 0; i < c["sample_formats"].size(); ++i) {
            const json& f = c["sample_formats"][i];
            out << (i == 0 ? "" : ", ") << f["name"].get<std::string>() << " (" << f["option"].get<std::string>()
                << ")";
        }
        out << "\n";
        out << "  Media sample length " << Value(c, "media_sample_length_min") << " to "
            << Value(c, "media_sample_length_max") << " s\n";
        out << "  Samples per block   " << Value(c, "samples_per_block_min") << " to "
            << Value(c, "samples_per_block_max") << " (64-bit: up to " << Value(c, "samples_per_block_max_large")
            << "), 0 for continuous\n";
        out << "  Input modes         " << Value(c, "input_modes") << " (the default is mode "
            << Value(c, "input_mode_default") << ")\n";
        out << "  Activation time     up to " << Value(c, "activate_time_max") << " s\n";
    }
    if (r.contains("settings")) {
        const json& s = r["settings"];
        out << "\nCurrent settings\n";
        out << "  Sample rate         " << Value(s, "sample_rate") << " samples/s\n";
        out << "  Media sample length " << Value(s, "media_sample_length") << " s\n";
        out << "  Buffer length       " << Value(s, "buffer_length") << " s\n";
        out << "  Samples per block   " << Value(s, "samples_per_block") << "\n";
        out << "  Blocks per sequence " << Value(s, "block_count") << "\n";
        out << "  Sequence index      " << Value(s, "sequence_index") << "\n";
        out << "  Overrange threshold " << Value(s, "overrange_threshold") << " %\n";
        out << "  Amplitude monitor   " << Value(s, "amplitude_monitor") << ", interval "
            << Value(s, "amplitude_interval") << " s\n";
        out << "  Trigger source      " << Value(s, "trigger_source") << "\n";
        out << "  Trigger state       " << Value(s, "trigger_state") << ", stop state " << Value(s, "stop_state")
            << ", trigger status " << Value(s, "trigger_status") << "\n";
        out << "  Largest preroll     " << Value(s, "max_preroll_time") << " s\n";
        out << "  Channel  enabled  format    range/V   input mode\n";
        for (const json& c : s["channels"]) {
            char line[128];
            // The widths 7, 7, 8 and 8 match the heading above, so both have to change together.
            // snprintf cuts a line that would exceed the buffer instead of writing past it.
            std::snprintf(line, sizeof line, "  %-7d  %-7s  %-8s  %-8s  %s\n", c["channel"].get<int>(),
                          c["enabled"].get<bool>() ? "yes" : "no",
                          PinFormatName({c["format_tag"].get<WORD>(), c["bits_per_sample"].get<WORD>()}).c_str(),
                          NumberText(c["input_range"].get<double>()).c_str(), Value(c, "input_mode").c_str());
            out << line;
        }
    }
    if (r.contains("signal")) {
        const json& s = r["signal"];
        out << "\nSignal (" << s["key"].get<std::string>() << ", read at every start)\n";
        // Prints one board-wide value from its "value" and "stored" pair. The labels carry their
        // own padding, so a new one needs the same width as the others.
        const auto row = [&](const char* label, const char* key, const char* unit) {
            out << "  " << label << NumberText(s[key]["value"].get<double>()) << unit
                << (s[key]["stored"].get<bool>() ? "" : " (default)") << "\n";
        };
        row("SignalFrequency            ", "frequency", " Hz");
        row("SignalNormalizedAmplitude  ", "amplitude", " of full scale");
        row("SignalToNoiseRatio         ", "signal_to_noise_ratio", " dB");
        // The waveform, phase, seed and refused entries are set together with "channels", so this
        // one test covers them all.
        if (s.contains("channels")) {
            out << "  SignalWaveform             " << s["waveform"].get<std::string>() << "\n";
            out << "  SignalPhase                " << NumberText(s["phase"].get<double>()) << " degrees\n";
            out << "  NoiseSeed                  "
                << (s["noise_seed"].is_null() ? std::string("none (noise seeded from the clock)")
                                              : std::to_string(s["noise_seed"].get<std::uint32_t>()))
                << "\n";
            out << "  Channel  waveform  frequency/Hz  amplitude  phase/deg  SNR/dB\n";
            for (const json& c : s["channels"]) {
                char line[160];
                // The last field marks a channel that has values of its own over the board-wide
                // ones; its numbers can differ from the rows above.
                std::snprintf(
                    line, sizeof line, "  %-7d  %-8s  %-12s  %-9s  %-9s  %s%s\n", c["channel"].get<int>(),
                    c["waveform"].get<std::string>().c_str(), NumberText(c["frequency"].get<double>()).c_str(),
                    NumberText(c["amplitude"].get<double>()).c_str(), NumberText(c["phase"].get<double>()).c_str(),
                    NumberText(c["signal_to_noise_ratio"].get<double>()).c_str(),
                    c["own"].get<bool>() ? "  (own values)" : "");
                out << line;
            }
            for (const json& refused : s["refused"])
                out << "  refused by the board (its start fails): " << refused.get<std::string>() << "\n";
        }
    }
    return out.str();
}

// Turns the outcome into an exit code. The report is complete before the first character is
// written, so a failed inspection leaves out empty and puts its message on err.
int RunInspect(const InspectOptions& options, std::ostream& out, std::ostream& err) {
    try {
        const json report = InspectFilter(options);
        // The JSON form is indented by two spaces. dump throws for text that is not valid UTF-8,
        // and the last handler below turns that into the failure code.
        out << (options.json ? report.dump(2) + "\n" : InspectText(report));
        return kExitSuccess;
    } catch (const UsageError& e) {
        // Printed as it is, because these messages already begin with the command's name.
        err << e.what() << "\n";
        return kExitUsage;
    } catch (const FilterInputError& e) {
        // This handler has to stand before the one for std::exception, from which FilterInputError
        // derives. Behind it, a refused settings file would return the failure code instead of the
        // usage code.
        err << kCommand << ": " << e.what() << "\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        err << kCommand << ": " << e.what() << "\n";
        return kExitFailure;
    }
}

} // namespace kst::cli
