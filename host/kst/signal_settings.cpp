// Reading and writing the signal values the synthesizer board takes from the settings store.
#include "signal_settings.h"

#include "com_text.h"
#include "reg_tool.h"

#include <platform/registry.h>

#include <array>
#include <charconv>
#include <stdexcept>
#include <vector>

namespace kst::cli {

namespace {

constexpr const char16_t* kFrequency = u"SignalFrequency";
constexpr const char16_t* kAmplitude = u"SignalNormalizedAmplitude";
constexpr const char16_t* kSignalToNoise = u"SignalToNoiseRatio";

// What the board makes of a stored text: leading white space skipped, then the longest number
// as a float; 0 when the text does not begin with one.
double BoardNumber(const std::string& text) {
    std::size_t start = text.find_first_not_of(" \t\r\n\v\f");
    if (start == std::string::npos) return 0.0;
    if (text[start] == '+') ++start;
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    (void)end;
    return ec == std::errc() ? static_cast<double>(value) : 0.0;
}

// The stored text of a value the board would take: a string (plain or expandable) of an even,
// nonzero size that ends with its terminator, as the board checks it.
std::optional<std::string> StoredText(HKEY key, const char16_t* name) {
    std::array<WCHAR, 260> buffer{};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || size % 2 != 0) return std::nullopt;
    const std::size_t units = size / sizeof(WCHAR);
    if (buffer[units - 1] != u'\0') return std::nullopt;
    return Narrow(std::u16string(buffer.data(), units - 1));
}

} // namespace

std::string NumberText(double value) {
    char text[64];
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
        if (const auto text = StoredText(key, v.name)) {
            *v.value = BoardNumber(*text);
            *v.stored = true;
        }
    }
    RegCloseKey(key);
    return s;
}

RunStoreValues::~RunStoreValues() {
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
    const std::u16string value(name);
    m_used = true;
    CheckRunValue(RegSetProcessValueW(HKEY_LOCAL_MACHINE, path.c_str(), value.c_str(), type, data, size), path, value);
}

void RunStoreValues::SetText(std::u16string_view subkey, std::u16string_view name, const std::string& text) {
    const std::u16string wide = Widen(text);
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
        if (RegQueryValueExW(key, value.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            data.resize(size);
            found = RegQueryValueExW(key, value.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
            data.resize(size);
        }
        RegCloseKey(key);
    }
    if (found) {
        Set(subkey, name, type, data.data(), static_cast<DWORD>(data.size()));
    } else {
        Hide(subkey, name);
    }
}

void ApplyRunSignalValues(RunStoreValues& run, std::optional<double> frequency, std::optional<double> amplitude,
                          std::optional<double> signalToNoiseRatio) {
    const struct {
        const char16_t* name;
        std::optional<double> value;
    } kValues[] = {{kFrequency, frequency}, {kAmplitude, amplitude}, {kSignalToNoise, signalToNoiseRatio}};
    for (const auto& v : kValues) {
        if (v.value) {
            run.SetText(u"", v.name, NumberText(*v.value));
        } else {
            run.Pin(u"", v.name);
        }
    }
}

void WriteSignalSettings(std::optional<double> frequency, std::optional<double> amplitude,
                         std::optional<double> signalToNoiseRatio) {
    if (!frequency && !amplitude && !signalToNoiseRatio) return;
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSignalKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error(std::string("cannot open ") + kSignalKeyText +
                                 " in the settings store: " + DescribeResult(HRESULT_FROM_WIN32(status)));
    }
    const struct {
        const char16_t* name;
        std::optional<double> value;
    } kValues[] = {{kFrequency, frequency}, {kAmplitude, amplitude}, {kSignalToNoise, signalToNoiseRatio}};
    for (const auto& v : kValues) {
        if (!v.value) continue;
        const std::u16string text = Widen(NumberText(*v.value));
        status = RegSetValueExW(key, v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
        if (status != ERROR_SUCCESS) {
            RegCloseKey(key);
            throw std::runtime_error("cannot write " + Narrow(v.name) + " under " + kSignalKeyText + ": " +
                                     DescribeResult(HRESULT_FROM_WIN32(status)));
        }
    }
    RegCloseKey(key);
}

} // namespace kst::cli
