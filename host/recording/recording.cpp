// Sample formats, sample vectors, the recording error, reference times as text and the
// metadata check shared by all writers.
#include "recording.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

namespace kst::recording {

// Converts sample formats to sizes, names and empty typed vectors, turns reference times into ISO
// 8601 text and back, and refuses metadata that can't be recorded. The functions share no mutable
// state. Times pass through a day count: ticks split into days and a rest, and the two civil-date
// helpers map days to a calendar date, shifted between the 1601 and 1970 epochs. Bad metadata or
// window lists raise RecordingError, while unreadable names and times give nullopt.
std::size_t BytesPerSample(SampleFormat format) {
    switch (format) {
    case SampleFormat::Int16:
        return 2;
    case SampleFormat::Int32:
        return 4;
    case SampleFormat::Float32:
        return 4;
    case SampleFormat::Float64:
        return 8;
    }
    return 0;
}

std::string_view FormatName(SampleFormat format) {
    switch (format) {
    case SampleFormat::Int16:
        return "int16";
    case SampleFormat::Int32:
        return "int32";
    case SampleFormat::Float32:
        return "float32";
    case SampleFormat::Float64:
        return "float64";
    }
    return "unknown";
}

// Searches FormatName's own output, so both directions agree; a format missing from kSampleFormats
// would have a name but not be found by it.
std::optional<SampleFormat> SampleFormatFromName(std::string_view name) {
    for (SampleFormat f : kSampleFormats) {
        if (FormatName(f) == name) return f;
    }
    return std::nullopt;
}

SampleVector MakeSampleVector(SampleFormat format) {
    switch (format) {
    case SampleFormat::Int16:
        return std::vector<std::int16_t>{};
    case SampleFormat::Int32:
        return std::vector<std::int32_t>{};
    case SampleFormat::Float32:
        return std::vector<float>{};
    case SampleFormat::Float64:
        return std::vector<double>{};
    }
    return std::vector<double>{};
}

std::size_t SampleCount(const SampleVector& samples) {
    return std::visit([](const auto& v) { return v.size(); }, samples);
}

std::vector<SampleWindow> ChooseWindows(const ReadOptions& options, const Recording& skeleton,
                                        const std::string& file) {
    // A default SampleWindow starts at 0 with the largest count, so each channel is read whole.
    if (!options.window) return std::vector<SampleWindow>(skeleton.metadata.channels.size());
    std::vector<SampleWindow> windows = options.window(skeleton);
    if (windows.size() != skeleton.metadata.channels.size()) {
        throw RecordingError(file, "the reader was asked for " + std::to_string(windows.size()) + " windows of " +
                                       std::to_string(skeleton.metadata.channels.size()) + " channels");
    }
    return windows;
}

// The base is built first, from copies of both texts; only afterwards are they moved into the
// members, so what() keeps its full text.
RecordingError::RecordingError(std::string file, std::string reason)
    : std::runtime_error(file + ": " + reason), m_file(std::move(file)), m_reason(std::move(reason)) {}

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDays1601To1970 = 134'774;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts a leap day at the very end of its year.
    y -= m <= 2;
    // Division truncates toward zero; subtracting 399 makes it round down, so year -1 falls in era
    // -1 and yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0; adding -3 to an unsigned wraps round to the right value. The factor 153/5
    // follows the month lengths: April 1 gives (153 * 1 + 2) / 5 = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 era is 4 and doe 135080, so 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing, or the last day of a leap year would spill into the
    // next: doe 1460 becomes 1459, and 1459 / 365 is still year 3.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Takes exactly `count` digits and moves `pos` only on success; after a failure `value` may hold a
// partial number.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t count, unsigned& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos += count;
    return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

bool IsFinite(double v) { return std::isfinite(v); }

} // namespace

std::string ReferenceTimeToIso8601(std::int64_t time) {
    std::int64_t days = time / kTicksPerDay;
    std::int64_t rest = time % kTicksPerDay;
    // A time before 1601 leaves a negative rest, so a day is borrowed. For -1 tick the rest
    // becomes 863,999,999,999 and the day -1, printed as 1600-12-31T23:59:59.9999999Z.
    if (rest < 0) {
        rest += kTicksPerDay;
        --days;
    }
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days - kDays1601To1970, y, m, d);
    const std::int64_t seconds = rest / kTicksPerSecond;
    const std::int64_t fraction = rest % kTicksPerSecond;
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%07lldZ", static_cast<long long>(y), m, d,
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60), static_cast<long long>(fraction));
    return text;
}

std::optional<std::int64_t> ReferenceTimeFromIso8601(std::string_view text) {
    std::size_t pos = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, month) ||
        !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, day) || !Expect(text, pos, 'T') ||
        !ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, minute) ||
        !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, second)) {
        return std::nullopt;
    }
    std::int64_t fraction = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::int64_t scale = kTicksPerSecond;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits past the seventh are finer than a tick and are dropped, not rounded. ".25"
            // gives 2 * 1,000,000 + 5 * 100,000 = 2,500,000 ticks.
            if (digits < 7) {
                scale /= 10;
                fraction += (text[pos] - '0') * scale;
            }
            ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
    }
    if (!Expect(text, pos, 'Z') || pos != text.size()) return std::nullopt;
    // Second 60 admits a leap second; the sum below turns 23:59:60 into 00:00:00 of the next day.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::int64_t days = DaysFromCivil(year, month, day) + kDays1601To1970;
    return days * kTicksPerDay + (static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second) * kTicksPerSecond +
           fraction;
}

void ValidateMetadata(const RecordingMetadata& metadata, const std::string& file) {
    if (metadata.channels.empty()) throw RecordingError(file, "the recording has no channels");
    if (metadata.channels.size() > 0xFFFF) throw RecordingError(file, "the recording has more than 65535 channels");
    // The negated comparison also refuses NaN, for which every comparison with > is false;
    // infinity is left to IsFinite.
    if (!(metadata.sampleRate > 0.0) || !IsFinite(metadata.sampleRate)) {
        throw RecordingError(file, "the sample rate must be a positive number");
    }
    std::set<std::string> names;
    for (const ChannelMetadata& c : metadata.channels) {
        if (c.name.empty()) throw RecordingError(file, "a channel has an empty name");
        if (c.name.find_first_of("/,\"\r\n") != std::string::npos || c.name == "." || c.name == "..") {
            throw RecordingError(file, "channel name \"" + c.name + "\" contains a character that is not allowed");
        }
        if (!names.insert(c.name).second) throw RecordingError(file, "channel name \"" + c.name + "\" is used twice");
        if (!IsFinite(c.fullScaleVoltage) || !IsFinite(c.scaleNorm) || !IsFinite(c.scaleVolt)) {
            throw RecordingError(file, "channel " + c.name + " has a scale that is not a finite number");
        }
    }
    // Empty text stands for no settings and isn't valid JSON, so it is exempted first; accept only
    // checks the syntax and doesn't throw on bad text.
    if (!metadata.filterSettings.empty() && !nlohmann::json::accept(metadata.filterSettings)) {
        throw RecordingError(file, "the filter settings are not valid JSON text");
    }
}

} // namespace kst::recording
