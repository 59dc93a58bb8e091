// Reading and writing the signal values the synthesizer board takes from the settings store.
#include "signal_settings.h"

#include "com_text.h"
#include "reg_tool.h"

#include <platform/registry.h>

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kst::cli {

namespace {

// Translates signal values between numbers and the texts kept under the synthesizer's key and its
// channel subkeys. Reading goes through StoredText and the Board functions, so that the result
// follows the board's view of a text, with channel values laid over the board-wide ones. Writing
// starts from ValueTexts and takes one of two ways: ApplyRunSignal sets or pins values through a
// RunStoreValues object, whose destructor drops them, while WriteRunSignal changes the store
// itself. A RunStoreValues object must therefore outlive the board starts that depend on it.
constexpr const char16_t* kFrequency = u"SignalFrequency";
constexpr const char16_t* kAmplitude = u"SignalNormalizedAmplitude";
constexpr const char16_t* kSignalToNoise = u"SignalToNoiseRatio";
constexpr const char16_t* kPhase = u"SignalPhase";
constexpr const char16_t* kWaveform = u"SignalWaveform";
constexpr const char16_t* kSeed = u"NoiseSeed";

// The subkey of channel n.
std::u16string ChannelKey(int n) {
    std::u16string key = u"Channel";
    key += Widen(std::to_string(n));
    return key;
}

std::string_view TrimmedText(std::string_view text) {
    // The range from tab to carriage return also covers line feed, vertical tab and form feed, the
    // same blanks that BoardNumber skips.
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A seed as the board reads it: decimal digits of 0 to 4294967295, white space around them.
std::optional<std::uint32_t> BoardSeed(std::string_view text) {
    text = TrimmedText(text);
    // Wider than the result, so that one more digit cannot overflow before the range check:
    // "4294967296" reaches 429496729 * 10 + 6 and is refused, "4294967295" passes.
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        // Signs are refused too, so "+5" and "-1" are no seeds.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// What the board makes of a stored text: leading white space skipped, then the longest number
// as a float; 0 when the text does not begin with one.
double BoardNumber(const std::string& text) {
    std::size_t start = text.find_first_not_of(" \t\r\n\v\f");
    if (start == std::string::npos) return 0.0;
    // std::from_chars takes neither leading blanks nor a plus sign, so both are stepped over by
    // hand.
    if (text[start] == '+') ++start;
    float value = 0.0f;
    // Parsing stops at the first character that does not fit: " 12.5Hz" gives 12.5. Reading into a
    // float keeps single precision, so "0.1" comes back as about 0.100000001 in the double.
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    (void)end;
    // A number outside the range of a float, such as "1e50", also gives 0.
    return ec == std::errc() ? static_cast<double>(value) : 0.0;
}

// The stored text of a value the board would take: a string (plain or expandable) of an even,
// nonzero size that ends with its terminator, as the board checks it.
std::optional<std::string> StoredText(HKEY key, const char16_t* name) {
    // Room for 260 units with the terminator. A longer value makes the query fail and so counts as
    // not stored.
    std::array<WCHAR, 260> buffer{};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || size % 2 != 0) return std::nullopt;
    // The size is in bytes: "1000" is stored as 10 bytes, which is 5 units, the last of them the
    // terminator that is checked and then left out.
    const std::size_t units = size / sizeof(WCHAR);
    if (buffer[units - 1] != u'\0') return std::nullopt;
    return Narrow(std::u16string(buffer.data(), units - 1));
}

} // namespace

std::optional<std::string> ParseWaveform(std::string_view text) {
    text = TrimmedText(text);
    for (const char* name : kWaveforms) {
        const std::string_view n(name);
        if (n.size() != text.size()) continue;
        bool same = true;
        // Lower case is applied to the given text alone, so the names in kWaveforms must be in
        // lower case themselves. " Sine" matches "sine".
        for (std::size_t i = 0; i < n.size() && same; ++i)
            same = (text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i]) == n[i];
        if (same) return std::string(n);
    }
    return std::nullopt;
}

bool RunSignal::Empty() const {
    // A channel entry with no value set counts as nothing, so a map with entries can still be
    // empty here.
    if (!board.Empty() || seed) return false;
    for (const auto& [n, values] : channels)
        if (!values.Empty()) return false;
    return true;
}

namespace {

// The values of one key over the fallbacks in `signal`; values the board refuses are listed
// in `refused` under the key's name. True when the key held any value the board takes.
bool ReadSignalKey(HKEY key, const std::string& keyName, ChannelSignal& signal, std::vector<std::string>& refused) {
    // Becomes true for a refused value as well: the key holds it, even though the signal does not
    // take it over.
    bool found = false;
    const auto where = [&](const char16_t* name, const std::string& text) {
        return (keyName.empty() ? "" : keyName + "\\") + Narrow(name) + ": \"" + text + "\"";
    };
    const struct {
        const char16_t* name;
        double* value;
    } kNumbers[] = {{kFrequency, &signal.frequency},
                    {kAmplitude, &signal.amplitude},
                    {kSignalToNoise, &signal.signalToNoiseRatio},
                    {kPhase, &signal.phase}};
    for (const auto& v : kNumbers) {
        if (const auto text = StoredText(key, v.name)) {
            *v.value = BoardNumber(*text);
            found = true;
            // Comparing pointers is enough, as the table holds the constant itself.
            // std::from_chars accepts "inf" and "nan", which is how a phase can be not finite; the
            // text is then listed as refused.
            if (v.name == kPhase && !std::isfinite(signal.phase)) refused.push_back(where(v.name, *text));
        }
    }
    if (const auto text = StoredText(key, kWaveform)) {
        found = true;
        if (const auto waveform = ParseWaveform(*text)) {
            signal.waveform = *waveform;
        } else {
            // The waveform already in the signal stays, so a channel with a refused name still
            // shows the board-wide one.
            refused.push_back(where(kWaveform, *text));
        }
    }
    return found;
}

} // namespace

BoardSignal ReadBoardSignal(double sampleRate) {
    BoardSignal b;
    // At 48000 Hz the default is 48000 * 0.5 / 2.56 = 9375 Hz. The other defaults come from the
    // initializers of ChannelSignal.
    b.board.frequency = sampleRate * 0.5 / 2.56;
    HKEY key = nullptr;
    if (const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSignalKey, 0, KEY_READ, &key);
        status != ERROR_SUCCESS) {
        if (status != ERROR_FILE_NOT_FOUND) {
            throw std::runtime_error(std::string("cannot read the signal values under ") + kSignalKeyText + ": " +
                                     StoreFailureReason(status));
        }
        // A missing key is an ordinary state: the channels take the defaults, and no seed is set.
        b.channels.fill(b.board);
        return b;
    }
    // Must run before the channel loop, which copies its result. The return value is dropped, so
    // `own` stays false for the board and starts as false in each copy.
    ReadSignalKey(key, "", b.board, b.refused);
    if (const auto text = StoredText(key, kSeed)) {
        b.seed = BoardSeed(*text);
        if (!b.seed) b.refused.push_back(Narrow(kSeed) + ": \"" + *text + "\"");
    }
    for (int n = 1; n <= static_cast<int>(b.channels.size()); ++n) {
        ChannelSignal& channel = b.channels[static_cast<std::size_t>(n - 1)];
        // The copy provides the fallbacks: with a board-wide amplitude of 0.25 and only a
        // frequency of 500 under Channel3, channel 3 has amplitude 0.25 and frequency 500.
        channel = b.board;
        HKEY sub = nullptr;
        if (RegOpenKeyExW(key, ChannelKey(n).c_str(), 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            channel.own = ReadSignalKey(sub, "Channel" + std::to_string(n), channel, b.refused);
            RegCloseKey(sub);
        }
    }
    RegCloseKey(key);
    return b;
}

std::string NumberText(double value) {
    char text[64];
    // Without a format std::to_chars picks the shorter notation, so 1000 gives "1000" but 100000
    // gives "1e+05"; BoardNumber reads both. The result does not depend on the locale, and 64
    // characters hold any double in this form.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::string("0");
}

SignalSettings ReadSignalSettings(double sampleRate) {
    SignalSettings s;
    s.frequency = sampleRate * 0.5 / 2.56;
    s.amplitude = 0.5;
    s.signalToNoiseRatio = -70.0;
    HKEY key = nullptr;
    if (const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSignalKey, 0, KEY_READ, &key);
        status != ERROR_SUCCESS) {
        // A missing key leaves the defaults set above, with the stored flags false.
        if (status == ERROR_FILE_NOT_FOUND) return s;
        // The board would silently take its defaults; the run must not.
        throw std::runtime_error(std::string("cannot read the signal values under ") + kSignalKeyText + ": " +
                                 StoreFailureReason(status));
    }
    const struct {
        const char16_t* name;
        double* value;
        bool* stored;
    } kValues[] = {{kFrequency, &s.frequency, &s.frequencyStored},
                   {kAmplitude, &s.amplitude, &s.amplitudeStored},
                   {kSignalToNoise, &s.signalToNoiseRatio, &s.signalToNoiseRatioStored}};
    for (const auto& v : kValues) {
        // A text that is no number still counts as stored: the value becomes 0 and its flag true,
        // unlike a missing value, which keeps the default.
        if (const auto text = StoredText(key, v.name)) {
            *v.value = BoardNumber(*text);
            *v.stored = true;
        }
    }
    RegCloseKey(key);
    return s;
}

RunStoreValues::~RunStoreValues() {
    // Clears by key and not value by value, so what another object has set under the same key goes
    // too. The result is dropped because a destructor must not throw.
    if (m_used) (void)RegClearProcessValuesW(HKEY_LOCAL_MACHINE, kSignalKey);
}

namespace {

std::u16string RunKeyPath(std::u16string_view subkey) {
    std::u16string path = kSignalKey;
    if (!subkey.empty()) path += u"\\" + std::u16string(subkey);
    return path;
}

void CheckRunValue(LSTATUS status, const std::u16string& path, const std::u16string& name) {
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error("cannot set " + Narrow(name) + " for this run under HKLM\\" + Narrow(path) + ": " +
                                 DescribeResult(HRESULT_FROM_WIN32(status)));
    }
}

} // namespace

void RunStoreValues::Set(std::u16string_view subkey, std::u16string_view name, DWORD type, const BYTE* data,
                         DWORD size) {
    const std::u16string path = RunKeyPath(subkey);
    // The views need not end with a terminator, which the registry functions require, hence the
    // copies.
    const std::u16string value(name);
    // Set before the call, so that the destructor also clears up when a later value fails and the
    // exception ends the run half set.
    m_used = true;
    CheckRunValue(RegSetProcessValueW(HKEY_LOCAL_MACHINE, path.c_str(), value.c_str(), type, data, size), path, value);
}

void RunStoreValues::SetText(std::u16string_view subkey, std::u16string_view name, const std::string& text) {
    const std::u16string wide = Widen(text);
    // The size counts the terminator, without which StoredText would refuse the value: "1000"
    // takes (4 + 1) * 2 = 10 bytes.
    Set(subkey, name, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
        static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t)));
}

void RunStoreValues::SetDword(std::u16string_view subkey, std::u16string_view name, std::uint32_t value) {
    const DWORD v = value;
    Set(subkey, name, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

void RunStoreValues::Hide(std::u16string_view subkey, std::u16string_view name) {
    const std::u16string path = RunKeyPath(subkey);
    const std::u16string value(name);
    m_used = true;
    CheckRunValue(RegHideProcessValueW(HKEY_LOCAL_MACHINE, path.c_str(), value.c_str()), path, value);
}

void RunStoreValues::Pin(std::u16string_view subkey, std::u16string_view name) {
    const std::u16string path = RunKeyPath(subkey);
    const std::u16string value(name);
    HKEY key = nullptr;
    std::vector<BYTE> data;
    DWORD type = REG_NONE;
    bool found = false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD size = 0;
        // The first query asks for the size alone, the second fetches the data. The type is kept
        // with the raw bytes, so a value the board would refuse is pinned as it is and not turned
        // into a valid one.
        if (RegQueryValueExW(key, value.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            data.resize(size);
            found = RegQueryValueExW(key, value.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
            // The second query may return fewer bytes than the first announced; the data is cut to
            // what was read.
            data.resize(size);
        }
        RegCloseKey(key);
    }
    if (found) {
        Set(subkey, name, type, data.data(), static_cast<DWORD>(data.size()));
    } else {
        // An absent value is hidden rather than left alone. Otherwise one that another process
        // writes during the run would show through at the next start.
        Hide(subkey, name);
    }
}

namespace {

// The values of one key with their names and texts; nullopt for a value not given.
std::vector<std::pair<const char16_t*, std::optional<std::string>>> ValueTexts(const SignalValues& v) {
    const auto number = [](const std::optional<double>& d) {
        return d ? std::optional<std::string>(NumberText(*d)) : std::nullopt;
    };
    // Lists the five names even where no value is given, since ApplyRunSignal needs the name to
    // pin it. The pointers refer to constants and stay valid after the call.
    return {{kFrequency, number(v.frequency)},
            {kAmplitude, number(v.amplitude)},
            {kSignalToNoise, number(v.signalToNoiseRatio)},
            {kPhase, number(v.phase)},
            {kWaveform, v.waveform}};
}

} // namespace

void ApplyRunSignal(RunStoreValues& run, const RunSignal& signal) {
    for (const auto& [name, text] : ValueTexts(signal.board)) {
        if (text) {
            run.SetText(u"", name, *text);
        } else {
            run.Pin(u"", name);
        }
    }
    if (signal.seed) {
        run.SetText(u"", kSeed, std::to_string(*signal.seed));
    } else {
        run.Pin(u"", kSeed);
    }
    // Counts through the channels instead of walking the map, so that channels without an entry
    // are pinned too. With the board-wide values and the seed, one call sets or pins 5 + 1 + 16 *
    // 5 = 86 values.
    for (int n = 1; n <= 16; ++n) {
        const auto it = signal.channels.find(n);
        // A channel without an entry gets empty values, so its five names all take the Pin branch
        // below.
        const SignalValues values = it != signal.channels.end() ? it->second : SignalValues{};
        const std::u16string subkey = ChannelKey(n);
        for (const auto& [name, text] : ValueTexts(values)) {
            if (text) {
                run.SetText(subkey, name, *text);
            } else {
                run.Pin(subkey, name);
            }
        }
    }
}

void ApplyRunSignalValues(RunStoreValues& run, std::optional<double> frequency, std::optional<double> amplitude,
                          std::optional<double> signalToNoiseRatio) {
    RunSignal signal;
    signal.board.frequency = frequency;
    signal.board.amplitude = amplitude;
    signal.board.signalToNoiseRatio = signalToNoiseRatio;
    // Phase, waveform, seed and the channels' own values are not given here, so they are pinned. A
    // channel with its own stored frequency therefore keeps it over the one passed in.
    ApplyRunSignal(run, signal);
}

void WriteRunSignal(const RunSignal& signal) {
    const auto write = [](const std::u16string& subkey,
                          const std::vector<std::pair<const char16_t*, std::optional<std::string>>>& values) {
        bool any = false;
        for (const auto& [name, text] : values)
            any = any || text.has_value();
        // Returns before the key is created, so a channel without values leaves no empty subkey in
        // the store.
        if (!any) return;
        std::u16string path = kSignalKey;
        if (!subkey.empty()) path += u"\\" + subkey;
        const std::string pathText = "HKLM\\" + Narrow(path);
        HKEY key = nullptr;
        LSTATUS status =
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS) {
            throw std::runtime_error("cannot open " + pathText +
                                     " in the settings store: " + DescribeResult(HRESULT_FROM_WIN32(status)));
        }
        for (const auto& [name, text] : values) {
            // Skipped, not deleted: a value stored earlier under this name stays in force.
            if (!text) continue;
            const std::u16string wide = Widen(*text);
            status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                                    static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t)));
            if (status != ERROR_SUCCESS) {
                RegCloseKey(key);
                // Values written before the failing one stay in the store; nothing is rolled back.
                throw std::runtime_error("cannot write " + Narrow(name) + " under " + pathText + ": " +
                                         DescribeResult(HRESULT_FROM_WIN32(status)));
            }
        }
        RegCloseKey(key);
    };
    auto board = ValueTexts(signal.board);
    // The seed belongs to the synthesizer's own key, so it joins the board-wide list and is
    // written even when it is the only value given.
    if (signal.seed) board.emplace_back(kSeed, std::to_string(*signal.seed));
    write(u"", board);
    for (const auto& [n, values] : signal.channels)
        write(ChannelKey(n), ValueTexts(values));
}

void WriteSignalSettings(std::optional<double> frequency, std::optional<double> amplitude,
                         std::optional<double> signalToNoiseRatio) {
    RunSignal signal;
    signal.board.frequency = frequency;
    signal.board.amplitude = amplitude;
    signal.board.signalToNoiseRatio = signalToNoiseRatio;
    WriteRunSignal(signal);
}

} // namespace kst::cli
