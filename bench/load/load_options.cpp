// Parsing of the load program's options: numbers with SI suffixes, channel lists, formats.
#include "load_options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kst_load {

namespace {

// Turns the command line into a CLoadOptions in one pass from left to right, starting from the
// struct's defaults plus a full channel list. ParseOptions pairs each option with the argument
// after it and hands numbers, channel lists and format names to small helpers that answer bad text
// with an empty optional. The helpers know nothing of option names; ParseOptions applies the
// ranges and words the error. The first error ends the pass, and a repeated option overwrites what
// the earlier one set.
constexpr int kChannels = 16;

// The names are both what --format accepts and what pName points at. They are string literals, so
// copies of an entry stay valid for the whole run.
constexpr CSampleFormat kFormats[] = {
    {0xB370, 16, "int16"}, {0xB370, 32, "int32"}, {3, 32, "float32"}, {3, 64, "float64"}};

// A number with an optional SI suffix (k, M, m, u) and, for times, a unit (s, ms, min).
std::optional<double> ParseNumber(const std::string& text, bool bTime) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // An unmoved end pointer means no digits were found. The finite test rejects "inf", "nan" and
    // overflow such as 1e999, so the callers' range checks see real numbers.
    if (end == text.c_str() || !std::isfinite(value)) return std::nullopt;
    std::string suffix(end);
    if (bTime && suffix == "min") return value * 60.0;
    if (bTime && suffix == "h") return value * 3600.0;
    // Dropping the final s leaves only the SI prefix for the tests below: "100ms" becomes "m" and
    // gives 0.1, "5s" becomes empty and gives 5. A bare "5m" is therefore 5 milliseconds, not
    // minutes.
    if (bTime && !suffix.empty() && suffix.back() == 's') suffix.pop_back();
    // Cuts the unit but keeps the prefix, so "12.8kHz" and "12.8k" both give 12800.
    if (!bTime && suffix.size() >= 2 && suffix.compare(suffix.size() - 2, 2, "Hz") == 0)
        suffix.resize(suffix.size() - 2);
    if (suffix.empty()) return value;
    if (suffix == "k") return value * 1e3;
    if (suffix == "M") return value * 1e6;
    if (suffix == "m") return value * 1e-3;
    if (suffix == "u") return value * 1e-6;
    return std::nullopt;
}

// "1-16", "1,3,5-8" (one-based) into ascending zero-based indices.
std::optional<std::vector<int>> ParseChannels(const std::string& text) {
    // One flag per channel makes duplicates and overlaps harmless and yields ascending order
    // whatever the input order: "5,1-2,2" gives 0, 1, 4.
    std::array<bool, kChannels> chosen{};
    std::size_t pos = 0;
    // The test is <= so that an empty text or a trailing comma still produces one empty item,
    // which the digit check then rejects. A successful result thus holds at least one channel.
    while (pos <= text.size()) {
        const std::size_t comma = text.find(',', pos);
        const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const std::size_t dash = item.find('-');
        char* end = nullptr;
        const long first = std::strtol(item.c_str(), &end, 10);
        long last = first;
        if (end == item.c_str()) return std::nullopt;
        if (dash != std::string::npos) {
            const char* rest = item.c_str() + dash + 1;
            last = std::strtol(rest, &end, 10);
            if (end == rest) return std::nullopt;
        }
        // Here end belongs to the last number parsed, so trailing text such as "3x" fails. The
        // bounds also keep the index below within the array; strtol clamps huge numbers, which
        // then fail them too. "8-5" is rejected rather than swapped.
        if (*end != '\0' || first < 1 || last > kChannels || first > last) return std::nullopt;
        for (long c = first; c <= last; ++c)
            chosen[static_cast<std::size_t>(c - 1)] = true;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    std::vector<int> channels;
    for (int c = 0; c < kChannels; ++c)
        if (chosen[static_cast<std::size_t>(c)]) channels.push_back(c);
    return channels;
}

std::optional<CSampleFormat> ParseFormat(const std::string& text) {
    // The match is exact and case-sensitive, and the entry is returned by copy.
    for (const CSampleFormat& f : kFormats)
        if (text == f.pName) return f;
    return std::nullopt;
}

} // namespace

// The defaults and limits quoted here are plain text, repeated from CLoadOptions and from the
// checks in ParseOptions, so a change there has to be made here as well. The caller gets a literal
// and must not free it.
const char* UsageText() {
    return "usage: kst-load [OPTIONS]\n"
           "Runs the synthesizer filter through the module and the graph into a counting sink and reports\n"
           "CPU against the memset floor, missed ticks, timer jitter, latency and resident memory.\n"
           "  --rate RATE                   samples/s per channel, 1 to 10.24M (default 12.8k)\n"
           "  --channels LIST               1-16 (default), 1,3,5-8\n"
           "  --format [CHANNELS:]FORMAT    int16, int32 (default), float32, float64; repeatable\n"
           "  --media-sample-length TIME    0.001 to 2 s (default 0.1)\n"
           "  --duration TIME               measured window (default 10 s)\n"
           "  --warmup TIME                 streaming before the window opens (default 2 s)\n"
           "  --floor-seconds N             data-seconds of memset per floor measurement (default 1)\n"
           "  --memory-interval TIME        resident memory sampling interval (default 1 s)\n"
           "  --sink-buffers N              buffers the sink's pins ask of the allocator (default 0: none)\n"
           "  --modules DIR                 folder of kstmultiplechsynth.so and kstcomponents.so\n"
           "  --json                        one JSON object instead of the table\n"
           "Numbers take SI suffixes (12.8k, 10.24M, 100m); times also s, ms, min, h.\n";
}

std::optional<CLoadOptions> ParseOptions(int argc, char** argv, std::string* pError, bool* pbHelp) {
    CLoadOptions o;
    for (int c = 0; c < kChannels; ++c)
        o.vecChannels.push_back(c);
    *pbHelp = false;
    // Lets each check report and leave in one return statement. *pError is written only here, so
    // it keeps its old content on success.
    const auto fail = [&](const std::string& text) -> std::optional<CLoadOptions> {
        *pError = text;
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help wins over anything after it, which is not looked at, but an error in an earlier
        // argument has already returned. The options come back non-empty, so the caller has to
        // look at *pbHelp before using them.
        if (arg == "-h" || arg == "--help") {
            *pbHelp = true;
            return o;
        }
        if (arg == "--json") {
            o.bJson = true;
            continue;
        }
        // Options without a value were handled above, so everything from here on consumes two
        // arguments. An unknown name in last place lands here too, hence the double wording of the
        // message.
        if (i + 1 >= argc) return fail("option " + arg + " needs a value (or is unknown)");
        const std::string value = argv[++i];
        if (arg == "--rate") {
            const auto v = ParseNumber(value, false);
            if (!v || *v < 1.0 || *v > 10240000.0) return fail("--rate: 1 to 10.24M samples/s, not " + value);
            o.dRate = *v;
        } else if (arg == "--channels") {
            const auto v = ParseChannels(value);
            if (!v || v->empty()) return fail("--channels: a list like 1-16 or 1,3,5-8, not " + value);
            o.vecChannels = *v;
        } else if (arg == "--format") {
            const std::size_t colon = value.find(':');
            // The colon separates an optional channel list from the name: "1-2:int16" sets
            // channels 0 and 1, while plain "int16" sets all sixteen.
            const auto format = ParseFormat(colon == std::string::npos ? value : value.substr(colon + 1));
            if (!format) return fail("--format: int16, int32, float32 or float64, not " + value);
            std::vector<int> channels;
            if (colon != std::string::npos) {
                const auto v = ParseChannels(value.substr(0, colon));
                if (!v) return fail("--format: bad channel list in " + value);
                channels = *v;
            } else {
                for (int c = 0; c < kChannels; ++c)
                    channels.push_back(c);
            }
            // Only the listed channels change, so repeated options build up: "int16" followed by
            // "3:float32" leaves channel 2 as float32 and the rest as int16. In the reverse order
            // the plain form would overwrite it.
            for (int c : channels)
                o.formats[static_cast<std::size_t>(c)] = *format;
        } else if (arg == "--media-sample-length") {
            const auto v = ParseNumber(value, true);
            if (!v || *v < 0.001 || *v > 2.0) return fail("--media-sample-length: 0.001 to 2 s, not " + value);
            o.dMediaSampleLen = *v;
        } else if (arg == "--duration") {
            const auto v = ParseNumber(value, true);
            if (!v || *v <= 0.0) return fail("--duration: a time above 0, not " + value);
            o.dDuration = *v;
        } else if (arg == "--warmup") {
            const auto v = ParseNumber(value, true);
            if (!v || *v < 0.0) return fail("--warmup: a time of 0 or more, not " + value);
            o.dWarmup = *v;
        } else if (arg == "--floor-seconds") {
            const auto v = ParseNumber(value, false);
            if (!v || *v < 1.0) return fail("--floor-seconds: 1 or more, not " + value);
            o.dFloorDataSeconds = *v;
        } else if (arg == "--memory-interval") {
            const auto v = ParseNumber(value, true);
            if (!v || *v < 0.01) return fail("--memory-interval: 10 ms or more, not " + value);
            o.dMemoryInterval = *v;
        } else if (arg == "--sink-buffers") {
            const auto v = ParseNumber(value, false);
            // Suffixes work here too, so the whole-number test is needed: "2500m" is 2.5 and
            // fails. With the range it makes the cast to int exact.
            if (!v || *v < 0.0 || *v > 100.0 || *v != std::floor(*v))
                return fail("--sink-buffers: a whole number from 0 to 100, not " + value);
            o.iSinkBuffers = static_cast<int>(*v);
        } else if (arg == "--modules") {
            o.strModulesDir = value;
        } else {
            return fail("unknown option " + arg);
        }
    }
    return o;
}

} // namespace kst_load
